// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { realText as numberText } from '../src/formulas/sqlite_float'
import { roundDivide } from '../src/formulas/sqlite_values'
import { FormulaProblem, kinds, type Kind, type Literal, type Piece, type RunValue } from '../src/formulas/pieces'
import {
  asText,
  compareRun,
  levelPieces,
  literalInMinorUnits,
  literalNumber,
  moveDate,

  readDay,
  readFieldValue,
  rescale,
  roundLikeSqlite,
  substrLikeSqlite,
  textOf,
  together,
  toValueJson,
} from '../src/formulas/run_values'
import type { Value } from '../src/values/value'

const money = kinds.money

// A field piece that reads `ident` from the record, and a number written into the formula.
const field = (ident: string, kind: Kind): Piece => ({ kind, run: (r) => r.get(ident) ?? null })
const written = (mantissa: bigint, scale: number): Piece => ({
  kind: scale === 0 ? kinds.integer : kinds.number,
  literal: { mantissa, scale },
  run: () => literalNumber({ mantissa, scale }),
})
const record = (values: Record<string, RunValue>) => new Map(Object.entries(values))

describe('reading a record value', () => {
  const cases: [Value | undefined, Kind, RunValue][] = [
    [undefined, kinds.integer, null],
    [{ type: 'null' }, money(2), null],
    // Whole numbers are SQLite's integers, exact to 64 bits.
    [{ type: 'integer', value: 5 }, kinds.integer, 5n],
    [{ type: 'integer', value: '9007199254740993' }, kinds.integer, 9007199254740993n],
    [{ type: 'number', value: 2.5 }, kinds.integer, 2.5],
    [{ type: 'integer', value: '9007199254740993' }, kinds.number, 9007199254740992],
    [{ type: 'number', value: 2.5 }, kinds.number, 2.5],
    [{ type: 'decimal', value: '12.345' }, money(2), 1234n],
    [{ type: 'decimal', value: '-12.349' }, money(2), -1234n],
    [{ type: 'decimal', value: '-0.5' }, money(2), -50n],
    [{ type: 'decimal', value: '3' }, money(2), 300n],
    [{ type: 'decimal', value: '.5' }, money(4), 5000n],
    [{ type: 'decimal', value: '99999999999999999999.99' }, money(2), 9999999999999999999999n],
    [{ type: 'decimal', value: '7.9' }, money(0), 7n],
    [{ type: 'decimal', value: 'abc' }, money(2), null],
    // A value of another type than the field's is brought to the field's kind.
    [{ type: 'integer', value: 3 }, money(2), 300n],
    [{ type: 'number', value: 0.1 }, money(2), 10n],
    [{ type: 'number', value: -1.005 }, money(2), -100n],
    [{ type: 'decimal', value: '2.50' }, kinds.number, 2.5],
    [{ type: 'text', value: 'Bergen' }, kinds.text, 'Bergen'],
    [{ type: 'text', value: '' }, kinds.text, ''],
    [{ type: 'date', value: '2024-02-29' }, kinds.date, '2024-02-29'],
    [{ type: 'time', value: '10:30:00' }, kinds.time, '10:30:00'],
    [{ type: 'timestamp', value: '2024-02-29 10:30:00' }, kinds.timestamp, '2024-02-29 10:30:00'],
    [{ type: 'boolean', value: false }, kinds.boolean, false],
    [{ type: 'integer', value: 0 }, kinds.boolean, false],
  ]
  it.each(cases)('%o as %o', (value, kind, expected) => {
    expect(readFieldValue(value, kind)).toStrictEqual(expected)
  })
})

