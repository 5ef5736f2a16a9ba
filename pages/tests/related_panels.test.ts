import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises } from '@vue/test-utils'
import { useGridStore } from '../src/grid/grid_store'
import { contextKey, usePanelsStore, type FarRow, type PanelContext } from '../src/related/panels_store'
import { host as hostClient, uninstallAll } from '../src/host/services'
import { relatedCommandsOver } from '../src/related/related_commands'
import { gridCommandsOver } from '../src/records/grid_host'
import { useNewsStore } from '../src/stores/news'
import { amount, text } from './grid_fake_host'
import { answer, FakeChannel } from './page_fake_host'
import { FakeRelatedHost, bookLoans, weeks } from './related_fake_host'

const where = (parent = 1): PanelContext => ({ near: 'books', relationship: bookLoans.name, parent, far: 'loans' })
const fresh: FarRow = { id: null, version: null, stored: {} }

function loan(host: FakeRelatedHost, id: number): FarRow {
  const row = host.loans.find((r) => r.id === id)!
  return { id, version: row.version, stored: { book: row.values[0]!, borrower: row.values[1]!, weeks: row.values[2]! } }
}

async function opened(host: FakeRelatedHost) {
  const grid = useGridStore()
  const panels = usePanelsStore()
  grid.bind(host)
  panels.bind(host)
  await grid.open('books')
  return { grid, panels }
}

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  vi.useRealTimers()
  uninstallAll()
})

describe('panel rows and the grid’s save', () => {
  it('panel edits wait for the grid’s Save and travel with it, after the grid’s own commit', async () => {
    const host = new FakeRelatedHost(3)
    host.lend(1, 'Ann')
    const { grid, panels } = await opened(host)
    panels.nameTable('loans', 'Loans')
    grid.edit(2, 'price', amount('12.00'))
    panels.stage(where(), loan(host, 1), 'borrower', text('Bea'), { name: 'Bea' })
    panels.stage(where(), fresh, 'borrower', text('Cy'), { name: 'Cy', fills: { book: text('Book 1') } })
    await flushPromises()
    expect(grid.changeCount).toBe(3)
    expect(grid.heldTables).toEqual(['Books', 'Loans'])
    expect(host.sent).toEqual([])

    expect(await grid.save()).toBe(true)
    expect(host.sent.map((c) => c.table)).toEqual(['books', 'loans', 'loans'])
    expect(host.sent[1]!.edits).toEqual([{ edit: 'update', id: 1, version: 1, values: { borrower: text('Bea') } }])
    // A new row takes the linking fields from its book, under what was typed.
    expect(host.sent[2]!.edits).toEqual([{ edit: 'insert', values: { book: text('Book 1'), borrower: text('Cy') } }])
    expect(host.loans.map((l) => l.values[1])).toEqual([text('Bea'), text('Cy')])
    expect(grid.changeCount).toBe(0)
    expect(grid.dirty).toBe(false)
  })

  it('a refused panel row makes the save fail and keeps its values and refusal; the grid’s own work is saved', async () => {
    const host = new FakeRelatedHost(2)
    host.lend(1, 'Ann')
    const { grid, panels } = await opened(host)
    grid.edit(1, 'year', { type: 'integer', value: 1999 })
    const key = contextKey(where(), 1)
    panels.stage(where(), loan(host, 1), 'weeks', weeks(9), { name: 'Ann' })
    host.theirLoanEdit(1, { weeks: weeks(3) }, 'Dee')
    expect(await grid.save()).toBe(false)
    expect(host.records[0]!.values[2]).toEqual({ type: 'integer', value: 1999 })
    expect(panels.held[key]?.values).toEqual({ weeks: weeks(9) })
    expect(panels.held[key]?.refusal?.kind).toBe('stale')
    expect(panels.refused.map((r) => r.key)).toEqual([key])
    expect(grid.changeCount).toBe(1)
  })

  it('staging a value back to what is stored leaves nothing to save and gives the lease back', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { grid, panels } = await opened(host)
    panels.stage(where(), loan(host, 1), 'borrower', text('Bea'))
    await flushPromises()
    expect(panels.holds('loans', 1)).toBe(true)
    panels.stage(where(), loan(host, 1), 'borrower', text('Ann'))
    await flushPromises()
    expect(panels.count).toBe(0)
    expect(grid.dirty).toBe(false)
    expect(host.calls).toContain('unlock loans 1')
    expect(await grid.save()).toBe(true)
    expect(host.sent).toEqual([])
  })

  it('saving a row of a far table lets go of that table’s leases and takes them again for the rows still unsent', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann', 'Bea')
    const { panels } = await opened(host)
    panels.stage(where(), loan(host, 1), 'weeks', weeks(4))
    panels.stage(where(), loan(host, 2), 'weeks', weeks(5))
    await flushPromises()
    host.calls = []
    expect(await panels.save(contextKey(where(), 1))).toBe(true)
    await flushPromises()
    expect(host.calls.filter((c) => c.startsWith('lock') || c.startsWith('unlock'))).toEqual(['lock loans 2'])
    expect(panels.holds('loans', 1)).toBe(false)
    expect(panels.holds('loans', 2)).toBe(true)
  })

  it('a second save of a row on its way waits for the same send and sends once', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panels } = await opened(host)
    panels.stage(where(), loan(host, 1), 'weeks', weeks(4))
    host.holdCommits()
    const first = panels.save(contextKey(where(), 1))
    const second = panels.save(contextKey(where(), 1))
    expect(panels.sending()).toBe(true)
    host.release()
    expect(await Promise.all([first, second])).toEqual([true, true])
    expect(host.sent).toHaveLength(1)
    expect(panels.sending()).toBe(false)
  })

  it('a new row sent under its own key leaves room for the next new row at once', async () => {
    const host = new FakeRelatedHost(1)
    const { panels } = await opened(host)
    const key = contextKey(where(), null)
    panels.stage(where(), fresh, 'borrower', text('Ann'), { fills: { book: text('Book 1') } })
    host.holdCommits()
    const { key: sentKey, saved } = panels.sendNew(key)
    expect(sentKey).toBe('books|Loans of a book|1|sent-1')
    expect(panels.held[key]).toBeUndefined()
    panels.stage(where(), fresh, 'borrower', text('Bea'))
    expect(panels.held[key]?.values).toEqual({ borrower: text('Bea') })
    host.release()
    expect(await saved).toBe(true)
    expect(Object.keys(panels.held)).toEqual([key])
  })
})

