import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises } from '@vue/test-utils'
import type { FieldDef, Report, RunReport, SavedReport, TableDef } from '../src/generated/protocol'
import { uninstallAll } from '../src/host/services'
import { makeI18n } from '../src/i18n'
import * as designs from '../src/reports/designs'
import { useReportsStore } from '../src/reports/reports_store'
import { useClosingStore } from '../src/stores/closing'
import { answer, describedField, FakeChannel } from './page_fake_host'

const fields = [
  describedField('name', 'text', 0),
  describedField('area', 'text', 1),
  describedField('balance', 'integer', 2),
  describedField('paid', 'boolean', 3),
  describedField('joined', 'date', 4),
  describedField('notes', 'memo', 5),
] as unknown as FieldDef[]
const table = { ident: 'people', display_name: 'People', fields, unique_together: [], rights: {} } as unknown as TableDef
const words: designs.StarterWords = { certify: (f) => `Certify ${f}`, dear: (f) => (f ? `Dear ${f},` : 'Dear reader,'), sincerely: 'Sincerely,' }

const entry = (report: Report, folder: string | null = null): SavedReport => ({ report, folder, created_at: '', updated_at: '' })
const ranOf = (report: Report, total: number): RunReport => ({
  report,
  columns: [],
  column_fields: [],
  groups: [],
  total_rows: total,
  listed_rows: total,
  totals: [],
  crosstab: null,
  chart: null,
  answers: [],
})

describe('starting designs', () => {
  it.each([
    ['list', { paper: 'a4', orientation: 'portrait', margin_mm: 15 }],
    ['labels', { paper: 'letter', orientation: 'portrait', margin_mm: 0 }],
    ['letter', { paper: 'a4', orientation: 'portrait', margin_mm: 25 }],
    ['certificate', { paper: 'a4', orientation: 'landscape', margin_mm: 15 }],
    ['chart', { paper: 'a4', orientation: 'portrait', margin_mm: 15 }],
  ] as const)('a new %s starts on %j', (kind, page) => {
    const report = designs.startingReport('R', kind, 'people', fields, words)
    expect(report.page).toEqual(page)
    expect(report.records).toEqual({ records: 'all' })
    expect(report.text_pt).toBeNull()
  })

  it('a list takes the first four fields; labels the first three as placeholder lines', () => {
    const list = designs.startingReport('R', 'list', 'people', fields, words).layout
    expect(list.layout === 'list' && list.columns.map((c) => c.field)).toEqual(['name', 'area', 'balance', 'paid'])
    const two = designs.startingReport('R', 'labels', 'people', fields.slice(0, 2), words).layout
    expect(two.layout === 'labels' && two.text).toBe('{name}\n{area}')
    expect(two.layout === 'labels' && designs.presetOf(two.sheet)).toBe('avery5160')
  })

  it('a crosstab on a table of one field uses it both ways; a letter greets by the first field', () => {
    const cross = designs.startingReport('R', 'crosstab', 'people', fields.slice(0, 1), words).layout
    expect(cross.layout === 'crosstab' && [cross.down, cross.across]).toEqual(['name', 'name'])
    const letter = designs.startingReport('R', 'letter', 'people', fields, words).layout
    expect(letter.layout === 'letter' && letter.text).toBe('Dear {name},\n\n\n\nSincerely,\n')
    const nobody = designs.startingReport('R', 'letter', 'people', [], words).layout
    expect(nobody.layout === 'letter' && nobody.text.startsWith('Dear reader,')).toBe(true)
  })
})

describe('what suits a field', () => {
  it.each([
    ['integer', false, ['count', 'sum', 'average', 'least', 'greatest']],
    ['text', false, ['count', 'least', 'greatest']],
    ['memo', false, ['count']],
    ['date', true, ['count']],
    ['number', true, ['count', 'sum', 'average', 'least', 'greatest']],
  ] as const)('%s (chart %s) offers %j', (kind, chart, offered) => {
    expect(designs.summariesFor({ kind } as never, chart)).toEqual(offered)
  })

  it.each([
    ['boolean', ['is']],
    ['memo', ['is', 'contains', 'at_least', 'at_most', 'more_than', 'less_than']],
    ['integer', ['is', 'at_least', 'at_most', 'more_than', 'less_than']],
  ] as const)('a question on %s asks %j', (kind, tests) => {
    expect(designs.testsFor({ kind } as never)).toEqual(tests)
  })
})

