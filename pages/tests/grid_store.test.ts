import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { reactive, watch } from 'vue'
import { findOf } from '../src/records/grid_host'
import type { GridCommands } from '../src/records/grid_commands'
import type { Find, Lock, Row, RowEdit, TableDef } from '../src/generated/protocol'
import { audit, fieldDef, numbered, numbersOf, tableDef } from './records'
import { holding } from '../src/grid/found_set'
import { leaseRenewal, useGridStore } from '../src/grid/grid_store'
import type { Value } from '../src/values/value'

const def: TableDef = tableDef('books', 'Books', [
  fieldDef('title', 'Title', { kind: 'text', max_len: null }),
  fieldDef('price', 'Price', { kind: 'decimal', scale: 2 }),
  fieldDef('notes', 'Notes', { kind: 'memo' }),
])

const text = (value: string): Value => ({ type: 'text', value })
const amount = (value: string): Value => ({ type: 'decimal', value })

/** A table of records held in memory that answers the grid's calls as the program would. */
class FakeHost implements GridCommands {
  records: Row[] = []
  calls: string[] = []
  commits: RowEdit[][] = []
  locks = new Map<number, string>()
  commitFailure: unknown = null

  constructor(count: number) {
    for (let id = 1; id <= count; id++) {
      this.records.push({ id, version: 1, values: [text(`Book ${id}`), amount('10.00'), { type: 'null' }], audit: audit() })
    }
  }

  async table() {
    return def
  }

  /** The fake reads a find made by `numbered`: the records with those numbers. */
  private found(find: Find | null): Row[] {
    const ids = numbersOf(find)
    return ids === null ? this.records : this.records.filter((row) => ids.includes(row.id))
  }

  async rows(_table: string, _sort: unknown, offset: number, limit: number, find: Find | null) {
    this.calls.push(`rows ${offset}`)
    const found = this.found(find)
    const rows = found.slice(offset, offset + limit).map((row) => structuredClone(row))
    return { columns: ['title', 'price', 'notes'], rows, offset, total: found.length, table_total: this.records.length }
  }

  async locateRecord(_table: string, id: number, find: Find | null) {
    this.calls.push(`locate ${id}`)
    const place = this.found(find).findIndex((row) => row.id === id)
    return place < 0 ? null : place
  }

  async foundIds(_table: string, find: Find | null) {
    return this.found(find).map((row) => row.id)
  }

  indexFailure: unknown = null

  async ensureSortIndex(_table: string, field: string) {
    this.calls.push(`index ${field}`)
    if (this.indexFailure !== null) throw this.indexFailure
  }

  /** Sets the field to the formula's text on every found record whose number is not held out. */
  async fillField(_table: string, find: Find | null, field: string, formula: string, expect: number) {
    const found = this.found(find)
    if (found.length !== expect) throw { error: 'invalid', data: { message: 'the records found changed' } }
    const at = def.fields.findIndex((f) => f.ident === field)
    for (const row of found) {
      row.values = row.values.map((value, i) => (i === at ? text(formula) : value))
      row.version += 1
    }
    return found.length
  }

  async commit(_table: string, edits: RowEdit[]) {
    this.commits.push(edits)
    if (this.commitFailure !== null) throw this.commitFailure
    const moved = edits.flatMap((change) =>
      change.edit !== 'insert' && this.records.find((row) => row.id === change.id)?.version !== change.version ? [change.id] : [],
    )
    if (moved.length > 0) throw { error: 'stale', data: { table: 'books', rows: moved } }
    for (const change of edits) {
      if (change.edit === 'delete') this.records = this.records.filter((row) => row.id !== change.id)
      if (change.edit === 'update') {
        const row = this.records.find((r) => r.id === change.id)!
        row.version += 1
        // A plain copy: the edit's values are the store's reactive ones.
        const values: Record<string, Value> = JSON.parse(JSON.stringify(change.values))
        row.values = row.values.map((value, i) => values[def.fields[i]!.ident] ?? value)
      }
    }
    return { inserted: edits.filter((e) => e.edit === 'insert').map((_, i) => 1000 + i), updated: 0, deleted: 0 }
  }

  async restoreDeleted(_table: string, ids: number[]) {
    this.calls.push(`restore ${ids.join(',')}`)
    return { inserted: [], updated: 0, deleted: 0 }
  }

