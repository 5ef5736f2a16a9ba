// Values while a page formula runs: reading a record's values, giving the result back as a
// value record, the text forms that joining and the text functions use, exact amount
// arithmetic, and the few SQLite behaviours (round, substr, reading dates) that the stored
// values are worked out with, so that what the page shows agrees with what is saved.

import type { Value } from '../values/value'
import { FormulaProblem, isNumeric, problem, type Kind, type Literal, type Piece, type RunRecord, type RunValue } from './pieces'
import { readReal, realText, roundReal } from './sqlite_float'
import { arith, compareNumeric, compareText, numericText, realToInteger, toReal, type Numeric } from './sqlite_values'

// ---------------------------------------------------------------------------------------------
// Amounts: integers of minor units

/** 10 to the power `n`. */
export function powerOfTen(n: number): bigint {
  return 10n ** BigInt(Math.max(0, n))
}

/** Minor units at scale `from` as minor units at scale `to`, which is not below it. */
export function rescale(minor: bigint, from: number, to: number): bigint {
  return to > from ? minor * powerOfTen(to - from) : minor
}

/** A number written into the formula as minor units of `scale`, or null when it has more
 *  decimals than that scale can hold exactly. */
export function literalInMinorUnits(literal: Literal, scale: number): bigint | null {
  if (scale >= literal.scale) return literal.mantissa * powerOfTen(scale - literal.scale)
  const divisor = powerOfTen(literal.scale - scale)
  return literal.mantissa % divisor === 0n ? literal.mantissa / divisor : null
}

/** A number written into the formula as its SQL writes it: digits, and a point before the
 *  last `scale` of them. */
export function literalSql(literal: Literal): string {
  const negative = literal.mantissa < 0n
  const digits = (negative ? -literal.mantissa : literal.mantissa).toString()
  if (literal.scale === 0) return `${negative ? '-' : ''}${digits}`
  const padded = digits.padStart(literal.scale + 1, '0')
  const point = padded.length - literal.scale
  return `${negative ? '-' : ''}${padded.slice(0, point)}.${padded.slice(point)}`
}

/** A number written into the formula as SQLite holds it: an integer without a point, else
 *  the floating-point value SQLite reads from its digits. */
export function literalNumber(literal: Literal): Numeric {
  if (literal.scale === 0) return literal.mantissa
  return readReal(literalSql(literal)) ?? 0
}

/** Decimal text (an optional sign, digits, an optional point and digits) as minor units of
 *  `scale`, the fraction padded with zeros or cut to the scale; null when it is not one. */
export function decimalToMinor(text: string, scale: number): bigint | null {
  const match = /^\s*([+-]?)(\d*)(?:\.(\d*))?\s*$/.exec(text)
  if (!match) return null
  const whole = match[2] ?? ''
  const fraction = match[3] ?? ''
  if (whole === '' && fraction === '') return null
  const digits = `${whole}${fraction.slice(0, scale).padEnd(scale, '0')}`
  const minor = BigInt(digits === '' ? '0' : digits)
  return match[1] === '-' ? -minor : minor
}

/** Minor units as decimal text with exactly `scale` decimals, "-" before a negative. */
export function minorToDecimal(minor: bigint, scale: number): string {
  const negative = minor < 0n
  const magnitude = (negative ? -minor : minor).toString()
  if (scale <= 0) return `${negative ? '-' : ''}${magnitude}`
  const padded = magnitude.padStart(scale + 1, '0')
  const point = padded.length - scale
  return `${negative ? '-' : ''}${padded.slice(0, point)}.${padded.slice(point)}`
}

/** A double-precision number as exact minor units of `scale` (its shortest decimal form,
 *  cut to the scale); null when it is not finite. */
function numberToMinor(value: number, scale: number): bigint | null {
  if (!Number.isFinite(value)) return null
  const [digits = '0', exponent = '0'] = value.toExponential().split('e')
  const [head = '0', tail = ''] = digits.replace('-', '').split('.')
  const all = `${head}${tail}`
  const shift = Number(exponent) - tail.length + scale
  const minor = shift >= 0 ? BigInt(all) * powerOfTen(shift) : BigInt(all) / powerOfTen(-shift)
  return value < 0 ? -minor : minor
}

// ---------------------------------------------------------------------------------------------
// Reading and returning