describe('try-out answers', () => {
  const type = (kind: string) => fields.find((f) => f.field_type.kind === kind)!.field_type
  it.each([
    ['  ', 'text', 'is', { type: 'null' }],
    ['abc', 'integer', 'is', { type: 'null' }],
    ['-12', 'integer', 'at_least', { type: 'integer', value: -12 }],
    ['99999999999999999999', 'integer', 'is', { type: 'integer', value: '99999999999999999999' }],
    ['Yes', 'boolean', 'is', { type: 'boolean', value: true }],
    ['maybe', 'boolean', 'is', { type: 'null' }],
    ['North ', 'text', 'contains', { type: 'text', value: 'North' }],
    ['2024-03-11', 'date', 'is', { type: 'date', value: '2024-03-11' }],
    ['11 March', 'date', 'is', { type: 'null' }],
    // A hostile answer is carried as a plain value, never as criteria.
    ["x' OR 1=1 --", 'text', 'is', { type: 'text', value: "x' OR 1=1 --" }],
  ])('%j for a %s field that %s reads as %j', (typed, kind, test, value) => {
    expect(designs.answerValue(typed, type(kind), test as never, 'iso', 'en')).toEqual(value)
  })
})

describe('edits stay inside what a report may hold', () => {
  const fresh = (kind: designs.Kind) => designs.startingReport('R', kind, 'people', fields, words)

  it('columns: no duplicate, moves stay in bounds, an empty heading stores none', () => {
    const report = fresh('list')
    expect(designs.addColumn(report, 'name', null)).toBe(false)
    expect(designs.addColumn(report, 'joined', null)).toBe(true)
    expect(designs.moveColumn(report, 0, -1)).toBe(false)
    expect(designs.moveColumn(report, 4, 1)).toBe(false)
    expect(designs.moveColumn(report, 0, 1)).toBe(true)
    expect(report.layout.layout === 'list' && report.layout.columns.map((c) => c.field).slice(0, 2)).toEqual(['area', 'name'])
    designs.setHeading(report, 0, '   ')
    expect(report.layout.layout === 'list' && report.layout.columns[0]!.heading).toBeNull()
    expect(designs.addTotal(report, 'balance', 'sum')).toBe(true)
    expect(designs.addTotal(report, 'balance', 'sum')).toBe(false)
  })

  it('a seventh question is not added; a size on a certificate is refused but clearing it is not', () => {
    const report = fresh('list')
    for (let i = 0; i < 6; i++) expect(designs.addParameter(report, fields)).toBe(true)
    expect(designs.addParameter(report, fields)).toBe(false)
    const certificate = fresh('certificate')
    expect(designs.setTextSize(certificate, 12)).toBe(false)
    expect(designs.setTextSize(certificate, null)).toBe(true)
  })

  it('switching a question from a text field with contains to a number field sets is', () => {
    const report = fresh('list')
    designs.addParameter(report, fields)
    report.parameters[0]!.test = 'contains'
    designs.setParameterField(report, 0, fields[2]!)
    expect(report.parameters[0]).toMatchObject({ field: 'balance', test: 'is' })
  })

  it.each([
    [{ columns: 0 }, 3],
    [{ columns: 51 }, 3],
    [{ columns: 2 }, 2],
    [{ columns: 2.6 }, 3],
  ])('Across %j gives %d columns', (change, kept) => {
    const report = fresh('labels')
    designs.setSheet(report, change)
    const sheet = report.layout.layout === 'labels' ? report.layout.sheet : null
    expect(sheet!.columns).toBe(kept)
  })

  it('a negative measure is ignored; an emptied box counts as 0', () => {
    const report = fresh('labels')
    designs.setSheet(report, { gap_x_mm: -1 })
    designs.setSheet(report, { gap_y_mm: '' })
    const sheet = report.layout.layout === 'labels' ? report.layout.sheet : null
    expect([sheet!.gap_x_mm, sheet!.gap_y_mm]).toEqual([3.2, 0])
  })

  it.each([
    [0.04, 'averyL7160'],
    [0.1, null],
  ])('a sheet off a preset by %d mm shows %s', (off, shown) => {
    const sheet = { ...labelSheetPresetsCopy('averyL7160'), label_w_mm: 63.5 + off }
    expect(designs.presetOf(sheet)).toBe(shown)
  })

  it('crosstab levels: at most four a side, no field twice, never an empty side; the cell keeps a summary that suits', () => {
    const report = fresh('crosstab')
    const sides = () => (report.layout.layout === 'crosstab' ? [designs.levelsOf(report.layout, 'down'), designs.levelsOf(report.layout, 'across')] : [])
    expect(sides()).toEqual([['name'], ['area']])
    expect(designs.addLevel(report, 'down', 'area')).toBe(false)
    for (const f of ['balance', 'paid', 'joined']) expect(designs.addLevel(report, 'down', f)).toBe(true)
    expect(designs.addLevel(report, 'down', 'notes')).toBe(false)
    expect(designs.moveLevel(report, 'down', 0, -1)).toBe(false)
    expect(designs.moveLevel(report, 'down', 0, 1)).toBe(true)
    expect(designs.setLevel(report, 'across', 0, 'name')).toBe(false)
    expect(designs.setLevel(report, 'across', 0, 'notes')).toBe(true)
    // Removing the outer field makes the next one outer; the last one stays.
    expect(designs.removeLevel(report, 'down', 0)).toBe(true)
    expect(designs.removeLevel(report, 'across', 0)).toBe(false)
    expect(sides()).toEqual([['name', 'paid', 'joined'], ['notes']])
    expect(report.layout).toMatchObject({ down: 'name', down_inner: ['paid', 'joined'], across: 'notes', across_inner: [] })
    designs.setCellField(report, fields[2])
    expect(designs.setCellSummary(report, 'sum', fields[2]!.field_type)).toBe(true)
    designs.setCellField(report, fields[4])
    expect(report.layout.layout === 'crosstab' && report.layout.cell).toMatchObject({ field: 'joined', summary: 'count' })
    expect(designs.setCellSummary(report, 'average', fields[4]!.field_type)).toBe(false)
  })

  it('a preset keeps the fill order and sets the paper', () => {
    const report = fresh('labels')
    report.page = { paper: 'a4', orientation: 'landscape', margin_mm: 10 }
    designs.setSheet(report, { order: 'down' })
    designs.applyLabelPreset(report, 'avery5163')
    expect(report.layout.layout === 'labels' && report.layout.sheet).toMatchObject({ columns: 2, rows: 5, order: 'down' })
    expect(report.page).toEqual({ paper: 'letter', orientation: 'landscape', margin_mm: 10 })
  })
})

