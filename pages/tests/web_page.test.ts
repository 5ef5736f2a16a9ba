// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { RunReport, Value } from '../src/generated/protocol'
import { createI18n } from 'vue-i18n'
import { english } from '../src/i18n'
import { pluralRules } from '../src/i18n/plural'
import type { WebPageBegun, WebPageStream } from '../src/generated/shell_records'
import { IpcRefusal } from '../src/shell/invoke'
import { inPieces, pieceSize, refusalText, saveAsWebPage, webPageFileName, webPageOf, WebPageRefusalError, type Cell, type Part, type WebPageSource, type WebPagesChannel } from '../src/reports/web_page'
import { wording, type Say } from '../src/reports/wording'
import { fieldDef } from './records'

const text = (value: string): Value => ({ type: 'text', value })
const whole = (value: number): Value => ({ type: 'integer', value })

const i18n = createI18n({ legacy: false, locale: 'en', messages: { en: english }, pluralRules })
const say: Say = (key, params = {}) => i18n.global.t(key, params)
const words = wording(say, { language: 'en', shape: 'iso', yes: 'Yes', no: 'No' })
const pageWords = { say, words, lang: 'en', today: '18 Dec 2026', kinds: [] }

const fields = [fieldDef('area', 'Area', { kind: 'text', max_len: null }), fieldDef('name', 'Name', { kind: 'text', max_len: null }), fieldDef('balance', 'Balance', { kind: 'integer' })]
const listRun = (groupBy: string | null): RunReport => ({
  report: {
    name: 'Balances', table: 'accounts', title: 'Sales/Q1:Q2?', page: { paper: 'a4', orientation: 'portrait', margin_mm: 15 },
    layout: {
      layout: 'list',
      columns: [{ via: null, field: 'area', heading: null, width: 1 }, { via: null, field: 'name', heading: 'Who', width: 1 }, { via: null, field: 'balance', heading: null, width: 1 }],
      group_by: groupBy,
      totals: [{ field: 'balance', summary: 'sum', label: null }, { field: 'area', summary: 'count', label: 'Areas' }],
    },
    records: { records: 'all' }, sort: [], parameters: [], text_pt: null, web_template: null,
  },
  columns: ['area', 'name', 'balance'], column_fields: fields,
  groups: [
    { key: { type: 'null' }, rows: [[{ type: 'null' }, text('mailto:ann@example.org'), whole(1200)]], count: 1, totals: [{ field: 'balance', summary: 'sum', value: whole(1200) }], ids: [1] },
    { key: whole(2024), rows: [[text('North'), text('tel:+44 20 7946'), whole(5)]], count: 1, totals: [], ids: [2] },
  ],
  total_rows: 3, listed_rows: 2,
  totals: [{ field: 'balance', summary: 'sum', value: whole(1205) }, { field: 'area', summary: 'count', value: whole(3) }],
  crosstab: null, chart: null, answers: [],
})

// The page as the program puts it together from the pieces: each part "rows" joined to
// the table before it.
function gathered(source: WebPageSource) {
  const parts: Part[] = []
  for (const part of source.parts()) {
    const last = parts.at(-1)
    if (part.part !== 'rows') parts.push(structuredClone(part))
    else if (last?.part === 'table') last.rows.push(...part.rows)
    else throw new Error('rows with no table before them')
  }
  return { ...source.head, parts, records: [...source.records()] }
}
const makeWebPage = (...args: Parameters<typeof webPageOf>) => gathered(webPageOf(...args))

