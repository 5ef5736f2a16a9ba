// What the grid works out itself from a table's formulas: the look a cell's highlights give
// it, and which calculated fields an unsaved edit will change. Each formula is compiled once
// per table description and kept with it; one that does not compile is kept as unusable.

import { compileFormula, type Compiled } from '../formulas/compile'
import type { Highlight } from '../generated/protocol'
import type { TextStyle } from '../stores/styles'
import type { FieldLike, Value } from '../values/value'
import type { Look } from '../cells/cell_view'

/** A field as the grid holds it: the description's formula and highlights come with it. */
export type MarkedField = FieldLike & { formula?: string | null; formatting?: readonly Highlight[] }

export interface MarkedTable {
  ident: string
  display_name: string
  fields: readonly MarkedField[]
}

const compiledFor = new WeakMap<MarkedTable, Map<string, Compiled | null>>()
const storedOnly = new WeakMap<MarkedTable, MarkedTable>()

/** The formula compiled against `table`, or null when it does not compile. */
export function compiledOn(table: MarkedTable, text: string, readsWorkedOut: boolean): Compiled | null {
  let kept = compiledFor.get(table)
  if (kept === undefined) compiledFor.set(table, (kept = new Map()))
  const key = `${readsWorkedOut ? 'w' : 's'}${text}`
  let compiled = kept.get(key)
  if (compiled === undefined) {
    try {
      compiled = compileFormula(text, { table, readsWorkedOut })
    } catch {
      compiled = null
    }
    kept.set(key, compiled)
  }
  return compiled
}

/** The table without its calculated fields: what a calculated field's own formula reads. */
function withoutCalculated(table: MarkedTable): MarkedTable {
  let stored = storedOnly.get(table)
  if (stored === undefined) {
    stored = { ...table, fields: table.fields.filter((field) => !field.calculated) }
    storedOnly.set(table, stored)
  }
  return stored
}

/** Whether the calculated field `field` will change when `values` are saved. */
export function movesWith(table: MarkedTable, field: string, values: Readonly<Record<string, unknown>>): boolean {
  const def = table.fields.find((f) => f.ident === field)
  if (!def?.calculated || def.summarises || !def.formula) return false
  const compiled = compiledOn(withoutCalculated(table), def.formula, false)
  return compiled !== null && compiled.uses.some((used) => used in values)
}

/** Whether any field of the table has highlights, so that looks are worth working out. */
export function hasHighlights(table: MarkedTable): boolean {
  return table.fields.some((field) => (field.formatting?.length ?? 0) > 0)
}

/** The look the field's highlights give a record with these shown values, or null. The first
 *  condition that holds decides; a style that is missing gives no look. */
export function highlightLook(
  table: MarkedTable,
  field: MarkedField,
  values: Readonly<Record<string, Value>>,
  styles: ReadonlyMap<string, TextStyle>,
): Look | null {
  for (const highlight of field.formatting ?? []) {
    const compiled = compiledOn(table, highlight.when, true)
    if (compiled === null) continue
    let holds: Value
    try {
      holds = compiled.run(values)
    } catch {
      continue
    }
    if (holds.type !== 'boolean' || holds.value !== true) continue
    const style = styles.get(highlight.style)
    if (style === undefined) return null
    return { color: style.color ?? undefined, weight: style.bold ? '600' : '400', style: style.italic ? 'italic' : 'normal' }
  }
  return null
}
