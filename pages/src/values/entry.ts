// Typing values: the text an entry box starts with, the reading of what was typed back into a
// value, and the lighter check made while the user is still typing.

import { readDate, readTimestamp, sampleDate, writeDate, writeTimestamp, type DateShape } from './dates'
import { formatInteger } from './display'
import type { FieldType, Value } from './value'
import { isInt64Text, largestWhole, readWhole, wholePayload } from './whole'

export type Problem =
  | 'notWhole'
  | 'tooBigWhole'
  | 'notNumber'
  | 'notDecimal'
  | 'tooManyPlaces'
  | 'notYesNo'
  | 'notDate'
  | 'notTime'
  | 'notTimestamp'

/** What typing needs to know besides the field: the date shape and formatting language in
 *  force, and the interface language's yes and no words. */
export interface Typing {
  shape: DateShape
  language: string
  yes: string
  no: string
}

export type Reading = { value: Value } | { problem: Problem }

/** The text an entry box starts with for a value. */
export function entryText(value: Value, typing: Typing): string {
  switch (value.type) {
    case 'null':
      return ''
    case 'boolean':
      return value.value ? typing.yes : typing.no
    case 'integer':
      return String(value.value)
    case 'number':
      return String(value.value)
    case 'date':
      return writeDate(value.value, typing.shape, typing.language)
    case 'timestamp':
      return writeTimestamp(value.value, typing.shape, typing.language)
    default:
      return value.value
  }
}

const truthWords = ['true', 'yes', 'y', '1']
const falseWords = ['false', 'no', 'n', '0']

function readInteger(trimmed: string): Reading {
  const whole = readWhole(trimmed)
  if (whole === null) return { problem: 'notWhole' }
  if (!isInt64Text(trimmed)) return { problem: 'tooBigWhole' }
  return { value: { type: 'integer', value: wholePayload(whole) } }
}

function readDecimal(trimmed: string, scale: number): Reading {
  const match = /^[+-]?(?:\d+(?:\.(\d+))?|\.(\d+))$/.exec(trimmed)
  if (!match) return { problem: 'notDecimal' }
  const places = (match[1] ?? match[2] ?? '').length
  if (places > scale) return { problem: 'tooManyPlaces' }
  return { value: { type: 'decimal', value: trimmed } }
}

function readBoolean(trimmed: string, typing: Typing): Reading {
  const lower = trimmed.toLowerCase()
  if (truthWords.includes(lower) || lower === typing.yes.trim().toLowerCase()) {
    return { value: { type: 'boolean', value: true } }
  }
  if (falseWords.includes(lower) || lower === typing.no.trim().toLowerCase()) {
    return { value: { type: 'boolean', value: false } }
  }
  return { problem: 'notYesNo' }
}

/** Reads typed text as a value of the field type. Empty text is null for every type. */
export function readEntry(text: string, fieldType: FieldType, typing: Typing): Reading {
  const trimmed = text.trim()
  if (trimmed === '') return { value: { type: 'null' } }
  switch (fieldType.kind) {
    case 'text':
    case 'memo':
      return { value: { type: 'text', value: text } }
    case 'integer':
      return readInteger(trimmed)
    case 'number': {
      const n = Number(trimmed)
      return Number.isFinite(n) ? { value: { type: 'number', value: n } } : { problem: 'notNumber' }
    }
    case 'decimal':
      return readDecimal(trimmed, fieldType.scale)
    case 'boolean':
      return readBoolean(trimmed, typing)
    case 'date': {
      const date = readDate(trimmed, typing.shape, typing.language)
      return date === null ? { problem: 'notDate' } : { value: { type: 'date', value: date } }
    }
    case 'time': {
      if (!/^\d{2}:\d{2}(?::\d{2})?$/.test(trimmed)) return { problem: 'notTime' }
      return { value: { type: 'time', value: trimmed.length === 5 ? `${trimmed}:00` : trimmed } }
    }
    case 'timestamp': {
      const stamp = readTimestamp(trimmed, typing.shape, typing.language)
      return stamp === null ? { problem: 'notTimestamp' } : { value: { type: 'timestamp', value: stamp } }
    }
  }
}

function beginsOneOf(text: string, words: string[]): boolean {
  return words.some((word) => word.startsWith(text))
}

/** The problem a partly typed text already has, or null while it can still become valid. */
export function checkTyping(text: string, fieldType: FieldType, typing: Typing): Problem | null {
  const trimmed = text.trim()
  switch (fieldType.kind) {
    case 'text':
    case 'memo':
      return null
    case 'integer': {
      if (!/^[+-]?\d*$/.test(trimmed)) return 'notWhole'
      return /\d/.test(trimmed) && !isInt64Text(trimmed) ? 'tooBigWhole' : null
    }
    case 'number':
      return /^[+-]?\d*\.?\d*(?:[eE][+-]?\d*)?$/.test(trimmed) ? null : 'notNumber'
    case 'decimal': {
      const match = /^[+-]?\d*(?:\.(\d*))?$/.exec(trimmed)
      if (!match) return 'notDecimal'
      return (match[1] ?? '').length > fieldType.scale ? 'tooManyPlaces' : null
    }
    case 'boolean': {
      const words = ['true', 'yes', 'false', 'no', '1', '0', typing.yes.trim(), typing.no.trim()]
      return beginsOneOf(
        trimmed.toLowerCase(),
        words.map((word) => word.toLowerCase()),
      )
        ? null
        : 'notYesNo'
    }
    case 'date':
      return /^[\d./-]*$/.test(trimmed) ? null : 'notDate'
    case 'time':
      return /^\d{0,2}(?::\d{0,2}(?::\d{0,2})?)?$/.test(trimmed) ? null : 'notTime'
    case 'timestamp':
      return /^[\d./-]*(?:(?:\s+|T)[\d:]*)?$/.test(trimmed) ? null : 'notTimestamp'
  }
}

/** The keyboard an entry box asks for, and whether it is a time box. */
export interface InputHints {
  inputmode: 'numeric' | 'decimal' | 'text'
  type: 'time' | 'text'
}

export function inputHints(fieldType: FieldType): InputHints {
  switch (fieldType.kind) {
    case 'integer':
      return { inputmode: 'numeric', type: 'text' }
    case 'number':
    case 'decimal':
      return { inputmode: 'decimal', type: 'text' }
    case 'time':
      return { inputmode: 'text', type: 'time' }
    default:
      return { inputmode: 'text', type: 'text' }
  }
}

/** A message to show: a catalogue key and its parameters. */
export interface Wording {
  key: string
  params: Record<string, string | number>
}

/** How a problem is worded: the two date problems show an example date in the shape in
 *  force, the others name the decimal field's scale and the largest whole number. */
export function problemWording(problem: Problem, fieldType: FieldType, typing: Typing, year: number): Wording {
  if (problem === 'notDate' || problem === 'notTimestamp') {
    return { key: `dates.${problem}`, params: { example: sampleDate(typing.shape, typing.language, year) } }
  }
  const scale = fieldType.kind === 'decimal' ? fieldType.scale : 0
  const params: Record<string, string | number> = { scale, max: formatInteger(largestWhole, typing.language) }
  // The places are what the words inflect for.
  if (problem === 'tooManyPlaces') params.count = scale
  return { key: `grid.problem.${problem}`, params }
}
