import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ReportPages from '../src/reports/ReportPages.vue'
import {
  certificateHeight,
  certificateScale,
  cutPanel,
  fetchPanels,
  panelFields,
  panelKey,
  panelSort,
  plainLines,
  printedPercent,
  rightEdge,
  type PanelSources,
} from '../src/reports/certificate_pages'
import type { Form, Item, Report, Row, RunReport, Value } from '../src/generated/protocol'
import { canvasTests, words } from './canvas_setup'
import { FakeChannel, answer } from './page_fake_host'
import { bookLoans, loanFields } from './related_fake_host'
import { audit, fieldDef, tableDef } from './records'

const text = (value: string): Value => ({ type: 'text', value })
const whole = (value: number): Value => ({ type: 'integer', value })
const nothing: Value = { type: 'null' }
const at = (x: number, y: number, w: number, h: number) => ({ x, y, w, h })
const textItem = (words: string, x = 2, y = 2, w = 60, h = 4): Item => ({ item: 'text', text: words, at: at(x, y, w, h), style: 'normal', style_name: null })
const fieldItem = (field: string, y: number, h = 7): Item => ({ item: 'field', field, at: at(2, y, 40, h), label: null, label_at: 'above', style_name: null })
const panelItem = (columns: string[], sort: Item extends never ? never : { field: string; descending: boolean } | null = null, relationship = bookLoans.name): Item => ({
  item: 'related', relationship, columns, at: at(2, 30, 60, 20), sort, read_only: true,
})
const formOf = (items: Item[], width = 96): Form => ({ name: 'Diploma', width, items, when_opened: null, when_new: null })
const row = (id: number, ...values: Value[]): Row => ({ id, version: 1, values, audit: audit() })

describe('a certificate form on paper', () => {
  it.each([
    // A form 120 squares wide (960 px) on portrait A4 within 15 mm margins (about 680 px).
    ['120 squares on portrait A4', [textItem('x', 0, 0, 120, 4)], { paper: 'a4', orientation: 'portrait', margin_mm: 15 }, 0.71, '71%'],
    ['the same in landscape fits', [textItem('x', 0, 0, 120, 4)], { paper: 'a4', orientation: 'landscape', margin_mm: 15 }, 1, '100%'],
    ['an empty form', [], { paper: 'a4', orientation: 'portrait', margin_mm: 15 }, 1, '100%'],
    ['margins that leave no room', [textItem('x', 0, 0, 120, 4)], { paper: 'a4', orientation: 'portrait', margin_mm: 120 }, 1, '100%'],
  ] as const)('%s prints at %s', (_, items, page, scale, percent) => {
    const got = certificateScale(formOf([...items]), page)
    expect(Math.round(got * 100) / 100).toBe(scale)
    expect(printedPercent(got, 'en')).toBe(percent)
  })

  it('is as wide as its items reach and as high as its lowest item plus two, at least twenty', () => {
    expect([rightEdge([]), certificateHeight([])]).toEqual([0, 20])
    expect([rightEdge([textItem('a', 5, 40, 30, 6), textItem('b', 50, 2, 20, 4)]), certificateHeight([textItem('a', 5, 40, 30, 6)])]).toEqual([70, 48])
    expect(printedPercent(0.71, 'fr')).toMatch(/^71\s%$/)
  })

  it('turns Windows and old Mac line ends into single line feeds', () => {
    expect(plainLines('one\r\ntwo\rthree\n\nfour')).toBe('one\ntwo\nthree\n\nfour')
  })
})

describe('what a related panel shows', () => {
  const far = [...loanFields, fieldDef('due', 'Due', { kind: 'date' }), fieldDef('note', 'Note', { kind: 'text', max_len: null })]
  it.each([
    ['no columns: the first four fields', [], ['book', 'borrower', 'weeks', 'due']],
    ['the columns in their own order', ['weeks', 'book'], ['weeks', 'book']],
    ['a column the table lacks is dropped', ['gone', 'borrower'], ['borrower']],
  ])('%s', (_, columns, shown) => {
    expect(panelFields({ columns }, far).map((f) => f.ident)).toEqual(shown)
  })

  it.each([
    [{ field: 'weeks', descending: true }, [{ field: 'weeks', descending: true }]],
    [{ field: 'gone', descending: false }, []],
    [null, []],
  ])('sorts by %j only when the field is the far table’s', (sort, used) => {
    expect(panelSort({ sort }, far)).toEqual(used)
  })

  // Rows 16 px high under a 16 px head row: row i ends at 16 × (i + 2).
  const bottoms = (n: number) => Array.from({ length: n }, (_, i) => 16 * (i + 2))
  it.each([
    ['1,500 rows, 1,000 fetched, room for 12 above the note', 16 * 14, bottoms(1000), 1500, { visible: 12, hidden: 1488 }],
    ['every row fits', 16 * 6, bottoms(5), 5, { visible: 5, hidden: 0 }],
    ['all fetched rows fit but more exist: the note takes the last line', 16 * 6, bottoms(5), 8, { visible: 4, hidden: 4 }],
    ['one row too many: two go to make room for the note', 16 * 6, bottoms(6), 6, { visible: 4, hidden: 2 }],
    ['half a pixel over still counts as fitting', 16 * 6 - 0.4, bottoms(5), 5, { visible: 5, hidden: 0 }],
    ['a panel without height hides nothing but what was not fetched', 0, bottoms(3), 10, { visible: 3, hidden: 7 }],
  ])('%s', (_, height, rows, total, cut) => {
    expect(cutPanel(height, rows, total)).toEqual(cut)
  })
})

