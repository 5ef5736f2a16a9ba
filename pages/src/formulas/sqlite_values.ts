// SQLite's own arithmetic and ordering over the values a formula's SQL works with: integers
// (big integers within 64 bits) and floating-point numbers, as its operators treat them, so
// that each step of a run gives what the same step of the stored SQL gives. An integer
// operation that leaves the 64-bit range is done again in floating point, as SQLite does.

import { realText } from './sqlite_float'

/** A number as SQLite holds it: an integer or a floating-point value. */
export type Numeric = bigint | number

export const smallestInteger = -(1n << 63n)
export const largestInteger = (1n << 63n) - 1n

export const fitsInteger = (n: bigint): boolean => n >= smallestInteger && n <= largestInteger

export const toReal = (v: Numeric): number => (typeof v === 'bigint' ? Number(v) : v)

/** `a + b`, `a - b` or `a * b` as SQLite computes it; null when either is, or when the
 *  floating-point result is not a number. */
export function arith(op: '+' | '-' | '*', a: Numeric | null, b: Numeric | null): Numeric | null {
  if (a === null || b === null) return null
  if (typeof a === 'bigint' && typeof b === 'bigint') {
    const exact = op === '+' ? a + b : op === '-' ? a - b : a * b
    if (fitsInteger(exact)) return exact
  }
  const x = toReal(a)
  const y = toReal(b)
  const r = op === '+' ? x + y : op === '-' ? x - y : x * y
  return Number.isNaN(r) ? null : r
}

/** `a / b` as SQLite computes it: integers truncate toward zero; dividing by zero is null. */
export function quotient(a: Numeric | null, b: Numeric | null): Numeric | null {
  if (a === null || b === null) return null
  if (typeof a === 'bigint' && typeof b === 'bigint') {
    if (b === 0n) return null
    if (!(a === smallestInteger && b === -1n)) return a / b
  }
  const y = toReal(b)
  if (y === 0) return null
  const r = toReal(a) / y
  return Number.isNaN(r) ? null : r
}

/** abs(x); the least integer, whose size has no integer, gives no value. */
export function absolute(v: Numeric | null): Numeric | null {
  if (v === null) return null
  if (typeof v === 'bigint') return v === smallestInteger ? null : v < 0n ? -v : v
  return Math.abs(v)
}

/** `CAST(v AS INTEGER)` of a floating-point value: cut toward zero, held to the 64-bit range. */
export function realToInteger(r: number): bigint {
  if (Number.isNaN(r)) return 0n
  if (r <= -9223372036854775808) return smallestInteger
  if (r >= 9223372036854775807) return largestInteger
  return BigInt(Math.trunc(r))
}

/** Orders an integer and a floating-point value exactly. */
function integerAgainstReal(i: bigint, r: number): number {
  if (r === Infinity) return -1
  if (r === -Infinity) return 1
  const floor = Math.floor(r)
  const f = BigInt(floor)
  if (i < f) return -1
  if (i > f) return 1
  return r > floor ? -1 : 0
}

/** Orders two numbers as SQLite does, exactly across integers and floating point. */
export function compareNumeric(a: Numeric, b: Numeric): number {
  if (typeof a === 'bigint' && typeof b === 'bigint') return a < b ? -1 : a > b ? 1 : 0
  if (typeof a === 'number' && typeof b === 'number') return a < b ? -1 : a > b ? 1 : 0
  return typeof a === 'bigint' ? integerAgainstReal(a, b as number) : -integerAgainstReal(b as bigint, a) || 0
}

/** Orders two texts by code points, as SQLite's binary order of UTF-8 does (the page's own
 *  comparison goes by UTF-16 units, which puts U+FF21 after U+1F600). */
export function compareText(a: string, b: string): number {
  const n = Math.min(a.length, b.length)
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i)
    const y = b.charCodeAt(i)
    if (x === y) continue
    const cx = a.codePointAt(i)!
    const cy = b.codePointAt(i)!
    return cx < cy ? -1 : 1
  }
  return a.length < b.length ? -1 : a.length > b.length ? 1 : 0
}

/** `CAST(v AS TEXT)` of a number. */
export function numericText(v: Numeric): string {
  return typeof v === 'bigint' ? v.toString() : realText(v)
}

/** SQLite's integer division rounding half away from zero, step by step as the SQL writes
 *  it: ((a * 2 + (CASE WHEN a < 0 THEN -1 ELSE 1 END) * abs(b)) / (b * 2)). */
export function roundDivide(a: Numeric | null, b: Numeric | null): Numeric | null {
  if (a === null || b === null) return null
  const direction = compareNumeric(a, 0n) < 0 ? -1n : 1n
  return quotient(arith('+', arith('*', a, 2n), arith('*', direction, absolute(b))), arith('*', b, 2n))
}
