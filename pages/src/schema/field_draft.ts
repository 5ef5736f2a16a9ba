// A field as the user fills it in, and its reading into the record the host takes. A box
// whose text cannot be read is named in the reading, so the screen can flag it in place
// and keep the button that would send it disabled.

import { problemWording, readEntry, type Typing, type Wording } from '../values/entry'
import type { FieldKind, FieldType } from '../values/value'
import { defaultKinds, typeOf } from './definitions'
import type { FieldDefault, NewField } from '../generated/protocol'

export type DefaultChoice = 'none' | FieldDefault['default']

export interface DefaultDraft {
  choice: DefaultChoice
  text: string
}

export interface FieldDraft {
  name: string
  kind: FieldKind
  size: string
  required: boolean
  unique: boolean
  calculated: boolean
  formula: string
  start: DefaultDraft
}

export function emptyDraft(kind: FieldKind = 'text'): FieldDraft {
  return {
    name: '', kind, size: '', required: false, unique: false, calculated: false, formula: '',
    start: { choice: 'none', text: '' },
  }
}

/** What a draft reads as: the default, nothing yet to send, or a problem to show. */
export type DefaultReading = { value: FieldDefault | null } | { incomplete: true } | { problem: Wording }

export function readDefaultDraft(draft: DefaultDraft, type: FieldType, typing: Typing, year: number): DefaultReading {
  if (draft.choice === 'none') return { value: null }
  if (!defaultKinds(type).includes(draft.choice)) return { incomplete: true }
  if (draft.choice === 'today') return { value: { default: 'today' } }
  if (draft.choice === 'now') return { value: { default: 'now' } }
  if (draft.text.trim() === '') return { incomplete: true }
  if (draft.choice === 'expression') return { value: { default: 'expression', sql: draft.text.trim() } }
  const reading = readEntry(draft.text, type, typing)
  if ('problem' in reading) return { problem: problemWording(reading.problem, type, typing, year) }
  return { value: { default: 'value', value: reading.value } }
}

export type FieldReading =
  | { field: NewField }
  | { incomplete: true }
  | { problem: Wording; box: 'size' | 'default' }

/** Reads a draft; `worked` is the type a calculated field's formula works out to, when it
 *  works. The record is plain data, copied out of any reactive state, so it can be posted. */
export function readDraft(draft: FieldDraft, typing: Typing, year: number, worked: FieldType | null = null): FieldReading {
  if (draft.name.trim() === '') return { incomplete: true }
  if (draft.calculated) {
    if (draft.formula.trim() === '' || worked === null) return { incomplete: true }
    return {
      field: {
        display_name: draft.name.trim(), field_type: { ...worked }, required: false, unique: draft.unique,
        formula: draft.formula.trim(), default_value: null,
      },
    }
  }
  const type = typeOf(draft.kind, draft.size)
  if (type === null) return { problem: { key: 'designer.field.badSize', params: {} }, box: 'size' }
  const start = readDefaultDraft(draft.start, type, typing, year)
  if ('problem' in start) return { problem: start.problem, box: 'default' }
  if ('incomplete' in start) return { incomplete: true }
  return {
    field: {
      display_name: draft.name.trim(), field_type: type, required: draft.required, unique: draft.unique,
      formula: null, default_value: start.value,
    },
  }
}