function labelSheetPresetsCopy(key: string) {
  return { ...designs.labelSheetPresets.find((p) => p.key === key)!.sheet }
}

describe('the list of saved reports', () => {
  const order = (a: string, b: string) => a.localeCompare(b)
  const saved = [
    entry(designs.startingReport('Zeta', 'list', 'people', fields, words), 'North'),
    entry(designs.startingReport('alpha', 'list', 'people', fields, words), null),
    entry(designs.startingReport('Minor', 'list', 'people', fields, words), 'East'),
    entry(designs.startingReport('Beta', 'list', 'people', fields, words), null),
  ]

  it('puts reports outside folders first, then by folder, then by name', () => {
    expect(designs.sortSaved(saved, order).map((e) => e.report.name)).toEqual(['alpha', 'Beta', 'Minor', 'Zeta'])
  })

  it('"nor" finds the folder North and names holding "nor", ignoring case', () => {
    const groups = designs.groupSaved(designs.sortSaved(saved, order), 'nor')
    expect(groups.map((g) => [g.folder, g.entries.map((e) => e.report.name)])).toEqual([
      ['East', ['Minor']],
      ['North', ['Zeta']],
    ])
  })
})

describe('the reports store', () => {
  let channel: FakeChannel
  let store: ReturnType<typeof useReportsStore>
  beforeEach(() => {
    setActivePinia(createPinia())
    makeI18n()
    channel = new FakeChannel({
      list_reports: () => answer('reports', []),
      list_pins: () => answer('pins', { reports: [], queries: [] }),
      list_finds: () => answer('finds', []),
    }).install()
    store = useReportsStore()
  })
  afterEach(() => uninstallAll())

  it('keeps only the newest run when an older one answers late', async () => {
    const replies: ((value: unknown) => void)[] = []
    channel.on('run_report', (args) => new Promise((resolve) => replies.push(() => resolve(answer('ran', ranOf((args as { report: Report }).report, 1))))))
    await store.load(table)
    store.create('Balances', 'list')
    await flushPromises()
    store.change((r) => void (r.title = 'Newer'))
    await flushPromises()
    expect(replies).toHaveLength(2)
    replies[1]!(null)
    await flushPromises()
    replies[0]!(null)
    await flushPromises()
    expect(store.ran?.report.title).toBe('Newer')
    expect(store.running).toBe(false)
  })

  it('a failed run empties the pages and shows why; a failed save keeps the changes', async () => {
    channel.on('run_report', () => {
      throw { error: 'invalid', data: { message: 'needs a column' } }
    })
    channel.on('save_report', () => {
      throw { error: 'invalid', data: { message: 'refused' } }
    })
    await store.load(table)
    store.create('Empty', 'list')
    await flushPromises()
    expect(store.ran).toBeNull()
    expect(store.error).not.toBeNull()
    expect(await store.save()).toBe(false)
    expect(store.dirty).toBe(true)
    expect(store.report?.name).toBe('Empty')
  })

  it('saving takes back the report as kept and reloads the list; answers travel as values', async () => {
    const sentAnswers: unknown[] = []
    channel.on('run_report', (args) => {
      sentAnswers.push((args as { answers: unknown }).answers)
      return answer('ran', ranOf((args as { report: Report }).report, 3))
    })
    channel.on('save_report', (args) => answer('report', { ...(args as { report: Report }).report, title: 'Tidied' }))
    await store.load(table)
    store.create('Owing', 'list')
    store.addParameter()
    store.setParameterField(0, 'balance')
    await flushPromises()
    store.answers[0] = '250'
    await flushPromises()
    expect(sentAnswers.at(-1)).toEqual([{ type: 'integer', value: 250 }])
    expect(await store.save()).toBe(true)
    expect(store.report?.title).toBe('Tidied')
    expect(store.dirty).toBe(false)
    expect(store.openedAs).toBe('Owing')
    // Read again by the store, and by the side panel, which lists the reports too.
    expect(channel.count('list_reports')).toBe(3)
  })

  it('closing a report with unsaved changes asks first, and going without saving drops them', async () => {
    channel.on('run_report', (args) => answer('ran', ranOf((args as { report: Report }).report, 0)))
    await store.load(table)
    store.create('Draft', 'letter')
    const closing = useClosingStore()
    closing.designsThen(() => store.close(), undefined, 'report')
    expect(closing.asking).not.toBeNull()
    expect(store.report?.name).toBe('Draft')
    closing.discardAndGo()
    expect(store.report).toBeNull()
  })

  it('deleting the open report closes it; moving one files it under the folder chosen', async () => {
    const report = designs.startingReport('Kept', 'list', 'people', fields, words)
    channel.on('run_report', (args) => answer('ran', ranOf((args as { report: Report }).report, 0)))
    channel.on('save_report', (args) => answer('report', (args as { report: Report }).report))
    channel.on('delete_report', () => answer('done'))
    await store.load(table)
    store.open(entry(report))
    await store.moveReport(entry(report), 'North')
    expect(channel.sent.find((c) => c.command === 'save_report')).toMatchObject({ args: { folder: 'North', rename_from: 'Kept' } })
    expect(store.folder).toBe('North')
    await store.deleteReport('Kept')
    expect(store.report).toBeNull()
  })
})
