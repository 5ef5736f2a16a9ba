// Values while a page formula runs: reading a record's values, giving the result back as a
// value record, the text forms that joining and the text functions use, exact amount
// arithmetic, and the few SQLite behaviours (round, substr, reading dates) that the stored
// values are worked out with, so that what the page shows agrees with what is saved.

import type { Value } from '../values/value'
import { FormulaProblem, isNumeric, type Kind, type Literal, type Piece, type RunRecord, type RunValue } from './pieces'

// ---------------------------------------------------------------------------------------------
// Amounts: integers of minor units

/** 10 to the power `n`. */
export function powerOfTen(n: number): bigint {
  return 10n ** BigInt(Math.max(0, n))
}

/** `a / b` rounded half away from zero; `b` must not be zero. */
export function divideHalfAway(a: bigint, b: bigint): bigint {
  const negative = a < 0n !== b < 0n
  const magnitudeA = a < 0n ? -a : a
  const magnitudeB = b < 0n ? -b : b
  const quotient = (magnitudeA * 2n + magnitudeB) / (magnitudeB * 2n)
  return negative ? -quotient : quotient
}

/** Whether minor units fit the 64-bit integers the file holds amounts in; the stored
 *  formula gives no value for what does not. */
export function inInt64(minor: bigint): boolean {
  return minor >= -(2n ** 63n) && minor < 2n ** 63n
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

/** A number written into the formula as a double-precision number. */
export function literalNumber(literal: Literal): number {
  return literal.scale === 0 ? Number(literal.mantissa) : Number(`${literal.mantissa}e-${literal.scale}`)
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
  return /^[ \t\n\v\f\r]*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?[ \t\n\v\f\r]*$/.test(text) ? Number(text) : null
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
    case 'number':
      switch (value.type) {
        case 'integer':
          return Number(value.value)
        case 'number':
          return value.value
        case 'boolean':
          return value.value ? 1 : 0
        default:
          return numberFromText(value.value)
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
          return numberText(value.value)
        case 'boolean':
          return value.value ? '1' : '0'
        default:
          return value.value
      }
  }
}

/** A run value of a piece of `kind` as a value record. */
export function toValueJson(value: RunValue, kind: Kind): Value {
  if (value === null) return { type: 'null' }
  switch (kind.name) {
    case 'integer': {
      const number = Number(value)
      if (!Number.isFinite(number)) return { type: 'null' }
      const whole = Math.trunc(number)
      return Number.isSafeInteger(whole)
        ? { type: 'integer', value: whole === 0 ? 0 : whole }
        : { type: 'integer', value: BigInt(whole).toString() }
    }
    case 'number': {
      const number = Number(value)
      return Number.isNaN(number) ? { type: 'null' } : { type: 'number', value: number }
    }
    case 'money':
      return typeof value === 'bigint'
        ? { type: 'decimal', value: minorToDecimal(value, kind.scale) }
        : typeof value === 'number' && Number.isFinite(value)
          ? { type: 'decimal', value: minorToDecimal(BigInt(Math.trunc(value)), kind.scale) }
          : { type: 'null' }
    case 'boolean':
      return { type: 'boolean', value: Boolean(value) }
    default:
      return { type: kind.name, value: String(value) }
  }
}

// ---------------------------------------------------------------------------------------------
// Text forms

/** A floating-point number as SQLite writes one: "0.0", "Inf", "-Inf", or the shortest of 15
 *  to 17 significant digits that reads back exactly, in exponent form below 1e-4 or from
 *  1e17, else plainly with at least one digit after the point. */
export function numberText(value: number): string {
  if (Number.isNaN(value)) return ''
  if (value === 0) return '0.0'
  if (value === Infinity) return 'Inf'
  if (value === -Infinity) return '-Inf'
  let form = value.toExponential(16)
  for (let digits = 15; digits < 17; digits++) {
    const shorter = value.toExponential(digits - 1)
    if (Number(shorter) === value) {
      form = shorter
      break
    }
  }
  const [mantissa = '0', exponentText = '0'] = form.split('e')
  const exponent = Number(exponentText)
  const negative = mantissa.startsWith('-')
  const significant = mantissa.replace('-', '').replace('.', '').replace(/0+$/, '') || '0'
  const sign = negative ? '-' : ''
  if (exponent < -4 || exponent >= 17) {
    const rest = significant.slice(1) || '0'
    const size = String(Math.abs(exponent)).padStart(2, '0')
    return `${sign}${significant[0]}.${rest}e${exponent < 0 ? '-' : '+'}${size}`
  }
  if (exponent < 0) return `${sign}0.${'0'.repeat(-exponent - 1)}${significant}`
  const whole = significant.slice(0, exponent + 1).padEnd(exponent + 1, '0')
  const fraction = significant.slice(exponent + 1) || '0'
  return `${sign}${whole}.${fraction}`
}

