// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { readReal, realText, roundReal } from '../src/formulas/sqlite_float'
import { arith, compareNumeric, compareText, quotient, type Numeric } from '../src/formulas/sqlite_values'

// Every expected value below is what the sqlite3 3.40 tool gives for the same SQL.
describe('SQLite arithmetic', () => {
  const least = -(2n ** 63n)
  const cases: [string, Numeric | null, Numeric | null][] = [
    ['9223372036854775807 + 1', arith('+', 2n ** 63n - 1n, 1n), 9223372036854775808],
    ['least - 1', arith('-', least, 1n), -9223372036854775808],
    ['3037000499 * 3037000499', arith('*', 3037000499n, 3037000499n), 9223372030926249001n],
    ['4294967296 * 4294967296', arith('*', 4294967296n, 4294967296n), 18446744073709551616],
    ['2 * 2.5', arith('*', 2n, 2.5), 5],
    ['inf - inf', arith('-', Infinity, Infinity), null],
    ['-7 / 2', quotient(-7n, 2n), -3n],
    ['7 / 0', quotient(7n, 0n), null],
    ['7.0 / 0', quotient(7, 0n), null],
    ['least / -1', quotient(least, -1n), 9223372036854775808],
    ['1 / 4.0', quotient(1n, 4), 0.25],
  ]
  it.each(cases)('%s', (_, got, expected) => {
    expect(got).toStrictEqual(expected)
  })

  it('orders integers and floating-point values exactly, and text by code points', () => {
    expect(compareNumeric(9007199254740993n, 9007199254740992)).toBe(1)
    expect(compareNumeric(2n ** 63n - 1n, 9223372036854775808)).toBe(-1)
    expect(compareNumeric(3, 3n)).toBe(0)
    expect(compareText('Ａ', '😀')).toBe(-1)
    expect(compareText('a😀', 'a\uffff')).toBe(1)
    expect(compareText('ab', 'a')).toBe(1)
  })
})

describe('SQLite floating-point text, rounding and reading', () => {
  it.each<[number, string]>([
    [0, '0.0'],
    [-0, '0.0'],
    [0.1 + 0.2, '0.3'],
    [100, '100.0'],
    [1e15, '1.0e+15'],
    [999999999999999.9, '1.0e+15'],
    [123456789012345.6, '123456789012346.0'],
    [0.0001, '0.0001'],
    [0.00001, '1.0e-05'],
    [-1 / 3, '-0.333333333333333'],
    [1e100, '1.0e+100'],
    [5e-324, '4.94065645841247e-324'],
    [Infinity, 'Inf'],
    [-Infinity, '-Inf'],
  ])('writes %s as %s', (value, expected) => {
    expect(realText(value)).toBe(expected)
  })

  it.each<[number, number, number]>([
    [1.005, 2, 1.01],
    [2.675, 2, 2.68],
    [0.285, 2, 0.29],
    [-0.285, 2, -0.29],
    [2.5, 0, 3],
    [-2.5, 0, -3],
    [0.49999999999999994, 0, 1],
    [1.23456789, 9, 1.23456789],
    [4503599627370497, 2, 4503599627370497],
  ])('rounds %s to %s places as %s', (value, places, expected) => {
    expect(roundReal(value, places)).toBe(expected)
  })

  it.each<[string, number]>([
    ['0.1', 0.1],
    ['1.005', 1.005],
    // Read in extended precision and then rounded again, one unit above the nearest double.
    ['53122305.423618', 53122305.423618004],
    ['12345678901234567890123', 1.2345678901234568e22],
    ['0.000000000000000000000000000001', 1e-30],
  ])('reads %s as %s', (text, expected) => {
    expect(readReal(text)).toBe(expected)
  })
})