describe('a report run as a web page', () => {
  it('makes a list into one table with group rows, totals and the truncation paragraph', () => {
    const page = makeWebPage(listRun('area'), fields, pageWords)
    expect(page.title).toBe('Sales/Q1:Q2?')
    expect([page.date, page.count, page.lang, page.fields]).toEqual(['18 Dec 2026', 3, 'en', ['Area', 'Name', 'Balance']])
    const table = page.parts[0]
    if (table?.part !== 'table') throw new Error('no table')
    expect(table.head.map((c) => c.text)).toEqual(['Area', 'Who', 'Balance'])
    expect(table.numeric).toEqual([false, false, true])
    expect(table.rows.map((r) => [r.kind, ...r.cells.map((c) => c.text)])).toEqual([
      ['group', 'Area: not filled in'],
      ['record', '—', 'mailto:ann@example.org', '1,200'],
      ['total', 'Total of Balance', '', '1,200'],
      ['group', 'Area: 2024'],
      ['record', 'North', 'tel:+44 20 7946', '5'],
      ['total', 'Total of Balance', '', '1,205'],
      ['total', 'Areas: 3', '', ''],
    ])
    expect(table.rows[1]?.cells[1]?.link).toBe('mailto:ann@example.org')
    expect(table.rows[4]?.cells[1]?.link).toBe('tel:+442079 46'.replace(' ', ''))
    expect(page.parts[1]).toEqual({ part: 'paragraph', text: 'Listing the first 2 of 3 records. The totals below cover all 3.' })
    expect(page.records.map((r) => r.map((c) => c.text))).toEqual([['—', 'mailto:ann@example.org', '1,200'], ['North', 'tel:+44 20 7946', '5']])
  })

  it('has no group rows without a group field', () => {
    const table = makeWebPage(listRun(null), fields, pageWords).parts[0]
    if (table?.part !== 'table') throw new Error('no table')
    expect(table.rows.map((r) => r.kind)).toEqual(['record', 'record', 'total', 'total'])
  })

  it('makes a chart into a two-column table ending with its total', () => {
    const run = listRun(null)
    run.report.layout = { layout: 'chart', kind: 'bar', label: 'area', cell: { field: 'balance', summary: 'count', label: null } }
    run.chart = { labels: [text('North'), { type: 'null' }], figures: [whole(2), whole(1)], total: whole(3) }
    run.listed_rows = 3
    const page = makeWebPage(run, fields, pageWords)
    expect(page.parts).toEqual([
      {
        part: 'table',
        head: [{ text: 'Area', link: null, span: 1 }, { text: 'Count of Balance', link: null, span: 1 }],
        rows: [
          { kind: 'record', cells: [{ text: 'North', link: null, span: 1 }, { text: '2', link: null, span: 1 }] },
          { kind: 'record', cells: [{ text: 'Area: not filled in', link: null, span: 1 }, { text: '1', link: null, span: 1 }] },
          { kind: 'total', cells: [{ text: 'Total', link: null, span: 1 }, { text: '3', link: null, span: 1 }] },
        ],
        numeric: [false, true],
      },
    ])
  })

  it('makes a crosstab into a grid: level names, column heads with the total, row heads and figures', () => {
    const year = fieldDef('year', 'Year', { kind: 'integer' })
    const run = listRun(null)
    run.report.layout = { layout: 'crosstab', down: 'area', across: 'year', cell: { field: 'balance', summary: 'count', label: null }, down_inner: [], across_inner: [], subtotals: false }
    run.columns = ['area', 'year', 'balance']
    run.column_fields = [fields[0]!, year, fields[2]!]
    run.listed_rows = 3
    run.crosstab = {
      across: [whole(2024), whole(2025)],
      down: [{ key: text('North'), cells: [whole(1), { type: 'null' }], total: whole(1) }, { key: { type: 'null' }, cells: [whole(1200), whole(2)], total: whole(1202) }],
      column_totals: [whole(1201), whole(2)],
      grand_total: whole(1203),
      levels: null,
    }
    const grid = makeWebPage(run, [...fields, year], pageWords).parts[0]
    if (grid?.part !== 'grid') throw new Error('no grid')
    expect(grid.head).toEqual([
      [
        { text: 'Year', across: 1, down: 1, numeric: true, names_row: true },
        { text: '2024', across: 1, down: 1, numeric: true },
        { text: '2025', across: 1, down: 1, numeric: true },
        { text: 'Total', across: 1, down: 1, numeric: true },
      ],
      [{ text: 'Area', across: 1, down: 1, numeric: false }, { text: '', across: 3, down: 1, numeric: false }],
    ])
    expect(grid.rows.map((r) => [r.kind, (r.heads ?? []).map((h) => h.text), r.cells.map((c) => c.text)])).toEqual([
      ['record', ['North'], ['1', '', '1']],
      ['record', ['Area: not filled in'], ['1,200', '2', '1,202']],
      ['total', ['Total'], ['1,201', '2', '1,203']],
    ])
  })

  it.each([
    [{ title: 'Sales/Q1:Q2?', name: 'x' }, 'Sales Q1 Q2.html'],
    [{ title: 'a/b:c?d', name: 'x' }, 'a b c d.html'],
    [{ title: null, name: 'Plain' }, 'Plain.html'],
    [{ title: '/:*?', name: 'x' }, 'report.html'],
  ])('offers %j as %s', (report, name) => expect(webPageFileName(report)).toBe(name))

  it('words a template problem and a refusal in the user\'s language', () => {
    expect(refusalText({ refused: 'template', message: '', path: '/t.html', template: { line: 4, problem: 'unknown_name', name: 'Nobody' } }, say)).toBe(
      'Line 4 of the template names {{Nobody}}, and this report shows no field by that name.',
    )
    expect(refusalText({ refused: 'template', message: '', path: '/t.html', template: { line: 2, problem: 'unsure_markup', name: 'title' } }, say)).toBe(
      'Line 2 of the template puts {{title}} inside inline SVG or MathML, inside an element such as <noscript>, <iframe> or <xmp>, or after markup a browser may read in more than one way, where a value could become part of the page’s code. Move it out of there.',
    )
    expect(refusalText({ refused: 'write_failed', message: '', path: '/x.html', template: null }, say)).toBe(
      '/x.html could not be written. Check that its folder is there and can be written to.',
    )
  })
})

