// A find by example as the user edits it: requests of rows, each row a field, a test and the
// text typed for it. Typed text is read in the terms of the field's kind; the find sent is
// built from the rows that can be used, and a saved find is opened back into rows.

import type { Criterion, Find } from '../generated/protocol'
import { readEntry, entryText, type Typing } from '../values/entry'
import type { FieldKind, FieldLike, Value } from '../values/value'

export const testKinds = [
  'is', 'is_not', 'less_than', 'at_most', 'more_than', 'at_least', 'between',
  'contains', 'starts_with', 'ends_with', 'matches', 'empty', 'not_empty',
] as const
export type TestKind = (typeof testKinds)[number]

export interface FindRow {
  key: number
  field: string
  tag: TestKind
  text: string
  to: string
}

export interface EditedRequest {
  key: number
  rows: FindRow[]
  omit: boolean
}

const textTests: readonly TestKind[] = ['starts_with', 'contains', 'is', 'is_not', 'ends_with', 'matches', 'empty', 'not_empty']
const yesNoTests: readonly TestKind[] = ['is', 'is_not', 'empty', 'not_empty']
const orderedTests: readonly TestKind[] = ['is', 'is_not', 'at_least', 'at_most', 'more_than', 'less_than', 'between', 'empty', 'not_empty']

const isTextKind = (kind: FieldKind) => kind === 'text' || kind === 'memo'

/** The tests the choice list offers for a field, in the list's order. */
export function testsFor(field: FieldLike | undefined): readonly TestKind[] {
  if (!field) return textTests
  if (isTextKind(field.field_type.kind)) return textTests
  return field.field_type.kind === 'boolean' ? yesNoTests : orderedTests
}

export const takesOperand = (tag: TestKind) => tag !== 'empty' && tag !== 'not_empty'

/** The choices of a list field: its first list rule with values, unless it is worked out. */
export function choicesOf(field: FieldLike): { values: string[]; several: boolean } | null {
  if (field.calculated || field.summarises) return null
  const rule = field.rules?.find((r) => r.rule === 'one_of' && r.values.length > 0)
  if (!rule || rule.rule !== 'one_of') return null
  const values = rule.values.map((value) =>
    value.type === 'null' ? '' : value.type === 'timestamp' ? value.value.replace(' ', 'T') : String(value.value),
  )
  return { values, several: rule.several === true && isTextKind(field.field_type.kind) }
}

export function defaultTest(field: FieldLike | undefined): TestKind {
  if (!field) return 'starts_with'
  if (choicesOf(field)?.several) return 'contains'
  return isTextKind(field.field_type.kind) ? 'starts_with' : 'is'
}

const operators: readonly [string, TestKind][] = [
  ['>=', 'at_least'], ['<=', 'at_most'], ['<>', 'is_not'], ['!=', 'is_not'], ['=', 'is'], ['>', 'more_than'], ['<', 'less_than'],
]

/** What typing a text into a row makes of its test and texts. */
export function readTyped(row: FindRow, typed: string, field: FieldLike | undefined): Pick<FindRow, 'tag' | 'text' | 'to'> {
  const trimmed = typed.trim()
  if (trimmed === '') return { tag: row.tag, text: typed, to: row.to }
  if (field && !isTextKind(field.field_type.kind)) {
    const range = /^(.+?)\.{2,3}(.+)$/.exec(trimmed)
    if (range) return { tag: 'between', text: (range[1] ?? '').trim(), to: (range[2] ?? '').trim() }
  }
  for (const [operator, tag] of operators) {
    if (!trimmed.startsWith(operator)) continue
    const rest = trimmed.slice(operator.length).trim()
    if (rest !== '') return { tag, text: rest, to: tag === 'between' ? row.to : '' }
    if (operator === '=') return { tag: 'empty', text: '', to: '' }
    return { tag: row.tag, text: typed, to: row.tag === 'between' ? row.to : '' }
  }
  if (/[*?]/.test(trimmed)) return { tag: 'matches', text: trimmed, to: '' }
  return { tag: row.tag, text: typed, to: row.tag === 'between' ? row.to : '' }
}

const typedOperators: Partial<Record<TestKind, string>> = {
  at_least: '>=', at_most: '<=', is_not: '<>', is: '=', more_than: '>', less_than: '<',
}

/** A row as it would be typed into a single box, so that reading the box again gives the row
 *  back: a range with two dots, "=" for empty, and a test other than the field's own by its
 *  operator. A test no typing makes shows its text alone. */
