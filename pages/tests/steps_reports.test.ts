import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Report, RunReport, SavedReport, Step } from '../src/generated/protocol'
import { useReportsStore } from '../src/reports/reports_store'
import { useClosingStore } from '../src/stores/closing'
import { useNavigationStore } from '../src/stores/navigation'
import { pressButton } from '../src/steps/runner'
import { text } from './grid_fake_host'
import { answer } from './page_fake_host'
import { settle, world, type World } from './steps_fixture'

const report = (name: string, table = 'books'): Report => ({
  name,
  table,
  title: name,
  records: { records: 'all' },
  parameters: [],
  page: { paper: 'a4', orientation: 'portrait', margin_mm: 15 },
  text_pt: null,
  web_template: null,
  layout: { layout: 'list', columns: [{ field: 'title', heading: null, via: null }], group_by: null, totals: [] },
} as unknown as Report)
const saved = (r: Report, refused = false): SavedReport => ({ report: r, folder: null, created_at: '', updated_at: '', ...(refused ? { refused: { key: 'x', message: 'x' } } : {}) }) as SavedReport
const ran = (r: Report, rows: number): RunReport => ({ report: r, columns: [], column_fields: [], groups: [], total_rows: rows, listed_rows: rows, totals: [], crosstab: null, chart: null, answers: [] })

const after: Step = { step: 'set_field', field: 'title', formula: '"after"' }

interface Reports {
  w: World
  list: SavedReport[]
  rows: number
  runs: Report[]
  printed: ReturnType<typeof vi.fn>
}

async function reportsWorld(): Promise<Reports> {
  const w = await world(3)
  const r: Reports = { w, list: [saved(report('Sales')), saved(report('Broken'), true)], rows: 4, runs: [], printed: vi.fn() }
  w.channel
    .on('list_reports', () => answer('reports', r.list))
    .on('list_pins', () => answer('pins', { reports: [], queries: [] }))
    .on('describe_table', () => answer('table', w.table.def))
    .on('run_report', (args) => {
      const sent = (args as { report: Report }).report
      r.runs.push(sent)
      if (sent.title === 'Fails') throw { error: 'invalid', data: { message: 'x', said: { key: 'design.reportTextSize', params: { name: 'Sales', low: 6, high: 72 } } } }
      return answer('ran', ran(sent, r.rows))
    })
  vi.stubGlobal('print', r.printed)
  return r
}

async function press(w: World, steps: Step[]) {
  await pressButton(steps)
  await settle()
  return { problem: w.pressing.problem, held: w.pressing.held }
}

