import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises } from '@vue/test-utils'
import type { Related } from '../src/generated/protocol'
import { useGridStore, type StrandingAnswer } from '../src/grid/grid_store'
import { usePanelsStore } from '../src/related/panels_store'
import type { FieldLike } from '../src/values/value'
import { amount, text } from './grid_fake_host'
import { FakeRelatedHost, bookLoans } from './related_fake_host'
import { fieldDef } from './records'

async function opened(host: FakeRelatedHost) {
  const grid = useGridStore()
  grid.bind(host)
  usePanelsStore().bind(host)
  await grid.open('books')
  return grid
}

/** Starts a save and lets it run until it asks (or finishes); `saved` is its answer. */
async function saving(grid: ReturnType<typeof useGridStore>, options?: { stranding?: StrandingAnswer }) {
  const saved = grid.save(options)
  await flushPromises()
  return { saved }
}

beforeEach(() => setActivePinia(createPinia()))

describe('saves that would strand related records', () => {
  it('deleting a book with three loans asks, naming the three records of Loans; “Go back” keeps every edit', async () => {
    const host = new FakeRelatedHost(2)
    host.lend(1, 'Ann', 'Bea', 'Cy')
    const grid = await opened(host)
    grid.toggleDelete(1)
    grid.edit(2, 'price', amount('3.00'))
    const { saved } = await saving(grid)
    expect(grid.stranding?.stranded).toEqual([{ how: 'deleting', record: 'Book 1', fields: [], count: 3, table: 'Loans' }])
    expect(host.sent).toEqual([])
    grid.answerStranding(false)
    expect(await saved).toBe(false)
    expect(grid.stranding).toBeNull()
    expect(host.sent).toEqual([])
    expect(grid.changeCount).toBe(2)
    expect(host.loans).toHaveLength(3)
  })

  it.each([
    ['discarded', (grid: ReturnType<typeof useGridStore>) => grid.discard()],
    // The database opened next has the same table: the grid opens it there.
    ['forgotten with the database', (grid: ReturnType<typeof useGridStore>) => (grid.forget(), grid.open('books'))],
  ])('the question goes when the work it asks about is %s, and the next save asks afresh', async (_name, letGo) => {
    const host = new FakeRelatedHost(2)
    host.lend(1, 'Ann')
    const grid = await opened(host)
    grid.toggleDelete(1)
    const { saved } = await saving(grid)
    expect(grid.stranding).not.toBeNull()
    const gone = letGo(grid)
    expect([await saved, grid.stranding, grid.changeCount]).toEqual([false, null, 0])
    await gone
    grid.toggleDelete(1)
    await saving(grid)
    expect(grid.stranding?.stranded).toHaveLength(1)
  })

  it('“Save anyway” goes on with the commit and leaves the related records as they were', async () => {
    const host = new FakeRelatedHost(2)
    host.lend(1, 'Ann', 'Bea')
    const grid = await opened(host)
    grid.edit(1, 'title', text('Renamed'))
    const { saved } = await saving(grid)
    expect(grid.stranding?.stranded).toEqual([{ how: 'changing', record: 'Renamed', fields: ['Title'], count: 2, table: 'Loans' }])
    grid.answerStranding(true)
    expect(await saved).toBe(true)
    expect(host.sent.map((c) => c.table)).toEqual(['books'])
    expect(host.loans.map((l) => l.values[0])).toEqual([text('Book 1'), text('Book 1')])
  })

  it('a link field worked out from the field being changed counts as changing', async () => {
    const host = new FakeRelatedHost(2)
    host.lend(1, 'Ann')
    host.def = {
      ...host.def,
      fields: [...host.def.fields, fieldDef('code', 'Code', { kind: 'text', max_len: null }, { calculated: true, formula: 'UPPER(Title)' })],
    }
    host.records.forEach((row) => row.values.push(text(`BOOK ${row.id}`)))
    host.related = [{ ...bookLoans, from: { table: 'books', fields: ['code'] }, from_field_names: ['Code'] }]
    const grid = await opened(host)
    grid.edit(1, 'price', amount('2.00'))
    expect(await (await saving(grid)).saved).toBe(true)
    expect(grid.stranding).toBeNull()
    grid.edit(1, 'title', text('Renamed'))
    await saving(grid)
    expect(grid.stranding?.stranded).toEqual([{ how: 'changing', record: 'Renamed', fields: ['Code'], count: 1, table: 'Loans' }])
  })

  const selfJoin: Related = {
    ...bookLoans,
    name: 'Sequel of',
    to: { table: 'books', fields: ['title'] },
    to_table_name: 'Books',
  }
  const manySide: Related = { ...bookLoans, name: 'Loans seen from books', from_many: 'several', to_many: 'one' }

  it.each([
    ['changing a field that is not a link field', [bookLoans], 1, 'price', amount('1.00'), false],
    ['changing a link field of a book with no loans', [bookLoans], 2, 'title', text('Other'), true],
    ['a relationship from a table to itself', [selfJoin], 1, 'title', text('Other'), false],
    ['a relationship on which this table is the "several" side', [manySide], 1, 'title', text('Other'), false],
  ])('%s asks nothing', async (_name, related, id, field, value, counted) => {
    const host = new FakeRelatedHost(2)
    host.lend(1, 'Ann')
    host.related = related
    const grid = await opened(host)
    grid.edit(id, field, value)
    expect(await (await saving(grid)).saved).toBe(true)
    expect(grid.stranding).toBeNull()
    expect(host.calls.some((c) => c.startsWith('related '))).toBe(counted)
    expect(host.sent.map((c) => c.table)).toEqual(['books'])
  })

  it('an insert is never counted, and a count that cannot be read skips its record', async () => {
    const host = new FakeRelatedHost(2)
    host.lend(1, 'Ann')
    host.relatedFailure = { error: 'denied', data: { action: 'read loans', said: null } }
    const grid = await opened(host)
    grid.addDraft()
    grid.toggleDelete(1)
    expect(await (await saving(grid)).saved).toBe(true)
    expect(host.calls.filter((c) => c.startsWith('related '))).toEqual(['related Loans of a book books 1'])
  })

  it('a caller that saves again and again is asked once when it answered “Save anyway”', async () => {
    const host = new FakeRelatedHost(3)
    host.lend(1, 'Ann')
    host.lend(2, 'Bea')
    const grid = await opened(host)
    const asked: StrandingAnswer = {}
    grid.edit(1, 'title', text('One'))
    const { saved: first } = await saving(grid, { stranding: asked })
    grid.answerStranding(true)
    expect(await first).toBe(true)
    expect(asked.answer).toBe(true)
    grid.toggleDelete(2)
    expect(await (await saving(grid, { stranding: asked })).saved).toBe(true)
    expect(grid.stranding).toBeNull()
    expect(host.records.map((r) => r.id)).toEqual([1, 3])
  })

  it('a save while the question is open answers false and sends nothing', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const grid = await opened(host)
    grid.toggleDelete(1)
    const { saved: first } = await saving(grid)
    expect(await grid.save()).toBe(false)
    grid.answerStranding(false)
    expect(await first).toBe(false)
    expect(host.sent).toEqual([])
  })
})
