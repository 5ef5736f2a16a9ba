import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { firstScreen } from '../src/controls/first_screen'
import { pageZoom } from '../src/settings/settings'
import { useLinksStore } from '../src/links/links_store'
import { useAppStore } from '../src/stores/app'
import { useNavigationStore } from '../src/stores/navigation'
import { FakeHost, sheets, text } from './grid_fake_host'
import { audit } from './records'
import { openReportOf } from './shell_answers_fixture'
import { regionIs } from '../src/values/dates'

// Sheets of thousands of records mount slowly on a loaded machine; this is a ceiling, not a measure.
vi.setConfig({ testTimeout: 30_000 })

const sheetOver = sheets()

function cellOf(sheet: VueWrapper, row: number, field: string) {
  return sheet.get(`[data-row="${row}"] [data-field="${field}"][data-test=cell]`)
}

async function type(sheet: VueWrapper, row: number, field: string, typed: string) {
  await cellOf(sheet, row, field).get('[data-test=cell-shown]').trigger('click')
  await flushPromises()
  const box = cellOf(sheet, row, field).get<HTMLInputElement>('[data-test=cell-editor]')
  await box.setValue(typed)
  return box
}

describe('what a role is offered', () => {
  // A role that may change records but not add or delete them, holding Price read-only.
  function limited() {
    const host = new FakeHost(3)
    host.def = { ...host.def, rights: { create: false, update: true, delete: false }, fields: host.def.fields.map((f) => (f.ident === 'price' ? { ...f, read_only: true } : f)) }
    return host
  }

  it('offers no new record and no delete, and types only into the fields it may change', async () => {
    const { grid, sheet } = await sheetOver(limited())
    expect(sheet.find('[data-test=new-record]').exists()).toBe(false)
    expect(sheet.find('[data-test=delete-toggle]').exists()).toBe(false)
    // Ctrl+N adds nothing either.
    sheet.element.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', ctrlKey: true, bubbles: true }))
    await flushPromises()
    expect(grid.drafts).toHaveLength(0)
    await cellOf(sheet, 1, 'price').get('[data-test=cell-shown]').trigger('click')
    await flushPromises()
    expect(cellOf(sheet, 1, 'price').find('[data-test=cell-editor]').exists()).toBe(false)
    expect(cellOf(sheet, 1, 'price').get('[data-test=cell-shown]').attributes('aria-label')).toBe('Price: 10.00 (read-only)')
    const box = await type(sheet, 1, 'title', 'Changed')
    expect(box.element.value).toBe('Changed')
  })

  it('offers it all to a role that holds every right', async () => {
    const { sheet } = await sheetOver(new FakeHost(3))
    expect(sheet.find('[data-test=new-record]').exists()).toBe(true)
    expect(sheet.findAll('[data-test=delete-toggle]')).toHaveLength(3)
  })
})