  async lockRecord(_table: string, id: number): Promise<Lock> {
    this.calls.push(`lock ${id}`)
    const holder = this.locks.get(id)
    return holder === undefined ? { yours: true, holder: '' } : { yours: false, holder }
  }

  async unlockRecord(_table: string, id: number) {
    this.calls.push(`unlock ${id}`)
  }

  /** Somebody else saves a record. */
  changeBySomebody(id: number, title: string, by: string | null) {
    const row = this.records.find((r) => r.id === id)!
    row.version += 1
    row.values = [text(title), row.values[1]!, row.values[2]!]
    row.audit = audit({ updated_by: by })
  }
}

async function opened(count = 3) {
  const host = new FakeHost(count)
  const grid = useGridStore()
  grid.bind(host)
  await grid.open('books')
  return { host, grid }
}

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => vi.useRealTimers())

describe('reading pages', () => {
  it('reads the first page of 50 and moves page by page', async () => {
    const { host, grid } = await opened(120)
    expect(grid.rows).toHaveLength(50)
    expect([grid.firstShown, grid.lastShown, grid.total]).toEqual([1, 50, 120])
    expect(grid.hasPrevious).toBe(false)
    await grid.nextPage()
    await grid.nextPage()
    expect([grid.firstShown, grid.lastShown, grid.hasNext]).toEqual([101, 120, false])
    await grid.goTo(-20)
    expect(grid.offset).toBe(0)
    expect(host.calls.filter((c) => c.startsWith('rows'))).toEqual(['rows 0', 'rows 50', 'rows 100', 'rows 0'])
  })

  it('asks for the page beside the description, and shows the description’s failure when both fail', async () => {
    const host = new FakeHost(3)
    let describe: (answer: TableDef) => void = () => undefined
    host.table = () => new Promise<TableDef>((resolve) => (describe = resolve))
    const grid = useGridStore()
    grid.bind(host)
    const opening = grid.open('books')
    await Promise.resolve()
    expect(host.calls).toEqual(['rows 0'])
    describe(def)
    await opening
    expect(grid.rows).toHaveLength(3)

    host.table = () => Promise.reject({ error: 'not_found', data: { what: 'table', name: 'books' } })
    host.rows = async () => {
      throw { error: 'invalid', data: { message: 'no such table' } }
    }
    await grid.reload()
    expect(grid.error?.kind).toBe('not_found')
  })

  it('deleting the last record of the last page reads again from the page before', async () => {
    const { host, grid } = await opened(101)
    await grid.goTo(100)
    expect(grid.rows.map((r) => r.id)).toEqual([101])
    grid.toggleDelete(101)
    expect(await grid.save()).toBe(true)
    expect(grid.offset).toBe(50)
    expect(grid.rows).toHaveLength(50)
    expect(host.calls.filter((c) => c.startsWith('rows')).slice(-2)).toEqual(['rows 100', 'rows 50'])
  })

  it('cycles the sort of a field through ascending, descending and none', async () => {
    const { grid } = await opened()
    await grid.toggleSort('title')
    expect(grid.sortOn('title')).toEqual({ field: 'title', descending: false })
    await grid.toggleSort('title')
    expect(grid.sortOn('title')).toEqual({ field: 'title', descending: true })
    await grid.toggleSort('title')
    expect(grid.sort).toEqual([])
  })
})