/** A run value as text, as joining with '&' and the text functions see it; no value is
 *  empty text. A yes-or-no value never gets here (see `asText`). */
export function textOf(value: RunValue, kind: Kind): string {
  if (value === null) return ''
  switch (kind.name) {
    case 'integer': {
      const number = Number(value)
      return Number.isFinite(number) ? BigInt(Math.trunc(number)).toString() : numberText(number)
    }
    case 'number': {
      const number = Number(value)
      if (Number.isInteger(number) && Math.abs(number) < 1e15) return String(Math.trunc(number) || 0)
      return numberText(number)
    }
    case 'money':
      if (typeof value === 'bigint') return inInt64(value) ? minorToDecimal(value, kind.scale) : ''
      return typeof value === 'number' && Number.isFinite(value)
        ? minorToDecimal(BigInt(Math.trunc(value)), kind.scale)
        : ''
    case 'boolean':
      return value ? '1' : '0'
    default:
      return String(value)
  }
}

function notTextYet(at: number, name: string): FormulaProblem {
  return new FormulaProblem(
    `'${name}' joins text, and a yes-or-no answer is not text yet. Try IF(this, "Yes", "No").`,
    at,
  )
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
 *  number it holds exactly; text or a date beside a number or yes or no; ...). */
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
  const textual = (k: Kind) => k.name === 'text' || k.name === 'date' || k.name === 'time' || k.name === 'timestamp'
  if ((isNumeric(ka) && isNumeric(kb)) || ka.name === kb.name || (textual(ka) && textual(kb))) {
    return [a.run, b.run]
  }
  return null
}

/** An amount's run raised from scale `from` to scale `to`. */
export function raised(run: Run, from: number, to: number): Run {
  if (to <= from) return run
  const factor = powerOfTen(to - from)
  return (record) => {
    const value = run(record)
    return typeof value === 'bigint' ? value * factor : value
  }
}

/** Orders two leveled values that are not null: numbers and amounts by value, no before
 *  yes, text, dates and times by UTF-16 code units. */
export function compareRun(a: Exclude<RunValue, null>, b: Exclude<RunValue, null>): number {
  if (typeof a === 'bigint' && typeof b === 'bigint') return a < b ? -1 : a > b ? 1 : 0
  if (typeof a === 'string' && typeof b === 'string') return a < b ? -1 : a > b ? 1 : 0
  if (typeof a === 'boolean' && typeof b === 'boolean') return Number(a) - Number(b)
  const x = Number(a)
  const y = Number(b)
  return x < y ? -1 : x > y ? 1 : 0
}

// ---------------------------------------------------------------------------------------------
// SQLite's round and substr

/** SQLite's round(x, places): values beyond ±2^52 unchanged; 0 places by adding or taking
 *  one half and dropping the fraction; else at `places` decimals, half away from zero, on
 *  the value's 17-significant-digit decimal form. */
export function roundLikeSqlite(value: number, places: number): number {
  if (!Number.isFinite(value) || Math.abs(value) > 4503599627370496) return value
  if (places <= 0) return value < 0 ? -Math.trunc(-value + 0.5) : Math.trunc(value + 0.5)
  if (value === 0) return value
  const [mantissa = '0', exponentText = '0'] = value.toExponential(16).split('e')
  const digits = BigInt(mantissa.replace('-', '').replace('.', ''))
  const shift = Number(exponentText) - 16 + places
  if (shift >= 0) return value
  const rounded = divideHalfAway(digits, powerOfTen(-shift))
  const result = Number(`${rounded}e-${places}`)
  return value < 0 ? -result : result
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
 *  number (outside 0 to 5373484.5 it reads as 2000-01-01). A day past the month's end rolls
 *  into the next month. Null when it reads as none. */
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
      // The day stays as written unless an offset moved it or it is past the month's end.
      if (moment === null || clock.offset !== 0 || day > 28) return moment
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
export function moveDate(date: string, days: number): string | null {
  const match = /^(\d{4})-(\d\d)-(\d\d)$/.exec(date)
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
