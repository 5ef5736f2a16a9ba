// Small tables for the join offer tests: a table is a name and its fields, each a display
// name and a kind, "!" after the kind declaring it unique.

import type { FieldDef, FieldType, TableDef } from '../src/generated/protocol'

const typeOf = (kind: string): FieldType =>
  kind === 'calc' ? { kind: 'integer' } : kind === 'text' ? { kind: 'text', max_len: null } : kind === 'decimal' ? { kind: 'decimal', scale: 2 } : ({ kind } as FieldType)

export function fieldOf(ident: string, name: string, kindMark: string, order: number): FieldDef {
  const unique = kindMark.endsWith('!')
  const kind = unique ? kindMark.slice(0, -1) : kindMark
  return {
    ident,
    display_name: name,
    field_type: typeOf(kind),
    required: false,
    unique,
    display_order: order,
    calculated: kind === 'calc',
    formula: kind === 'calc' ? '1' : null,
    summarises: false,
    default_value: null,
    rules: [],
    formatting: [],
    read_only: false,
  }
}

/** A calculated field is of the kind "calc". `table('orders', 'Orders', ['CustID', 'text'], ['Total', 'number'])`: fields get the
 *  identifiers f1, f2… of the table's own. */
export function table(ident: string, name: string, ...fields: [string, string][]): TableDef {
  return {
    ident,
    display_name: name,
    fields: fields.map(([n, k], i) => fieldOf(`${ident}_f${i + 1}`, n, k, i)),
    unique_together: [],
    rights: { create: true, update: true, delete: true },
  }
}

/** The identifier of a table's field by its display name. */
export function fieldId(def: TableDef, name: string): string {
  const found = def.fields.find((f) => f.display_name === name)
  if (!found) throw new Error(`${def.display_name} has no field ${name}`)
  return found.ident
}
