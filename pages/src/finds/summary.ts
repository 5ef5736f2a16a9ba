// The summary being built on the summarise screen: group fields, totals and sort terms, and
// the query they make. Pure, so the rules of adding, removing and sorting are tested alone.

import type { Find, Query, SortBy } from '../generated/protocol'
import type { FieldLike } from '../values/value'

export const summaryWords = ['count', 'sum', 'average', 'least', 'greatest'] as const
export type SummaryWord = (typeof summaryWords)[number]

export interface TotalPick {
  field: string
  summary: SummaryWord
}

export interface SummaryState {
  table: string | null
  groupBy: string[]
  totals: TotalPick[]
  sort: SortBy[]
}

/** The totals offered for a field, in the choice list's order. */
export function totalsOffered(field: FieldLike | undefined): SummaryWord[] {
  if (!field) return []
  const kind = field.field_type.kind
  const offered: SummaryWord[] = ['count']
  if (kind === 'integer' || kind === 'number' || kind === 'decimal') offered.push('sum', 'average')
  if (kind !== 'memo') offered.push('least', 'greatest')
  return offered
}

/** The query the state makes, or null when there is nothing to show yet. */
export function buildQuery(state: SummaryState, find: Find | null): Query | null {
  if (state.table === null || (state.groupBy.length === 0 && state.totals.length === 0)) return null
  return {
    table: state.table,
    group_by: [...state.groupBy],
    summaries: state.totals.map((total) => ({ field: total.field, summary: total.summary, label: null })),
    find,
    sort: state.sort.map((term) => ({ ...term })),
  }
}

export function addGroup(state: SummaryState, field: string) {
  if (!state.groupBy.includes(field)) state.groupBy.push(field)
}

/** Stops grouping by a field, and sorting by it. */
export function dropGroup(state: SummaryState, field: string) {
  state.groupBy = state.groupBy.filter((f) => f !== field)
  state.sort = state.sort.filter((term) => term.field !== field)
}

/** Adds a total unless the same one is there; false when it was. */
export function addTotal(state: SummaryState, pick: TotalPick): boolean {
  if (state.totals.some((t) => t.field === pick.field && t.summary === pick.summary)) return false
  state.totals.push({ ...pick })
  return true
}

/** Removes a total; the sort on its field goes when no other total on that field remains. */
export function dropTotal(state: SummaryState, at: number) {
  const [gone] = state.totals.splice(at, 1)
  if (gone && !state.totals.some((t) => t.field === gone.field)) {
    state.sort = state.sort.filter((term) => term.field !== gone.field)
  }
}

/** A heading clicked: ascending, then descending, then no sort. */
export function cycleSort(state: SummaryState, field: string) {
  const on = state.sort.find((term) => term.field === field)
  if (!on) state.sort = [{ field, descending: false }]
  else if (!on.descending) state.sort = [{ field, descending: true }]
  else state.sort = []
}

/** The field of each result column: the group fields in order, then the totalled fields. */
export function columnFields(state: SummaryState): string[] {
  return [...state.groupBy, ...state.totals.map((t) => t.field)]
}

export function isSummaryWord(word: unknown): word is SummaryWord {
  return typeof word === 'string' && (summaryWords as readonly string[]).includes(word)
}
