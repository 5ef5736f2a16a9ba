// The few facts about field values that every screen needs. The records themselves are the
// protocol's: an integer beyond 2^53 − 1 in size arrives as a string of digits (and is sent
// back as one), so an integer's `value` is a number or a string.

import type { FieldType, Rule, Value } from '../generated/protocol'

export type { FieldType, Rule, Value }

export type FieldKind = FieldType['kind']

/** The members of a field description that value entry and display read. */
export interface FieldLike {
  ident: string
  display_name: string
  field_type: FieldType
  calculated?: boolean
  summarises?: boolean
  rules?: Rule[]
  /** The person's role shows the field but holds its value. */
  read_only?: boolean
}

export const nullValue: Value = { type: 'null' }

/** Whether a field of this kind holds numbers, which are aligned and figured as numbers. */
export function isNumericKind(kind: FieldKind): boolean {
  return kind === 'integer' || kind === 'number' || kind === 'decimal'
}

/** A decimal's text in one spelling: no leading zeros before the point, no trailing zeros
 *  after it, and no sign on zero; null when the text is not a decimal. */
export function normalDecimal(text: string): string | null {
  const match = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(text.trim())
  if (!match || (match[2] === '' && (match[3] ?? '') === '')) return null
  const whole = (match[2] ?? '').replace(/^0+/, '') || '0'
  const fraction = (match[3] ?? '').replace(/0+$/, '')
  const digits = fraction === '' ? whole : `${whole}.${fraction}`
  return match[1] === '-' && digits !== '0' ? `-${digits}` : digits
}

/** Whether two values are the same for the purpose of an edit returning a field to what is
 *  stored: same type, and equal payloads (decimals compared by their normal spelling). */
export function sameValue(a: Value, b: Value): boolean {
  if (a.type !== b.type) return false
  if (a.type === 'null' || b.type === 'null') return true
  if (a.type === 'decimal' && b.type === 'decimal') {
    const left = normalDecimal(a.value)
    const right = normalDecimal(b.value)
    if (left !== null && right !== null) return left === right
  }
  return a.value === b.value
}