describe('saving a web page', () => {
  const source: WebPageSource = { head: { title: 'T', date: '', count: 0, lang: 'en', fields: [] }, parts: () => [], records: () => [] }
  const run = { report: listRun(null).report }
  const refusal = (refused: string, path: string) => new IpcRefusal({ refused, message: refused, path, template: null })

  function channel(begins: (path: string, template: string | null) => WebPageBegun | IpcRefusal, picks: (string | null)[] = []) {
    const calls: string[] = []
    const c: WebPagesChannel = {
      choose: async (suggested, report) => (calls.push(`choose ${suggested} ${report}`), picks.shift() ?? null),
      chooseTemplate: async (report, suggested) => (calls.push(`template ${report} ${suggested}`), picks.shift() ?? null),
      begin: async (_head, template, path) => {
        calls.push(`save ${path} ${template}`)
        const answer = begins(path, template)
        if (answer instanceof IpcRefusal) throw answer
        return answer
      },
      add: async () => ({ want: null }),
      finish: async () => ({ path: '/b.html', bytes: 1 }),
      cancel: async () => null,
    }
    return { c, calls }
  }
  const begun: WebPageBegun = { writing: 1, want: null }

  it('asks for the file, answers a file or template not chosen here with the dialogs, and tries at most three times', async () => {
    const once = channel((path) => (path === '/b.html' ? begun : refusal('not_chosen', path)), ['/a.html', '/b.html'])
    expect(await saveAsWebPage(once.c, source, 'Balances', run, { to: null, suggested: null, template: ' ' })).toEqual({ saved: { path: '/b.html', template: null } })
    expect(once.calls).toEqual(['choose Sales Q1 Q2.html Balances', 'save /a.html null', 'choose /a.html Balances', 'save /b.html null'])

    const template = channel((_path, t) => (t === '/mine.html' ? begun : refusal('template_not_chosen', String(t))), ['/mine.html'])
    expect(await saveAsWebPage(template.c, source, 'Balances', run, { to: '/x.html', suggested: null, template: '/elsewhere.html' })).toEqual({
      saved: { path: '/b.html', template: '/mine.html' },
    })
    expect(template.calls).toEqual(['save /x.html /elsewhere.html', 'template Balances /elsewhere.html', 'save /x.html /mine.html'])

    const never = channel((path) => refusal('not_chosen', path), ['/1.html', '/2.html', '/3.html'])
    expect(await saveAsWebPage(never.c, source, 'Balances', run, { to: '/0.html', suggested: null, template: null })).toEqual({ saved: null, usedUp: true })
    expect(never.calls.filter((c) => c.startsWith('save'))).toHaveLength(3)
    expect(never.calls.at(-1)).toBe('choose /2.html Balances')

    const cancelled = channel((path) => refusal('not_chosen', path), [null])
    expect(await saveAsWebPage(cancelled.c, source, 'Balances', run, { to: '/0.html', suggested: null, template: null })).toEqual({ saved: null, usedUp: false })
    const empty = channel(() => begun)
    expect(await saveAsWebPage(empty.c, source, 'Balances', run, { to: '', suggested: null, template: null })).toEqual({ saved: null, usedUp: false })
    expect(empty.calls).toEqual([])
  })

  it('fails with the refusal for any other refusal, and passes other failures on', async () => {
    const refused = channel((path) => refusal('write_failed', path))
    await expect(saveAsWebPage(refused.c, source, 'R', run, { to: '/x.html', suggested: null, template: null })).rejects.toBeInstanceOf(WebPageRefusalError)
    const broken = channel(() => new IpcRefusal('the window has closed'))
    await expect(saveAsWebPage(broken.c, source, 'R', run, { to: '/x.html', suggested: null, template: null })).rejects.toBeInstanceOf(IpcRefusal)
  })

  it('sends each stream the program asks for in pieces, ends it, and finishes; a refused piece cancels the writing', async () => {
    const rows = Array.from({ length: 1201 }, (_, i) => ({ kind: 'record' as const, cells: [{ text: String(i), link: null, span: 1 }] }))
    const record = (i: number): Cell[] => [{ text: `r${i}`, link: null, span: 1 }]
    const long: WebPageSource = {
      head: source.head,
      parts: () => [{ part: 'heading', text: 'H' }, { part: 'table', head: [], rows: [], numeric: [] }, ...[...inPieces(rows, pieceSize)].map((r): Part => ({ part: 'rows', rows: r }))],
      records: () => Array.from({ length: 3 }, (_, i) => record(i)),
    }
    const sent: string[] = []
    const asks: (WebPageStream | null)[] = ['records', 'parts', null]
    const c: WebPagesChannel = {
      ...channel(() => ({ writing: 7, want: 'parts' })).c,
      add: async (writing, piece) => {
        sent.push(`${writing} ${piece.end ? 'end' : piece.parts ? piece.parts.map((x) => (x.part === 'rows' ? x.rows.length : x.part)).join(',') : `records ${piece.records?.length}`}`)
        // only the answer to a stream's end says what comes next
        return { want: piece.end ? asks.shift() ?? null : 'records' }
      },
      finish: async (writing) => (sent.push(`finish ${writing}`), { path: '/done.html', bytes: 9 }),
    }
    expect(await saveAsWebPage(c, long, 'R', run, { to: '/x.html', suggested: null, template: null })).toEqual({ saved: { path: '/done.html', template: null } })
    // 500 rows a piece: the heading and the table ride with the first rows.
    const parts = ['7 heading,table,500', '7 500', '7 201', '7 end']
    expect(sent).toEqual([...parts, '7 records 3', '7 end', ...parts, 'finish 7'])

    const cancels: number[] = []
    const failing: WebPagesChannel = {
      ...c,
      add: async () => {
        throw refusal('out_of_order', '/x.html')
      },
      cancel: async (writing) => (cancels.push(writing), null),
    }
    await expect(saveAsWebPage(failing, long, 'R', run, { to: '/x.html', suggested: null, template: null })).rejects.toBeInstanceOf(WebPageRefusalError)
    expect(cancels).toEqual([7])
  })

  it('cuts items into pieces by weight, one item at least in each', () => {
    expect([...inPieces([1, 2, 3, 4, 5], 2)]).toEqual([[1, 2], [3, 4], [5]])
    expect([...inPieces([5, 1, 1, 3], 4, (n) => n)]).toEqual([[5], [1, 1, 3]])
    expect([...inPieces([], 3)]).toEqual([])
  })
})
