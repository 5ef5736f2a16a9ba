// The grid store: the records of the one table being browsed, a page of 50 at a time, and the
// user's unsaved work on them (edited fields, deletion marks, new records), with the record
// leases that keep others off records being edited, the answers to saving (stale records to
// settle field by field, refusals) and the undo of deletes.
//
// Every asynchronous step remembers the table (and reading) it was started for and drops its
// result when that has changed by the time it resumes.

import { defineStore } from 'pinia'
import { computed, markRaw, ref, shallowRef, watch } from 'vue'
import { HostError, toHostError } from '../host/host_error'
import { sameValue, type FieldLike, type Value } from '../values/value'
import type { GridCommands } from './grid_commands'
import type { Find, Row, RowEdit, RowPage, SortKey, TableDef } from '../generated/protocol'
import { usePanelsStore } from '../related/panels_store'
import { strandedCases, type StrandedCase } from '../related/stranding'
import { concernsRecord, followNews, rank, type NewsBatch } from '../stores/news'
import { useSchemaStore } from '../stores/schema'
import { madeDefaults } from '../table/defaults'
import { pageGridCommands } from '../table/grid_host'
import { movesWith as calculatedMoves } from './formula_marks'
import { leasesOver } from './leases'
import { useNewsMarks } from './news_marks'
import { useUndo } from './undo'
import { useFilling } from './filling'

export { leaseRenewal } from './leases'
export { newsShown } from './news_marks'
export type { Filling } from './filling'

export const pageSize = 50
/** From this many found records on, sorting a field other than text is offered an index. */
export const indexedFrom = 5_000

export interface PendingEdit {
  version: number
  values: Record<string, Value>
  /** What each edited field held when this page first edited it: what a stale record is
   *  compared with, field by field. */
  base: Record<string, Value>
}

function withoutField(entry: PendingEdit, field: string): PendingEdit {
  const { [field]: _value, ...values } = entry.values
  const { [field]: _base, ...base } = entry.base
  return { version: entry.version, values, base }
}

export interface Draft {
  key: string
  values: Record<string, Value>
  made: number
}

/** One stale record to settle: what this page typed against what the record holds now. */
export interface Conflict {
  rowId: number
  by: string | null
  gone: boolean
  deleting: boolean
  fields: { field: FieldLike; mine: Value; theirs: Value }[]
}

/** An open question about leaving unsaved work: what to run on going, and on staying. */
export interface Leaving {
  going: () => void
  stayed: () => void
}

/** An open question before a save that would leave related records matching nothing. */
export interface Stranding {
  stranded: StrandedCase[]
  answer: (saveAnyway: boolean) => void
}

/** The found set is the records related to one record through a relationship. */
export interface RelatedTo {
  record: string
  relationship: string
}

/** Given by a caller that saves again and again: once it answered "save anyway", it is not asked again. */
export interface StrandingAnswer {
  answer?: boolean
}

function isStale(error: HostError): boolean {
  return error.kind === 'stale'
}

