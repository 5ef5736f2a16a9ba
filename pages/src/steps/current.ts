// The record a step acts on: the one the grid shows on the form, saved or new, with the
// values it holds now (staged edits over what is stored; a new record's defaults as worked out
// when it was made), and its title for messages.

import type { Row, TableDef } from '../generated/protocol'
import type { Draft } from '../grid/grid_types'
import { shownDefault } from '../records/defaults'
import type { Value } from '../values/value'

export type Current = { kind: 'saved'; row: Row } | { kind: 'new'; draft: Draft }

/** What the steps read of the grid store. */
export interface GridView {
  table: string | null
  def: TableDef | null
  rows: Row[]
  drafts: Draft[]
  formIndex: number
  pending: Record<number, { values: Record<string, Value> }>
  cell(row: Row, index: number): Value
}

export function currentRecord(grid: GridView): Current | null {
  const row = grid.rows[grid.formIndex]
  if (row) return { kind: 'saved', row }
  const draft = grid.drafts[grid.formIndex - grid.rows.length]
  return draft ? { kind: 'new', draft } : null
}

/** Every field's value on the record now, by identifier. */
export function currentValues(grid: GridView, current: Current): Record<string, Value> {
  const fields = grid.def?.fields ?? []
  if (current.kind === 'saved') return Object.fromEntries(fields.map((f, i) => [f.ident, grid.cell(current.row, i)]))
  const { values, made } = current.draft
  return Object.fromEntries(fields.map((f) => [f.ident, values[f.ident] ?? shownDefault(f, made)]))
}

/** The fields with a staged edit on the record (for a new one: those given a value). */
export function stagedFields(grid: GridView, current: Current): Set<string> {
  if (current.kind === 'saved') return new Set(Object.keys(grid.pending[current.row.id]?.values ?? {}))
  return new Set(Object.entries(current.draft.values).filter(([, v]) => v.type !== 'null').map(([k]) => k))
}

/** A record's name in messages: its first text field that is required or unique and holds
 *  text, else the fallback values joined by a space. */
export function recordTitle(values: Record<string, Value>, def: TableDef | null, fallback: readonly Value[]): string {
  for (const field of def?.fields ?? []) {
    if (field.calculated || field.field_type.kind !== 'text' || !(field.required || field.unique)) continue
    const value = values[field.ident]
    if (value?.type === 'text' && value.value.trim() !== '') return value.value.trim()
  }
  return fallback.map((v) => (v.type === 'null' ? '' : String(v.value))).join(' ')
}
