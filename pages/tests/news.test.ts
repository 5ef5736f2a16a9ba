// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { Notice } from '../src/generated/protocol'
import { useGridStore } from '../src/grid/grid_store'
import { uninstallAll } from '../src/host/services'
import { useAppStore } from '../src/stores/app'
import { useConnectionStore } from '../src/stores/connection'
import { usePanelsStore } from '../src/related/panels_store'
import { useSchemaStore } from '../src/stores/schema'
import { batchOf, followNews, rank, useNewsStore } from '../src/stores/news'
import { FakeHost } from './grid_fake_host'
import { answer, FakeChannel } from './page_fake_host'
import { openReportOf } from './shell_answers_fixture'

interface Reply {
  high: number
  start_over?: boolean
  notices?: Notice[]
}

// A channel whose catch_up answers come from a queue; the catalogue holds one table.
function newsChannel(replies: Reply[]) {
  return new FakeChannel({
    catch_up: () => {
      const next = replies.shift()
      if (!next) throw { error: 'internal', data: { message: 'gone' } }
      return answer('news', { high: next.high, start_over: next.start_over ?? false, notices: next.notices ?? [] })
    },
    list_tables: () => answer('tables', [{ ident: 'books', display_name: 'Books', field_count: 3, folder: null }]),
    describe_database: () =>
      answer('database', { display_name: 'Shop', format_version: 1, table_count: 1, maintenance: 'Ann', database_id: null }),
  }).install()
}

// The panels showing a far table, and a follower of the last rank that writes down each batch.
function followers(showing: string | null) {
  const log: string[] = []
  const panels = usePanelsStore()
  if (showing !== null) panels.watch(showing)
  const reread = () => Object.values(panels.moved).reduce((sum, n) => sum + n, 0)
  const off = followNews('later', {
    caughtUp: (batch) =>
      void log.push(`later ${batch.startOver ? 'start over' : batch.notices.map((n) => n.notice).join(',')} after ${reread()} panel rereads`),
  }, rank.lists)
  return { log, off, reread }
}

// The grid showing "books" over a fake table; what it reads is in `records.calls`.
async function gridOnBooks() {
  const records = new FakeHost(3)
  const grid = useGridStore()
  grid.bind(records)
  await grid.open('books')
  records.calls = []
  return { grid, records }
}

