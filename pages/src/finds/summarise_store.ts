// The summarise screen's state for the table it shows: what is grouped and totalled, the
// kept query it came from, and the last result. It outlives the screen, so coming back to
// the same table finds the summary as it was. Every change of the query runs it at once;
// when runs overlap, the answer of the newest wins and older ones are dropped.

import { defineStore } from 'pinia'
import { reactive, ref } from 'vue'
import type { Find, Query, QueryRun, SavedQuery } from '../generated/protocol'
import type { TableDef } from '../generated/protocol'
import { host } from '../host/services'
import { toHostError, type HostError } from '../host/host_error'
import { followNews } from '../stores/news'
import { isSummaryWord, type SummaryState } from './summary'

export const useSummariseStore = defineStore('summarise', () => {
  const def = ref<TableDef | null>(null)
  const state = reactive<SummaryState>({ table: null, groupBy: [], totals: [], sort: [] })
  const onlyFound = ref(true)
  const keptFind = ref<Find | null>(null)
  const nameBox = ref('')
  const loadedName = ref<string | null>(null)
  const result = ref<QueryRun | null>(null)
  const running = ref(false)
  const problem = ref<HostError | null>(null)
  let runs = 0

  function clearFor(table: TableDef | null) {
    def.value = table
    state.table = table?.ident ?? null
    state.groupBy = []
    state.totals = []
    state.sort = []
    keptFind.value = null
    nameBox.value = ''
    loadedName.value = null
    result.value = null
    problem.value = null
    runs += 1
    running.value = false
  }

  /** Takes a kept query's definition; labels are not kept, so totals come back without. */
  function openKept(entry: SavedQuery) {
    state.groupBy = [...entry.query.group_by]
    state.totals = entry.query.summaries.flatMap((t) => (isSummaryWord(t.summary) ? [{ field: t.field, summary: t.summary }] : []))
    state.sort = entry.query.sort.map((term) => ({ ...term }))
    keptFind.value = entry.query.find === null ? null : structuredClone(entry.query.find)
    nameBox.value = entry.name
    loadedName.value = entry.name
  }

  async function run(query: Query | null) {
    const mine = ++runs
    if (query === null) {
      result.value = null
      running.value = false
      return
    }
    running.value = true
    problem.value = null
    try {
      const answer = await host().runQuery(query)
      if (mine === runs) result.value = answer
    } catch (failure) {
      if (mine !== runs) return
      result.value = null
      problem.value = toHostError(failure, 'run_query')
    } finally {
      if (mine === runs) running.value = false
    }
  }

  followNews('summarise', { forget: () => clearFor(null) })

  return { def, state, onlyFound, keptFind, nameBox, loadedName, result, running, problem, clearFor, openKept, run }
})
