import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import HomeScreen from '../src/screens/HomeScreen.vue'
import { loadCards, type HomeSource } from '../src/home/cards'
import { uninstallAll } from '../src/host/services'
import { makeI18n } from '../src/i18n'
import { PageMessage } from '../src/i18n/render'
import { member } from '../src/host/host_error'
import { useNavigationStore } from '../src/stores/navigation'
import { answer, FakeChannel } from './page_fake_host'
import type { SavedReport } from '../src/generated/protocol'

const query = (name: string, table: string) => ({
  name,
  query: { table, group_by: [], summaries: [], find: null, sort: [] },
  created_at: '2024-01-01 00:00:00',
  updated_at: '2024-01-01 00:00:00',
})

const saved = (name: string, table: string, folder: string | null): SavedReport => ({
  report: {
    name,
    table,
    title: null,
    page: { paper: 'a4', orientation: 'portrait', margin_mm: 15 },
    layout: { layout: 'list', columns: [{ via: null, field: `${table}_total`, heading: null, width: 1 }], group_by: null, totals: [] },
    records: { records: 'all' },
    sort: [],
    parameters: [],
    text_pt: null,
    web_template: null,
  },
  folder,
  created_at: '2024-01-01 00:00:00',
  updated_at: '2024-01-01 00:00:00',
})

const emptyRun = (report: SavedReport['report']) => ({
  report,
  columns: [],
  column_fields: [],
  groups: [],
  total_rows: 0,
  listed_rows: 0,
  totals: [],
  crosstab: null,
  chart: null,
  answers: [],
})

// Saved reports on "sales" and "stock"; the app shown holds only "sales" and "stock" unless
// told otherwise; a report named "Broken" fails to run.
function source(pins: { reports: string[]; queries: string[] }, inApp: (table: string) => boolean = () => true) {
  const ran: string[] = []
  const home: HomeSource = {
    reports: async () => [
      saved('Takings', 'sales', null),
      saved('Broken', 'sales', null),
      saved('Shelves', 'stock', 'Shop'),
    ],
    pins: async () => pins,
    queries: async () => [query('By month', 'sales'), query('By shelf', 'stock')],
    table: async (table) => ({ fields: [{ ident: `${table}_total`, display_name: 'Total', field_type: { kind: 'integer' } }] }),
    runReport: async (report) => {
      const name = String(member(report, 'name'))
      ran.push(name)
      if (name === 'Broken') throw { error: 'invalid', data: { message: 'no such field', said: { key: 'x.y', params: {} } } }
      return emptyRun(report)
    },
    runQuery: async (q) => ({ columns: [], rows: [], truncated: q.table === 'never' }),
    inApp,
  }
  return { home, ran }
}

describe('home cards', () => {
  it('a pinned report the user cannot see gets its name and why; a failed run keeps its card; the others still run', async () => {
    const { home, ran } = source({ reports: ['Hidden', 'Broken', 'Takings'], queries: [] })
    const cards = await loadCards(home)
    expect(cards.failure).toBeNull()
    expect(cards.reports.map((card) => card.name)).toEqual(['Hidden', 'Broken', 'Takings'])
    const [hidden, broken, takings] = cards.reports
    expect(hidden!.entry).toBeNull()
    expect(hidden!.problem).toBeInstanceOf(PageMessage)
    expect(hidden!.problem).toMatchObject({ key: 'home.unreadable', params: { name: 'Hidden' } })
    expect(broken!.problem).not.toBeNull()
    expect([takings!.problem, takings!.run, takings!.fields.map((f) => f.ident)]).toEqual([null, emptyRun(saved('Takings', 'sales', null).report), ['sales_total']])
    expect(ran).toEqual(['Broken', 'Takings'])
  })

  it('leaves out the reports and queries of tables outside the app shown', async () => {
    const { home, ran } = source({ reports: ['Shelves', 'Takings'], queries: ['By shelf', 'By month', 'Gone'] }, (t) => t === 'sales')
    const cards = await loadCards(home)
    expect(cards.reports.map((card) => card.name)).toEqual(['Takings'])
    expect(cards.queries.map((card) => card.entry.name)).toEqual(['By month'])
    expect(ran).toEqual(['Takings'])
  })

  it('reports that cannot be listed hide nothing while none is pinned, and fail the cards once one is', async () => {
    const refusal = { error: 'internal', data: { message: 'cannot carry out list_reports yet' } }
    const { home } = source({ reports: [], queries: ['By month'] })
    home.reports = async () => Promise.reject(refusal)
    const cards = await loadCards(home)
    expect(cards.failure).toBeNull()
    expect(cards.queries.map((card) => card.entry.name)).toEqual(['By month'])
    const pinned = source({ reports: ['Takings'], queries: ['By month'] }).home
    pinned.reports = async () => Promise.reject(refusal)
    expect((await loadCards(pinned)).failure).toEqual(refusal)
  })

  it('a failure of the loading itself is the screen’s failure', async () => {
    const { home } = source({ reports: [], queries: [] })
    home.pins = async () => Promise.reject({ error: 'internal', data: { message: 'cannot carry out list_pins yet' } })
    const cards = await loadCards(home)
    expect(cards).toEqual({ reports: [], queries: [], failure: { error: 'internal', data: { message: 'cannot carry out list_pins yet' } } })
  })
})