function numberFromText(text: string): number | null {
  return /^[ \t\n\v\f\r]*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?[ \t\n\v\f\r]*$/.test(text) ? readReal(text) : null
}

/** An integer field's value: its integer, or what SQLite would hold for it otherwise. */
function integerFrom(value: Exclude<Value, { type: 'null' }>): Numeric | null {
  switch (value.type) {
    case 'integer':
      return typeof value.value === 'string' ? BigInt(value.value) : BigInt(Math.trunc(value.value))
    case 'number':
      return value.value
    case 'boolean':
      return value.value ? 1n : 0n
    default: {
      const number = numberFromText(value.value)
      return number !== null && Number.isInteger(number) && Math.abs(number) < 2 ** 63 ? BigInt(number) : number
    }
  }
}

/** A record's value as a run value of a piece of `kind`. A value of another type than the
 *  field's is brought to the kind where it can be, so that a run never mixes an amount with
 *  a plain number. */
export function readFieldValue(value: Value | undefined, kind: Kind): RunValue {
  if (value === undefined || value.type === 'null') return null
  switch (kind.name) {
    case 'money':
      switch (value.type) {
        case 'decimal':
          return decimalToMinor(value.value, kind.scale)
        case 'integer':
          return typeof value.value === 'string'
            ? decimalToMinor(value.value, kind.scale)
            : numberToMinor(value.value, kind.scale)
        case 'number':
          return numberToMinor(value.value, kind.scale)
        case 'boolean':
          return (value.value ? 1n : 0n) * powerOfTen(kind.scale)
        default:
          return decimalToMinor(value.value, kind.scale)
      }
    case 'integer':
      return integerFrom(value)
    case 'number': {
      // A floating-point column: whatever it holds reads as floating point.
      const number = integerFrom(value)
      return number === null ? null : toReal(number)
    }
    case 'boolean':
      switch (value.type) {
        case 'boolean':
          return value.value
        case 'integer':
          return Number(value.value) !== 0
        case 'number':
          return value.value !== 0
        case 'decimal': {
          const minor = decimalToMinor(value.value, 0)
          return minor === null ? null : minor !== 0n
        }
        default:
          return null
      }
    default:
      switch (value.type) {
        case 'integer':
          return String(value.value)
        case 'number':
          return realText(value.value)
        case 'boolean':
          return value.value ? '1' : '0'
        default:
          return value.value
      }
  }
}

// An integer as a value record: a number while it is exact in double precision, else digits.
function integerJson(n: bigint): Value {
  const number = Number(n)
  return Number.isSafeInteger(number) ? { type: 'integer', value: number } : { type: 'integer', value: n.toString() }
}

/** A run value of a piece of `kind` as a value record, as the stored field reads back. A
 *  whole number or an amount that SQLite no longer holds as an integer (it left the 64-bit
 *  range) is no value: the stored SQL guards against it the same way. */
export function toValueJson(value: RunValue, kind: Kind): Value {
  if (value === null) return { type: 'null' }
  switch (kind.name) {
    case 'integer':
      return typeof value === 'bigint' ? integerJson(value) : { type: 'null' }
    case 'number': {
      if (typeof value === 'boolean') return { type: 'number', value: value ? 1 : 0 }
      if (typeof value === 'string') return { type: 'null' }
      const number = toReal(value)
      return Number.isNaN(number) ? { type: 'null' } : { type: 'number', value: number === 0 ? 0 : number }
    }
    case 'money':
      return typeof value === 'bigint' ? { type: 'decimal', value: minorToDecimal(value, kind.scale) } : { type: 'null' }
    case 'boolean':
      return { type: 'boolean', value: typeof value === 'boolean' ? value : typeof value === 'bigint' ? value !== 0n : value !== 0 }
    default:
      return { type: kind.name, value: typeof value === 'bigint' || typeof value === 'number' ? numericText(value) : String(value) }
  }
}

// ---------------------------------------------------------------------------------------------
// Text forms

/** A run value as text, as joining with '&' and the text functions see it; no value is
 *  empty text. A yes-or-no value never gets here (see `asText`). */
