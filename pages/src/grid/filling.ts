// Setting one field of every found record to what a formula works out: the question asked
// first (by the step that fills) and the note of how many records changed.

import { ref, type Ref } from 'vue'
import type { Find, Row } from '../generated/protocol'

/** An open question before a field is set on every found record. */
export interface Filling {
  field: string
  count: number
  again: boolean
  answer: (fill: boolean) => void
}

/** What filling needs of the grid store. */
export interface FillGrid {
  table: Ref<string | null>
  find: Ref<Find | null>
  rows: Ref<Row[]>
  fillField(table: string, find: Find | null, field: string, formula: string, expect: number): Promise<number>
  reload(): Promise<unknown>
  ownChanged(id: number): void
}

export function useFilling(grid: FillGrid) {
  const filling = ref<Filling | null>(null)
  const filled = ref<{ field: string; changed: number } | null>(null)

  /** Asks whether to set a field on `count` records; a question already open is answered no. */
  function askFill(field: string, count: number, again: boolean): Promise<boolean> {
    answerFilling(false)
    return new Promise((resolve) => {
      filling.value = { field, count, again, answer: resolve }
    })
  }

  function answerFilling(fill: boolean) {
    const question = filling.value
    if (!question) return
    filling.value = null
    question.answer(fill)
  }

  /** Sets a field of every found record to what `formula` works out; the number changed.
   *  The records of the page whose version rose are this page's own changes. */
  async function fill(field: string, formula: string, expect: number, label: string): Promise<number> {
    const name = grid.table.value
    if (name === null) return 0
    const changed = await grid.fillField(name, grid.find.value, field, formula, expect)
    if (name !== grid.table.value) return changed
    const before = new Map(grid.rows.value.map((row) => [row.id, row.version]))
    await grid.reload()
    for (const row of grid.rows.value) {
      const was = before.get(row.id)
      if (was !== undefined && row.version > was) grid.ownChanged(row.id)
    }
    filled.value = { field: label, changed }
    return changed
  }

  /** Another table is opened: the question is answered no and the note goes. */
  function clearFilling() {
    answerFilling(false)
    filled.value = null
  }

  return { filling, filled, askFill, answerFilling, fill, clearFilling }
}
