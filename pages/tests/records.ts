// Whole protocol records for fakes and fixtures: a test names what it cares about and the
// rest takes what the program sends for a plain field, table or record.

import type { Audit, FieldDef, FieldType, Find, TableDef } from '../src/generated/protocol'

export function fieldDef(ident: string, displayName: string, fieldType: FieldType, more: Partial<FieldDef> = {}): FieldDef {
  return {
    ident, display_name: displayName, field_type: fieldType, required: false, unique: false, display_order: 0,
    calculated: false, formula: null, summarises: false, default_value: null, rules: [], formatting: [],
    read_only: false, ...more,
  }
}

export function tableDef(ident: string, displayName: string, fields: FieldDef[], more: Partial<TableDef> = {}): TableDef {
  return {
    ident, display_name: displayName, fields, unique_together: [],
    rights: { create: true, update: true, delete: true }, ...more,
  }
}

export function audit(more: Partial<Audit> = {}): Audit {
  return { created_at: null, created_by: null, updated_at: null, updated_by: null, ...more }
}

/** A find of the records with these numbers, one request each, as the find screen would send it. */
export function numbered(ids: number[]): Find {
  return { requests: ids.map((id) => ({ criteria: [{ field: '_id', test: 'is', value: { type: 'integer', value: id } }], omit: false })) }
}

/** The record numbers a find made by `numbered` selects; null for any other find. */
export function numbersOf(find: Find | null): number[] | null {
  if (find === null) return null
  const ids = find.requests.map((r) => {
    const c = r.criteria[0]
    return r.criteria.length === 1 && c?.field === '_id' && c.test === 'is' && c.value.type === 'integer' ? Number(c.value.value) : null
  })
  return ids.every((id) => id !== null) ? (ids as number[]) : null
}