export function textOf(value: RunValue, kind: Kind): string {
  if (value === null) return ''
  if (typeof value === 'boolean') return value ? '1' : '0'
  if (typeof value === 'string') return value
  switch (kind.name) {
    case 'number': {
      // Whole-valued and below 10^15 in size: the digits alone; otherwise SQLite's text.
      if (typeof value === 'number' && compareNumeric(value, realToInteger(value)) === 0 && Math.abs(value) < 1e15) {
        return realToInteger(value).toString()
      }
      return numericText(value)
    }
    default:
      // A whole number or an amount that left the 64-bit range has no written form.
      if (typeof value !== 'bigint') return ''
      return kind.name === 'money' && kind.scale > 0 ? minorToDecimal(value, kind.scale) : value.toString()
  }
}

function notTextYet(at: number, name: string): FormulaProblem {
  return problem(at, `'${name}' joins text, and a yes-or-no answer is not text yet. Try IF(this, "Yes", "No").`, 'formula.yesNoNotText', { name })
}

/** The piece's run as text (never null), for the operator or function `name`; a yes-or-no
 *  piece is refused at `at`. */
export function asText(piece: Piece, at: number, name: string): (record: RunRecord) => string {
  if (piece.kind.name === 'boolean') throw notTextYet(at, name)
  const kind = piece.kind
  const run = piece.run
  return (record) => textOf(run(record), kind)
}

// ---------------------------------------------------------------------------------------------
// Kinds that combine, and comparing

/** The kind two pieces combine to (the branches of IF, MIN and MAX), or null. */
export function together(a: Kind, b: Kind): Kind | null {
  if (a.name === 'money' && b.name === 'money') return { name: 'money', scale: Math.max(a.scale, b.scale) }
  if (a.name === b.name) return a
  if (isNumeric(a) && isNumeric(b)) return { name: 'number' }
  const temporal = (k: Kind) => k.name === 'date' || k.name === 'time' || k.name === 'timestamp'
  if ((a.name === 'text' && temporal(b)) || (b.name === 'text' && temporal(a))) return { name: 'text' }
  return null
}

type Run = (record: RunRecord) => RunValue

/** The runs of two pieces brought to one form in which they compare: amounts in minor units
 *  of the larger scale, a number written beside an amount in that amount's minor units.
 *  Null when they cannot be compared (an amount beside anything but an amount or a written
 *  number it holds exactly; text or a date beside a number or yes or no; a date beside a
 *  date and time; ...). */
export function levelPieces(a: Piece, b: Piece): [Run, Run] | null {
  const beside = (amount: Piece & { kind: { name: 'money'; scale: number } }, number: Piece): Run | null => {
    if (!number.literal) return null
    const units = literalInMinorUnits(number.literal, amount.kind.scale)
    return units === null ? null : () => units
  }
  const ka = a.kind
  const kb = b.kind
  if (ka.name === 'money' && isNumeric(kb)) {
    const units = beside({ ...a, kind: ka }, b)
    return units ? [a.run, units] : null
  }
  if (ka.name === 'money' && kb.name === 'money') {
    const scale = Math.max(ka.scale, kb.scale)
    return [raised(a.run, ka.scale, scale), raised(b.run, kb.scale, scale)]
  }
  if (kb.name === 'money' && isNumeric(ka)) {
    const units = beside({ ...b, kind: kb }, a)
    return units ? [units, b.run] : null
  }
  // Text compares with a date, a time or a date and time written as text, but those three
  // only with their own kind, as the program's compiler has it.
  const temporal = (k: Kind) => k.name === 'date' || k.name === 'time' || k.name === 'timestamp'
  if (
    (isNumeric(ka) && isNumeric(kb)) ||
    ka.name === kb.name ||
    (ka.name === 'text' && temporal(kb)) ||
    (kb.name === 'text' && temporal(ka))
  ) {
    return [a.run, b.run]
  }
  return null
}

/** An amount's run raised from scale `from` to scale `to`. */
export function raised(run: Run, from: number, to: number): Run {
  if (to <= from) return run
  const factor = powerOfTen(to - from)
  return (record) => arith('*', numericOf(run(record)), factor)
}

/** A run value as a number for SQLite's arithmetic: yes or no as 1 or 0; text is none. */
export function numericOf(value: RunValue): Numeric | null {
  if (typeof value === 'boolean') return value ? 1n : 0n
  return typeof value === 'string' ? null : value
}