describe('a stale panel record', () => {
  async function staleRow() {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { grid, panels } = await opened(host)
    const key = contextKey(where(), 1)
    panels.stage(where(), loan(host, 1), 'weeks', weeks(9), { name: 'Ann' })
    host.theirLoanEdit(1, { borrower: text('Zed') }, 'Dee')
    const moved = panels.moved.loans ?? 0
    expect(await panels.save(key)).toBe(false)
    // The panels of the far table read again, so both sides can be shown.
    expect(panels.moved.loans).toBe(moved + 1)
    return { host, grid, panels, key }
  }

  it('“Keep mine” sends again against the version the record has now', async () => {
    const { host, panels, key } = await staleRow()
    expect(await panels.keepMine(key, 2)).toBe(true)
    expect(host.sent.at(-1)!.edits).toEqual([{ edit: 'update', id: 1, version: 2, values: { weeks: weeks(9) } }])
    expect(host.loans[0]!.values).toEqual([text('Book 1'), text('Zed'), weeks(9)])
    expect(panels.count).toBe(0)
  })

  it('“Take theirs” lets the row go with its lease, and nothing more is sent', async () => {
    const { host, grid, panels, key } = await staleRow()
    panels.abandon(key)
    await flushPromises()
    expect(panels.held[key]).toBeUndefined()
    expect(host.calls).toContain('unlock loans 1')
    expect(await grid.save()).toBe(true)
    expect(host.sent).toHaveLength(1)
  })

  it('typing into the stale row again answers it: the row is based on the record as it is now', async () => {
    const { host, panels, key } = await staleRow()
    panels.stage(where(), loan(host, 1), 'weeks', weeks(10))
    expect(panels.held[key]?.refusal).toBeNull()
    expect(panels.held[key]?.version).toBe(2)
    expect(await panels.save(key)).toBe(true)
    expect(host.loans[0]!.values).toEqual([text('Book 1'), text('Zed'), weeks(10)])
  })
})

