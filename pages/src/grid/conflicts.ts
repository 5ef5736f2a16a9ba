// Settling the records a save found stale: each one's fields as this page typed them beside
// what the record holds now, kept either way as a whole or field by field.

import { computed } from 'vue'
import type { FoundSet } from './found_set'
import { withoutField, type Conflict } from './grid_types'
import type { SaveAnswer } from './save_answer'
import type { UnsavedWork } from './unsaved_work'

export function useConflicts(found: FoundSet, work: UnsavedWork, answer: SaveAnswer) {
  const { fields, rowOf, fieldIndex } = found
  const { pending, deleting, isDeleting } = work

  const conflicts = computed<Conflict[]>(() =>
    answer.stale.value.map((rowId) => {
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
      pending.value = { ...pending.value, [id]: { version: row.version, values: entry.values, base: work.currentBase(row, entry.values) } }
    }
    answer.settle(id)
  }

  /** Lets this page's work on a record go in favour of what it holds now. */
  function takeTheirs(id: number) {
    work.dropWork(id)
    answer.settle(id)
    work.release(id)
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

  return { conflicts, keepMine, takeTheirs, takeTheirsField }
}