describe('home screen', () => {
  let pinia: Pinia
  beforeEach(() => {
    pinia = createPinia()
    setActivePinia(pinia)
  })
  afterEach(() => uninstallAll())

  function mountHome() {
    return mount(HomeScreen, { global: { plugins: [pinia, makeI18n('en')] } })
  }

  it('without pins in the engine shows the failure in words and the empty state with its ways on', async () => {
    new FakeChannel({
      list_tables: () => answer('tables', [{ ident: 'sales', display_name: 'Sales', field_count: 1, folder: null }]),
    }).install()
    const home = mountHome()
    await flushPromises()
    expect(home.get('[data-test=host-failure]').text()).toContain('Something went wrong, so this was not done.')
    expect(home.get('[data-test=home-empty]').text()).toContain('Nothing is pinned yet.')
    await home.get('[data-test=home-go-summarise]').trigger('click')
    expect(useNavigationStore().view).toEqual({ screen: 'query', table: 'sales' })
  })

  it('sends the way to summarise only to a table the role may read', async () => {
    new FakeChannel({
      list_tables: () =>
        answer('tables', [
          { ident: 'accounts', display_name: 'Accounts', field_count: 1, folder: null, readable: false },
          { ident: 'sales', display_name: 'Sales', field_count: 1, folder: null },
        ]),
    }).install()
    useNavigationStore().lastTable = 'accounts'
    const home = mountHome()
    await flushPromises()
    await home.get('[data-test=home-go-summarise]').trigger('click')
    expect(useNavigationStore().view).toEqual({ screen: 'query', table: 'sales' })
  })

  it('draws the report cards, then the query cards; the unreadable one has no unpin', async () => {
    const channel = new FakeChannel({
      list_tables: () => answer('tables', []),
      list_reports: () => answer('reports', [saved('Takings', 'sales', null)]),
      list_pins: () => answer('pins', { reports: ['Hidden', 'Takings'], queries: ['By month'] }),
      list_queries: () => answer('queries', [query('By month', 'sales')]),
      describe_table: () => answer('table', { ident: 'sales', display_name: 'Sales', fields: [] }),
      run_report: (args) => answer('ran', emptyRun((args as { report: SavedReport['report'] }).report)),
      run_query: () =>
        answer('tabulated', {
          columns: [{ label: 'Month', field_type: { kind: 'text', max_len: null }, summary: null }, { label: 'Count', field_type: { kind: 'integer' }, summary: null }],
          rows: [[{ type: 'text', value: 'March' }, { type: 'integer', value: 1200 }]],
          truncated: false,
        }),
      unpin_report: () => answer('pins', { reports: ['Hidden'], queries: ['By month'] }),
    }).install()
    const home = mountHome()
    await flushPromises()
    const reports = home.findAll('[data-test=home-report-card]')
    expect(reports.map((card) => card.find('header').text())).toEqual(['Hidden', 'TakingsUnpin'])
    expect(reports[0]!.text()).toContain('You are not allowed to read the table “Hidden” reports on')
    // The pinned report is drawn as its pages: its title, its count and why nothing prints.
    expect(reports[1]!.get('[data-test=report-title]').text()).toBe('Takings')
    expect(reports[1]!.get('[data-test=report-count]').text()).toBe('no records')
    expect(reports[1]!.text()).toContain('No records match this report, so there is nothing to print.')
    expect(home.get('[data-test=home-query-card] td').text()).toBe('March')
    await reports[1]!.get('button.btn-quiet').trigger('click')
    await flushPromises()
    expect(channel.sent.at(-1)).toEqual({ command: 'unpin_report', args: { name: 'Takings' } })
    expect(home.findAll('[data-test=home-report-card]')).toHaveLength(1)
  })
})