describe('the sheet', () => {
  it('counts in its sentences as values are written, in the system region', async () => {
    regionIs('de_DE.UTF-8')
    try {
      const { sheet } = await sheetOver(new FakeHost(12345))
      expect(sheet.get('[data-test=grid-showing]').text()).toBe('1–50 of 12.345 records')
    } finally {
      regionIs(undefined)
    }
  })

  it('shows the page with its count and turns edits typed into cells into unsaved changes', async () => {
    const { grid, sheet } = await sheetOver(new FakeHost(60))
    expect(sheet.get('[data-test=grid-showing]').text()).toBe('1–50 of 60 records')
    expect(sheet.findAll('[data-test=row]')).toHaveLength(50)
    const box = await type(sheet, 2, 'price', '12.5')
    await box.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(grid.pending[2]?.values).toEqual({ price: { type: 'decimal', value: '12.5' } })
    expect(cellOf(sheet, 2, 'price').classes()).toContain('bg-amber-50')
    await sheet.get('[data-row="3"] [data-test=delete-toggle]').trigger('click')
    expect(sheet.get('[data-row="3"]').classes()).toContain('line-through')
    expect(sheet.get('[data-test=unsaved-count]').text()).toBe('2 unsaved changes')
  })

  it.each([
    ['4,999 records sorted on a whole-number field', 4999, 'year', false],
    ['5,000 records sorted on a whole-number field', 5000, 'year', true],
    ['5,000 records sorted on a text field', 5000, 'title', false],
  ])('“Speed up” with %s: %s', async (_name, count, field, offered) => {
    const { sheet } = await sheetOver(new FakeHost(count))
    expect(sheet.find('[data-test=speed-up]').exists()).toBe(false)
    await sheet.get(`th[data-field="${field}"] [data-test=heading]`).trigger('click')
    await flushPromises()
    expect(sheet.get(`th[data-field="${field}"]`).attributes('aria-sort')).toBe('ascending')
    expect(sheet.find(`th[data-field="${field}"] [data-test=speed-up]`).exists()).toBe(offered)
  })

  it('Ctrl+S while a cell shows a problem moves the focus to that cell and saves nothing', async () => {
    const host = new FakeHost(3)
    const { grid, sheet } = await sheetOver(host)
    const title = await type(sheet, 1, 'title', 'Renamed')
    await title.trigger('keydown', { key: 'Enter' })
    const price = await type(sheet, 2, 'price', '1.234')
    sheet.get<HTMLButtonElement>('[data-test=refresh]').element.focus()
    expect(document.activeElement).not.toBe(price.element)
    await sheet.get('[data-test=data-grid]').trigger('keydown', { key: 's', ctrlKey: true })
    await flushPromises()
    expect(document.activeElement).toBe(price.element)
    expect(host.commits).toHaveLength(0)
    await price.setValue('1.23')
    await sheet.get('[data-test=data-grid]').trigger('keydown', { key: 's', ctrlKey: true })
    await flushPromises()
    expect(host.commits).toHaveLength(1)
    expect(grid.dirty).toBe(false)
  })

  it('undo of two deletes puts them back without news flashing them, and Ctrl+Z in a box does not', async () => {
    const host = new FakeHost(5)
    const { grid, sheet } = await sheetOver(host)
    await sheet.get('[data-row="1"] [data-test=delete-toggle]').trigger('click')
    await sheet.get('[data-row="2"] [data-test=delete-toggle]').trigger('click')
    await sheet.get('[data-test=save]').trigger('click')
    await flushPromises()
    expect(sheet.get('[data-test=undo-toast]').text()).toContain('2 records deleted.')
    const box = await type(sheet, 3, 'title', 'x')
    await box.trigger('keydown', { key: 'z', ctrlKey: true })
    expect(host.calls.filter((c) => c.startsWith('restore'))).toEqual([])
    await box.trigger('keydown', { key: 'Escape' })
    await sheet.get('[data-test=grid-table]').trigger('keydown', { key: 'z', ctrlKey: true })
    await flushPromises()
    expect(host.calls.filter((c) => c.startsWith('restore'))).toEqual(['restore 1,2'])
    expect(sheet.get('[data-test=undo-toast]').text()).toContain('2 records put back.')
    // The echoed news about the restored records is this page's own change.
    expect([grid.ownChange(1), grid.ownChange(2), grid.ownChange(3)]).toEqual([true, true, false])
  })

  it('a record leased by somebody else cannot be edited and names the holder', async () => {
    const host = new FakeHost(3)
    host.holders.set(2, 'Ann')
    const { grid, sheet } = await sheetOver(host)
    const box = await type(sheet, 2, 'title', 'Mine')
    await box.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(grid.pending[2]).toBeUndefined()
    expect(sheet.get('[data-test=locked-note]').text()).toBe(
      'Ann is editing this record — your change was not kept. Try again when they have finished.',
    )
    expect(sheet.find('[aria-live=polite] .help-link').exists()).toBe(true)
    await type(sheet, 2, 'title', 'Again').then((b) => b.trigger('keydown', { key: 'Enter' }))
    expect(grid.pending[2]).toBeUndefined()
  })

  it('the mode switch shows browsing pressed and moves the table to another mode; Ctrl+P previews', async () => {
    const { sheet } = await sheetOver(new FakeHost(3))
    const nav = useNavigationStore()
    nav.openTable('books')
    await flushPromises()
    const pressed = () => sheet.findAll('[data-test=mode-switch] button').map((b) => [b.text(), b.attributes('aria-pressed')])
    expect(pressed()).toEqual([['mode.browse', 'true'], ['mode.find', 'false'], ['mode.summarise', 'false'], ['mode.preview', 'false']])
    await sheet.get('[data-mode=find]').trigger('click')
    expect(nav.view).toEqual({ screen: 'find', table: 'books' })
    nav.openTable('books')
    await sheet.get('[data-test=data-grid]').trigger('keydown', { key: 'p', ctrlKey: true })
    expect(nav.view).toEqual({ screen: 'preview', table: 'books' })
  })

  it('a new record takes typed values and is sent as an insert', async () => {
    const host = new FakeHost(1)
    const { sheet } = await sheetOver(host)
    await sheet.get('[data-test=new-record]').trigger('click')
    await flushPromises()
    // The new record's first field is open for typing straight away.
    const box = sheet.get<HTMLInputElement>('[data-test=draft] [data-field=title] [data-test=cell-editor]')
    expect(box.element).toBe(document.activeElement)
    await box.setValue('Fresh')
    await box.trigger('keydown', { key: 'Enter' })
    await sheet.get('[data-test=save]').trigger('click')
    await flushPromises()
    expect(host.commits[0]).toEqual([{ edit: 'insert', values: { title: { type: 'text', value: 'Fresh' } } }])
    expect(host.records.map((r) => r.values[0])).toEqual([
      { type: 'text', value: 'Book 1' },
      { type: 'text', value: 'Fresh' },
    ])
  })
})