describe('returning a value', () => {
  const cases: [RunValue, Kind, Value][] = [
    [null, kinds.text, { type: 'null' }],
    [null, money(2), { type: 'null' }],
    [3n, kinds.integer, { type: 'integer', value: 3 }],
    [2n ** 60n, kinds.integer, { type: 'integer', value: '1152921504606846976' }],
    [-(2n ** 60n) - 1n, kinds.integer, { type: 'integer', value: '-1152921504606846977' }],
    // A whole number or an amount that left the 64-bit range is no value, as the stored
    // SQL's guard makes it.
    [9.3e18, kinds.integer, { type: 'null' }],
    [3.9, kinds.integer, { type: 'null' }],
    [9.3e18, money(2), { type: 'null' }],
    [4n, kinds.number, { type: 'number', value: 4 }],
    [-0, kinds.number, { type: 'number', value: 0 }],
    [1234n, money(2), { type: 'decimal', value: '12.34' }],
    [-5n, money(2), { type: 'decimal', value: '-0.05' }],
    [0n, money(2), { type: 'decimal', value: '0.00' }],
    [42n, money(0), { type: 'decimal', value: '42' }],
    [123456789012345678901234n, money(4), { type: 'decimal', value: '12345678901234567890.1234' }],
    [0.5, kinds.number, { type: 'number', value: 0.5 }],
    [NaN, kinds.number, { type: 'null' }],
    [false, kinds.boolean, { type: 'boolean', value: false }],
    ['x', kinds.text, { type: 'text', value: 'x' }],
    ['2024-03-01', kinds.date, { type: 'date', value: '2024-03-01' }],
    ['10:00', kinds.time, { type: 'time', value: '10:00' }],
    ['2024-03-01 10:00:00', kinds.timestamp, { type: 'timestamp', value: '2024-03-01 10:00:00' }],
  ]
  it.each(cases)('%s as %o', (value, kind, expected) => {
    expect(toValueJson(value, kind)).toStrictEqual(expected)
  })

  it('reads back what it returns for every kind', () => {
    const rows: [Value, Kind][] = [
      [{ type: 'decimal', value: '-1234.5678' }, money(4)],
      [{ type: 'integer', value: -42 }, kinds.integer],
      [{ type: 'number', value: 0.1 }, kinds.number],
      [{ type: 'boolean', value: true }, kinds.boolean],
      [{ type: 'text', value: 'ø' }, kinds.text],
      [{ type: 'date', value: '0001-01-01' }, kinds.date],
    ]
    for (const [value, kind] of rows) expect(toValueJson(readFieldValue(value, kind), kind)).toStrictEqual(value)
  })
})

describe('text forms', () => {
  const numbers: [number, string][] = [
    [1.5, '1.5'],
    [2.0, '2'],
    [-0, '0'],
    [-7, '-7'],
    [123.456, '123.456'],
    [999999999999999, '999999999999999'],
    // SQLite 3.40 writes 15 significant digits, in the exponent form from 10^15 on.
    [1e15, '1.0e+15'],
    [1e16 + 2, '1.0e+16'],
    [1e17, '1.0e+17'],
    [123456789012345678, '1.23456789012346e+17'],
    [123456789012345.67, '123456789012346.0'],
    [-1.5e20, '-1.5e+20'],
    [1e100, '1.0e+100'],
    [0.0001, '0.0001'],
    [0.00012, '0.00012'],
    [1e-5, '1.0e-05'],
    [2.5e-7, '2.5e-07'],
    [0.1 + 0.2, '0.3'],
    [1 / 3, '0.333333333333333'],
    [0.1, '0.1'],
    [-2.75, '-2.75'],
    [Infinity, 'Inf'],
    [-Infinity, '-Inf'],
  ]
  it.each(numbers)('the number %s reads %s', (value, expected) => {
    expect(textOf(value, kinds.number)).toBe(expected)
  })

  it('writes zero and large values as a floating-point value is written', () => {
    expect(numberText(0)).toBe('0.0')
    expect(numberText(2)).toBe('2.0')
    expect(numberText(1e15)).toBe('1.0e+15')
    expect(numberText(5e-324)).toBe('4.94065645841247e-324')
    expect(numberText(1.7976931348623157e308)).toBe('1.79769313486232e+308')
  })

  const others: [RunValue, Kind, string][] = [
    [42n, kinds.integer, '42'],
    [-7n, kinds.integer, '-7'],
    [2n ** 60n, kinds.integer, '1152921504606846976'],
    // Past the 64-bit range a whole number or an amount has no written form.
    [9.3e18, kinds.integer, ''],
    [9.3e20, money(2), ''],
    [10n ** 16n, kinds.number, '10000000000000000'],
    [300n, money(2), '3.00'],
    [-5n, money(3), '-0.005'],
    [-12345n, money(2), '-123.45'],
    [7n, money(0), '7'],
    ['2024-01-31', kinds.date, '2024-01-31'],
    ['  padded ', kinds.text, '  padded '],
    [null, kinds.text, ''],
    [null, kinds.integer, ''],
    [null, kinds.number, ''],
    [null, money(2), ''],
    [null, kinds.date, ''],
  ]
  it.each(others)('%s of %o reads %o', (value, kind, expected) => {
    expect(textOf(value, kind)).toBe(expected)
  })

  it('refuses a yes-or-no piece in the name of the operator, at the given place', () => {
    const refusal = (() => {
      try {
        asText(field('done', kinds.boolean), 7, '&')
      } catch (e) {
        return e
      }
      return null
    })()
    expect(refusal).toBeInstanceOf(FormulaProblem)
    expect((refusal as FormulaProblem).message).toBe(
      `'&' joins text, and a yes-or-no answer is not text yet. Try IF(this, "Yes", "No").`,
    )
    expect((refusal as FormulaProblem).at).toBe(7)
    expect((refusal as FormulaProblem).said?.key).toBe('formula.yesNoNotText')
  })

  it('turns a piece into text on each run, a missing value into empty text', () => {
    const run = asText(field('price', money(2)), 0, '&')
    expect(run(record({ price: 1999n }))).toBe('19.99')
    expect(run(record({ price: null }))).toBe('')
    expect(run(record({}))).toBe('')
  })
})