describe('fetching the related rows', () => {
  function sources(more: Partial<PanelSources> = {}) {
    const asked: string[] = []
    let inFlight = 0
    let most = 0
    const given: PanelSources = {
      farTable: async (relationship, table) => (relationship === bookLoans.name && table === 'books' ? 'loans' : null),
      describe: async () => loanFields,
      async rows(relationship, table, id, sort, limit) {
        asked.push(`${id} ${limit} ${JSON.stringify(sort)}`)
        inFlight += 1
        most = Math.max(most, inFlight)
        await new Promise((done) => setTimeout(done, 1))
        inFlight -= 1
        if (id === 13) throw new Error('gone away')
        return { columns: ['borrower', 'book'], rows: [row(id * 10, text(`reader of ${id}`), text(`book ${id}`))], total: 1 }
      },
      ...more,
    }
    return { given, asked, most: () => most }
  }

  it('asks for at most a thousand rows per record, six at a time, and keeps each record’s answer or failure', async () => {
    const s = sources()
    const ids = Array.from({ length: 14 }, (_, i) => i + 1)
    const form = formOf([textItem('{title}'), panelItem(['borrower'], { field: 'weeks', descending: false }), panelItem([], null, 'Nowhere')])
    const got = (await fetchPanels(form, 'books', ids, s.given, () => true))!
    expect(s.asked).toHaveLength(14)
    expect(s.asked[0]).toBe('1 1000 [{"field":"weeks","descending":false}]')
    expect(s.most()).toBe(6)
    expect(got.get(panelKey(1, 2))).toMatchObject({ columns: ['borrower', 'book'], total: 1, failure: null })
    expect(got.get(panelKey(1, 2))?.fields.map((f) => f.ident)).toEqual(['borrower'])
    expect(got.get(panelKey(1, 13))).toMatchObject({ rows: [], total: 0, failure: new Error('gone away') })
    // The panel whose relationship does not touch the table has nothing, on any page.
    expect([...got.keys()].some((k) => k.startsWith('2:'))).toBe(false)
  })

  it('gives every record the failure when the related table cannot be described, and nothing without ids', async () => {
    const failing = sources({ describe: async () => Promise.reject(new Error('no such table')) })
    const got = (await fetchPanels(formOf([panelItem([])]), 'books', [1, 2], failing.given, () => true))!
    expect([...got.values()].map((p) => [p.failure, p.total])).toEqual([[new Error('no such table'), 0], [new Error('no such table'), 0]])
    expect(failing.asked).toEqual([])
    expect((await fetchPanels(formOf([panelItem([])]), 'books', [], sources().given, () => true))!.size).toBe(0)
  })

  it('stops taking jobs and drops everything once a newer fetch has begun', async () => {
    const s = sources()
    let current = true
    const fetching = fetchPanels(formOf([panelItem([])]), 'books', Array.from({ length: 20 }, (_, i) => i + 1), s.given, () => current)
    await new Promise((done) => setTimeout(done, 0))
    current = false
    expect(await fetching).toBeNull()
    expect(s.asked).toHaveLength(6)
  })
})

