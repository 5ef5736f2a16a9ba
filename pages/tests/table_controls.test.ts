import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import TableScreen from '../src/screens/TableScreen.vue'
import { makeI18n } from '../src/i18n'
import { HostClient } from '../src/host/host_client'
import { member } from '../src/host/host_error'
import { uninstallAll, type ExportFilesService, type LinkKindsService } from '../src/host/services'
import { readLink } from '../src/values/link_text'
import { useLinksStore } from '../src/links/links_store'
import { useAppStore } from '../src/stores/app'
import { useNavigationStore } from '../src/stores/navigation'
import { useSchemaStore } from '../src/stores/schema'
import { tableControlsOver } from '../src/grid/table_controls'
import { answer, describedField, FakeChannel } from './page_fake_host'
import { openReportOf } from './shell_answers_fixture'

const databaseId = '0123456789abcdef0123456789abcdef'
const text = (value: string) => ({ type: 'text', value })

const field = (ident: string, order: number) => describedField(ident, 'text', order)

const booksDef = { ident: 'books', display_name: 'Books', unique_together: [], fields: [field('title', 0), field('note', 1)] }

// Three books; the notes hold a link of this program, a web address and a link of a kind the user added.
const notes = [`orvan://record/${databaseId}/books/3?table=Books`, 'https://example.org/b', 'obsidian://vault/x']
const books = [1, 2, 3].map((id) => ({
  id,
  version: 1,
  values: [text(`Book ${id}`), text(notes[id - 1]!)],
  audit: { created_at: `2024-03-0${id} 09:00:00`, created_by: null, updated_at: null, updated_by: null },
}))

interface Fixture {
  channel: FakeChannel
  forms: string[]
  chosen: (string | null)[]
  written: { path: string; text: string }[]
  files: ExportFilesService
  kinds: LinkKindsService
}

function fixture(): Fixture {
  const f = { forms: [], chosen: [], written: [] } as unknown as Fixture
  f.channel = new FakeChannel({
    describe_table: () => answer('table', booksDef),
    list_tables: () => answer('tables', [{ ident: 'books', display_name: 'Books', field_count: 2, folder: null }]),
    query_rows: () => answer('rows', { columns: [], rows: books, offset: 0, total: 3, table_total: 3 }),
    list_forms: () =>
      answer(
        'forms',
        f.forms.map((name) => ({ form: { name, width: 96, items: [], when_opened: null, when_new: null }, created_at: '', updated_at: '' })),
      ),
    export_csv: () => answer('exported', { records: 3 }),
    export_csv_text: () => answer('csv_text', { text: 'Title\r\nBook 1\r\n', records: 1 }),
    record_history: () => answer('history', { entries: [], more: false, recorded_since: null, nothing_before: null }),
  })
  f.files = {
    choose: vi.fn(async () => f.chosen.shift() ?? null),
    write: vi.fn(async (path: string, text: string) => void f.written.push({ path, text })),
  }
  const kinds = { built_in: [], added: ['Obsidian'], never: [], ignored: [] }
  f.kinds = { list: async () => kinds, add: async () => kinds, remove: async () => kinds }
  return f
}

let pinia: Pinia
let mounted: VueWrapper | null = null
let clipboard: ReturnType<typeof vi.fn<(text: string) => Promise<void>>>

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  clipboard = vi.fn(async () => undefined)
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: clipboard }, configurable: true })
})

afterEach(() => {
  mounted?.unmount()
  mounted = null
  uninstallAll()
  vi.restoreAllMocks()
})

