// Floating-point numbers as the SQLite the program links (3.40) turns them into text, rounds
// them and reads them from a formula's text. That SQLite works in the x87's 80-bit extended
// precision (a 64-bit significand) for these steps, so its answers are not those of a
// correctly rounded conversion: 1.005 rounds to 1.01 and 0.1 + 0.2 shows as 0.3. The page
// computes the same steps in the same precision, exactly, with big integers.

/** An extended-precision value: `m` × 2^`e`, `m` a signed integer of at most 64 bits. */
interface Extended {
  m: bigint
  e: number
}

const bits = 64
const zero: Extended = { m: 0n, e: 0 }

function bitLength(n: bigint): number {
  return n === 0n ? 0 : n.toString(2).length
}

/** `magnitude` × 2^`e` (and a sticky remainder below it) rounded half to even to `width`
 *  bits, never keeping a bit below 2^`lowest`. */
function rounded(negative: boolean, magnitude: bigint, e: number, width: number, sticky = false, lowest = -Infinity): Extended {
  if (magnitude === 0n) return zero
  // A division's sticky remainder lies below bits it always has to spare, so it only ever
  // decides a tie.
  let drop = Math.max(bitLength(magnitude) - width, lowest - e, 0)
  let kept = magnitude >> BigInt(drop)
  if (drop > 0) {
    const rest = magnitude - (kept << BigInt(drop))
    const half = 1n << BigInt(drop - 1)
    if (rest > half || (rest === half && (sticky || (kept & 1n) === 1n))) kept += 1n
  }
  if (bitLength(kept) > width) {
    kept >>= 1n
    drop += 1
  }
  return { m: negative ? -kept : kept, e: e + drop }
}

function extended(negative: boolean, magnitude: bigint, e: number, sticky = false): Extended {
  return rounded(negative, magnitude, e, bits, sticky)
}

const view = new DataView(new ArrayBuffer(8))

/** A double's exact value (finite only). */
function ofDouble(x: number): Extended {
  view.setFloat64(0, x)
  const word = view.getBigUint64(0)
  const negative = word >> 63n === 1n
  const biased = Number((word >> 52n) & 0x7ffn)
  const fraction = word & ((1n << 52n) - 1n)
  if (biased === 0) return fraction === 0n ? zero : { m: negative ? -fraction : fraction, e: -1074 }
  return { m: negative ? -(fraction | (1n << 52n)) : fraction | (1n << 52n), e: biased - 1075 }
}

function ofInteger(n: bigint): Extended {
  return extended(n < 0n, n < 0n ? -n : n, 0)
}

const abs = (n: bigint): bigint => (n < 0n ? -n : n)

function add(a: Extended, b: Extended): Extended {
  if (a.m === 0n) return b
  if (b.m === 0n) return a
  const e = Math.min(a.e, b.e)
  const sum = (a.m << BigInt(a.e - e)) + (b.m << BigInt(b.e - e))
  return extended(sum < 0n, abs(sum), e)
}

const negate = (a: Extended): Extended => ({ m: -a.m, e: a.e })

function multiply(a: Extended, b: Extended): Extended {
  const product = a.m * b.m
  return extended(product < 0n, abs(product), a.e + b.e)
}

function divide(a: Extended, b: Extended): Extended {
  if (a.m === 0n) return zero
  const shift = bits + 2 + bitLength(abs(b.m)) - bitLength(abs(a.m)) + 1
  const top = abs(a.m) << BigInt(Math.max(shift, 0))
  const quotient = top / abs(b.m)
  const sticky = quotient * abs(b.m) !== top
  return extended(a.m < 0n !== b.m < 0n, quotient, a.e - b.e - Math.max(shift, 0), sticky)
}

/** Compares two extended values. */
function order(a: Extended, b: Extended): number {
  const difference = add(a, negate(b)).m
  return difference < 0n ? -1 : difference > 0n ? 1 : 0
}