describe('amounts in minor units', () => {
  const divisions: [bigint, bigint, bigint][] = [
    [5n, 2n, 3n],
    [-5n, 2n, -3n],
    [5n, -2n, -3n],
    [-5n, -2n, 3n],
    [4n, 3n, 1n],
    [-4n, 3n, -1n],
    [1n, 3n, 0n],
    [14n, 4n, 4n],
    [13n, 4n, 3n],
    [-14n, 4n, -4n],
    [0n, 5n, 0n],
    [2149925n, 1000n, 2150n],
    [-2148925n, 1000n, -2149n],
  ]
  it.each(divisions)('%s / %s rounds half away from zero to %s', (a, b, expected) => {
    expect(roundDivide(a, b)).toBe(expected)
  })

  it('rescales up only', () => {
    expect(rescale(15n, 2, 4)).toBe(1500n)
    expect(rescale(-15n, 0, 3)).toBe(-15000n)
    expect(rescale(15n, 2, 2)).toBe(15n)
  })

  const literals: [Literal, number, bigint | null][] = [
    [{ mantissa: 15n, scale: 1 }, 2, 150n],
    [{ mantissa: 2n, scale: 0 }, 2, 200n],
    [{ mantissa: 1005n, scale: 3 }, 2, null],
    [{ mantissa: 1000n, scale: 3 }, 2, 100n],
    [{ mantissa: -15n, scale: 1 }, 0, null],
    [{ mantissa: -20n, scale: 1 }, 0, -2n],
    [{ mantissa: 0n, scale: 50 }, 2, 0n],
    [{ mantissa: 10n ** 40n, scale: 40 }, 2, 100n],
    [{ mantissa: 10n ** 40n + 1n, scale: 40 }, 2, null],
  ]
  it.each(literals)('%o at scale %s is %s', (literal, scale, expected) => {
    expect(literalInMinorUnits(literal, scale)).toBe(expected)
  })

  it('reads a written number as SQLite reads it from the SQL', () => {
    expect(literalNumber({ mantissa: 1075n, scale: 3 })).toBe(1.075)
    expect(literalNumber({ mantissa: -25n, scale: 1 })).toBe(-2.5)
    expect(literalNumber({ mantissa: 5n, scale: 30 })).toBe(5e-30)
    expect(literalNumber({ mantissa: 12n, scale: 0 })).toBe(12n)
  })
})