export const useGridStore = defineStore('grid', () => {
  let commands: GridCommands | null = null
  let readings = 0
  let drafted = 0

  const table = ref<string | null>(null)
  const def = ref<TableDef | null>(null)
  // A page is only ever replaced whole: its thousands of values need no watching one by one.
  const page = shallowRef<RowPage | null>(null)
  const sort = ref<SortKey[]>([])
  const offset = ref(0)
  const find = ref<Find | null>(null)
  const findName = ref<string | null>(null)
  const relatedTo = ref<RelatedTo | null>(null)
  const loading = ref(false)
  const error = ref<HostError | null>(null)

  const pending = ref<Record<number, PendingEdit>>({})
  const deleting = ref<Record<number, number>>({})
  const drafts = ref<Draft[]>([])
  const stale = ref<number[]>([])
  const lockedBy = ref<Record<number, string>>({})
  const busy = ref<Record<number, string>>({})
  const formIndex = ref(0)
  const leases = leasesOver(host, (name, id, holder) => {
    if (name === table.value) lost(id, holder)
  })
  const held = computed(() => new Set(table.value === null ? [] : leases.ids(table.value)))

  const saving = ref(false)
  const saveError = ref<HostError | null>(null)
  const lastInserted = ref<number[]>([])
  const indexError = ref<HostError | null>(null)
  const leaving = ref<Leaving | null>(null)
  const stranding = ref<Stranding | null>(null)
  const panels = usePanelsStore()
  // While the question's own save or discard runs, its work dropping to nothing is not "saved elsewhere".
  let answering = false

  const fields = computed<FieldLike[]>(() => def.value?.fields ?? [])
  const rows = computed<Row[]>(() => page.value?.rows ?? [])
  const total = computed(() => page.value?.total ?? 0)
  const tableTotal = computed(() => page.value?.table_total ?? 0)
  const ownCount = computed(
    () => Object.keys(pending.value).length + Object.keys(deleting.value).length + drafts.value.length,
  )
  const changeCount = computed(
    () => ownCount.value + panels.count,
  )
  /** The tables that hold unsaved work: this one first, then the far tables of unsent panel rows. */
  const heldTables = computed(() => {
    const names = ownCount.value > 0 ? [def.value?.display_name ?? table.value ?? ''] : []
    for (const row of panels.unsent) {
      const name = row.far === table.value ? (def.value?.display_name ?? row.far) : panels.farName(row.far)
      if (!names.includes(name)) names.push(name)
    }
    return names
  })
  const dirty = computed(() => changeCount.value > 0)
  const hasPrevious = computed(() => offset.value > 0)
  const hasNext = computed(() => offset.value + pageSize < total.value)
  const firstShown = computed(() => (total.value === 0 ? 0 : offset.value + 1))
  const lastShown = computed(() => Math.min(offset.value + rows.value.length, total.value))
  const formCount = computed(() => rows.value.length + drafts.value.length)
  const isFound = computed(() => find.value !== null)
  let opening: Promise<void> | null = null
  const { justChanged, departed, clearNews, ownChanged, forgetOwnChanges, ownChange, markChanged, markDeparted } = useNewsMarks()
  const { undoable, restored, undoError, undo, offerUndo, dismissUndo } = useUndo({
    table,
    saving,
    restoreDeleted: (name, ids) => host().restoreDeleted(name, ids),
    async putBackHere(ids) {
      for (const id of ids) ownChanged(id)
      await reload()
    },
    async putBackThere(name, ids) {
      panels.putBack(name, ids)
      await refreshKeepingEdits()
    },
  })
  const { filling, filled, askFill, answerFilling, fill, clearFilling } = useFilling({
    table,
    find,
    rows,
    fillField: (name, found, field, formula, expect) => host().fillField(name, found, field, formula, expect),
    reload: () => reload(),
    ownChanged,
  })

  /** Binds the grid to other calls than the page's host (a test's). */
  function bind(to: GridCommands) {
    commands = to
  }

  function host(): GridCommands {
    return commands ?? pageGridCommands()
  }

  function rowOf(id: number): Row | undefined {
    return rows.value.find((row) => row.id === id)
  }

  function fieldIndex(field: string): number {
    return fields.value.findIndex((f) => f.ident === field)
  }

  function storedValue(row: Row, field: string): Value {
    return row.values[fieldIndex(field)] ?? { type: 'null' }
  }

  // Reading

  async function readPage(keepingEdits: boolean) {
    const name = table.value
    if (name === null) return
    const reading = ++readings
    if (!keepingEdits) lockedBy.value = {}
    loading.value = true
    error.value = null
    try {
      const described = await host().table(name)
      if (reading !== readings) return
      def.value = described
      let read = await host().rows(name, sort.value, offset.value, pageSize, find.value)
      if (reading !== readings) return
      if (read.rows.length === 0 && offset.value > 0) {
        offset.value = Math.max(0, Math.floor((read.total - 1) / pageSize) * pageSize)
        read = await host().rows(name, sort.value, offset.value, pageSize, find.value)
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

  function clampIndex(i: number): number {
    return Math.max(0, Math.min(i, formCount.value - 1))
  }

  const reload = () => readPage(false)
  const refreshKeepingEdits = () => readPage(true)

  function open(name: string): Promise<void> {
    const run = openAfresh(name)
    const mine = run.finally(() => {
      if (opening === mine) opening = null
    })
    opening = mine
    return mine
  }

  /** Resolves when no `open` is in progress. */
  async function opened(): Promise<void> {
    while (opening !== null) await opening
  }

  async function openAfresh(name: string) {
    discard()
    clearFilling()
    indexError.value = null
    table.value = name
    sort.value = []
    offset.value = 0
    find.value = null
    findName.value = null
    relatedTo.value = null
    def.value = null
    page.value = null
    dismissUndo()
    forgetOwnChanges()
    busy.value = {}
    clearNews()
    formIndex.value = 0
    await reload()
  }

  async function show(name: string, found: Find | null, foundName: string | null, related: RelatedTo | null = null) {
    if (name !== table.value) {
      discard()
      table.value = name
      sort.value = []
      def.value = null
      indexError.value = null
    }
    find.value = found
    findName.value = foundName
    relatedTo.value = related
    offset.value = 0
    formIndex.value = 0
    await reload()
  }

  async function showAll() {
    find.value = null
    findName.value = null
    relatedTo.value = null
    offset.value = 0
    formIndex.value = 0
    await reload()
  }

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

  /** Sends the panel rows typed on the current record; false when one did not save. */
  async function settleCurrent(): Promise<boolean> {
    const current = rows.value[formIndex.value]
    return panels.count === 0 || table.value === null || !current || panels.settle(table.value, current.id)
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

  const nextPage = () => goTo(offset.value + pageSize)
  const previousPage = () => goTo(offset.value - pageSize)

  /** Shows the page that holds a saved record and selects it; under a find that does not
   *  hold it, all records are shown first. False when it is nowhere to be found. */
  async function showSaved(id: number): Promise<boolean> {
    const name = table.value
    if (name === null) return false
    try {
      let place = await host().locateRecord(name, id, find.value, sort.value)
      if (name !== table.value) return false
      if (place === null && find.value !== null) {
        find.value = null
        findName.value = null
        place = await host().locateRecord(name, id, null, sort.value)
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

  async function foundIds(): Promise<number[]> {
    return table.value === null ? [] : host().foundIds(table.value, find.value, sort.value)
  }

  async function indexColumn(field: string) {
    const name = table.value
    if (name === null) return
    indexError.value = null
    try {
      await host().ensureSortIndex(name, field)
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

  // Cells

  function cell(row: Row, index: number): Value {
    const field = fields.value[index]
    const edit = field ? pending.value[row.id]?.values[field.ident] : undefined
    return edit ?? row.values[index] ?? { type: 'null' }
  }

  function isChanged(id: number, field: string): boolean {
    return pending.value[id]?.values[field] !== undefined
  }

  function isDeleting(id: number): boolean {
    return deleting.value[id] !== undefined
  }

  /** Whether the calculated field will change when these values are saved. */
  function movesWith(field: string, values: Readonly<Record<string, unknown>>): boolean {
    return def.value !== null && calculatedMoves(def.value, field, values)
  }

  /** Whether the field has an unsaved edit, or is calculated from one. */
  function movedBy(id: number, field: string): boolean {
    if (isChanged(id, field)) return true
    const edits = pending.value[id]?.values
    return edits !== undefined && movesWith(field, edits)
  }

  // Drawing a page asks these thousands of times: they are handed out plain as well, past
  // the bookkeeping the store wraps around its own methods.
  const lookup = markRaw({ cell, isChanged, isDeleting, movedBy })

  /** A record's name for messages: its first text that is not blank, else the first value
   *  that is not null, else "#" and its id. */
  function recordName(id: number): string {
    const row = rowOf(id)
    const values = row ? fields.value.map((_, i) => cell(row, i)) : []
    const named = values.find((value) => value.type === 'text' && value.value.trim() !== '')
    if (named && named.type === 'text') return named.value
    for (const value of values) if (value.type !== 'null') return String(value.value)
    return `#${id}`
  }

  function showRecord(i: number) {
    formIndex.value = clampIndex(i)
  }

  function sortOn(field: string): SortKey | null {
    return sort.value.find((key) => key.field === field) ?? null
  }

  // Leases

  function lost(id: number, holder: string | null) {
    lockedBy.value = { ...lockedBy.value, [id]: holder ?? '' }
    dropWork(id)
  }

  function takeLease(id: number) {
    if (table.value !== null) return leases.take(table.value, id)
  }

  function release(id: number) {
    if (table.value !== null) leases.release(table.value, id)
  }

  // Unsaved work

  function blocked(id: number): boolean {
    return lockedBy.value[id] !== undefined || busy.value[id] !== undefined
  }

  function dropWork(id: number) {
    const { [id]: _edit, ...restPending } = pending.value
    const { [id]: _mark, ...restDeleting } = deleting.value
    pending.value = restPending
    deleting.value = restDeleting
  }

  function settle(id: number) {
    stale.value = stale.value.filter((other) => other !== id)
    if (stale.value.length === 0 && saveError.value && isStale(saveError.value)) saveError.value = null
  }

  function edit(id: number, field: string, value: Value) {
    if (blocked(id)) return
    const row = rowOf(id)
    if (!row) return
    const entry = pending.value[id]
    const stored = storedValue(row, field)
    if (sameValue(value, stored)) {
      if (!entry || entry.values[field] === undefined) return
      const rest = withoutField(entry, field)
      if (Object.keys(rest.values).length === 0) {
        const { [id]: _gone, ...others } = pending.value
        pending.value = others
      } else {
        pending.value = { ...pending.value, [id]: rest }
      }
      return
    }
    void takeLease(id)
    const isStaleRecord = stale.value.includes(id)
    // Typing into a field of a stale record answers for that field, so it is now based on
    // what the record holds; the record's other edits keep their own bases.
    const base = { ...entry?.base, [field]: isStaleRecord || entry?.base[field] === undefined ? stored : entry.base[field]! }
    const values = { ...entry?.values, [field]: value }
    let version = entry?.version ?? row.version
    if (isStaleRecord && !clashes(row, values, base, field)) {
      version = row.version
      pending.value = { ...pending.value, [id]: { version, values, base: currentBase(row, values) } }
      settle(id)
      return
    }
    pending.value = { ...pending.value, [id]: { version, values, base } }
  }

  /** Whether another edited field of a record was changed meanwhile by somebody else to
   *  something other than what this page typed: then both changed it, and the user decides. */
  function clashes(row: Row, values: Record<string, Value>, base: Record<string, Value>, except: string): boolean {
    return Object.entries(values).some(([field, mine]) => {
      if (field === except) return false
      const theirs = storedValue(row, field)
      const before = base[field]
      return before !== undefined && !sameValue(theirs, before) && !sameValue(theirs, mine)
    })
  }

  function currentBase(row: Row, values: Record<string, Value>): Record<string, Value> {
    return Object.fromEntries(Object.keys(values).map((field) => [field, storedValue(row, field)]))
  }

  function toggleDelete(id: number) {
    if (blocked(id)) return
    if (isDeleting(id)) {
      const { [id]: _mark, ...rest } = deleting.value
      deleting.value = rest
      return
    }
    const row = rowOf(id)
    if (!row) return
    deleting.value = { ...deleting.value, [id]: row.version }
    void takeLease(id)
  }

  /** "New record": the panel rows of the current record are sent first; false when one did not save. */
  async function newRecord(now = Date.now()): Promise<boolean> {
    if (!(await settleCurrent())) return false
    addDraft(now)
    return true
  }

  function addDraft(now = Date.now()): string {
    drafted += 1
    const key = `new-${drafted}`
    drafts.value = [...drafts.value, { key, values: {}, made: now }]
    formIndex.value = formCount.value - 1
    return key
  }

  function editDraft(key: string, field: string, value: Value) {
    drafts.value = drafts.value.map((draft) =>
      draft.key === key ? { ...draft, values: { ...draft.values, [field]: value } } : draft,
    )
  }

  function removeDraft(key: string) {
    drafts.value = drafts.value.filter((draft) => draft.key !== key)
    formIndex.value = clampIndex(formIndex.value)
  }

  function clearWork() {
    // A question about work that is gone is answered for it: the save that asked stops.
    answerStranding(false)
    lockedBy.value = {}
    pending.value = {}
    deleting.value = {}
    drafts.value = []
    stale.value = []
    saveError.value = null
  }

  /** Gives back every lease and drops all unsaved work; what the news says others edit stays. */
  function discard() {
    leases.releaseAll()
    clearWork()
    void panels.discardAll()
  }

  /** Used when another database is opened: its leases are not this page's to give back. */
  function forget() {
    panels.forget()
    leases.forget()
    busy.value = {}
    leaving.value = null
    clearNews()
    clearWork()
  }

  // Saving

  function edits(): RowEdit[] {
    const out: RowEdit[] = []
    for (const [id, entry] of Object.entries(pending.value)) {
      if (!isDeleting(Number(id))) out.push({ edit: 'update', id: Number(id), version: entry.version, values: entry.values })
    }
    for (const [id, version] of Object.entries(deleting.value)) out.push({ edit: 'delete', id: Number(id), version })
    for (const draft of drafts.value) {
      out.push({ edit: 'insert', values: { ...madeDefaults(fields.value, draft.made), ...draft.values } })
    }
    return out
  }

  /** Commits the unsaved work; false when the option names another table or the commit failed. */
  async function save(options: { table?: string; stranding?: StrandingAnswer } = {}): Promise<boolean> {
    const name = table.value
    if (options.table !== undefined && options.table !== name) return false
    if (name === null) return true
    if (ownCount.value > 0 && !(await commitOwn(name, options.stranding))) return false
    return panels.count > 0 ? panels.saveAll() : true
  }

  /** Asks before a save that would leave related records matching nothing; true to go on. */
  async function strandingAllows(name: string, batch: RowEdit[], asked?: StrandingAnswer): Promise<boolean> {
    const related = panels.bound()
    if (asked?.answer === true || related === null) return true
    const stranded = await strandedCases(related, { table: name, def: def.value, recordName, movesWith }, batch)
    if (stranded.length === 0) return true
    const answer = await new Promise<boolean>((resolve) => {
      stranding.value = { stranded, answer: resolve }
    })
    if (asked) asked.answer = answer
    return answer
  }

  function answerStranding(saveAnyway: boolean) {
    const question = stranding.value
    if (!question) return
    stranding.value = null
    question.answer(saveAnyway)
  }

  async function commitOwn(name: string, asked?: StrandingAnswer): Promise<boolean> {
    if (stranding.value !== null) return false
    const batch = edits()
    if (!(await strandingAllows(name, batch, asked)) || name !== table.value) return false
    saving.value = true
    saveError.value = null
    try {
      const outcome = await host().commit(name, batch)
      if (name !== table.value) return false
      const deleted = Object.keys(deleting.value).map(Number)
      for (const change of batch) if (change.edit !== 'insert') ownChanged(change.id)
      for (const id of outcome.inserted) ownChanged(id)
      leases.releaseAll()
      pending.value = {}
      deleting.value = {}
      drafts.value = []
      stale.value = []
      lastInserted.value = outcome.inserted
      if (deleted.length > 0) {
        undoable.value = { ids: deleted, table: name }
        restored.value = 0
      }
      await reload()
      return true
    } catch (failure) {
      const refusal = toHostError(failure, 'commit_edit')
      if (isStale(refusal)) {
        // The merge sets this page's work against what the records hold now, and names who
        // saved them: read them before offering it, never the copy this page went stale on.
        await refreshKeepingEdits()
        if (name !== table.value) return false
        stale.value = refusal.staleRows
      }
      saveError.value = refusal
      return false
    } finally {
      saving.value = false
    }
  }

  const conflicts = computed<Conflict[]>(() =>
    stale.value.map((rowId) => {
      const row = rowOf(rowId)
      const entry = pending.value[rowId]
      const list: Conflict['fields'] = []
      for (const [ident, mine] of Object.entries(entry?.values ?? {})) {
        const index = fieldIndex(ident)
        const field = fields.value[index]
        if (field) list.push({ field, mine, theirs: row?.values[index] ?? { type: 'null' } })
      }
      return { rowId, by: row?.audit?.updated_by ?? null, gone: !row, deleting: isDeleting(rowId), fields: list }
    }),
  )

  /** Keeps this page's work on a stale record, now against its current version. */
  function keepMine(id: number) {
    const row = rowOf(id)
    if (!row) return
    if (isDeleting(id)) deleting.value = { ...deleting.value, [id]: row.version }
    const entry = pending.value[id]
    if (entry) {
      pending.value = { ...pending.value, [id]: { version: row.version, values: entry.values, base: currentBase(row, entry.values) } }
    }
    settle(id)
  }

  /** Lets this page's work on a record go in favour of what it holds now. */
  function takeTheirs(id: number) {
    dropWork(id)
    settle(id)
    release(id)
  }

  function takeTheirsField(id: number, field: string) {
    const entry = pending.value[id]
    if (!entry) return
    const rest = withoutField(entry, field)
    if (Object.keys(rest.values).length > 0) {
      pending.value = { ...pending.value, [id]: rest }
    } else if (isDeleting(id)) {
      const { [id]: _gone, ...others } = pending.value
      pending.value = others
    } else {
      takeTheirs(id)
    }
  }

  // Leaving

  /** Runs `go` at once without unsaved work; otherwise asks, replacing (and staying) any
   *  question already open. */
  function leaveThen(go: () => void, stayed: () => void) {
    if (panels.sending()) {
      void panels.settling().then(() => leaveThen(go, stayed))
      return
    }
    if (!dirty.value) {
      go()
      return
    }
    const previous = leaving.value
    leaving.value = { going: go, stayed }
    previous?.stayed()
  }

  async function leaveSaving() {
    const question = leaving.value
    if (!question) return
    answering = true
    let saved = false
    try {
      saved = await save()
    } finally {
      answering = false
    }
    if (saved && leaving.value === question) {
      leaving.value = null
      question.going()
    }
  }

  function leaveDiscarding() {
    const question = leaving.value
    if (!question) return
    leaving.value = null
    answering = true
    discard()
    answering = false
    question.going()
  }

  function leaveStaying() {
    const question = leaving.value
    if (!question) return
    leaving.value = null
    question.stayed()
  }

  watch(changeCount, (count) => {
    const question = leaving.value
    if (count > 0 || !question || answering) return
    leaving.value = null
    question.going()
  })

  // News of other people's work

  function markBusy(id: number, holder: string) {
    if (table.value === null || leases.holds(table.value, id) || lockedBy.value[id] !== undefined) return
    busy.value = { ...busy.value, [id]: holder }
  }

  function markFreed(id: number) {
    const { [id]: _busy, ...restBusy } = busy.value
    const { [id]: _locked, ...restLocked } = lockedBy.value
    busy.value = restBusy
    lockedBy.value = restLocked
  }

  // What the related panels need of the grid; they never reach for this store themselves.
  panels.join({
    table: () => table.value,
    refresh: refreshKeepingEdits,
    offerUndo,
    async select(id) {
      const index = rows.value.findIndex((row) => row.id === id)
      if (index >= 0) showRecord(index)
      else await showSaved(id)
    },
  })

  followNews('grid', { caughtUp, forget, reopen }, rank.records)

  /** Re-reads what a batch of news touched: the page, the panels, and the marks of others' work. */
  async function caughtUp(batch: NewsBatch) {
    const shown = table.value
    if (batch.startOver) {
      if (shown !== null) await reload()
      panels.rereadAll()
      return
    }
    let touched = false
    const changed: number[] = []
    const gone: number[] = []
    for (const notice of batch.notices) {
      if (!concernsRecord(notice)) continue
      // Busy and freed marks are the panels' own business; only changes touch the page.
      const change = notice.notice === 'row_changed' || notice.notice === 'row_deleted'
      if (panels.noticed(notice) && change) touched = true
      if (notice.table !== shown) continue
      if (notice.notice === 'row_changed') changed.push(notice.id)
      else if (notice.notice === 'row_deleted') gone.push(notice.id)
      else if (notice.notice === 'record_busy') markBusy(notice.id, notice.holder)
      else markFreed(notice.id)
      if (change) touched = true
    }
    if (batch.schemaChanged) {
      if (shown !== null) await reload()
      panels.rereadAll()
    } else if (touched && shown !== null) {
      await refreshKeepingEdits()
    }
    if (shown === null || shown !== table.value) return
    if (changed.length > 0) markChanged(changed)
    if (gone.length > 0) markDeparted(gone)
  }

  /** The same table is read afresh from the database now open, when it has one of that name. */
  async function reopen() {
    const name = table.value
    if (name === null) return
    const schema = useSchemaStore()
    if (schema.tables.some((t) => t.ident === name)) await open(name)
  }

  return {
    table,
    def,
    page,
    sort,
    offset,
    find,
    findName,
    loading,
    error,
    pending,
    deleting,
    drafts,
    stale,
    lockedBy,
    busy,
    formIndex,
    formCount,
    held,
    saving,
    saveError,
    lastInserted,
    undoable,
    restored,
    undoError,
    indexError,
    filling,
    filled,
    relatedTo,
    isFound,
    leaving,
    stranding,
    heldTables,
    justChanged,
    departed,
    fields,
    rows,
    total,
    tableTotal,
    changeCount,
    dirty,
    hasPrevious,
    hasNext,
    firstShown,
    lastShown,
    conflicts,
    bind,
    open,
    opened,
    show,
    showAll,
    previousRecord,
    nextRecord,
    newRecord,
    dismissUndo,
    askFill,
    answerFilling,
    fill,
    reload,
    refreshKeepingEdits,
    toggleSort,
    sortBy,
    goTo,
    nextPage,
    previousPage,
    cell,
    isChanged,
    isDeleting,
    movesWith,
    movedBy,
    lookup,
    sortOn,
    recordName,
    showRecord,
    showSaved,
    foundIds,
    indexColumn,
    offersIndex,
    forget,
    edit,
    toggleDelete,
    addDraft,
    editDraft,
    removeDraft,
    discard,
    save,
    keepMine,
    takeTheirs,
    takeTheirsField,
    undo,
    offerUndo,
    answerStranding,
    ownChange,
    markChanged,
    markDeparted,
    markBusy,
    markFreed,
    leaveThen,
    leaveSaving,
    leaveDiscarding,
    leaveStaying,
  }
})