describe('discarding, deleting and news', () => {
  it.each([
    ['lands', null, [{ name: 'Cy', table: 'loans' }]],
    ['is refused', { error: 'invalid', data: { message: 'no', said: null, at: 0 } }, []],
  ])('Discard while a new row is on its way and %s: the others are gone at once', async (_how, failure, listed) => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { grid, panels } = await opened(host)
    panels.stage(where(), loan(host, 1), 'weeks', weeks(4))
    panels.stage(where(), fresh, 'borrower', text('Cy'), { name: 'Cy' })
    await flushPromises()
    host.holdCommits()
    host.commitFailure = failure
    void panels.sendNew(contextKey(where(), null)).saved
    const discarded = panels.discardAll()
    expect(panels.held[contextKey(where(), 1)]).toBeUndefined()
    expect(host.calls).toContain('unlock loans 1')
    host.release()
    expect(await discarded).toEqual(listed)
    expect(panels.savedNotDiscarded).toEqual(listed)
    expect(panels.count).toBe(0)
    expect(grid.dirty).toBe(false)
  })

  it('a related record deleted from a panel is gone at once, with its undo offered through the grid', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann', 'Bea')
    const { grid, panels } = await opened(host)
    panels.watch('loans')
    expect(await panels.remove(where(), 2, 1)).toBeNull()
    expect(host.sent).toEqual([{ table: 'loans', edits: [{ edit: 'delete', id: 2, version: 1 }] }])
    expect(grid.undoable).toEqual({ ids: [2], table: 'loans' })
    // The program's echo of this page's own delete is not somebody else's change.
    expect(panels.noticed({ notice: 'row_deleted', table: 'loans', id: 2 })).toBe(false)
    await grid.undo()
    expect(host.calls).toContain('restore loans 2')
    expect(panels.noticed({ notice: 'row_changed', table: 'loans', id: 2 })).toBe(false)
    expect(panels.noticed({ notice: 'row_changed', table: 'loans', id: 2 })).toBe(true)
  })

  it.each([
    ['a change to a row this page just saved is its own echo', 1, 'loans', false],
    ['a second change to that row is somebody else’s', 2, 'loans', true],
    ['a change in a table no panel shows touches nothing shown', 1, 'members', false],
  ])('%s', async (_name, nth, table, touched) => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panels } = await opened(host)
    panels.watch('loans')
    panels.stage(where(), loan(host, 1), 'weeks', weeks(4))
    await panels.save(contextKey(where(), 1))
    let answer = false
    for (let i = 0; i < nth; i++) answer = panels.noticed({ notice: 'row_changed', table, id: 1 })
    expect(answer).toBe(touched)
  })

  it('news of somebody editing a far record stops this page editing it until they are done', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panels } = await opened(host)
    panels.noticed({ notice: 'record_busy', table: 'loans', id: 1, holder: 'Dee' })
    panels.stage(where(), loan(host, 1), 'weeks', weeks(4))
    expect(panels.count).toBe(0)
    expect(panels.holder('loans', 1)).toBe('Dee')
    panels.noticed({ notice: 'record_freed', table: 'loans', id: 1 })
    panels.stage(where(), loan(host, 1), 'weeks', weeks(4))
    expect(panels.count).toBe(1)
  })

  it('a lease lost at renewal drops the row and says who has the record', async () => {
    vi.useFakeTimers()
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { grid, panels } = await opened(host)
    panels.stage(where(), loan(host, 1), 'weeks', weeks(4), { panel: 'loans-panel' })
    await flushPromises()
    expect(panels.count).toBe(1)
    host.loanHolders.set(1, 'Dee')
    await vi.advanceTimersByTimeAsync(20_000)
    expect(panels.count).toBe(0)
    expect(grid.dirty).toBe(false)
    expect(panels.lost['loans 1']).toEqual({ holder: 'Dee', key: contextKey(where(), 1), panel: 'loans-panel' })
    expect(panels.holder('loans', 1)).toBe('Dee')
  })

  it('moving to another page first sends the rows of the record shown, and stays when they are refused', async () => {
    const host = new FakeRelatedHost(60)
    host.lend(1, 'Ann')
    const { grid, panels } = await opened(host)
    panels.stage(where(), loan(host, 1), 'weeks', weeks(4))
    host.commitFailure = { error: 'invalid', data: { message: 'no', said: null, at: 0 } }
    await grid.nextPage()
    expect(grid.offset).toBe(0)
    host.commitFailure = null
    await grid.nextPage()
    expect(grid.offset).toBe(50)
    expect(panels.count).toBe(0)
  })

  it('news of a change to a loan reaches the panels: their own echo is dropped, somebody else’s is read again', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { grid, panels } = await opened(host)
    panels.watch('loans')
    panels.stage(where(), loan(host, 1), 'weeks', weeks(4))
    await panels.save(contextKey(where(), 1))
    grid.edit(1, 'price', amount('9.00'))
    const change = { notice: 'row_changed' as const, table: 'loans', id: 1 }
    new FakeChannel({
      catch_up: () => answer('news', { high: 1, start_over: false, notices: [change] }),
      list_tables: () => answer('tables', []),
    }).install()
    const moved = panels.moved.loans
    host.calls = []
    await useNewsStore().check()
    expect(panels.moved.loans).toBe(moved)
    expect(host.calls).toEqual([])
    await useNewsStore().check()
    expect(panels.moved.loans).toBe(moved! + 1)
    expect(host.calls).toEqual(['rows 0'])
    expect(grid.pending[1]?.values).toEqual({ price: amount('9.00') })
  })

  it('showing a held row selects its book in the grid and asks its panel to bring the row into view', async () => {
    const host = new FakeRelatedHost(5)
    host.lend(3, 'Ann')
    const { grid, panels } = await opened(host)
    panels.stage(where(3), loan(host, 1), 'weeks', weeks(4))
    await panels.show(contextKey(where(3), 1))
    expect(grid.formIndex).toBe(2)
    expect(panels.reveal).toBe('books|Loans of a book|3|1')
  })
})