/** Orders two values that are not null as SQLite does: numbers (yes and no as 1 and 0)
 *  before text, numbers by value, text by code points. */
export function compareRun(a: Exclude<RunValue, null>, b: Exclude<RunValue, null>): number {
  if (typeof a === 'string' || typeof b === 'string') {
    if (typeof a !== 'string') return -1
    if (typeof b !== 'string') return 1
    return compareText(a, b)
  }
  return compareNumeric(numericOf(a)!, numericOf(b)!)
}

// ---------------------------------------------------------------------------------------------
// SQLite's round and substr

/** SQLite's round(x, places), which always gives a floating-point value. */
export function roundLikeSqlite(value: Numeric, places: number): number {
  return roundReal(toReal(value), places)
}

/** The characters (code points) of a text. */
export function charactersOf(text: string): string[] {
  return Array.from(text)
}

/** SQLite's substr over characters: positions from 1, a start of 0 shortens the count by
 *  one, a negative start counts from the end, a negative count takes the characters before
 *  the start. */
export function substrLikeSqlite(text: string, start: number, count: number): string {
  const characters = charactersOf(text)
  const length = characters.length
  let p1 = Math.trunc(start)
  let p2 = Math.trunc(count)
  let before = false
  if (p2 < 0) {
    p2 = -p2
    before = true
  }
  if (p1 < 0) {
    p1 += length
    if (p1 < 0) {
      p2 += p1
      if (p2 < 0) p2 = 0
      p1 = 0
    }
  } else if (p1 > 0) {
    p1--
  } else if (p2 > 0) {
    p2--
  }
  if (before) {
    p1 -= p2
    if (p1 < 0) {
      p2 += p1
      p1 = 0
    }
  }
  if (p1 >= length || p2 <= 0) return ''
  return characters.slice(p1, Math.min(length, p1 + p2)).join('')
}

// ---------------------------------------------------------------------------------------------
// Dates as SQLite reads them

export interface DayOf {
  year: number
  month: number
  day: number
}

const dayMs = 86400000
const lastJulianMs = 464269060799999

/** Milliseconds of the Julian day of a year, month and day, days past the month's end
 *  rolling on; null outside the years SQLite can place. */
function julianMs(year: number, month: number, day: number): number | null {
  if (year < -4713 || year > 9999) return null
  let y = year
  let m = month
  if (m <= 2) {
    y--
    m += 12
  }
  const a = Math.trunc(y / 100)
  const b = 2 - a + Math.trunc(a / 4)
  const x1 = Math.trunc((36525 * (y + 4716)) / 100)
  const x2 = Math.trunc((306001 * (m + 1)) / 10000)
  return Math.trunc((x1 + x2 + day + b - 1524.5) * dayMs)
}

/** The year, month and day of a Julian day in milliseconds; null outside SQLite's range. */
function dayOfJulianMs(ms: number): DayOf | null {
  if (!(ms >= 0 && ms <= lastJulianMs)) return null
  const z = Math.trunc((ms + 43200000) / dayMs)
  let a = Math.trunc((z - 1867216.25) / 36524.25)
  a = z + 1 + a - Math.trunc(a / 4)
  const b = a + 1524
  const c = Math.trunc((b - 122.1) / 365.25)
  const d = Math.trunc((36525 * (c & 32767)) / 100)
  const e = Math.trunc((b - d) / 30.6001)
  const x1 = Math.trunc(30.6001 * e)
  const month = e < 14 ? e - 1 : e - 13
  return { year: month > 2 ? c - 4716 : c - 4715, month, day: b - d - x1 }
}

/** Two digits at `at` between `low` and `high`, or null. */
function twoDigits(text: string, at: number, low: number, high: number): number | null {
  const part = text.slice(at, at + 2)
  if (!/^\d\d$/.test(part)) return null
  const value = Number(part)
  return value >= low && value <= high ? value : null
}

interface Clock {
  ms: number
  /** Minutes east of UTC that the text named, to be taken off. */
  offset: number
}