describe('certificate pages', () => {
  const held = canvasTests()
  const books = [
    fieldDef('title', 'Title', { kind: 'text', max_len: null }),
    fieldDef('notes', 'Notes', { kind: 'memo' }),
    fieldDef('pages', 'Pages', { kind: 'integer' }),
  ]
  const report = (form: Form, more: Partial<Report> = {}): Report => ({
    name: 'Diploma', table: 'books', title: null, page: { paper: 'a4', orientation: 'landscape', margin_mm: 15 },
    layout: { layout: 'certificate', form }, records: { records: 'all' }, sort: [], parameters: [], text_pt: null, web_template: null, ...more,
  })
  const ran = (form: Form, rows: Value[][], ids: number[], more: Partial<Report> = {}): RunReport => ({
    report: report(form, more), columns: ['title', 'notes', 'pages'], column_fields: books,
    groups: [{ key: nothing, rows, count: rows.length, totals: [], ids }], total_rows: rows.length, listed_rows: rows.length,
    totals: [], crosstab: null, chart: null, answers: [],
  })

  function channel(loans: Record<number, Row[]> = {}) {
    return new FakeChannel({
      list_styles: () => answer('styles', []),
      list_relationships: () => answer('relationships', [bookLoans]),
      describe_table: () => answer('table', tableDef('loans', 'Loans', loanFields)),
      related_rows: (args) => {
        const id = (args as { id: number }).id
        const found = loans[id] ?? []
        return answer('rows', { columns: loanFields.map((f) => f.ident), rows: found, offset: 0, total: found.length, table_total: found.length })
      },
    }).install()
  }

  function draw(given: RunReport) {
    const view = mount(ReportPages, { props: { ran: given, fields: books }, global: { plugins: [held.pinia, words()] }, attachTo: document.body })
    held.mounted = view
    return view
  }

  it('draws one page per record with its values as text, the braces filled and a blank as a dash', async () => {
    channel()
    const form = formOf([textItem('Awarded to {title}, {pages} pages {unknown}'), fieldItem('title', 8), fieldItem('notes', 16, 10), fieldItem('pages', 28)])
    const view = draw(ran(form, [[text('<b>Dune</b>'), text('one\r\ntwo\rthree'), whole(412)], [text('Emma'), nothing, nothing]], [1, 2]))
    await flushPromises()
    const pages = view.findAll('[data-test=report-page]')
    expect(pages).toHaveLength(2)
    expect(pages[0]!.find('[data-kind=text]').text()).toBe('Awarded to <b>Dune</b>, 412 pages {unknown}')
    expect(pages[1]!.find('[data-kind=text]').text()).toBe('Awarded to Emma, — pages {unknown}')
    expect(view.find('b').exists()).toBe(false)
    expect(pages[0]!.findAll('[data-test=certificate-value]').map((v) => v.text())).toEqual(['<b>Dune</b>', '412'])
    expect(pages[0]!.get('[data-memo]').element.textContent).toBe('one\ntwo\nthree')
    expect(pages[1]!.findAll('[data-test=certificate-value]').map((v) => v.text())).toEqual(['Emma', '—'])
    expect(view.find('[data-test=certificate-smaller]').exists()).toBe(false)
  })

  it('fills each record’s panel with its own related rows, the columns the item names, values as text', async () => {
    const loan = (id: number, book: string, who: string, weeks: number) => row(id, text(book), text(who), whole(weeks))
    const sent = channel({ 1: [loan(11, 'Dune', '<i>Ann</i>', 2), loan(12, 'Dune', 'Bob', 3)], 2: [] })
    const view = draw(ran(formOf([panelItem(['weeks', 'borrower'])]), [[text('Dune'), nothing, nothing], [text('Emma'), nothing, nothing]], [1, 2]))
    await flushPromises()
    await flushPromises()
    const panels = view.findAll('[data-test=certificate-panel]')
    expect(panels).toHaveLength(2)
    expect(panels[0]!.findAll('th').map((h) => h.text())).toEqual(['Weeks', 'Borrower'])
    expect(panels[0]!.findAll('tbody tr').map((r) => r.findAll('td').map((c) => c.text()))).toEqual([['2', '<i>Ann</i>'], ['3', 'Bob']])
    expect(view.find('i').exists()).toBe(false)
    expect(panels[1]!.findAll('tbody tr')).toHaveLength(0)
    expect(sent.sent.filter((c) => c.command === 'related_rows').map((c) => ('args' in c ? (c.args as { id: number; limit: number }) : null))).toMatchObject([
      { id: 1, limit: 1000, offset: 0 },
      { id: 2, limit: 1000, offset: 0 },
    ])
    expect(sent.count('describe_table')).toBe(1)
  })

  it('says when there is nothing to print, and when a wide form prints smaller', async () => {
    channel()
    const wide = formOf([textItem('{title}', 0, 0, 120, 4)])
    const empty = draw(ran(wide, [], []))
    expect(empty.get('[data-test=certificate-nothing]').text()).toBe('No records match this report, so there is nothing to print.')
    expect(empty.findAll('[data-test=report-page]')).toHaveLength(0)
    empty.unmount()
    const view = draw(ran(wide, [[text('Dune'), nothing, nothing]], [1], { page: { paper: 'a4', orientation: 'portrait', margin_mm: 15 } }))
    await flushPromises()
    expect(view.get('[data-test=certificate-smaller]').text()).toContain('It prints at 71% of its size')
    expect(Number((view.get('[data-test=certificate-form]').element as HTMLElement).style.zoom)).toBeCloseTo(0.7087, 4)
  })

  it('draws an empty form 20 squares high, and a report text size changes nothing', async () => {
    channel()
    const view = draw(ran(formOf([]), [[text('Dune'), nothing, nothing]], [1], { text_pt: 24 }))
    await flushPromises()
    const sheet = view.get('[data-test=form-canvas]').element as HTMLElement
    expect([sheet.style.width, sheet.style.height]).toEqual(['0px', '160px'])
    expect(view.html()).not.toContain('pt;')
  })

  it('shows the panel’s columns as placeholders when the run carries no record ids', async () => {
    channel()
    const view = draw(ran(formOf([panelItem(['borrower', 'weeks'])]), [[text('Dune'), nothing, nothing]], []))
    await flushPromises()
    expect(view.get('.certificate-columns').findAll('span').map((s) => s.text())).toEqual(['borrower', 'weeks'])
    expect(view.find('[data-test=certificate-panel]').exists()).toBe(false)
  })
})