describe('unsaved work', () => {
  it('typing a value back to what is stored takes the field out of the edit', async () => {
    const { grid } = await opened()
    grid.edit(1, 'title', text('Other'))
    grid.edit(1, 'price', amount('12'))
    expect(grid.changeCount).toBe(1)
    grid.edit(1, 'price', amount('10.0'))
    expect(grid.isChanged(1, 'price')).toBe(false)
    expect(grid.isChanged(1, 'title')).toBe(true)
    grid.edit(1, 'title', text('Book 1'))
    expect(grid.changeCount).toBe(0)
    expect(grid.dirty).toBe(false)
  })

  it('shows pending values over stored ones and counts every kind of work', async () => {
    const { grid } = await opened()
    grid.edit(2, 'title', text('Renamed'))
    grid.toggleDelete(3)
    const key = grid.addDraft(0)
    grid.editDraft(key, 'title', text('New one'))
    expect(grid.cell(grid.rows[1]!, 0)).toEqual(text('Renamed'))
    expect(grid.cell(grid.rows[1]!, 1)).toEqual(amount('10.00'))
    expect(grid.changeCount).toBe(3)
    expect(key).toBe('new-1')
    expect(grid.addDraft(0)).toBe('new-2')
    grid.removeDraft('new-2')
    grid.toggleDelete(3)
    expect(grid.changeCount).toBe(2)
  })

  it('takes a lease on the first edit of a record only and releases it on discard', async () => {
    const { host, grid } = await opened()
    grid.edit(1, 'title', text('A'))
    grid.edit(1, 'title', text('B'))
    await Promise.resolve()
    expect(host.calls.filter((c) => c.startsWith('lock'))).toEqual(['lock 1'])
    grid.discard()
    expect(host.calls).toContain('unlock 1')
    expect(grid.changeCount).toBe(0)
  })

  it('a lease refused by somebody drops the edit and names the holder', async () => {
    const { host, grid } = await opened()
    host.locks.set(2, 'Bea')
    grid.edit(2, 'title', text('Mine'))
    await vi.waitFor(() => expect(grid.lockedBy[2]).toBe('Bea'))
    expect(grid.pending[2]).toBeUndefined()
    grid.edit(2, 'title', text('Again'))
    expect(grid.pending[2]).toBeUndefined()
  })

  it('a renewal answer naming another holder drops that record’s edits', async () => {
    vi.useFakeTimers()
    const { host, grid } = await opened()
    grid.edit(1, 'title', text('Mine'))
    grid.edit(2, 'title', text('Also mine'))
    await vi.advanceTimersByTimeAsync(0)
    host.locks.set(2, 'Cem')
    await vi.advanceTimersByTimeAsync(leaseRenewal)
    expect(grid.lockedBy).toEqual({ 2: 'Cem' })
    expect(Object.keys(grid.pending)).toEqual(['1'])
    expect(host.calls.filter((c) => c === 'lock 1')).toHaveLength(2)
  })
})

describe('records by name and place', () => {
  it.each<[string, Value[], string]>([
    ['the first text that is not blank', [text('  '), text('Second')], 'Second'],
    ['the first value when no text is filled in', [{ type: 'null' }, amount('12.50')], '12.50'],
    ['the id when nothing is filled in', [{ type: 'null' }, { type: 'null' }], '#1'],
  ])('names a record by %s', async (_, values, name) => {
    const { host, grid } = await opened(1)
    host.records[0]!.values = values
    await grid.reload()
    expect(grid.recordName(1)).toBe(name)
  })

  it('names a record by what was typed into it', async () => {
    const { grid } = await opened(1)
    grid.edit(1, 'title', text('Typed'))
    expect(grid.recordName(1)).toBe('Typed')
  })

  it('selects a new record and keeps the form index inside rows and drafts', async () => {
    const { grid } = await opened(3)
    grid.showRecord(10)
    expect(grid.formIndex).toBe(2)
    grid.showRecord(-1)
    expect(grid.formIndex).toBe(0)
    const key = grid.addDraft(0)
    expect(grid.formIndex).toBe(3)
    grid.removeDraft(key)
    expect(grid.formIndex).toBe(2)
  })

  it('leaves records that the news says others are editing alone', async () => {
    const { grid } = await opened(2)
    grid.busy = { 1: 'Dan' }
    grid.edit(1, 'title', text('Mine'))
    grid.toggleDelete(1)
    expect(grid.changeCount).toBe(0)
  })

  it('forgets work and leases without giving them back when the database changes', async () => {
    const { host, grid } = await opened(2)
    grid.edit(1, 'title', text('Mine'))
    await Promise.resolve()
    grid.forget()
    expect(grid.changeCount).toBe(0)
    expect(grid.held.size).toBe(0)
    expect(host.calls.filter((c) => c.startsWith('unlock'))).toEqual([])
  })
})