describe('report steps', () => {
  let r: Reports
  beforeEach(async () => {
    r = await reportsWorld()
  })
  afterEach(() => vi.unstubAllGlobals())

  it('preview_report opens the report on the reports screen of its table, runs it, and the press goes on', async () => {
    expect(await press(r.w, [{ step: 'preview_report', name: 'Sales' }, after])).toEqual({ problem: null, held: null })
    expect(useNavigationStore().view).toMatchObject({ screen: 'reports', table: 'books' })
    expect(useReportsStore().report?.name).toBe('Sales')
    expect(r.runs.map((s) => s.name)).toEqual(['Sales'])
    expect(r.w.channel.sent.find((c) => c.command === 'run_report')).toMatchObject({ args: { answers: [] } })
    expect(r.w.grid.pending[1]?.values.title).toEqual(text('after'))
    expect(r.printed).not.toHaveBeenCalled()
  })

  it('print_report runs the report and prints it once, then the press goes on', async () => {
    expect(await press(r.w, [{ step: 'print_report', name: 'Sales' }, after])).toEqual({ problem: null, held: null })
    expect(r.printed).toHaveBeenCalledTimes(1)
    expect(useReportsStore().ran?.total_rows).toBe(4)
    expect(r.w.grid.pending[1]?.values.title).toEqual(text('after'))
  })

  it.each([
    ['preview_report', 'Gone', 'There is no report called “Gone” any more.'],
    ['print_report', 'Gone', 'There is no report called “Gone” any more.'],
    ['print_report', 'sales', 'There is no report called “sales” any more.'],
    ['preview_report', 'Broken', 'There is no report called “Broken” any more.'],
  ] as const)('%s of “%s” is refused before anything opens', async (kind, name, note) => {
    expect(await press(r.w, [{ step: kind, name }, after])).toEqual({ problem: note, held: null })
    expect([useNavigationStore().view.screen === 'reports', r.runs, r.w.grid.dirty]).toEqual([false, [], false])
    expect(r.printed).not.toHaveBeenCalled()
  })

  it('a list of reports that cannot be read stops the step with the failure', async () => {
    r.w.channel.on('list_reports', () => {
      throw { error: 'invalid', data: { message: 'x', said: { key: 'design.reportNeedsName', params: {} } } }
    })
    const { problem } = await press(r.w, [{ step: 'print_report', name: 'Sales' }])
    expect(problem).toBe('A report needs a name.')
    expect(r.printed).not.toHaveBeenCalled()
  })

  it('print_report of a report that finds nothing prints nothing and says so', async () => {
    r.rows = 0
    expect((await press(r.w, [{ step: 'print_report', name: 'Sales' }, after])).problem).toBe('“Sales” has nothing to print for these records, so nothing was printed.')
    expect([r.printed.mock.calls.length, r.w.grid.dirty]).toEqual([0, false])
  })

  it('print_report whose run is refused stops with the refusal, and prints nothing', async () => {
    r.list = [saved({ ...report('Sales'), title: 'Fails' })]
    expect((await press(r.w, [{ step: 'print_report', name: 'Sales' }])).problem).toBe('The text of “Sales” has to be between 6 and 72 points.')
    expect(r.printed).not.toHaveBeenCalled()
  })

  describe('with an unsaved report design open', () => {
    beforeEach(async () => {
      const reports = useReportsStore()
      await reports.load(r.w.table.def)
      reports.create('Draft', 'list')
      await settle()
      r.runs = []
    })

    it('print_report waits for the question: staying holds the press before it prints', async () => {
      const pressed = press(r.w, [{ step: 'print_report', name: 'Sales' }, after])
      await settle()
      const closing = useClosingStore()
      expect(closing.asking).not.toBeNull()
      closing.stay()
      expect(await pressed).toEqual({ problem: null, held: 'You stayed where you were, so the rest of the steps did not run.' })
      expect([useReportsStore().report?.name, r.printed.mock.calls.length, r.w.grid.dirty]).toEqual(['Draft', 0, false])
    })

    it('print_report prints once the design is let go', async () => {
      const pressed = press(r.w, [{ step: 'print_report', name: 'Sales' }])
      await settle()
      useClosingStore().discardAndGo()
      expect(await pressed).toEqual({ problem: null, held: null })
      expect([useReportsStore().report?.name, r.printed.mock.calls.length]).toEqual(['Sales', 1])
    })

    it('preview_report does not wait: the next step runs, and the report opens only if the person goes on', async () => {
      expect(await press(r.w, [{ step: 'preview_report', name: 'Sales' }, after])).toEqual({ problem: null, held: null })
      expect(r.w.grid.pending[1]?.values.title).toEqual(text('after'))
      const closing = useClosingStore()
      expect(closing.asking).not.toBeNull()
      closing.discardAndGo()
      await settle()
      expect([useReportsStore().report?.name, useNavigationStore().view.screen]).toEqual(['Sales', 'reports'])
    })

    it('preview_report opens nothing when the person stays', async () => {
      await press(r.w, [{ step: 'preview_report', name: 'Sales' }])
      useClosingStore().stay()
      await settle()
      expect([useReportsStore().report?.name, r.runs]).toEqual(['Draft', []])
    })
  })
})