/** The double nearest an extended value (as a C assignment rounds it). */
function toDouble(a: Extended): number {
  if (a.m === 0n) return 0
  const r = rounded(a.m < 0n, abs(a.m), a.e, 53, false, -1074)
  const magnitude = Number(abs(r.m))
  // Two steps keep 2^e representable where the value itself is subnormal or huge.
  const half = Math.trunc(r.e / 2)
  const value = magnitude * 2 ** half * 2 ** (r.e - half)
  return r.m < 0n ? -value : value
}

/** The integer part of a non-negative extended value below 2^63 (C's cast to int). */
function integerPart(a: Extended): bigint {
  return a.e >= 0 ? a.m << BigInt(a.e) : a.m >> BigInt(-a.e)
}

const ten = ofDouble(10)
const tenth = ofDouble(0.1)
const e8 = ofDouble(1e8)
const em8 = ofDouble(1e-8)
const e10 = ofDouble(1e10)
const em10 = ofDouble(1e-10)
const e100 = ofDouble(1e100)
const one = ofDouble(1)
const fudge = ofDouble(3e-16)
const halves = [5e-1, 5e-2, 5e-3, 5e-4, 5e-5, 5e-6, 5e-7, 5e-8, 5e-9, 5e-10].map(ofDouble)

/**
 * SQLite's printf of a double with the conversions its text forms use: "%!.15g" (a number
 * written as text) and "%.{n}f" (the first step of round). `value` is finite or infinite.
 */
function printed(value: number, conversion: 'g' | 'f', precisionGiven: number, alternate: boolean): string {
  let precision = precisionGiven
  let real = ofDouble(Math.abs(value) === Infinity ? 0 : value)
  let prefix = ''
  if (value < 0) {
    real = negate(real)
    prefix = '-'
  }
  if (Math.abs(value) === Infinity) return `${prefix}Inf`
  if (conversion === 'g' && precision > 0) precision--
  let index = precision & 0xfff
  let rounder = halves[index % 10]!
  while (index >= 10) {
    rounder = multiply(rounder, em10)
    index -= 10
  }
  if (conversion === 'f') {
    const rx = toDouble(real)
    const ex = rx === 0 ? -1023 : Number((ofDoubleBits(rx) >> 52n) & 0x7ffn) - 1023
    if (precision + Math.trunc(ex / 3) < 15) rounder = add(rounder, multiply(real, fudge))
    real = add(real, rounder)
  }
  let exp = 0
  if (real.m > 0n) {
    let scale = one
    while (order(real, multiply(e100, scale)) >= 0 && exp <= 350) {
      scale = multiply(scale, e100)
      exp += 100
    }
    while (order(real, multiply(e10, scale)) >= 0 && exp <= 350) {
      scale = multiply(scale, e10)
      exp += 10
    }
    while (order(real, multiply(ten, scale)) >= 0 && exp <= 350) {
      scale = multiply(scale, ten)
      exp++
    }
    real = divide(real, scale)
    while (order(real, em8) < 0) {
      real = multiply(real, e8)
      exp -= 8
    }
    while (order(real, one) < 0) {
      real = multiply(real, ten)
      exp--
    }
    if (exp > 350) return `${prefix}Inf`
  }
  let form: 'g' | 'f' | 'e' = conversion
  let trimZeros = false
  if (form !== 'f') {
    real = add(real, rounder)
    if (order(real, ten) >= 0) {
      real = multiply(real, tenth)
      exp++
    }
  }
  if (form === 'g') {
    trimZeros = true
    if (exp < -4 || exp > precision) {
      form = 'e'
    } else {
      precision -= exp
      form = 'f'
    }
  } else {
    trimZeros = alternate
  }
  let e2 = form === 'f' ? exp : 0
  let significant = 16 + (alternate ? 10 : 0)
  const digit = (): string => {
    if (significant <= 0) return '0'
    significant--
    const d = integerPart(real)
    real = multiply(add(real, negate(ofInteger(d))), ten)
    return String(d)
  }
  const point = precision > 0 || alternate
  let out = prefix
  if (e2 < 0) {
    out += '0'
  } else {
    for (; e2 >= 0; e2--) out += digit()
  }
  if (point) out += '.'
  for (e2++; e2 < 0; precision--, e2++) out += '0'
  while (precision-- > 0) out += digit()
  if (trimZeros && point) {
    out = out.replace(/0+$/, '')
    if (out.endsWith('.')) out += alternate ? '0' : ''
    if (out.endsWith('.')) out = out.slice(0, -1)
  }
  if (form === 'e') {
    const size = Math.abs(exp)
    out += `e${exp < 0 ? '-' : '+'}${size >= 100 ? String(size) : String(size).padStart(2, '0')}`
  }
  return out
}

