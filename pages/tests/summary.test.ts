// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { addGroup, addTotal, buildQuery, columnFields, cycleSort, dropGroup, dropTotal, totalsOffered, type SummaryState } from '../src/finds/summary'
import type { FieldLike, FieldType } from '../src/values/value'

const f = (field_type: FieldType): FieldLike => ({ ident: 'x', display_name: 'X', field_type })
const fresh = (): SummaryState => ({ table: 'sales', groupBy: [], totals: [], sort: [] })

describe('the summary being built', () => {
  it.each([
    [{ kind: 'text' }, ['count', 'least', 'greatest']],
    [{ kind: 'memo' }, ['count']],
    [{ kind: 'decimal', scale: 2 }, ['count', 'sum', 'average', 'least', 'greatest']],
    [{ kind: 'date' }, ['count', 'least', 'greatest']],
    [{ kind: 'boolean' }, ['count', 'least', 'greatest']],
  ] as [FieldType, string[]][])('offers for %j: %j', (type, offered) => {
    expect(totalsOffered(f(type))).toEqual(offered)
  })

  it('is no query without a group or a total, and carries null labels and the find given', () => {
    const state = fresh()
    expect(buildQuery(state, null)).toBeNull()
    addGroup(state, 'city')
    addGroup(state, 'city')
    const find = { requests: [{ criteria: [], omit: false }] }
    expect(addTotal(state, { field: 'owed', summary: 'sum' })).toBe(true)
    expect(addTotal(state, { field: 'owed', summary: 'sum' })).toBe(false)
    expect(buildQuery(state, find)).toEqual({
      table: 'sales',
      group_by: ['city'],
      summaries: [{ field: 'owed', summary: 'sum', label: null }],
      find,
      sort: [],
    })
    expect(columnFields(state)).toEqual(['city', 'owed'])
  })

  it('sorts by a heading up, down, then not at all', () => {
    const state = fresh()
    const seen = [1, 2, 3].map(() => {
      cycleSort(state, 'owed')
      return JSON.stringify(state.sort)
    })
    expect(seen).toEqual(['[{"field":"owed","descending":false}]', '[{"field":"owed","descending":true}]', '[]'])
  })

  it('drops a sort with the last total on its field, and with a group field', () => {
    const state = fresh()
    addGroup(state, 'city')
    addTotal(state, { field: 'owed', summary: 'sum' })
    addTotal(state, { field: 'owed', summary: 'count' })
    cycleSort(state, 'owed')
    dropTotal(state, 0)
    expect(state.sort).toHaveLength(1)
    dropTotal(state, 0)
    expect(state.sort).toEqual([])
    cycleSort(state, 'city')
    dropGroup(state, 'city')
    expect(state).toEqual(fresh())
  })
})