describe('kinds that combine and compare', () => {
  const combined: [Kind, Kind, Kind | null][] = [
    [money(2), money(4), money(4)],
    [kinds.integer, kinds.number, kinds.number],
    [kinds.number, kinds.integer, kinds.number],
    [kinds.text, kinds.date, kinds.text],
    [kinds.timestamp, kinds.text, kinds.text],
    [kinds.date, kinds.date, kinds.date],
    [kinds.date, kinds.timestamp, null],
    [money(2), kinds.integer, null],
    [kinds.boolean, kinds.integer, null],
    [kinds.text, kinds.integer, null],
  ]
  it.each(combined)('%o with %o combine to %o', (a, b, expected) => {
    expect(together(a, b)).toStrictEqual(expected)
  })

  const price = field('price', money(2))
  const tax = field('tax', money(4))
  const row = record({ price: 1999n, tax: 5n, qty: 3, due: '2024-01-31', at: '2024-01-31 10:00', name: 'x' })
  const leveled: [string, Piece, Piece, [RunValue, RunValue] | null][] = [
    ['two amounts at the larger scale', price, tax, [199900n, 5n]],
    ['an amount and an exact written number', price, written(1999n, 2), [1999n, 1999n]],
    ['a written number and an amount', written(15n, 1), price, [150n, 1999n]],
    ['an amount and an inexact written number', price, written(19995n, 3), null],
    ['an amount and a whole-number field', price, field('qty', kinds.integer), null],
    ['a date and a date and time', field('due', kinds.date), field('at', kinds.timestamp), null],
    ['text and a date and time', field('name', kinds.text), field('at', kinds.timestamp), ['x', '2024-01-31 10:00']],
    ['text and a date', field('name', kinds.text), field('due', kinds.date), ['x', '2024-01-31']],
    ['text and a whole number', field('name', kinds.text), field('qty', kinds.integer), null],
    ['yes or no and a whole number', field('done', kinds.boolean), field('qty', kinds.integer), null],
  ]
  it.each(leveled)('levels %s', (_, a, b, expected) => {
    const runs = levelPieces(a, b)
    expect(runs === null ? null : [runs[0](row), runs[1](row)]).toStrictEqual(expected)
  })

  const orders: [Exclude<RunValue, null>, Exclude<RunValue, null>, number][] = [
    [199900n, 5n, 1],
    [-3n, 2n, -1],
    [2, 2.5, -1],
    // An integer against a floating-point value is ordered exactly, as SQLite does.
    [9007199254740993n, 9007199254740992, 1],
    [3n, 3, 0],
    [-1n, -0.5, -1],
    [5n, 'a', -1],
    [false, true, -1],
    [true, true, 0],
    ['2024-01-31', '2024-01-31 10:00', -1],
    ['B', 'a', -1],
    // By code points, as SQLite's binary order of UTF-8: U+FFFF comes before U+1F600.
    ['\uffff', '\u{1F600}', -1],
    ['\uff21', '\u{1F600}', -1],
    ['\ud7ff', '\u{10000}', -1],
  ]
  it.each(orders)('orders %s against %s as %s', (a, b, expected) => {
    expect(Math.sign(compareRun(a, b))).toBe(expected)
    expect(Math.sign(compareRun(b, a))).toBe(-expected || 0)
  })
})