/** A time of day HH:MM[:SS[.fff]] with an optional Z or ±HH:MM and nothing after it. */
function readClock(text: string): Clock | null {
  const hour = twoDigits(text, 0, 0, 24)
  const minute = text[2] === ':' ? twoDigits(text, 3, 0, 59) : null
  if (hour === null || minute === null) return null
  let at = 5
  let seconds = 0
  if (text[at] === ':') {
    const whole = twoDigits(text, at + 1, 0, 59)
    if (whole === null) return null
    seconds = whole
    at += 3
    if (text[at] === '.' && /\d/.test(text[at + 1] ?? '')) {
      const fraction = /^\.(\d+)/.exec(text.slice(at))?.[1] ?? ''
      seconds += Number(`0.${fraction}`)
      at += 1 + fraction.length
    }
  }
  let rest = text.slice(at).replace(/^[ \t\n\v\f\r]+/, '')
  let offset = 0
  const sign = rest[0]
  if (sign === 'Z' || sign === 'z') {
    rest = rest.slice(1)
  } else if (sign === '+' || sign === '-') {
    const hours = twoDigits(rest, 1, 0, 14)
    const minutes = rest[3] === ':' ? twoDigits(rest, 4, 0, 59) : null
    if (hours === null || minutes === null) return null
    offset = (sign === '-' ? -1 : 1) * (hours * 60 + minutes)
    rest = rest.slice(6)
  } else if (rest !== '') {
    return null
  }
  if (rest.replace(/^[ \t\n\v\f\r]+/, '') !== '') return null
  return { ms: hour * 3600000 + minute * 60000 + Math.trunc(seconds * 1000 + 0.5), offset }
}

/** The day a value stands for, read as SQLite reads a date: YYYY-MM-DD (optionally with a
 *  leading minus) optionally followed by spaces or a T and a time, with an optional Z or
 *  offset (which moves the day); a time alone (on 2000-01-01); or a number, a Julian day
 *  number (outside 0 to 5373484.5 it reads as 2000-01-01). A day past the month's end stays
 *  as written (2024-02-30 is day 30 of February) unless an offset moves it. Null when it
 *  reads as none. */
export function readDay(value: RunValue): DayOf | null {
  if (value === null || typeof value === 'boolean' || typeof value === 'bigint') return null
  if (typeof value === 'number') return dayOfNumber(value)
  const dated = /^(-?)(\d{4})-(\d\d)-(\d\d)/.exec(value)
  if (dated) {
    const year = Number(dated[2]) * (dated[1] === '-' ? -1 : 1)
    const month = Number(dated[3])
    const day = Number(dated[4])
    const rest = value.slice(dated[0].length).replace(/^[ \t\n\v\f\rT]*/, '')
    const clock = rest === '' ? { ms: 0, offset: 0 } : readClock(rest)
    if (clock && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
      const start = julianMs(year, month, day)
      if (start === null) return null
      const moment = dayOfJulianMs(start + clock.ms - clock.offset * 60000)
      // The day stays as written, even past the month's end, unless an offset moved it.
      if (moment === null || clock.offset !== 0) return moment
      return { year, month, day }
    }
  }
  const clock = readClock(value)
  if (clock) return dayOfJulianMs((julianMs(2000, 1, 1) ?? 0) + clock.ms - clock.offset * 60000)
  const number = numberFromText(value)
  return number === null ? null : dayOfNumber(number)
}

function dayOfNumber(value: number): DayOf | null {
  if (value >= 0 && value < 5373484.5) return dayOfJulianMs(Math.trunc(value * dayMs + 0.5))
  return { year: 2000, month: 1, day: 1 }
}

/** A date written exactly YYYY-MM-DD moved by a whole number of days; null when the text is
 *  not such a date or the result falls outside the years 0 to 9999. */
export function moveDate(date: string, by: Numeric): string | null {
  const match = /^(\d{4})-(\d\d)-(\d\d)$/.exec(date)
  const days = toReal(by)
  if (!match || !Number.isFinite(days)) return null
  const month = Number(match[2])
  const day = Number(match[3])
  if (month < 1 || month > 12 || day < 1 || day > 31) return null
  const start = julianMs(Number(match[1]), month, day)
  if (start === null) return null
  const moved = dayOfJulianMs(start + Math.trunc(days) * dayMs)
  if (moved === null || moved.year < 0 || moved.year > 9999) return null
  const pad = (n: number, size: number) => String(n).padStart(size, '0')
  return `${pad(moved.year, 4)}-${pad(moved.month, 2)}-${pad(moved.day, 2)}`
}