describe('finding a saved record and sort indexes', () => {
  it('moves to the page that holds a record and selects it', async () => {
    const { grid } = await opened(120)
    expect(await grid.showSaved(77)).toBe(true)
    expect(grid.offset).toBe(50)
    expect(grid.formIndex).toBe(26)
    expect(await grid.showSaved(500)).toBe(false)
  })

  it('shows all records when the find does not hold the record', async () => {
    const { host, grid } = await opened(120)
    await grid.show('books', numbered([1, 2, 3]), 'Three')
    expect(grid.total).toBe(3)
    expect(await grid.foundIds()).toEqual([1, 2, 3])
    expect(await grid.showSaved(2)).toBe(true)
    expect(grid.findName).toBe('Three')
    expect(await grid.showSaved(110)).toBe(true)
    expect([grid.find, grid.findName, grid.offset, grid.formIndex]).toEqual([null, null, 100, 9])
    expect(host.calls.filter((c) => c.startsWith('locate'))).toEqual(['locate 2', 'locate 110', 'locate 110'])
  })

  it.each<[number, string, boolean, boolean]>([
    [4_999, 'price', true, false],
    [5_000, 'price', true, true],
    [5_000, 'price', false, false],
    [5_000, 'title', true, false],
  ])('with %d found records, %s sorted %s offers an index: %s', async (count, field, sorted, offered) => {
    const { grid } = await opened(count)
    if (sorted) await grid.sortBy(field, false)
    expect(grid.offersIndex(field)).toBe(offered)
  })

  it('builds an index and reads the page again', async () => {
    const { host, grid } = await opened(3)
    await grid.indexColumn('price')
    expect(host.calls.slice(-2)).toEqual(['index price', 'rows 0'])
  })
})

describe('editing a stale record', () => {
  async function staleWith(mine: [string, Value][], theirs: [number, Value]) {
    const { host, grid } = await opened(1)
    for (const [field, value] of mine) grid.edit(1, field, value)
    const row = host.records[0]!
    row.version += 1
    row.values[theirs[0]] = theirs[1]
    row.audit = audit({ updated_by: 'Bea' })
    host.commitFailure = { error: 'stale', data: { table: 'books', rows: [1] } }
    await grid.save()
    host.commitFailure = null
    return { host, grid }
  }

  it('settles when the other person changed only fields this page did not edit, keeping both', async () => {
    const { host, grid } = await staleWith([['price', amount('20')], ['notes', text('mine')]], [0, text('Their title')])
    grid.edit(1, 'price', amount('21'))
    expect(grid.stale).toEqual([])
    expect(await grid.save()).toBe(true)
    expect(host.records[0]!.values).toEqual([text('Their title'), amount('21'), text('mine')])
  })

  it('stays to be settled when the other person changed another field this page edited', async () => {
    const { host, grid } = await staleWith([['title', text('My title')], ['price', amount('20')]], [0, text('Their title')])
    grid.edit(1, 'price', amount('21'))
    expect(grid.stale).toEqual([1])
    expect(grid.pending[1]!.version).toBe(1)
    expect(await grid.save()).toBe(false)
    expect(host.records[0]!.values[0]).toEqual(text('Their title'))
    grid.takeTheirsField(1, 'title')
    grid.keepMine(1)
    expect(await grid.save()).toBe(true)
    expect(host.records[0]!.values).toEqual([text('Their title'), amount('21'), { type: 'null' }])
  })

  it('a page read again with edits kept still saves them against the version they were typed on', async () => {
    const { host, grid } = await opened(1)
    grid.edit(1, 'price', amount('20'))
    host.changeBySomebody(1, 'Their title', 'Bea')
    await grid.refreshKeepingEdits()
    grid.edit(1, 'notes', text('mine'))
    expect(grid.pending[1]!.version).toBe(1)
    expect(await grid.save()).toBe(false)
    expect(grid.stale).toEqual([1])
    expect(grid.conflicts[0]!.by).toBe('Bea')
  })

  it('offers the merge only with the records read again, naming who saved them', async () => {
    const { host, grid } = await opened(1)
    grid.edit(1, 'title', text('My title'))
    host.changeBySomebody(1, 'Their title', 'Bea')
    // What the merge shows the moment it first appears, before anything else has run.
    const first: unknown[] = []
    watch(
      () => grid.conflicts,
      (now) => {
        if (now.length > 0 && first.length === 0) first.push(JSON.parse(JSON.stringify({ conflicts: now, failure: grid.saveError })))
      },
      { flush: 'sync' },
    )
    expect(await grid.save()).toBe(false)
    expect(first).toEqual([
      {
        conflicts: [{ rowId: 1, by: 'Bea', gone: false, deleting: false, fields: [{ field: def.fields[0], mine: text('My title'), theirs: text('Their title') }] }],
        failure: null,
      },
    ])
    expect(grid.saveError).not.toBeNull()
    grid.keepMine(1)
    expect(await grid.save()).toBe(true)
    expect(host.records[0]!.values[0]).toEqual(text('My title'))
  })

  it('settles when the other person typed the same as this page', async () => {
    const { grid } = await staleWith([['title', text('Same')], ['price', amount('20')]], [0, text('Same')])
    grid.edit(1, 'price', amount('21'))
    expect(grid.stale).toEqual([])
    expect(grid.pending[1]!.version).toBe(2)
  })

  it('answers for the typed field itself, whatever the other person put there', async () => {
    const { grid } = await staleWith([['title', text('My title')]], [0, text('Their title')])
    grid.edit(1, 'title', text('Settled title'))
    expect(grid.stale).toEqual([])
    expect(grid.pending[1]).toEqual({ version: 2, values: { title: text('Settled title') }, base: { title: text('Their title') } })
  })

  it('keeps a deletion mark when theirs is taken on the last edited field', async () => {
    const { grid } = await staleWith([['price', amount('20')]], [0, text('Their title')])
    grid.toggleDelete(1)
    grid.takeTheirsField(1, 'price')
    expect(grid.pending[1]).toBeUndefined()
    expect(grid.isDeleting(1)).toBe(true)
    expect(grid.changeCount).toBe(1)
  })
})

