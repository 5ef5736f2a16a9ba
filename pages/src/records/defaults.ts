// The defaults of a new record as the page works them out: "today" and "now" are taken at
// the moment the record was begun (in local time), not when it is saved, so a record begun
// before midnight and saved after it keeps the day it was begun on. Fixed values and
// expressions are the database's to fill in when the record is inserted; a new record's
// cells only show a fixed value until something is typed.

import { member } from '../host/host_error'
import { readDefault } from '../schema/definitions'
import type { FieldLike, Value } from '../values/value'

const two = (n: number) => String(n).padStart(2, '0')

/** "YYYY-MM-DD" of a moment in local time. */
export function localDate(at: Date): string {
  return `${String(at.getFullYear()).padStart(4, '0')}-${two(at.getMonth() + 1)}-${two(at.getDate())}`
}

/** "HH:MM:SS" of a moment in local time. */
export function localTime(at: Date): string {
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`
}

// What "today" or "now" gives for a field of this kind, or null when the kind cannot hold it.
function momentValue(field: FieldLike, which: 'today' | 'now', made: Date): Value | null {
  const kind = field.field_type.kind
  if (which === 'now' && kind === 'time') return { type: 'time', value: localTime(made) }
  const written = which === 'today' ? localDate(made) : `${localDate(made)} ${localTime(made)}`
  if (kind === 'text' || kind === 'memo') return { type: 'text', value: written }
  if (which === 'today' && kind === 'date') return { type: 'date', value: written }
  if (which === 'now' && kind === 'timestamp') return { type: 'timestamp', value: written }
  return null
}

// Calculated, summary and read-only fields are never written by the page.
function writable(field: FieldLike): boolean {
  return !field.calculated && !field.summarises && member(field, 'read_only') !== true
}

/** The values a new record begun at `made` (ms) sends for its "today" and "now" fields. */
export function madeDefaults(fields: readonly FieldLike[], made: number): Record<string, Value> {
  const at = new Date(made)
  const out: Record<string, Value> = {}
  for (const field of fields) {
    const rule = readDefault(member(field, 'default_value'))
    if (!writable(field) || (rule?.default !== 'today' && rule?.default !== 'now')) continue
    const value = momentValue(field, rule.default, at)
    if (value !== null) out[field.ident] = value
  }
  return out
}

/** What a new record's cell shows before anything is typed into it. */
export function shownDefault(field: FieldLike, made: number): Value {
  const rule = readDefault(member(field, 'default_value'))
  if (rule?.default === 'value') return rule.value
  if (rule?.default === 'today' || rule?.default === 'now') return momentValue(field, rule.default, new Date(made)) ?? { type: 'null' }
  return { type: 'null' }
}
