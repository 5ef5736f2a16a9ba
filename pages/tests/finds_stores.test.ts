// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useFindStore } from '../src/finds/find_store'
import { useQueriesStore } from '../src/finds/queries_store'
import { useSummariseStore } from '../src/finds/summarise_store'
import { uninstallAll } from '../src/host/services'
import type { Query } from '../src/generated/protocol'
import { answer, FakeChannel } from './page_fake_host'
import { fieldDef, tableDef } from './records'

const fields = [
  fieldDef('name', 'Name', { kind: 'text', max_len: null }),
  fieldDef('age', 'Age', { kind: 'integer' }),
]
const people = tableDef('people', 'People', fields)
const query = (table: string): Query => ({ table, group_by: ['name'], summaries: [], find: null, sort: [] })

/** A promise and the hand that settles it, for answers that arrive out of order. */
function later<T>() {
  let settle!: (value: T) => void
  const promise = new Promise<T>((resolve) => (settle = resolve))
  return { promise, settle }
}

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => uninstallAll())

describe('the find store', () => {
  it('starts a table on one request of the first field by name, and keeps a find under a name, renaming it', async () => {
    const saved: unknown[] = []
    const channel = new FakeChannel({
      list_finds: () => answer('finds', saved),
      save_find: (args) => {
        saved.splice(0, saved.length, { ...(args as object), created_at: 'now' })
        return answer('done')
      },
    }).install()
    const store = useFindStore()
    store.begin(people)
    expect(store.requests).toHaveLength(1)
    expect(store.requests[0]!.rows[0]!.field).toBe('age')
    expect(store.canRun).toBe(false)
    store.setText(store.requests[0]!.rows[0]!, '>=30')
    expect(store.canRun).toBe(true)
    expect(await store.save('  Older ', false)).toBe(true)
    expect(store.loadedName).toBe('Older')
    expect(await store.save('Grown up', false)).toBe(true)
    const sent = channel.sent.filter((c) => c.command === 'save_find').map((c) => ('args' in c ? c.args : null))
    expect(sent.map((a) => [(a as { name: string }).name, (a as { rename_from: string | null }).rename_from])).toEqual([
      ['Older', null],
      ['Grown up', 'Older'],
    ])
  })

  it('keeps the naming failure and the list as it was when a save is refused', async () => {
    new FakeChannel({
      list_finds: () => answer('finds', []),
      save_find: () => Promise.reject({ error: 'conflict', data: { what: 'taken', said: { key: 'design.findTaken', params: { table: 'People', name: 'x' } } } }),
    }).install()
    const store = useFindStore()
    store.begin(people)
    store.setText(store.requests[0]!.rows[0]!, '3')
    expect(await store.save('x', false)).toBe(false)
    expect(store.error?.kind).toBe('conflict')
    expect(store.loadedName).toBeNull()
  })
})

describe('the newest answer wins', () => {
  it('a summary run that answers after a newer one is dropped', async () => {
    const answers = [later<unknown>(), later<unknown>()]
    let asked = 0
    new FakeChannel({ run_query: () => answers[asked++]!.promise }).install()
    const s = useSummariseStore()
    const older = s.run(query('old'))
    const newer = s.run(query('new'))
    answers[1]!.settle(answer('tabulated', { columns: [], rows: [[{ type: 'text', value: 'new' }]], truncated: false }))
    await newer
    answers[0]!.settle(answer('tabulated', { columns: [], rows: [[{ type: 'text', value: 'old' }]], truncated: false }))
    await older
    expect(s.result?.rows).toEqual([[{ type: 'text', value: 'new' }]])
    expect(s.running).toBe(false)
  })

  it('a listing of kept queries that answers after a newer one is dropped', async () => {
    const answers = [later<unknown>(), later<unknown>()]
    let asked = 0
    new FakeChannel({ list_queries: () => answers[asked++]!.promise }).install()
    const queries = useQueriesStore()
    const older = queries.load()
    const newer = queries.load()
    const entry = (name: string) => ({ name, query: query('t'), created_at: '', updated_at: '' })
    answers[1]!.settle(answer('queries', [entry('B'), entry('a')]))
    await newer
    answers[0]!.settle(answer('queries', [entry('gone')]))
    await older
    expect(queries.saved.map((q) => q.name)).toEqual(['a', 'B'])
  })
})