async function screen(f = fixture(), identity: string | null = databaseId) {
  f.channel.install({ exportFiles: f.files, linkKinds: f.kinds })
  useAppStore().report = openReportOf({ database: '/tmp/Shop.crv', display_name: 'Shop', database_id: identity })
  await useSchemaStore().load()
  useNavigationStore().openTable('books')
  mounted = mount(TableScreen, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
  await flushPromises()
  return { f, sheet: mounted, nav: useNavigationStore(), links: useLinksStore() }
}

const sentArgs = (f: Fixture, kind: string) => f.channel.sent.filter((c) => c.command === kind).map((c) => ('args' in c ? c.args : null))

describe('exporting the found set', () => {
  const client = (f: Fixture) => new HostClient({ execute: (command) => f.channel.execute(command) })

  it.each([
    { road: 'a database of this computer', remote: false, kind: 'export_csv', records: 3, written: [] },
    {
      road: 'a database shared by another computer',
      remote: true,
      kind: 'export_csv_text',
      records: 1,
      written: [{ path: '/out/Books.csv', text: 'Title\r\nBook 1\r\n' }],
    },
  ])('from $road the file is chosen by the user and written by the right side', async ({ remote, kind, records, written }) => {
    const f = fixture()
    f.chosen = ['/out/Books.csv']
    const controls = tableControlsOver(client(f), f.files, () => remote)
    const find = { requests: [{ criteria: [], omit: false }] }
    const done = await controls.exportCsv({ table: 'books', displayName: 'Books', find, sort: [{ field: 'title', descending: true }] })
    expect(done).toEqual({ records, path: '/out/Books.csv' })
    expect(f.files.choose).toHaveBeenCalledWith('Books.csv')
    expect(f.channel.kinds()).toEqual([kind])
    const args = sentArgs(f, kind)[0]
    expect(member(args, 'table')).toBe('books')
    expect(member(args, 'find')).toEqual(find)
    expect(member(args, 'sort')).toEqual([{ field: 'title', descending: true }])
    expect(member(args, 'path')).toBe(remote ? undefined : '/out/Books.csv')
    expect(f.written).toEqual(written)
  })

  it('sends nothing when no file is chosen', async () => {
    const f = fixture()
    const controls = tableControlsOver(client(f), f.files, () => false)
    expect(await controls.exportCsv({ table: 'books', displayName: 'Books', find: null, sort: [] })).toBeNull()
    expect(f.channel.sent).toEqual([])
  })

  it('reports the count from the toolbar and from Ctrl+E, and words a refusal', async () => {
    const { f, sheet } = await screen()
    f.chosen = ['/out/a.csv', '/out/b.csv']
    await sheet.get('[data-test=export]').trigger('click')
    await flushPromises()
    expect(sheet.get('[data-test=exported]').text()).toBe('Exported 3 records')
    f.channel.on('export_csv', () => {
      throw { error: 'denied', data: { message: 'not chosen' } }
    })
    await sheet.get('[data-test=data-grid]').trigger('keydown', { key: 'e', ctrlKey: true })
    await flushPromises()
    expect(sentArgs(f, 'export_csv').map((a) => member(a, 'path'))).toEqual(['/out/a.csv', '/out/b.csv'])
    expect(sheet.find('[data-test=exported]').exists()).toBe(false)
    expect(sheet.get('[data-test=host-failure]').text()).toContain('That did not work')
  })
})

describe('the toolbar', () => {
  it('“Change fields” opens the schema designer on the table', async () => {
    const { sheet, nav } = await screen()
    expect(sheet.get('[data-test=design-table]').text()).toBe('Change fields')
    await sheet.get('[data-test=design-table]').trigger('click')
    expect(nav.view).toEqual({ screen: 'schema', table: 'books' })
  })

  it('copies a table link and a record link with its creation time, and says so', async () => {
    const { sheet } = await screen()
    await sheet.get('[data-test=copy-table-link]').trigger('click')
    await flushPromises()
    expect(sheet.get('[data-test=copied]').text()).toBe('Link copied')
    await sheet.get('[data-row="2"] [data-test=copy-record-link]').trigger('click')
    await flushPromises()
    const [table, record] = clipboard.mock.calls.map(([copied]) => readLink(copied))
    expect(table).toMatchObject({ kind: 'table', database: databaseId, table: 'books', databaseName: 'Shop', tableName: 'Books' })
    expect(record).toMatchObject({ kind: 'record', database: databaseId, table: 'books', record: 2, made: '2024-03-02 09:00:00' })
  })

  it.each([
    { case: 'a database without an identity', identity: null, refuses: false, says: 'has not been given an identity' },
    { case: 'a clipboard that refuses', identity: databaseId, refuses: true, says: 'could not be put on the clipboard' },
  ])('words a copy that fails in $case, until dismissed', async ({ identity, refuses, says }) => {
    if (refuses) clipboard.mockRejectedValue(new Error('denied'))
    const { sheet } = await screen(fixture(), identity)
    await sheet.get('[data-test=copy-table-link]').trigger('click')
    await flushPromises()
    expect(sheet.get('[data-test=copy-problem]').text()).toContain(says)
    expect(sheet.find('[data-test=copied]').exists()).toBe(false)
    await sheet.get('[data-test=copy-problem-dismiss]').trigger('click')
    expect(sheet.find('[data-test=copy-problem]').exists()).toBe(false)
  })

  it('offers “Shown as” only when the table has forms, and a form that is gone leads back to the grid', async () => {
    const plain = await screen()
    expect(plain.sheet.find('[data-test=shown-as]').exists()).toBe(false)
    mounted?.unmount()
    setActivePinia((pinia = createPinia()))

    const f = fixture()
    f.forms = ['Card', 'Label']
    const { sheet, nav } = await screen(f)
    const choice = sheet.get<HTMLSelectElement>('[data-test=shown-as-choice]')
    expect(choice.findAll('option').map((o) => o.text())).toEqual(['A grid', 'Card', 'Label'])
    await choice.setValue('Label')
    expect(nav.view).toEqual({ screen: 'table', table: 'books', form: 'Label' })
    nav.openTable('books', 'Gone')
    await flushPromises()
    expect(sheet.get('[data-test=form-gone]').text()).toContain('The form “Gone” is not in this database any more.')
    expect(sheet.find('[data-test=grid-table]').exists()).toBe(false)
    await sheet.get('[data-test=form-gone] button').trigger('click')
    expect(nav.view).toEqual({ screen: 'table', table: 'books' })
    expect(sheet.find('[data-test=grid-table]').exists()).toBe(true)
  })
})

describe('links in the sheet', () => {
  it('marks the record a link landed on and brings it to the middle of the sheet alone, only in its own table and database', async () => {
    // The sheet's scrolling box 400 pixels high from 100 down, every row drawn at 1,000.
    const scrolled = vi.fn()
    Element.prototype.scrollIntoView = scrolled
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const row = this.hasAttribute('data-row')
      return { x: 0, y: row ? 1000 : 100, top: row ? 1000 : 100, left: 0, width: 600, height: row ? 28 : 400, right: 600, bottom: row ? 1028 : 500, toJSON: () => ({}) }
    })
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(400)
    const { sheet, links } = await screen()
    const box = sheet.get('[data-test=grid-table]').element.parentElement!
    links.landedOn = { database: databaseId, table: 'authors', id: 2 }
    await flushPromises()
    expect(sheet.findAll('[data-landed]')).toHaveLength(0)
    links.landedOn = { database: 'fedcba9876543210fedcba9876543210', table: 'books', id: 2 }
    await flushPromises()
    expect(sheet.findAll('[data-landed]')).toHaveLength(0)
    expect(box.scrollTop).toBe(0)
    links.landedOn = { database: databaseId, table: 'books', id: 2 }
    await flushPromises()
    const landed = sheet.findAll('[data-landed]')
    expect(landed.map((row) => row.attributes('data-row'))).toEqual(['2'])
    expect(landed[0]!.attributes('aria-current')).toBe('location')
    expect(landed[0]!.find('[data-test=landed-mark]').exists()).toBe(true)
    // 900 pixels below the box's top, less half of what the box shows besides the row.
    expect(box.scrollTop).toBe(900 - (400 - 28) / 2)
    expect(scrolled).not.toHaveBeenCalled()
    // Reading the page again leaves the scrolling to the user.
    box.scrollTop = 0
    await sheet.get('[data-test=refresh]').trigger('click')
    await flushPromises()
    expect(sheet.find('[data-landed]').exists()).toBe(true)
    expect(box.scrollTop).toBe(0)
  })

  it('opens the history the links store asks for, also of a record not on the page', async () => {
    const { f, sheet, links } = await screen()
    links.showHistory('books', 7)
    await flushPromises()
    expect(sentArgs(f, 'record_history')).toEqual([{ table: 'books', id: 7 }])
    expect(sheet.findAll('[data-test=history-panel]')).toHaveLength(1)
    links.showHistory('books', 2)
    await flushPromises()
    expect(sheet.findAll('[data-test=history-panel]')).toHaveLength(1)
    expect(sheet.get('[data-row="2"]').element.nextElementSibling?.querySelector('[data-test=history-panel]')).not.toBeNull()
  })

  it('follows links of this program inside it, and opens the kinds the user added through the desktop', async () => {
    const { sheet, links } = await screen()
    const follow = vi.spyOn(links, 'open').mockResolvedValue()
    const note = (id: number) => sheet.get(`[data-row="${id}"] [data-field=note]`).element.parentElement!
    const inside = sheet.findAll('[data-test=follow-inside]')
    expect(inside).toHaveLength(1)
    expect(note(1).contains(inside[0]!.element)).toBe(true)
    expect(inside[0]!.attributes('title')).toBe(`Go to ${notes[0]}`)
    await inside[0]!.trigger('click')
    expect(follow).toHaveBeenCalledWith(notes[0])
    // The web address and the added kind open through the desktop, not inside.
    const outside = sheet.findAll('[data-test=open-link]').map((b) => b.attributes('title'))
    expect(outside).toEqual([`Open ${notes[1]}`, `Open ${notes[2]}`])
  })
})