describe('saving', () => {
  it('a save asked while another runs waits for it and sends nothing twice', async () => {
    const { host, grid } = await opened()
    grid.edit(1, 'title', text('Dune'))
    const commit = host.commit.bind(host)
    let letGo = () => undefined as void
    host.commit = (table, edits) => new Promise((resolve) => (letGo = () => resolve(commit(table, edits))))
    const first = grid.save()
    await vi.waitFor(() => expect(grid.saving).toBe(true))
    const second = grid.save()
    letGo()
    expect([await first, await second]).toEqual([true, true])
    expect(host.commits).toEqual([[{ edit: 'update', id: 1, version: 1, values: { title: text('Dune') } }]])
  })

  it('shows what was saved while the page is read again, never the values from before the save', async () => {
    const { host, grid } = await opened()
    grid.edit(1, 'title', text('Dune'))
    const rows = host.rows.bind(host)
    let readAgain = () => undefined as void
    host.rows = (...args) => new Promise((resolve) => (readAgain = () => resolve(rows(...args))))
    const saving = grid.save()
    await vi.waitFor(() => expect(grid.changeCount).toBe(0))
    expect(grid.cell(grid.rows[0]!, 0)).toEqual(text('Dune'))
    expect(grid.cell(grid.rows[0]!, 1)).toEqual(amount('10.00'))
    readAgain()
    expect(await saving).toBe(true)
    expect(grid.cell(grid.rows[0]!, 0)).toEqual(text('Dune'))
  })

  it('sends updates, deletes and inserts in one commit and clears what was saved', async () => {
    const { host, grid } = await opened()
    grid.edit(1, 'title', text('A'))
    grid.toggleDelete(2)
    grid.editDraft(grid.addDraft(0), 'title', text('New'))
    expect(await grid.save()).toBe(true)
    expect(host.commits).toEqual([
      [
        { edit: 'update', id: 1, version: 1, values: { title: text('A') } },
        { edit: 'delete', id: 2, version: 1 },
        { edit: 'insert', values: { title: text('New') } },
      ],
    ])
    expect(grid.changeCount).toBe(0)
    expect(grid.lastInserted).toEqual([1000])
    expect(grid.undoable).toEqual({ ids: [2], table: 'books' })
    expect(host.calls).toContain('unlock 1')
  })

  it('answers false without sending anything when asked for another table', async () => {
    const { host, grid } = await opened()
    grid.edit(1, 'title', text('A'))
    expect(await grid.save({ table: 'authors' })).toBe(false)
    expect(host.commits).toEqual([])
    expect(await grid.save({ table: 'books' })).toBe(true)
  })

  it('a stale save of three records keeps every edit, lists them and reads the page again', async () => {
    const { host, grid } = await opened()
    for (const id of [1, 2, 3]) grid.edit(id, 'price', amount('20'))
    host.commitFailure = { error: 'stale', data: { table: 'books', rows: [1, 2, 3] } }
    const reads = host.calls.filter((c) => c.startsWith('rows')).length
    expect(await grid.save()).toBe(false)
    expect(grid.changeCount).toBe(3)
    expect(grid.stale).toEqual([1, 2, 3])
    expect(grid.saveError?.kind).toBe('stale')
    expect(host.calls.filter((c) => c.startsWith('rows')).length).toBe(reads + 1)
  })

  it('keeps a refusal other than stale as the save error', async () => {
    const { host, grid } = await opened()
    grid.edit(1, 'title', text('A'))
    host.commitFailure = { error: 'denied', data: { action: 'change books', said: null } }
    expect(await grid.save()).toBe(false)
    expect(grid.saveError?.kind).toBe('denied')
    expect(grid.stale).toEqual([])
    expect(grid.changeCount).toBe(1)
  })

  it('undo of two deletes puts them back and marks them as own changes', async () => {
    const { host, grid } = await opened()
    grid.toggleDelete(1)
    grid.toggleDelete(3)
    await grid.save()
    await grid.undo()
    expect(host.calls).toContain('restore 1,3')
    expect(grid.restored).toBe(2)
    expect(grid.undoable).toBeNull()
    expect(grid.ownChange(1)).toBe(true)
    expect(grid.ownChange(1)).toBe(false)
    expect(grid.ownChange(3)).toBe(true)
  })
})

