// Table and field descriptions as the schema designer reads them from the host. Each answer
// is checked member by member at this edge, so a description that does not read is refused
// whole rather than failing somewhere in a screen.

import { member } from '../host/host_error'
import type { FieldDef, FieldDefault, FieldType, Highlight, RecordRights, Rule, TableDef, Value } from '../generated/protocol'
import type { FieldKind } from '../values/value'

export const fieldKinds: readonly FieldKind[] = [
  'text', 'memo', 'integer', 'number', 'decimal', 'boolean', 'date', 'time', 'timestamp',
]

/** The most highlights one field may wear. */
export const highlightLimit = 4

function isKind(word: unknown): word is FieldKind {
  return typeof word === 'string' && fieldKinds.some((k) => k === word)
}

const str = (data: unknown, name: string): string | null => {
  const value = member(data, name)
  return typeof value === 'string' ? value : null
}
const bool = (data: unknown, name: string): boolean => member(data, name) === true

export function readFieldType(data: unknown): FieldType | null {
  const kind = member(data, 'kind')
  if (!isKind(kind)) return null
  if (kind === 'text') {
    const max = member(data, 'max_len')
    return typeof max === 'number' ? { kind, max_len: max } : { kind, max_len: null }
  }
  if (kind === 'decimal') {
    const scale = member(data, 'scale')
    return typeof scale === 'number' ? { kind, scale } : null
  }
  return { kind }
}

export function readValue(data: unknown): Value | null {
  const type = member(data, 'type')
  const value = member(data, 'value')
  switch (type) {
    case 'null':
      return { type }
    case 'integer':
      return typeof value === 'number' || typeof value === 'string' ? { type, value } : null
    case 'number':
      return typeof value === 'number' ? { type, value } : null
    case 'boolean':
      return typeof value === 'boolean' ? { type, value } : null
    case 'text':
    case 'decimal':
    case 'date':
    case 'time':
    case 'timestamp':
      return typeof value === 'string' ? { type, value } : null
    default:
      return null
  }
}

export function readValues(data: unknown): Value[] | null {
  if (!Array.isArray(data)) return null
  const values: Value[] = []
  for (const item of data) {
    const value = readValue(item)
    if (value === null) return null
    values.push(value)
  }
  return values
}

// A rule that does not read is left out: the program checks every rule itself, the page
// only shapes entry by the list rule.
function readRules(data: unknown): Rule[] {
  if (!Array.isArray(data)) return []
  return data.flatMap((rule: unknown): Rule[] => {
    switch (member(rule, 'rule')) {
      case 'one_of': {
        const values = readValues(member(rule, 'values'))
        return values === null ? [] : [{ rule: 'one_of', values, several: member(rule, 'several') === true }]
      }
      case 'between':
        return [{ rule: 'between', from: readValue(member(rule, 'from')), to: readValue(member(rule, 'to')) }]
      case 'must_be_true': {
        const formula = str(rule, 'formula')
        return formula === null ? [] : [{ rule: 'must_be_true', formula }]
      }
      default:
        return []
    }
  })
}

// Rights the answer does not state are not withheld: the program refuses what it must.
function readRights(data: unknown): RecordRights {
  const right = (name: string) => member(data, name) !== false
  const narrowed = member(data, 'narrowed')
  return {
    create: right('create'),
    update: right('update'),
    delete: right('delete'),
    ...(typeof narrowed === 'boolean' ? { narrowed } : {}),
  }
}

export function readDefault(data: unknown): FieldDefault | null {
  switch (member(data, 'default')) {
    case 'today':
      return { default: 'today' }
    case 'now':
      return { default: 'now' }
    case 'expression': {
      const sql = str(data, 'sql')
      return sql === null ? null : { default: 'expression', sql }
    }
    case 'value': {
      const value = readValue(member(data, 'value'))
      return value === null ? null : { default: 'value', value }
    }
    default:
      return null
  }
}

function readHighlights(data: unknown): Highlight[] {
  if (!Array.isArray(data)) return []
  return data.flatMap((h: unknown) => {
    const when = str(h, 'when')
    const style = str(h, 'style')
    return when === null || style === null ? [] : [{ when, style }]
  })
}

function readField(data: unknown): FieldDef | null {
  const ident = str(data, 'ident')
  const displayName = str(data, 'display_name')
  const fieldType = readFieldType(member(data, 'field_type'))
  const order = member(data, 'display_order')
  if (ident === null || displayName === null || fieldType === null || typeof order !== 'number') return null
  return {
    ident,
    display_name: displayName,
    field_type: fieldType,
    required: bool(data, 'required'),
    unique: bool(data, 'unique'),
    display_order: order,
    calculated: bool(data, 'calculated'),
    formula: str(data, 'formula'),
    summarises: bool(data, 'summarises'),
    default_value: readDefault(member(data, 'default_value')),
    rules: readRules(member(data, 'rules')),
    formatting: readHighlights(member(data, 'formatting')),
    read_only: bool(data, 'read_only'),
  }
}

/** The table a describe_table answer holds, or null when it is not one. */
export function readTable(data: unknown): TableDef | null {
  const ident = str(data, 'ident')
  const displayName = str(data, 'display_name')
  const fields = member(data, 'fields')
  if (ident === null || displayName === null || !Array.isArray(fields)) return null
  const read = fields.map((f: unknown) => readField(f))
  if (read.some((f) => f === null)) return null
  const groups = member(data, 'unique_together')
  const together = Array.isArray(groups)
    ? groups.filter((g: unknown): g is unknown[] => Array.isArray(g)).map((g) => g.filter((i): i is string => typeof i === 'string'))
    : []
  return { ident, display_name: displayName, fields: read.filter((f): f is FieldDef => f !== null), unique_together: together,
    rights: readRights(member(data, 'rights')),
  }
}

/** The default kinds a field of this type can start with. */
export function defaultKinds(type: FieldType): FieldDefault['default'][] {
  if (type.kind === 'date') return ['value', 'today', 'expression']
  if (type.kind === 'time' || type.kind === 'timestamp') return ['value', 'now', 'expression']
  return ['value', 'expression']
}

/** The size box's text for a type: a text's longest length, an amount's places. */
export function sizeOf(type: FieldType): string {
  if (type.kind === 'text') return type.max_len === null ? '' : String(type.max_len)
  if (type.kind === 'decimal') return String(type.scale)
  return ''
}

/** A field type built from the designer's choices; null while a size is unreadable. */
export function typeOf(kind: FieldKind, size: string): FieldType | null {
  const text = size.trim()
  if (kind === 'text') {
    if (text === '') return { kind, max_len: null }
    return /^\d{1,10}$/.test(text) && Number(text) <= 4294967295 ? { kind, max_len: Number(text) } : null
  }
  if (kind === 'decimal') {
    if (text === '') return { kind, scale: 2 }
    return /^\d{1,3}$/.test(text) && Number(text) <= 255 ? { kind, scale: Number(text) } : null
  }
  return { kind }
}

/** The identifiers in their new order after moving one field by `step` places; null when
 *  the move would leave the list. */
export function moved(idents: readonly string[], ident: string, step: -1 | 1): string[] | null {
  const at = idents.indexOf(ident)
  const to = at + step
  if (at < 0 || to < 0 || to >= idents.length) return null
  const out = [...idents]
  out[at] = idents[to]!
  out[to] = ident
  return out
}