describe('the panels’ calls over the command channel', () => {
  const row = { id: 4, version: 2, values: [{ type: 'text', value: 'Book 1' }, { type: 'integer', value: '9007199254740993' }], audit: null }

  it('reads related records as a page, relationships once from the shared store, and commits through the grid’s road', async () => {
    const channel = new FakeChannel({
      list_relationships: () => answer('relationships', [bookLoans]),
      related_rows: () => answer('rows', { columns: ['book', 'weeks'], rows: [row], offset: 0, total: 1, table_total: 7 }),
      commit_edit: () => answer('committed', { inserted: [], updated: 1, deleted: 0 }),
    }).install()
    const calls = relatedCommandsOver(hostClient(), gridCommandsOver(hostClient(), async () => null))
    expect(await calls.relationships()).toEqual([bookLoans])
    await calls.relationships()
    expect(channel.count('list_relationships')).toBe(1)
    const page = await calls.relatedRows(bookLoans.name, 'books', 1, [{ field: 'weeks', descending: true }], 0, 1)
    expect(page.rows[0]?.values[1]).toEqual({ type: 'integer', value: '9007199254740993' })
    expect(page.table_total).toBe(7)
    expect(channel.sent.at(-1)).toEqual({
      command: 'related_rows',
      args: { relationship: bookLoans.name, table: 'books', id: 1, sort: [{ field: 'weeks', descending: true }], offset: 0, limit: 1 },
    })
    const staged = usePanelsStore()
    staged.stage(where(), { id: 4, version: 2, stored: {} }, 'weeks', weeks(3))
    await calls.commit('loans', [{ edit: 'update', id: 4, version: 2, values: staged.held[contextKey(where(), 4)]!.values }])
    expect(channel.sent.at(-1)).toEqual({
      command: 'commit_edit',
      args: { table: 'loans', edits: [{ edit: 'update', id: 4, version: 2, values: { weeks: weeks(3) } }] },
    })
  })

  it('an answer that does not read as a page of records fails instead of showing half a page', async () => {
    new FakeChannel({
      related_rows: () => answer('rows', { columns: [], rows: [{ ...row, values: [{ type: 'colour', value: 'red' }] }], offset: 0, total: 1, table_total: 1 }),
    }).install()
    const calls = relatedCommandsOver(hostClient(), gridCommandsOver(hostClient(), async () => null))
    await expect(calls.relatedRows(bookLoans.name, 'books', 1, [], 0, 50)).rejects.toThrow(/could not be read/)
  })
})

