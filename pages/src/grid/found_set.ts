// The found set the grid shows: which table, under which find and sort, the page of 50 read
// from it and the record selected, with the moves between records and pages. A record this
// page adds or changes stays in the found set until the next find, whether or not the find
// still selects it.
//
// A reading remembers which one it was and drops its answer when a newer one has started.

import { computed, ref, shallowRef } from 'vue'
import { HostError, toHostError } from '../host/host_error'
import type { FieldLike, Value } from '../values/value'
import type { Criterion, Find, Row, RowPage, SortKey, TableDef } from '../generated/protocol'
import type { GridCommands } from '../records/grid_commands'
import { indexedFrom, lastPageStart, pageSize, type RelatedTo } from './grid_types'

/** What the found set needs of the rest of the grid. */
export interface FoundSetNeeds {
  host(): GridCommands
  /** How many new records follow the page's. */
  draftCount(): number
  /** A reading that does not keep the edits starts: the marks tied to them go. */
  readingAfresh(): void
  /** Sends what is typed on a record before the selection leaves it; false when it did not save. */
  settle(table: string, id: number): Promise<boolean>
}

export function useFoundSet(needs: FoundSetNeeds) {
  let readings = 0

  const table = ref<string | null>(null)
  const def = ref<TableDef | null>(null)
  // A page is only ever replaced whole: its thousands of values need no watching one by one.
  const page = shallowRef<RowPage | null>(null)
  const sort = ref<SortKey[]>([])
  const offset = ref(0)
  // The find as it was asked, and the records kept in its found set since. The find is a copy
  // of its own, plain data (it may come from another store's reactive state), since what is
  // built on it goes to the channel as it is.
  const asked = shallowRef<Find | null>(null)
  const kept = ref<number[]>([])
  const find = computed(() => (asked.value === null ? null : holding(asked.value, kept.value)))
  const findName = ref<string | null>(null)
  const relatedTo = ref<RelatedTo | null>(null)
  const loading = ref(false)
  const error = ref<HostError | null>(null)
  const indexError = ref<HostError | null>(null)
  const formIndex = ref(0)
  // A run over every record shows one record at a time, read with the one after it.
  const visiting = ref<{ id: number; next: number | null } | null>(null)
  const visitedNext = shallowRef<Row | null>(null)

  const fields = computed<FieldLike[]>(() => def.value?.fields ?? [])
  const rows = computed<Row[]>(() => page.value?.rows ?? [])
  const total = computed(() => page.value?.total ?? 0)
  const tableTotal = computed(() => page.value?.table_total ?? 0)
  const hasPrevious = computed(() => offset.value > 0)
  const hasNext = computed(() => offset.value + pageSize < total.value)
  const firstShown = computed(() => (total.value === 0 ? 0 : offset.value + 1))
  const lastShown = computed(() => Math.min(offset.value + rows.value.length, total.value))
  const formCount = computed(() => rows.value.length + needs.draftCount())
  const isFound = computed(() => asked.value !== null)

  function rowOf(id: number): Row | undefined {
    return rows.value.find((row) => row.id === id)
  }

  function fieldIndex(field: string): number {
    return fields.value.findIndex((f) => f.ident === field)
  }

  function storedValue(row: Row, field: string): Value {
    return row.values[fieldIndex(field)] ?? { type: 'null' }
  }

  function clampIndex(i: number): number {
    return Math.max(0, Math.min(i, formCount.value - 1))
  }

  async function readPage(keepingEdits: boolean) {
    const name = table.value
    if (name === null) return
    const reading = ++readings
    if (!keepingEdits) needs.readingAfresh()
    loading.value = true
    error.value = null
    try {
      const visit = visiting.value
      // A run's visits read one record after another of a table already described.
      if (visit !== null) {
        if (def.value === null) {
          const described = await needs.host().table(name)
          if (reading !== readings) return
          def.value = described
        }
        const ids = visit.next === null ? [visit.id] : [visit.id, visit.next]
        const both = await needs.host().rows(name, [], 0, 2, byIds(ids))
        if (reading !== readings) return
        const mine = both.rows.filter((row) => row.id === visit.id)
        visitedNext.value = both.rows.find((row) => row.id === visit.next) ?? null
        page.value = { ...both, rows: mine, total: mine.length }
        formIndex.value = 0
        return
      }
      // The page is asked for beside the description, not after it; when both fail, the
      // description's failure is the one shown.
      const pageRead = needs.host().rows(name, sort.value, offset.value, pageSize, find.value)
      pageRead.catch(() => undefined)
      const described = await needs.host().table(name)
      if (reading !== readings) return
      def.value = described
      let read = await pageRead
      if (reading !== readings) return
      if (read.rows.length === 0 && offset.value > 0) {
        offset.value = lastPageStart(read.total)
        read = await needs.host().rows(name, sort.value, offset.value, pageSize, find.value)
        if (reading !== readings) return
      }
      page.value = read
      formIndex.value = clampIndex(formIndex.value)
    } catch (failure) {
      if (reading === readings) error.value = toHostError(failure)
    } finally {
      if (reading === readings) loading.value = false
    }
  }

  const reload = () => readPage(false)
  const refreshKeepingEdits = () => readPage(true)

  function switchTo(name: string) {
    table.value = name
    sort.value = []
    def.value = null
    indexError.value = null
  }

  /** Another table, from its first record, unsorted and unfound; read by the caller. */
  function startAt(name: string) {
    switchTo(name)
    page.value = null
    setFound(null, null, null)
  }

  function setFound(found: Find | null, foundName: string | null, related: RelatedTo | null, keeping: number[] = []) {
    asked.value = found === null ? null : JSON.parse(JSON.stringify(found))
    kept.value = keeping
    findName.value = foundName
    relatedTo.value = related
    offset.value = 0
    formIndex.value = 0
  }

  /** Shows a found set from its first record; `switched` when it is of another table. */
  async function showFound(name: string, found: Find | null, foundName: string | null, related: RelatedTo | null, switched: boolean) {
    if (switched) switchTo(name)
    setFound(found, foundName, related)
    await reload()
  }

  /** Another database is open: nothing shown belongs to it, and a reading under way is dropped. */
  function forget() {
    readings += 1
    table.value = null
    def.value = null
    page.value = null
    sort.value = []
    setFound(null, null, null)
    visiting.value = null
    visitedNext.value = null
    loading.value = false
    error.value = null
    indexError.value = null
  }

  const showAll = () => showFound(table.value ?? '', null, null, null, false)

  async function toggleSort(field: string) {
    const key = sort.value[0]
    if (!key || key.field !== field) sort.value = [{ field, descending: false }]
    else if (!key.descending) sort.value = [{ field, descending: true }]
    else sort.value = []
    offset.value = 0
    await reload()
  }

  async function sortBy(field: string, descending: boolean) {
    sort.value = [{ field, descending }]
    offset.value = 0
    await reload()
  }

  function sortOn(field: string): SortKey | null {
    return sort.value.find((key) => key.field === field) ?? null
  }

  /** Sends the panel rows typed on the current record; false when one did not save. */
  async function settleCurrent(): Promise<boolean> {
    const current = rows.value[formIndex.value]
    return table.value === null || !current || needs.settle(table.value, current.id)
  }

  async function goTo(at: number) {
    if (!(await settleCurrent())) return
    offset.value = Math.max(0, at)
    await reload()
  }

  /** The record before the current one, on the previous page (its last record) past the first. */
  async function previousRecord() {
    if (!(await settleCurrent())) return
    if (formIndex.value > 0) {
      formIndex.value -= 1
      return
    }
    if (!hasPrevious.value) return
    offset.value = Math.max(0, offset.value - pageSize)
    await reload()
    formIndex.value = Math.max(0, rows.value.length - 1)
  }

  /** The record after the current one, on the next page (its first record) past the last. */
  async function nextRecord() {
    if (!(await settleCurrent())) return
    if (formIndex.value < formCount.value - 1) {
      formIndex.value += 1
      return
    }
    if (!hasNext.value) return
    offset.value += pageSize
    await reload()
    formIndex.value = 0
  }

  /** The first record of the found set, its page read when another is shown; the record
   *  selected, or null when there is none. */
  async function firstRecord(): Promise<Row | null> {
    if (!(await settleCurrent())) return null
    if (offset.value !== 0 || page.value === null) {
      offset.value = 0
      await reload()
    }
    formIndex.value = 0
    return error.value === null ? (rows.value[0] ?? null) : null
  }

  /** The last record of the found set. Its page is read when another is shown, and read
   *  again when the count read with it says records came meanwhile and it is no longer
   *  the last. */
  async function lastRecord(): Promise<Row | null> {
    if (!(await settleCurrent())) return null
    for (let reads = 0; reads < 2; reads++) {
      const start = lastPageStart(total.value)
      if (start === offset.value && page.value !== null) break
      offset.value = start
      await reload()
      if (error.value !== null) return null
    }
    formIndex.value = Math.max(0, rows.value.length - 1)
    return rows.value.at(-1) ?? null
  }

  const nextPage = () => goTo(offset.value + pageSize)
  const previousPage = () => goTo(offset.value - pageSize)

  function showRecord(i: number) {
    formIndex.value = clampIndex(i)
  }

  /** Shows the page that holds a saved record and selects it; under a find that does not
   *  hold it, all records are shown first unless `orAll` is false. False when it is not
   *  to be found there. */
  async function showSaved(id: number, orAll = true): Promise<boolean> {
    const name = table.value
    if (name === null) return false
    try {
      let place = await needs.host().locateRecord(name, id, find.value, sort.value)
      if (name !== table.value) return false
      if (place === null && find.value !== null && orAll) {
        asked.value = null
        kept.value = []
        findName.value = null
        place = await needs.host().locateRecord(name, id, null, sort.value)
        if (name !== table.value) return false
      }
      if (place === null) return false
      const start = Math.floor(place / pageSize) * pageSize
      if (start !== offset.value || !rowOf(id)) {
        offset.value = start
        await reload()
      }
      const index = rows.value.findIndex((row) => row.id === id)
      if (index < 0) return false
      formIndex.value = index
      return true
    } catch (failure) {
      if (name === table.value) error.value = toHostError(failure, 'locate_record')
      return false
    }
  }

  /** Shows the record `id` alone, read with `next`; whether it is still there. */
  async function visit(id: number, next: number | null): Promise<boolean> {
    const known = visitedNext.value
    visiting.value = { id, next }
    // Read fresh with the record before it, just after that one was saved: no second read.
    if (known !== null && known.id === id && page.value !== null) {
      page.value = { ...page.value, rows: [known], total: 1 }
      visitedNext.value = null
      formIndex.value = 0
      return true
    }
    await reload()
    return rowOf(id) !== undefined
  }

  /** Back from visits: to the page and record shown before, or to the record `at`. */
  async function endVisits(before: { offset: number; formIndex: number }, at: number | null) {
    if (visiting.value === null) return
    visiting.value = null
    visitedNext.value = null
    offset.value = before.offset
    formIndex.value = before.formIndex
    if (at !== null && (await showSaved(at, false))) return
    if (at !== null && error.value === null) {
      // The find no longer holds the record the run stopped at: that record alone, found by itself.
      const was = { find: asked.value, findName: findName.value, related: relatedTo.value, kept: kept.value }
      setFound(byIds([at]), null, null)
      await reload()
      if (rows.value.some((row) => row.id === at)) return
      setFound(was.find, was.findName, was.related, was.kept)
      offset.value = before.offset
      formIndex.value = before.formIndex
    }
    await reload()
  }

  /** Records just added or changed here stay in the found set until the next find. */
  /** What a save just stored in records of the page, shown until the page is read again, so
   *  that nothing shown falls back to the values before the save meanwhile. */
  function showStored(changes: readonly { id: number; values: Readonly<Record<string, Value>> }[]) {
    const shown = page.value
    if (shown === null || changes.length === 0) return
    const saved = new Map(changes.map((change) => [change.id, change.values]))
    const idents = fields.value.map((field) => field.ident)
    page.value = {
      ...shown,
      rows: shown.rows.map((row) => {
        const values = saved.get(row.id)
        return values === undefined ? row : { ...row, values: row.values.map((value, i) => values[idents[i] ?? ''] ?? value) }
      }),
    }
  }

  function keep(ids: readonly number[]) {
    if (asked.value === null) return
    const more = ids.filter((id) => !kept.value.includes(id))
    if (more.length > 0) kept.value = [...kept.value, ...more]
  }

  async function foundIds(): Promise<number[]> {
    return table.value === null ? [] : needs.host().foundIds(table.value, find.value, sort.value)
  }

  async function indexColumn(field: string) {
    const name = table.value
    if (name === null) return
    indexError.value = null
    try {
      await needs.host().ensureSortIndex(name, field)
      if (name === table.value) await reload()
    } catch (failure) {
      // The records were read; only the index was not made, and the page says so there.
      if (name === table.value) indexError.value = toHostError(failure, 'ensure_sort_index')
    }
  }

  /** Whether the sorted field's heading offers to build a sort index. */
  function offersIndex(field: string): boolean {
    const kind = fields.value.find((f) => f.ident === field)?.field_type.kind
    return sortOn(field) !== null && total.value >= indexedFrom && kind !== undefined && kind !== 'text' && kind !== 'memo'
  }

  return {
    table,
    def,
    page,
    showStored,
    sort,
    offset,
    find,
    askedFind: asked,
    findName,
    relatedTo,
    loading,
    error,
    indexError,
    formIndex,
    fields,
    rows,
    total,
    tableTotal,
    hasPrevious,
    hasNext,
    firstShown,
    lastShown,
    formCount,
    isFound,
    rowOf,
    fieldIndex,
    storedValue,
    clampIndex,
    reload,
    refreshKeepingEdits,
    startAt,
    forget,
    showFound,
    showAll,
    toggleSort,
    sortBy,
    sortOn,
    settleCurrent,
    goTo,
    previousRecord,
    nextRecord,
    firstRecord,
    lastRecord,
    nextPage,
    previousPage,
    showRecord,
    showSaved,
    foundIds,
    keep,
    visiting,
    visitedNext,
    visit,
    endVisits,
    indexColumn,
    offersIndex,
  }
}

const idIs = (id: number, test: 'is' | 'is_not'): Criterion => ({ field: '_id', test, value: { type: 'integer', value: id } })

/** `find` widened to hold the records `ids` too: each is a request of its own, and no omit
 *  request with conditions takes it out. A find of omit requests alone starts from every
 *  record, which holds them already. */
export function holding(find: Find, ids: readonly number[]): Find {
  if (ids.length === 0) return find
  const requests = find.requests.map((request) =>
    request.omit && request.criteria.length > 0 ? { ...request, criteria: [...request.criteria, ...ids.map((id) => idIs(id, 'is_not'))] } : request,
  )
  const startsFromAll = !find.requests.some((request) => !request.omit)
  if (!startsFromAll) for (const id of ids) requests.push({ criteria: [idIs(id, 'is')], omit: false })
  return { requests }
}

function byIds(ids: number[]): Find {
  return { requests: ids.map((id) => ({ criteria: [{ field: '_id', test: 'is', value: { type: 'integer', value: id } }], omit: false })) }
}

export type FoundSet = ReturnType<typeof useFoundSet>