describe('settling stale records field by field', () => {
  async function staleAfterOthers() {
    const { host, grid } = await opened()
    grid.edit(1, 'price', amount('20'))
    grid.edit(2, 'price', amount('30'))
    host.changeBySomebody(1, 'Their title', 'Bea')
    host.changeBySomebody(2, 'Other title', null)
    host.commitFailure = { error: 'stale', data: { table: 'books', rows: [1, 2] } }
    await grid.save()
    host.commitFailure = null
    return { host, grid }
  }

  it('shows mine against theirs, with who changed it when the audit says', async () => {
    const { grid } = await staleAfterOthers()
    expect(grid.conflicts).toEqual([
      { rowId: 1, by: 'Bea', gone: false, deleting: false, fields: [{ field: def.fields[1], mine: amount('20'), theirs: amount('10.00') }] },
      { rowId: 2, by: null, gone: false, deleting: false, fields: [{ field: def.fields[1], mine: amount('30'), theirs: amount('10.00') }] },
    ])
  })

  it('keeping mine on one and taking theirs on the other saves both persons’ fields', async () => {
    const { host, grid } = await staleAfterOthers()
    grid.keepMine(1)
    grid.takeTheirsField(2, 'price')
    expect(grid.stale).toEqual([])
    expect(grid.saveError).toBeNull()
    expect(host.calls).toContain('unlock 2')
    expect(await grid.save()).toBe(true)
    expect(host.commits.at(-1)).toEqual([{ edit: 'update', id: 1, version: 2, values: { price: amount('20') } }])
    expect(host.records[0]!.values).toEqual([text('Their title'), amount('20'), { type: 'null' }])
  })

  it('editing a field of a stale record adopts its current version for that record only', async () => {
    const { host, grid } = await staleAfterOthers()
    grid.edit(1, 'price', amount('25'))
    expect(grid.stale).toEqual([2])
    expect(grid.pending[1]).toEqual({ version: 2, values: { price: amount('25') }, base: { price: amount('10.00') } })
    expect(grid.pending[2]!.version).toBe(1)
    grid.takeTheirs(2)
    await grid.save()
    expect(host.records[0]!.values).toEqual([text('Their title'), amount('25'), { type: 'null' }])
  })

  it('a record deleted by somebody else is gone and can only be let go', async () => {
    const { host, grid } = await opened()
    grid.edit(3, 'price', amount('20'))
    host.records = host.records.filter((row) => row.id !== 3)
    host.commitFailure = { error: 'stale', data: { table: 'books', rows: [3] } }
    await grid.save()
    expect(grid.conflicts).toEqual([
      { rowId: 3, by: null, gone: true, deleting: false, fields: [{ field: def.fields[1], mine: amount('20'), theirs: { type: 'null' } }] },
    ])
    grid.keepMine(3)
    expect(grid.stale).toEqual([3])
    grid.takeTheirs(3)
    expect(grid.stale).toEqual([])
    expect(grid.changeCount).toBe(0)
  })
})