describe('news store', () => {
  let off: (() => void) | undefined
  beforeEach(() => {
    setActivePinia(createPinia())
    useSchemaStore()
  })
  afterEach(() => {
    off?.()
    off = undefined
    useNewsStore().stop()
    vi.useRealTimers()
    uninstallAll()
  })

  it('ignores a nudge not above the highest number seen and catches up on a higher one', async () => {
    const channel = newsChannel([{ high: 7 }, { high: 8 }])
    const news = useNewsStore()
    await news.nudge()
    expect(news.high).toBe(7)
    await news.nudge(7)
    await news.nudge(3)
    expect(channel.count('catch_up')).toBe(1)
    await news.nudge(8)
    expect(channel.sent.filter((c) => c.command === 'catch_up').map((c) => ('args' in c ? c.args : null))).toEqual([
      { seen: 0 },
      { seen: 7 },
    ])
    expect(news.high).toBe(8)
  })

  it('a failed catch-up changes nothing and the next one asks from the same number', async () => {
    const channel = newsChannel([{ high: 4 }])
    const news = useNewsStore()
    await news.check()
    await news.check()
    expect(news.high).toBe(4)
    expect(channel.count('list_tables')).toBe(0)
    channel.on('catch_up', () => answer('news', { high: 5, start_over: false, notices: [] }))
    await news.check()
    expect(channel.sent.at(-1)).toEqual({ command: 'catch_up', args: { seen: 4 } })
  })

  it('starting over re-reads the catalogue, the grid, the panels and maintenance, and skips that answer’s notices', async () => {
    const channel = newsChannel([
      {
        high: 30,
        start_over: true,
        notices: [
          { notice: 'database_renamed', display_name: 'Elsewhere' },
          { notice: 'row_changed', table: 'books', id: 2 },
        ],
      },
    ])
    const { grid, records } = await gridOnBooks()
    const seen = followers('authors')
    off = seen.off
    const app = useAppStore()
    app.report = openReportOf({ display_name: 'Shop' })
    await useNewsStore().check()
    expect(channel.count('list_tables')).toBe(1)
    expect(records.calls).toEqual(['rows 0'])
    expect(seen.log).toEqual(['later start over after 1 panel rereads'])
    expect(app.maintenanceBy).toBe('Ann')
    expect(app.databaseName).toBe('Shop')
    expect([...grid.justChanged]).toEqual([])
  })

  it('a schema change re-reads the catalogue, then the grid and the panels, before the followers of later rank', async () => {
    const channel = newsChannel([{ high: 2, notices: [{ notice: 'people_changed' }] }])
    const { records } = await gridOnBooks()
    const seen = followers('authors')
    off = seen.off
    await useNewsStore().check()
    expect(channel.count('list_tables')).toBe(1)
    expect(records.calls).toEqual(['rows 0'])
    expect(seen.log).toEqual(['later people_changed after 1 panel rereads'])
  })

  it.each([
    ['people news changes the schema too', false, ['people_changed'], { schemaChanged: true, peopleChanged: true, notices: 1 }],
    ['a schema change alone', false, ['schema_changed'], { schemaChanged: true, peopleChanged: false, notices: 1 }],
    ['record news only', false, ['row_changed'], { schemaChanged: false, peopleChanged: false, notices: 1 }],
    ['starting over drops the notices and their meaning', true, ['schema_changed', 'row_changed'], { schemaChanged: false, peopleChanged: false, notices: 0 }],
  ] as const)('a batch: %s', (_name, startOver, kinds, expected) => {
    const notices: Notice[] = kinds.map((kind) =>
      kind === 'row_changed' ? { notice: kind, table: 'books', id: 1 } : { notice: kind },
    )
    const batch = batchOf(startOver, notices)
    expect({ schemaChanged: batch.schemaChanged, peopleChanged: batch.peopleChanged, notices: batch.notices.length }).toEqual(expected)
  })

  it('a follower registered again under its name replaces the first, and taking it off stops it', async () => {
    newsChannel([{ high: 1 }, { high: 2 }])
    const log: string[] = []
    followNews('one', { caughtUp: () => void log.push('first') })
    const off = followNews('one', { caughtUp: () => void log.push('second') })
    await useNewsStore().check()
    off()
    await useNewsStore().check()
    expect(log).toEqual(['second'])
  })

  // Each row: the notices, the table a panel shows, whether the grid refreshes, and the
  // marks left on the grid.
  const recordCases: [string, Notice[], string | null, boolean, { changed: number[]; departed: number; busy: Record<number, string> }][] = [
    ['a change in another table nobody shows', [{ notice: 'row_changed', table: 'authors', id: 4 }], null, false, { changed: [], departed: 0, busy: {} }],
    ['a change in another table a panel shows', [{ notice: 'row_changed', table: 'authors', id: 4 }], 'authors', true, { changed: [], departed: 0, busy: {} }],
    ['a change in the grid’s table', [{ notice: 'row_changed', table: 'books', id: 2 }], null, true, { changed: [2], departed: 0, busy: {} }],
    ['a delete in the grid’s table', [{ notice: 'row_deleted', table: 'books', id: 3 }], null, true, { changed: [], departed: 1, busy: {} }],
    ['a lease taken in the grid’s table', [{ notice: 'record_busy', table: 'books', id: 1, holder: 'Bo' }], 'books', false, { changed: [], departed: 0, busy: { 1: 'Bo' } }],
    ['a lease taken elsewhere', [{ notice: 'record_busy', table: 'authors', id: 1, holder: 'Bo' }], null, false, { changed: [], departed: 0, busy: {} }],
    [
      'a lease taken and given back',
      [
        { notice: 'record_busy', table: 'books', id: 1, holder: 'Bo' },
        { notice: 'record_freed', table: 'books', id: 1 },
      ],
      null,
      false,
      { changed: [], departed: 0, busy: {} },
    ],
  ]

  it.each(recordCases)('record news: %s', async (_name, notices, panelTable, refreshes, marks) => {
    newsChannel([{ high: 1, notices }])
    const { grid, records } = await gridOnBooks()
    const seen = followers(panelTable)
    off = seen.off
    await useNewsStore().check()
    expect(records.calls).toEqual(refreshes ? ['rows 0'] : [])
    expect([...grid.justChanged]).toEqual(marks.changed)
    expect(grid.departed).toBe(marks.departed)
    expect(grid.busy).toEqual(marks.busy)
  })

  it('a refresh for record news keeps the unsaved edits; a schema change takes over the refresh', async () => {
    const channel = newsChannel([
      { high: 1, notices: [{ notice: 'row_changed', table: 'books', id: 2 }] },
      { high: 2, notices: [{ notice: 'row_changed', table: 'books', id: 2 }, { notice: 'schema_changed' }] },
    ])
    const { grid, records } = await gridOnBooks()
    grid.edit(1, 'title', { type: 'text', value: 'Mine' })
    await useNewsStore().check()
    expect(grid.pending[1]?.values.title).toEqual({ type: 'text', value: 'Mine' })
    records.calls = []
    await useNewsStore().check()
    expect(records.calls).toEqual(['rows 0'])
    expect(channel.count('list_tables')).toBe(1)
  })

  it('maintenance and renaming news reach the application and the connection', async () => {
    newsChannel([
      {
        high: 3,
        notices: [
          { notice: 'maintenance_on', holder: 'Cy' },
          { notice: 'database_renamed', display_name: 'Shop 2' },
        ],
      },
      { high: 4, notices: [{ notice: 'maintenance_off' }] },
    ])
    const app = useAppStore()
    app.report = openReportOf({ display_name: 'Shop' })
    const connection = useConnectionStore()
    connection.tookSeat({ database: 'Shop', server: 'Till', address: '10.0.0.2:4040', signed_in_as: 'Ann' })
    const news = useNewsStore()
    await news.check()
    expect([app.maintenanceBy, app.databaseName, connection.remote?.database]).toEqual(['Cy', 'Shop 2', 'Shop 2'])
    await news.check()
    expect(app.maintenanceBy).toBeNull()
  })

  it('catches up every 5 s once started, with one timer however often it is started', async () => {
    vi.useFakeTimers()
    const channel = newsChannel([{ high: 1 }, { high: 2 }, { high: 3 }])
    const news = useNewsStore()
    news.start()
    news.start()
    await vi.advanceTimersByTimeAsync(4999)
    expect(channel.count('catch_up')).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(channel.count('catch_up')).toBe(1)
    await vi.advanceTimersByTimeAsync(5000)
    expect(channel.count('catch_up')).toBe(2)
    news.stop()
    await vi.advanceTimersByTimeAsync(20000)
    expect(channel.count('catch_up')).toBe(2)
  })

  it('restarting reads the highest number afresh, 0 when that fails', async () => {
    newsChannel([{ high: 12, notices: [{ notice: 'schema_changed' }] }])
    const news = useNewsStore()
    news.high = 40
    await news.restart()
    expect(news.high).toBe(12)
    await news.restart()
    expect(news.high).toBe(0)
  })
})