export function typedForm(row: FindRow, field: FieldLike | undefined): string {
  if (row.tag === 'empty') return '='
  if (row.tag === 'between') return row.to.trim() === '' ? row.text : `${row.text}..${row.to}`
  if (!takesOperand(row.tag) || row.text.trim() === '') return row.text
  const operator = typedOperators[row.tag]
  return operator === undefined || row.tag === defaultTest(field) ? row.text : `${operator}${row.text}`
}

const truthWords = ['true', 'yes', 'y', 't', '1']
const falseWords = ['false', 'no', 'n', 'f', '0']

/** A typed text read as a value of the field's kind; null when it does not read. */
export function readOperand(text: string, field: FieldLike, typing: Typing): Value | null {
  const trimmed = text.trim()
  if (trimmed === '') return null
  const kind = field.field_type.kind
  if (isTextKind(kind)) return { type: 'text', value: trimmed }
  if (kind === 'boolean') {
    const lower = trimmed.toLowerCase()
    if (truthWords.includes(lower)) return { type: 'boolean', value: true }
    if (falseWords.includes(lower)) return { type: 'boolean', value: false }
  }
  if (kind === 'timestamp') {
    // A time of one hour digit is as good as two.
    const short = /^(.*?)(?:\s+|T)(\d):(\d{2}(?::\d{2})?)$/.exec(trimmed)
    if (short) return readOperand(`${short[1]} 0${short[2]}:${short[3]}`, field, typing)
  }
  const reading = readEntry(trimmed, field.field_type, typing)
  return 'value' in reading && reading.value.type !== 'null' ? reading.value : null
}

/** The criterion a row gives, or null when it gives none. */
export function criterionOf(row: FindRow, fields: readonly FieldLike[], typing: Typing): Criterion | null {
  const field = fields.find((f) => f.ident === row.field)
  if (!field) return null
  const test = row.tag
  switch (test) {
    case 'empty':
    case 'not_empty':
      return { field: row.field, test }
    case 'contains':
    case 'starts_with':
    case 'ends_with':
    case 'matches': {
      const text = row.text.trim()
      return text === '' ? null : { field: row.field, test, value: text }
    }
    case 'between': {
      const from = readOperand(row.text, field, typing)
      const to = readOperand(row.to, field, typing)
      return from === null || to === null ? null : { field: row.field, test, value: { from, to } }
    }
    default: {
      const value = readOperand(row.text, field, typing)
      return value === null ? null : { field: row.field, test, value }
    }
  }
}

/** A row that says something but gives no criterion: it stops the find from running. */
export function isUnusable(row: FindRow, fields: readonly FieldLike[], typing: Typing): boolean {
  if (!takesOperand(row.tag)) return !fields.some((f) => f.ident === row.field)
  const said = row.text.trim() !== '' || (row.tag === 'between' && row.to.trim() !== '')
  return said && criterionOf(row, fields, typing) === null
}

/** The find sent: every request, also those whose rows give no criteria. */
export function buildFind(requests: readonly EditedRequest[], fields: readonly FieldLike[], typing: Typing): Find {
  return {
    requests: requests.map((request) => ({
      criteria: request.rows.flatMap((row) => {
        const criterion = criterionOf(row, fields, typing)
        return criterion === null ? [] : [criterion]
      }),
      omit: request.omit,
    })),
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function isValue(value: unknown): value is Value {
  return isObject(value) && typeof value.type === 'string'
}

/** A stored operand shown as text: dates in the user's shape, times without ":00" seconds. */
function operandText(value: unknown, typing: Typing): string {
  if (typeof value === 'string') return value
  if (!isValue(value)) return ''
  if (value.type === 'boolean') return value.value ? 'true' : 'false'
  if (value.type === 'timestamp') {
    const [date = '', time = ''] = value.value.split(/[ T]/)
    const shown = entryText({ type: 'date', value: date }, typing)
    return `${shown} ${time.endsWith(':00') ? time.slice(0, -3) : time}`.trim()
  }
  return entryText(value, typing)
}

/** The requests of a saved find, as rows to edit; `next` hands out the page's keys. */
export function openFind(find: Find, typing: Typing, next: () => number, first: () => FindRow): EditedRequest[] {
  return find.requests.map((request): EditedRequest => {
    const key = next()
    const rows = request.criteria.flatMap((criterion): FindRow[] => {
      if (!testKinds.includes(criterion.test)) return []
      const between = criterion.test === 'between' ? criterion.value : null
      return [{
        key: next(),
        field: criterion.field,
        tag: criterion.test,
        text: between ? operandText(between.from, typing) : 'value' in criterion ? operandText(criterion.value, typing) : '',
        to: between ? operandText(between.to, typing) : '',
      }]
    })
    return { key, rows: rows.length > 0 ? rows : [first()], omit: request.omit }
  })
}
