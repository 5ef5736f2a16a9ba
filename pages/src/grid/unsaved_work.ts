// The user's unsaved work on the found set: edited fields, deletion marks and new records,
// with the record leases that keep others off records being edited, and the marks of records
// others hold or took from this page. What a cell shows is its edit over the stored value.

import { computed, markRaw, ref } from 'vue'
import { sameValue, type Value } from '../values/value'
import type { Row } from '../generated/protocol'
import { movesWith as calculatedMoves } from './formula_marks'
import type { FoundSet } from './found_set'
import { withoutField, type Draft, type PendingEdit } from './grid_types'
import { leasesOver, type LeaseCalls } from '../records/leases'
import type { SaveAnswer } from './save_answer'

export function useUnsavedWork(found: FoundSet, answer: SaveAnswer, calls: () => LeaseCalls) {
  const { table, def, fields, rows, formIndex, formCount, rowOf, storedValue } = found
  const { stale } = answer
  let drafted = 0

  const pending = ref<Record<number, PendingEdit>>({})
  const deleting = ref<Record<number, number>>({})
  const drafts = ref<Draft[]>([])
  const lockedBy = ref<Record<number, string>>({})
  const busy = ref<Record<number, string>>({})
  const leases = leasesOver(calls, (name, id, holder) => {
    if (name === table.value) lost(id, holder)
  })
  const held = computed(() => new Set(table.value === null ? [] : leases.ids(table.value)))
  const ownCount = computed(
    () => Object.keys(pending.value).length + Object.keys(deleting.value).length + drafts.value.length,
  )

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

  // Leases

  // During a run over every record a refused lease leaves the staged edit alone: the run
  // reports the refusal, and the record keeps what its steps staged.
  let keepWhenLost = false
  function keepWorkWhenLost(on: boolean) {
    keepWhenLost = on
  }

  function lost(id: number, holder: string | null) {
    lockedBy.value = { ...lockedBy.value, [id]: holder ?? '' }
    if (!keepWhenLost) dropWork(id)
  }

  function takeLease(id: number) {
    if (table.value !== null) return leases.take(table.value, id)
  }

  function release(id: number) {
    if (table.value !== null) leases.release(table.value, id)
  }

  function blocked(id: number): boolean {
    return lockedBy.value[id] !== undefined || busy.value[id] !== undefined
  }

  // Editing

  function dropWork(id: number) {
    const { [id]: _edit, ...restPending } = pending.value
    const { [id]: _mark, ...restDeleting } = deleting.value
    pending.value = restPending
    deleting.value = restDeleting
  }

  /** Puts a staged edit back on a record that has none now, so a run's failing record keeps
   *  on screen what its steps staged. */
  function keepHeld(id: number, entry: PendingEdit) {
    if (pending.value[id] === undefined) pending.value = { ...pending.value, [id]: entry }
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
      answer.settle(id)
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
    formIndex.value = found.clampIndex(formIndex.value)
  }

  /** The work is gone (saved, discarded or forgotten); the marks of records others took go too. */
  function clear() {
    lockedBy.value = {}
    pending.value = {}
    deleting.value = {}
    drafts.value = []
  }

  // Other people's work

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

  return {
    pending,
    deleting,
    drafts,
    lockedBy,
    busy,
    leases,
    held,
    ownCount,
    cell,
    isChanged,
    isDeleting,
    movesWith,
    movedBy,
    lookup,
    recordName,
    takeLease,
    release,
    dropWork,
    currentBase,
    keepHeld,
    keepWorkWhenLost,
    edit,
    toggleDelete,
    addDraft,
    editDraft,
    removeDraft,
    clear,
    markBusy,
    markFreed,
  }
}

export type UnsavedWork = ReturnType<typeof useUnsavedWork>