describe('SQLite behaviours', () => {
  // Each expected value is what SQLite 3.40's round gives: it rounds the decimal form it
  // writes in extended precision, so 1.005, 2.675 and 0.285 round up as written.
  const rounding: [number | bigint, number, number][] = [
    [2.5, 0, 3],
    [-2.5, 0, -3],
    [2.4999, 0, 2],
    [0.49999999999999994, 0, 1],
    [2.25, 1, 2.3],
    [-2.25, 1, -2.3],
    [0.125, 2, 0.13],
    [1.005, 2, 1.01],
    [2.675, 2, 2.68],
    [0.285, 2, 0.29],
    [7n, 1, 7],
    [1234.5678, 2, 1234.57],
    [-1234.5678, 2, -1234.57],
    [123.456, 5, 123.456],
    [4503599627370497, 0, 4503599627370497],
    [-4503599627370497, 0, -4503599627370497],
  ]
  it.each(rounding)('round(%s, %s) is %s', (value, places, expected) => {
    expect(roundLikeSqlite(value, places)).toBe(expected)
  })

  // Each expected text is what SQLite's substr gives for the same arguments.
  const substrings: [string, number, number, string][] = [
    ['abcdef', -2, 2, 'ef'],
    ['abc', 0, 2, 'a'],
    ['abc', 0, 0, ''],
    ['abc', 0, -1, ''],
    ['abc', 2, -1, 'a'],
    ['abc', 3, -5, 'ab'],
    ['abc', 4, -2, 'bc'],
    ['abcdef', -3, -2, 'bc'],
    ['abc', -5, 2, ''],
    ['abc', -1, 5, 'c'],
    ['abc', 1, 0, ''],
    ['abc', 2, 5, 'bc'],
    ['abc', 5, 1, ''],
    ['äöü', 2, 1, 'ö'],
    ['a\u{1F600}b', 2, 1, '\u{1F600}'],
  ]
  it.each(substrings)('substr(%o, %s, %s) is %o', (text, start, count, expected) => {
    expect(substrLikeSqlite(text, start, count)).toBe(expected)
  })

  // Each expected day is what SQLite's strftime reads, except that a number outside the
  // Julian days reads as 2000-01-01. A day past the month's end stays as written unless an
  // offset moves it.
  const days: [RunValue, string | null][] = [
    ['2024-03-09', '2024-03-09'],
    ['2024-02-30', '2024-02-30'],
    ['2023-02-29', '2023-02-29'],
    ['2024-04-31', '2024-04-31'],
    ['2024-02-30 24:00', '2024-02-30'],
    ['2024-02-30 01:00+02:00', '2024-02-29'],
    ['2024-02-30 23:00-02:00', '2024-03-02'],
    ['2024-02-31Z', null],
    ['2024-07-31T10:00', '2024-07-31'],
    ['1999-12-31 23:59:59', '1999-12-31'],
    ['2024-01-01   ', '2024-01-01'],
    ['2024-01-01T', '2024-01-01'],
    ['2024-01-01  T 10:00', '2024-01-01'],
    ['2024-01-01 10:00:00.5Z', '2024-01-01'],
    ['2024-01-01 10:00 Z ', '2024-01-01'],
    ['2024-01-01 01:00+02:00', '2023-12-31'],
    ['2024-01-01 23:30-01:00', '2024-01-02'],
    ['2024-02-28 12:00 +14:00', '2024-02-27'],
    ['2024-01-01 24:00', '2024-01-01'],
    ['-0001-03-01', '-1-03-01'],
    ['12:30', '2000-01-01'],
    ['24:00', '2000-01-02'],
    ['23:00-02:00', '2000-01-02'],
    ['12:30:15.999999', '2000-01-01'],
    ['2460000.5', '2023-02-25'],
    [2460000.5, '2023-02-25'],
    [9999999, '2000-01-01'],
    ['9999-12-31 23:59:59.999', '9999-12-31'],
    ['9999-12-31 24:00', null],
    ['-4713-11-24', null],
    ['junk', null],
    ['now', null],
    ['2024-13-01', null],
    ['2024-00-10', null],
    ['2024-01-32', null],
    ['2024-1-01', null],
    ['2024-01-01x', null],
    ['2024-01-01 25:00', null],
    ['2024-01-01 10:60', null],
    ['2024-01-01 10:00:60', null],
    ['2024-01-01 10:00:00.', null],
    ['2024-01-01 10:00 +02', null],
    ['2024-01-01 10:00+0200', null],
    ['2024-02-28 12:00 +15:00', null],
    [null, null],
    [true, null],
  ]
  it.each(days)('reads %o as the day %s', (value, expected) => {
    const day = readDay(value)
    expect(day === null ? null : `${day.year}-${String(day.month).padStart(2, '0')}-${String(day.day).padStart(2, '0')}`).toBe(
      expected,
    )
  })

  // Each expected date is what the core's guarded date(…, 'N days') gives.
  const moves: [string, number, string | null][] = [
    ['2024-02-28', 1, '2024-02-29'],
    ['2024-02-28', 2, '2024-03-01'],
    ['2024-03-01', -1, '2024-02-29'],
    ['2023-12-31', 1, '2024-01-01'],
    ['1900-02-28', 1, '1900-03-01'],
    ['1582-10-04', 1, '1582-10-05'],
    ['2000-01-01', -730485, '0000-01-01'],
    ['2000-01-01', 2914603, '9979-11-30'],
    ['0000-01-01', 0, '0000-01-01'],
    ['2024-02-30', 0, '2024-03-01'],
    ['9999-12-31', 1, null],
    ['0000-01-01', -1, null],
    ['2024-01-31 10:00', 1, null],
    ['2024-13-01', 0, null],
    ['24-01-01', 0, null],
    ['2024-01-01', Infinity, null],
    ['2024-01-01', 1e300, null],
  ]
  it.each(moves)('%s moved by %s days is %s', (date, by, expected) => {
    expect(moveDate(date, by)).toBe(expected)
  })
})