describe('found sets and record by record', () => {
  it('a found set of related records names them, and showing all clears every find member', async () => {
    const { grid } = await opened(5)
    await grid.show('books', numbered([2, 4]), null, { record: 'Ann', relationship: 'Orders' })
    expect([grid.isFound, grid.total, grid.relatedTo]).toEqual([true, 2, { record: 'Ann', relationship: 'Orders' }])
    await grid.showAll()
    expect([grid.isFound, grid.find, grid.findName, grid.relatedTo, grid.total]).toEqual([false, null, null, null, 5])
    await grid.show('books', numbered([1]), 'Cheap')
    await grid.open('books')
    expect([grid.find, grid.findName, grid.relatedTo]).toEqual([null, null, null])
  })

  it('keeps a record added or changed under a find in the found set until the next find', async () => {
    const { host, grid } = await opened(5)
    await grid.show('books', numbered([2, 4]), 'Cheap')
    grid.edit(4, 'title', text('Changed'))
    grid.addDraft()
    grid.editDraft('new-1', 'title', text('Added'))
    expect(await grid.save()).toBe(true)
    // The fake finds only by number: the find itself would select 2 and 4 alone.
    host.records.push({ id: 1000, version: 1, values: [text('Added'), amount('10.00'), { type: 'null' }], audit: audit() })
    await grid.reload()
    expect([grid.rows.map((r) => r.id), grid.isFound, grid.findName, await grid.foundIds()]).toEqual([[2, 4, 1000], true, 'Cheap', [2, 4, 1000]])
    await grid.show('books', numbered([2, 4]), 'Cheap')
    expect(grid.rows.map((r) => r.id)).toEqual([2, 4])
  })

  // The program's rule: a record is found when it meets every criterion of a request that is
  // not an omit, or there is none, and no omit request with criteria.
  const town = (id: number) => (id % 2 === 0 ? 'Oslo' : 'Bergen')
  const meets = (id: number, c: Find['requests'][number]['criteria'][number]) => {
    const value = c.field === '_id' ? id : town(id)
    const wanted = 'value' in c && typeof c.value === 'object' && c.value !== null && 'value' in c.value ? c.value.value : null
    return c.test === 'is' ? value === wanted : c.test === 'is_not' ? value !== wanted : false
  }
  const foundBy = (find: Find) =>
    [1, 2, 3, 4, 5, 6].filter((id) => {
      const asked = find.requests.filter((r) => !r.omit)
      const taken = find.requests.some((r) => r.omit && r.criteria.length > 0 && r.criteria.every((c) => meets(id, c)))
      return (asked.length === 0 || asked.some((r) => r.criteria.every((c) => meets(id, c)))) && !taken
    })
  const inOslo = { criteria: [{ field: 'city', test: 'is' as const, value: text('Oslo') }], omit: false }
  it.each<[string, Find, number[]]>([
    ['a request', { requests: [inOslo] }, [2, 3, 4, 6]],
    ['a request and an omit that would take a kept record out', { requests: [inOslo, { ...inOslo, omit: true }] }, [3, 6]],
    ['omit requests alone', { requests: [{ ...inOslo, omit: true }] }, [1, 3, 5, 6]],
    ['an omit request without criteria', { requests: [inOslo, { criteria: [], omit: true }] }, [2, 3, 4, 6]],
    ['no requests', { requests: [] }, [1, 2, 3, 4, 5, 6]],
  ])('a find widened to hold records 3 and 6: %s', (_name, find, found) => {
    expect(foundBy(holding(find, [3, 6]))).toEqual(found)
  })

  it('sends a find kept from another store’s reactive state, with the records kept in it, as plain data', async () => {
    const { host, grid } = await opened(5)
    const read = host.rows.bind(host)
    // As the page's channel does: a reactive proxy inside cannot be cloned.
    host.rows = (table, sort, offset, limit, find) => read(table, sort, offset, limit, findOf(find))
    await grid.show('books', reactive(numbered([2])), 'Cheap')
    grid.addDraft()
    grid.editDraft('new-1', 'title', text('Added'))
    expect(await grid.save()).toBe(true)
    expect([grid.error, grid.find?.requests.length]).toEqual([null, 2])
  })

  it('forgets its found set when the database changes', async () => {
    const { grid } = await opened(5)
    await grid.show('books', numbered([2]), 'Cheap')
    grid.forget()
    expect([grid.table, grid.def, grid.find, grid.findName, grid.rows.length, grid.total]).toEqual([null, null, null, null, 0, 0])
  })

  // From a place (offset, record), a number of steps forward (+) or back (−) ends on (offset, record).
  it.each<[string, [number, number], number, [number, number]]>([
    ['forward within the page', [0, 3], 1, [0, 4]],
    ['back within the page', [0, 3], -1, [0, 2]],
    ['forward past the last record of a page', [0, 49], 1, [50, 0]],
    ['back past the first record of a page', [50, 0], -1, [0, 49]],
    ['back from the very first record', [0, 0], -1, [0, 0]],
    ['forward from the very last record', [100, 19], 1, [100, 19]],
  ])('previous and next record: %s', async (_name, [offset, index], steps, expected) => {
    const { grid } = await opened(120)
    await grid.goTo(offset)
    grid.showRecord(index)
    for (let i = 0; i < Math.abs(steps); i++) await (steps > 0 ? grid.nextRecord() : grid.previousRecord())
    expect([grid.offset, grid.formIndex]).toEqual(expected)
  })

  it('opened() waits for the open in progress', async () => {
    const host = new FakeHost(3)
    const grid = useGridStore()
    grid.bind(host)
    void grid.open('books')
    expect(grid.def).toBeNull()
    await grid.opened()
    expect(grid.def?.display_name).toBe('Books')
    await grid.opened()
  })

  it('a sort index that could not be made is its own failure, not a reading error', async () => {
    const { host, grid } = await opened(3)
    host.indexFailure = { error: 'internal', data: { message: 'disk full' } }
    await grid.indexColumn('price')
    expect([grid.error, grid.indexError?.kind, grid.rows.length]).toEqual([null, 'internal', 3])
    await grid.open('books')
    expect(grid.indexError).toBeNull()
  })
})

