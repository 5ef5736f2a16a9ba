import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import TableScreen from '../src/screens/TableScreen.vue'
import { makeI18n } from '../src/i18n'
import { uninstallAll } from '../src/host/services'
import { useGridStore } from '../src/grid/grid_store'
import { useNavigationStore } from '../src/stores/navigation'
import { freshMounts } from './grid_fake_host'
import { FakeChannel, answer, describedField } from './page_fake_host'
import { member } from '../src/host/host_error'

// Two tables as describe_table answers them: books with every kind of default, authors plain.
const field = describedField

const tables: Record<string, unknown> = {
  books: {
    ident: 'books',
    display_name: 'Books',
    unique_together: [],
    fields: [
      field('title', 'text', 0),
      field('shelved', 'date', 1, { default_value: { default: 'today' } }),
      field('stamp', 'timestamp', 2, { default_value: { default: 'now' } }),
      field('status', 'text', 3, { default_value: { default: 'value', value: { type: 'text', value: 'open' } } }),
      field('checked', 'date', 4, { default_value: { default: 'today' }, read_only: true }),
    ],
  },
  authors: { ident: 'authors', display_name: 'Authors', unique_together: [], fields: [field('name', 'text', 0)] },
}

const text = (value: string) => ({ type: 'text', value })
const nothing = { type: 'null' }
const books = [1, 2].map((id) => ({
  id,
  version: 1,
  values: [text(`Book ${id}`), { type: 'date', value: '2023-05-01' }, nothing, text('open'), nothing],
  audit: { created_at: null, created_by: null, updated_at: null, updated_by: null },
}))

function channel() {
  return new FakeChannel({
    describe_table: (args) => answer('table', tables[String(member(args, 'table'))]),
    query_rows: (args) => {
      const rows = member(args, 'table') === 'books' ? books : []
      return answer('rows', { columns: [], rows, offset: 0, total: rows.length, table_total: rows.length })
    },
    lock_record: () => answer('lock', { yours: true, holder: 'Ann' }),
    unlock_record: () => answer('done'),
    commit_edit: () => answer('committed', { inserted: [3], updated: 0, deleted: 0 }),
    record_history: () =>
      answer('history', {
        entries: [{ table: 'books', row_id: 1, field: 'title', field_name: 'Title', at: '2023-05-01 10:00:00', by: 'Bea', by_user_id: 2, old: text('Draft'), new: text('Book 1'), kind: 'changed' }],
        more: false,
        recorded_since: null,
        nothing_before: null,
      }),
  })
}

const held = freshMounts()

afterEach(() => {
  uninstallAll()
  vi.useRealTimers()
})

async function screenOn(table: string, host = channel()) {
  host.install()
  useNavigationStore().openTable(table)
  const screen = mount(TableScreen, { global: { plugins: [held.pinia, makeI18n('en')] }, attachTo: document.body })
  held.mounted = screen
  await flushPromises()
  return { host, screen, grid: useGridStore(), nav: useNavigationStore() }
}

async function typeInto(screen: VueWrapper, where: string, field: string, typed: string) {
  const cell = () => screen.get(`${where} [data-field="${field}"][data-test=cell]`)
  // A new record opens its first field by itself.
  const shown = cell().find('[data-test=cell-shown]')
  if (shown.exists()) await shown.trigger('click')
  await flushPromises()
  const box = cell().get<HTMLInputElement>('[data-test=cell-editor]')
  await box.setValue(typed)
  await box.trigger('keydown', { key: 'Enter' })
  await flushPromises()
}

describe('the table screen', () => {
  it('reads the navigation’s table through the host and shows its records with their count', async () => {
    const { host, screen } = await screenOn('books')
    expect(screen.get('[data-test=grid-title]').text()).toBe('Books')
    expect(screen.get('[data-test=grid-showing]').text()).toBe('1–2 of 2 records')
    expect(screen.findAll('[data-test=row]')).toHaveLength(2)
    const read = host.sent.find((c) => c.command === 'query_rows')
    expect(read && 'args' in read ? read.args : null).toEqual({ table: 'books', find: null, sort: [], offset: 0, limit: 50 })
  })

  it('inserts a new record with the day and time it was begun, not when it was saved', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2024, 0, 31, 23, 59, 50))
    const { host, screen } = await screenOn('books')
    await screen.get('[data-test=new-record]').trigger('click')
    await flushPromises()
    // The draft shows what the database will put in, and what the page works out.
    const draft = screen.get('[data-test=draft]')
    expect(draft.get('[data-field=title] [data-test=cell-editor]').element).toBe(document.activeElement)
    expect(draft.get('[data-field=status] [data-test=cell-shown]').text()).toBe('open')
    expect(draft.get('[data-field=shelved] [data-test=cell-shown]').text()).not.toBe('')
    vi.setSystemTime(new Date(2024, 1, 1, 0, 0, 10))
    await typeInto(screen, '[data-test=draft]', 'title', 'Late arrival')
    await screen.get('[data-test=save]').trigger('click')
    await flushPromises()
    const commit = host.sent.find((c) => c.command === 'commit_edit')
    expect(commit && 'args' in commit ? commit.args : null).toEqual({
      table: 'books',
      edits: [
        {
          edit: 'insert',
          values: {
            title: text('Late arrival'),
            shelved: { type: 'date', value: '2024-01-31' },
            stamp: { type: 'timestamp', value: '2024-01-31 23:59:50' },
          },
        },
      ],
    })
  })

  it('opens a record’s history panel read through the host', async () => {
    const { host, screen } = await screenOn('books')
    await screen.get('[data-row="1"] [data-test=history-open]').trigger('click')
    await flushPromises()
    expect(host.sent.filter((c) => c.command === 'record_history').map((c) => ('args' in c ? c.args : null))).toEqual([
      { table: 'books', id: 1 },
    ])
    expect(screen.get('[data-test=history-panel]').text()).toContain('Bea')
  })

  it('asks before leaving a table with unsaved work, and staying keeps the work and the table', async () => {
    const { host, screen, grid, nav } = await screenOn('books')
    await typeInto(screen, '[data-row="2"]', 'title', 'Renamed')
    expect(grid.changeCount).toBe(1)
    nav.openTable('authors')
    await flushPromises()
    expect(screen.get('[data-test=leaving-title]').text()).toBe('You have 1 unsaved change')
    await screen.get('[data-test=leaving-stay]').trigger('click')
    await flushPromises()
    expect(nav.view).toEqual({ screen: 'table', table: 'books' })
    expect(grid.table).toBe('books')
    expect(grid.pending[2]?.values).toEqual({ title: text('Renamed') })
    expect(host.sent.some((c) => c.command === 'describe_table' && 'args' in c && member(c.args, 'table') === 'authors')).toBe(false)
  })

  it('goes to the other table when the user leaves without saving, giving the lease back', async () => {
    const { host, screen, grid, nav } = await screenOn('books')
    await typeInto(screen, '[data-row="1"]', 'title', 'Renamed')
    nav.openTable('authors')
    await flushPromises()
    await screen.get('[data-test=leaving-discard]').trigger('click')
    await flushPromises()
    expect(grid.table).toBe('authors')
    expect(grid.dirty).toBe(false)
    expect(host.kinds().filter((k) => k === 'lock_record' || k === 'unlock_record')).toEqual(['lock_record', 'unlock_record'])
    expect(screen.get('[data-test=grid-title]').text()).toBe('Authors')
  })
})