describe('the sheet while the window draws its first screen', () => {
  afterEach(() => {
    firstScreen.value = 'drawn'
    pageZoom.value = 1
  })
  const rowsOf = (sheet: VueWrapper) => sheet.findAll('[data-test=row]').map((row) => Number(row.attributes('data-row')))

  it('draws the rows the window can show, and the rest of the page once the screen is drawn', async () => {
    firstScreen.value = 'drawing'
    const { sheet } = await sheetOver(new FakeHost(60))
    // Rows of 28 pixels below a heading of at least 64.
    const fit = Math.ceil((window.innerHeight - 64) / 28)
    expect(fit).toBeLessThan(50)
    expect(rowsOf(sheet)).toEqual(Array.from({ length: fit }, (_, i) => i + 1))
    expect(sheet.get('[data-test=grid-showing]').text()).toBe('1–50 of 60 records')
    firstScreen.value = 'drawn'
    await flushPromises()
    expect(rowsOf(sheet)).toHaveLength(50)
  })

  it('draws more rows when the page zooms itself smaller, fewer when larger', async () => {
    firstScreen.value = 'drawing'
    const at = async (zoom: number) => {
      pageZoom.value = zoom
      const { sheet } = await sheetOver(new FakeHost(60))
      const drawn = rowsOf(sheet).length
      sheet.unmount()
      return drawn
    }
    const usual = await at(1)
    const small = await at(0.85)
    const large = await at(1.5)
    expect(small).toBe(Math.ceil((window.innerHeight - 64 * 0.85) / (28 * 0.85)))
    expect(small).toBeGreaterThan(usual)
    expect(large).toBeLessThan(usual)
  })

  it('draws the whole page at once when a link landed on one of its records', async () => {
    firstScreen.value = 'drawing'
    const id = '0123456789abcdef0123456789abcdef'
    useAppStore().report = openReportOf({ database: '/tmp/books.orvanta', display_name: 'Books', database_id: id })
    useLinksStore().landedOn = { database: id, table: 'books', id: 45 }
    const { sheet } = await sheetOver(new FakeHost(60))
    expect(rowsOf(sheet)).toHaveLength(50)
    expect(sheet.get('[data-row="45"]').attributes('data-landed')).toBe('true')
  })
})

describe('news of other people’s work', () => {
  afterEach(() => vi.useRealTimers())

  it('tints records changed by others for 5 seconds, but not this page’s own undone deletes', async () => {
    vi.useFakeTimers()
    const host = new FakeHost(5)
    const { grid, sheet } = await sheetOver(host)
    grid.toggleDelete(1)
    grid.toggleDelete(2)
    await grid.save()
    await grid.undo()
    host.records.unshift(
      { id: 1, version: 1, values: [{ type: 'text', value: 'Book 1' }, { type: 'null' }, { type: 'null' }], audit: audit() },
      { id: 2, version: 1, values: [{ type: 'text', value: 'Book 2' }, { type: 'null' }, { type: 'null' }], audit: audit() },
    )
    await grid.reload()
    grid.markChanged([1, 2, 4])
    await flushPromises()
    const tinted = () => sheet.findAll('[data-test=row]').filter((r) => r.classes().includes('bg-sky-100')).map((r) => r.attributes('data-row'))
    expect(tinted()).toEqual(['4'])
    grid.markDeparted([9, 10])
    await flushPromises()
    expect(sheet.get('[data-test=departed-note]').text()).toBe('2 records were deleted by somebody else just now.')
    vi.advanceTimersByTime(4_999)
    await flushPromises()
    expect(tinted()).toEqual(['4'])
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(tinted()).toEqual([])
    expect(sheet.find('[data-test=departed-note]').exists()).toBe(false)
  })

  it('names who the news says is editing a record, and forgets it when freed', async () => {
    const { grid, sheet } = await sheetOver(new FakeHost(3))
    grid.markBusy(3, 'Bea')
    await flushPromises()
    expect(sheet.get('[data-test=busy-note]').text()).toBe('Bea is editing this record.')
    grid.edit(3, 'title', text('Mine'))
    expect(grid.pending[3]).toBeUndefined()
    grid.markFreed(3)
    await flushPromises()
    expect(sheet.find('[data-test=busy-note]').exists()).toBe(false)
  })
})