describe('undo and its toast', () => {
  it('refuses while a save runs, without a table and without deletes; dismissing clears the toast', async () => {
    const { host, grid } = await opened()
    expect(await grid.undo()).toBe(false)
    grid.toggleDelete(2)
    await grid.save()
    grid.edit(1, 'title', text('Saving'))
    const commit = host.commit.bind(host)
    let letGo = () => undefined as void
    host.commit = (table, edits) => new Promise((resolve) => (letGo = () => resolve(commit(table, edits))))
    const saving = grid.save()
    await vi.waitFor(() => expect(grid.saving).toBe(true))
    expect(await grid.undo()).toBe(false)
    letGo()
    await saving
    expect(host.calls.filter((c) => c.startsWith('restore'))).toEqual([])
    grid.dismissUndo()
    expect([grid.undoable, grid.restored, grid.undoError]).toEqual([null, 0, null])
  })

  it('a put-back the program cannot find any more stops offering it; another failure keeps it', async () => {
    const { host, grid } = await opened()
    grid.toggleDelete(2)
    await grid.save()
    host.restoreDeleted = async () => Promise.reject({ error: 'internal', data: { message: 'busy' } })
    expect(await grid.undo()).toBe(false)
    expect(grid.undoable?.ids).toEqual([2])
    host.restoreDeleted = async () => Promise.reject({ error: 'not_found', data: { message: 'gone' } })
    expect(await grid.undo()).toBe(false)
    expect([grid.undoable, grid.undoError?.kind]).toEqual([null, 'not_found'])
  })
})

describe('filling a field over the found set', () => {
  it('asks, with a second question answering the first no, and the answer resolves the asking', async () => {
    const { grid } = await opened()
    const first = grid.askFill('notes', 3, false)
    const second = grid.askFill('notes', 3, true)
    expect(await first).toBe(false)
    expect(grid.filling).toMatchObject({ field: 'notes', count: 3, again: true })
    grid.answerFilling(true)
    expect([await second, grid.filling]).toEqual([true, null])
  })

  it('sets the field, marks the changed records as its own, and notes how many changed', async () => {
    const { grid } = await opened(3)
    await grid.show('books', numbered([1, 3]), null)
    expect(await grid.fill('notes', 'checked', 2, 'Notes')).toBe(2)
    expect(grid.rows.map((row) => grid.cell(row, 2))).toEqual([text('checked'), text('checked')])
    expect(grid.filled).toEqual({ field: 'Notes', changed: 2 })
    expect([grid.ownChange(1), grid.ownChange(3), grid.ownChange(2)]).toEqual([true, true, false])
  })

  it('a refused fill changes nothing; a new table clears the question and the note', async () => {
    const { grid } = await opened(3)
    await expect(grid.fill('notes', 'x', 2, 'Notes')).rejects.toMatchObject({ error: 'invalid' })
    expect(grid.filled).toBeNull()
    const asking = grid.askFill('notes', 3, false)
    await grid.open('books')
    expect([await asking, grid.filling]).toEqual([false, null])
  })
})

