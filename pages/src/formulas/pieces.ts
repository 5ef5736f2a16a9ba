// What the page's formula compiler works with: the kinds of value a formula yields, the
// compiled pieces that work a value out from a record, and the refusal of a formula.

import type { Said } from '../generated/protocol'

export type KindName = 'text' | 'integer' | 'number' | 'money' | 'boolean' | 'date' | 'time' | 'timestamp'

/** The sort of value a piece yields; an amount ("money") carries its decimal places. */
export type Kind = { name: Exclude<KindName, 'money'> } | { name: 'money'; scale: number }

/**
 * A value while a formula runs: text, dates and times as strings; whole numbers and numbers
 * as double-precision numbers; amounts as integers of minor units at the piece's scale;
 * yes or no as booleans; null for no value.
 */
export type RunValue = string | number | bigint | boolean | null

/** A record's values while a formula runs, by field identifier (and the hidden summary keys). */
export type RunRecord = ReadonlyMap<string, RunValue>

/** A number written into the formula, kept exactly: all its digits, and how many follow the point. */
export interface Literal {
  mantissa: bigint
  scale: number
}

/** One compiled operand. */
export interface Piece {
  kind: Kind
  /** Only for a number written into the formula (unary minus keeps it, negated). */
  literal?: Literal
  run: (record: RunRecord) => RunValue
}

/** A formula that does not compile: the sentence, the position it points at (UTF-16 code
 *  units) and the same message by key, as the program's compiler gives it. */
export class FormulaProblem extends Error {
  override name = 'FormulaProblem'
  constructor(
    message: string,
    public readonly at: number,
    public readonly said: Said | null = null,
  ) {
    super(message)
  }
}

export const kinds = {
  text: { name: 'text' },
  integer: { name: 'integer' },
  number: { name: 'number' },
  boolean: { name: 'boolean' },
  date: { name: 'date' },
  time: { name: 'time' },
  timestamp: { name: 'timestamp' },
  money: (scale: number): Kind => ({ name: 'money', scale }),
} as const

const words: Record<KindName, string> = {
  text: 'text',
  integer: 'a whole number',
  number: 'a number',
  money: 'an amount',
  boolean: 'yes or no',
  date: 'a date',
  time: 'a time',
  timestamp: 'a date and time',
}

/** The kind's word in the compiler's sentences. */
export function kindWord(kind: Kind): string {
  return words[kind.name]
}

const keys: Record<KindName, string> = {
  text: 'formula.kind.text',
  integer: 'formula.kind.whole',
  number: 'formula.kind.number',
  money: 'formula.kind.amount',
  boolean: 'formula.kind.yesNo',
  date: 'formula.kind.date',
  time: 'formula.kind.time',
  timestamp: 'formula.kind.timestamp',
}

/** The message key of the kind's word, for the pages' own languages. */
export function kindKey(kind: Kind): string {
  return keys[kind.name]
}

/** A refusal's message: its key, its parameters, and kinds folded in under their names as the
 *  program folds them (the English word, and its key under the name and "Key"). */
export function saidOf(key: string, params: Record<string, string> = {}, kindsNamed: Record<string, Kind> = {}): Said {
  const all: Record<string, string> = { ...params }
  for (const [name, kind] of Object.entries(kindsNamed)) {
    all[name] = kindWord(kind)
    all[`${name}Key`] = kindKey(kind)
  }
  return { key, params: all }
}

/** A refusal of a formula: its English sentence, where it points, and its message by key. */
export function problem(at: number, message: string, key: string, params?: Record<string, string>, kindsNamed?: Record<string, Kind>): FormulaProblem {
  return new FormulaProblem(message, at, saidOf(key, params, kindsNamed))
}

export function sameKind(a: Kind, b: Kind): boolean {
  return a.name === b.name && (a.name !== 'money' || (b.name === 'money' && a.scale === b.scale))
}

/** Whole number or number. */
export const isNumeric = (kind: Kind): boolean => kind.name === 'integer' || kind.name === 'number'
/** Date, time or date and time. */
export const isTemporal = (kind: Kind): boolean => kind.name === 'date' || kind.name === 'time' || kind.name === 'timestamp'