function ofDoubleBits(x: number): bigint {
  view.setFloat64(0, x)
  return view.getBigUint64(0)
}

/** A floating-point value as SQLite writes it as text: "%!.15g", so 15 significant digits,
 *  trailing zeros dropped but one digit kept after the point, the exponent form below 1e-4
 *  and from 1e15, "Inf" and "-Inf". */
export function realText(value: number): string {
  return printed(value, 'g', 15, true)
}

const largest = 9223372036854775807n
const tenPowers = (power: number): Extended => {
  // Squaring as SQLite does: exact as far as 10^27, then rounded at each step as it is.
  let x = ten
  let r = one
  for (let e = power; ; ) {
    if (e & 1) r = multiply(r, x)
    e >>= 1
    if (e === 0) break
    x = multiply(x, x)
  }
  return r
}

/** A decimal numeral (digits, an optional point and digits, an optional exponent) read as
 *  SQLite reads a number in a formula's SQL or in text: up to 18 or so digits of
 *  significand, divided or multiplied by a power of ten in extended precision. */
export function readReal(text: string): number | null {
  const match = /^[ \t\n\f\r]*([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?[ \t\n\f\r]*$/.exec(text)
  if (!match || (match[2] === '' && (match[3] ?? '') === '')) return null
  const negative = match[1] === '-'
  let s = 0n
  let d = 0
  const limit = (largest - 9n) / 10n
  let whole = match[2] ?? ''
  for (let i = 0; i < whole.length; i++) {
    s = s * 10n + BigInt(whole.charCodeAt(i) - 48)
    if (s >= limit) {
      d += whole.length - i - 1
      whole = ''
      break
    }
  }
  for (const c of match[3] ?? '') {
    if (s < limit) {
      s = s * 10n + BigInt(c.charCodeAt(0) - 48)
      d--
    }
  }
  let e = Number(match[4] ?? '0') + d
  let esign = 1
  if (e < 0) {
    esign = -1
    e = -e
  }
  if (s === 0n) return negative ? -0 : 0
  while (e > 0) {
    if (esign > 0) {
      if (s >= largest / 10n) break
      s *= 10n
    } else {
      if (s % 10n !== 0n) break
      s /= 10n
    }
    e--
  }
  const signed = negative ? -s : s
  if (e === 0) return Number(signed)
  if (e > 307) {
    if (e >= 342) return esign < 0 ? (negative ? -0 : 0) : negative ? -Infinity : Infinity
    const scale = tenPowers(e - 308)
    const big = ofDouble(1e308)
    if (esign < 0) return toDouble(ofDouble(toDouble(divide(ofInteger(signed), scale)) / 1e308))
    return toDouble(multiply(ofDouble(toDouble(multiply(ofInteger(signed), scale))), big))
  }
  const scale = tenPowers(e)
  return toDouble(esign < 0 ? divide(ofInteger(signed), scale) : multiply(ofInteger(signed), scale))
}

/** SQLite's round(value, places): values beyond ±2^52 unchanged; 0 places by adding or
 *  taking one half and dropping the fraction; else written with "%.{places}f" and read
 *  back. */
export function roundReal(value: number, places: number): number {
  if (!Number.isFinite(value) || value < -4503599627370496 || value > 4503599627370496) return value
  if (places <= 0) return Number(BigInt(Math.trunc(value + (value < 0 ? -0.5 : 0.5))))
  return readReal(printed(value, 'f', Math.min(places, 30), false)) ?? value
}
