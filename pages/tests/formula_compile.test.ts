// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  compileFormula,
  summarisedRelationships,
  tokenizeFormula,
  tokenText,
  type CompileInput,
  type FormulaField,
  type Reachable,
  type TableDef,
  type ValueMap,
} from '../src/formulas/compile'
import { FormulaProblem } from '../src/formulas/pieces'
import type { TableDef as GridTable } from '../src/generated/protocol'
import type { FieldType, Value } from '../src/values/value'
import { fieldDef, tableDef } from './records'

// Values as records hold them.
const nul: Value = { type: 'null' }
const int = (value: number | string): Value => ({ type: 'integer', value })
const num = (value: number): Value => ({ type: 'number', value })
const dec = (value: string): Value => ({ type: 'decimal', value })
const txt = (value: string): Value => ({ type: 'text', value })
const yes = (value: boolean): Value => ({ type: 'boolean', value })
const day = (value: string): Value => ({ type: 'date', value })
const stamp = (value: string): Value => ({ type: 'timestamp', value })
const clock = (value: string): Value => ({ type: 'time', value })

const field = (ident: string, display_name: string, field_type: FieldType, more: Partial<FormulaField> = {}): FormulaField => ({
  ident,
  display_name,
  field_type,
  ...more,
})

// price and tax are amounts of scale 2 and 4, cost of scale 3; rate is a number; qty and count
// whole numbers; due and start dates; name text; done and shipped yes or no.
const orders: TableDef = {
  ident: 'orders',
  display_name: 'Orders',
  fields: [
    field('price', 'Price', { kind: 'decimal', scale: 2 }),
    field('tax', 'Tax', { kind: 'decimal', scale: 4 }),
    field('cost', 'Cost', { kind: 'decimal', scale: 3 }),
    field('rate', 'Rate', { kind: 'number' }),
    field('qty', 'Qty', { kind: 'integer' }),
    field('count', 'Count', { kind: 'integer' }),
    field('due', 'Due', { kind: 'date' }),
    field('start', 'Start', { kind: 'date' }),
    field('name', 'Name', { kind: 'text', max_len: 40 }),
    field('done', 'Done', { kind: 'boolean' }),
    field('shipped', 'Shipped', { kind: 'boolean' }),
    field('at', 'At', { kind: 'timestamp' }),
    field('clock', 'Clock', { kind: 'time' }),
    field('note', 'Note', { kind: 'memo' }),
    field('unit_price', 'Unit price', { kind: 'number' }),
    field('anger', 'Ärger', { kind: 'integer' }),
    field('size', 'Größe', { kind: 'integer' }),
    field('total', 'Total', { kind: 'decimal', scale: 2 }, { calculated: true, formula: 'Price * Qty' }),
    field('flag', 'Flag', { kind: 'boolean' }, { calculated: true }),
    field('sum', 'Sum', { kind: 'integer' }, { formula: 'Qty + 1' }),
  ],
}

function refusal(formula: string, around: TableDef | CompileInput = orders, options?: { readsWorkedOut?: boolean }): FormulaProblem {
  try {
    compileFormula(formula, around, options)
  } catch (e) {
    if (e instanceof FormulaProblem) return e
    throw e
  }
  throw new Error(`${formula} compiled`)
}

function tokenRefusal(text: string): FormulaProblem {
  try {
    tokenizeFormula(text)
  } catch (e) {
    if (e instanceof FormulaProblem) return e
    throw e
  }
  throw new Error(`${text} tokenised`)
}

const run = (formula: string, values: ValueMap = {}, around: TableDef | CompileInput = orders): Value =>
  compileFormula(formula, around, { readsWorkedOut: true }).run(values)

describe('tokens', () => {
  it('reads texts, names, numbers and symbols as written, with their spans', () => {
    const tokens = tokenizeFormula(`'It''s' "say ""hi""" 'a"b' [Unit price] [a]]b] [ x ] [] 5. 1.50 Strasse_2`)
    expect(tokens.map(tokenText)).toEqual([
      '"It\'s"',
      '"say "hi""',
      '"a"b"',
      'Unit price',
      'a]b',
      ' x ',
      '',
      '5e-0',
      '150e-2',
      'Strasse_2',
    ])
    expect(tokens[0]).toEqual({ token: 'text', at: 0, end: 7, value: "It's" })
    expect(tokens[3]).toMatchObject({ token: 'name', at: 27, end: 39 })
    expect(tokens[8]).toEqual({ token: 'number', at: 59, end: 63, mantissa: 150n, scale: 2 })
    expect(tokens[7]).toEqual({ token: 'number', at: 56, end: 58, mantissa: 5n, scale: 0 })
    expect(tokens[6]).toEqual({ token: 'name', at: 53, end: 55, value: '' })
  })

  it('takes the longest symbol spelling and skips the white space the program knows', () => {
    expect(tokenizeFormula('a<=b>=c<>d!=e==f').map(tokenText)).toEqual(['a', '<=', 'b', '>=', 'c', '<>', 'd', '!=', 'e', '=', '=', 'f'])
    const spaced = tokenizeFormula('1\u00a0+\u3000\n2\t')
    expect(spaced.map((t) => [tokenText(t), t.at])).toEqual([['1e-0', 0], ['+', 2], ['2e-0', 5]])
    expect(tokenizeFormula('  \t ')).toEqual([])
    // Unicode's White_Space: the next-line character is one, the byte-order mark is not.
    for (const blank of ['\u0085', '\u1680', '\u2000', '\u200a', '\u2028', '\u2029', '\u202f', '\u205f', '\v', '\f', '\r']) {
      expect(tokenizeFormula(`1${blank}2`).map(tokenText)).toEqual(['1e-0', '2e-0'])
    }
    for (const other of ['\ufeff', '\u200b', '\u180e']) {
      expect(() => tokenizeFormula(`1${other}2`)).toThrow(`'${other}' has no meaning here`)
    }
  })

  it('keeps every digit of a number up to 255 places and a signed 128-bit integer', () => {
    expect(tokenizeFormula(`0.${'0'.repeat(254)}1`)[0]).toMatchObject({ mantissa: 1n, scale: 255 })
    expect(() => tokenizeFormula(`0.${'0'.repeat(255)}1`)).toThrow('that number has too many decimal places')
    expect(tokenizeFormula('170141183460469231731687303715884105727')[0]).toMatchObject({
      mantissa: 170141183460469231731687303715884105727n,
      scale: 0,
    })
    expect(() => tokenizeFormula('170141183460469231731687303715884105728')).toThrow('that number is too big')
  })

  it('counts positions in UTF-16 code units', () => {
    expect(tokenizeFormula("'é' & x")[2]!.at).toBe(6)
    expect(tokenizeFormula("'😀' & x")[2]!.at).toBe(7)
    expect(tokenRefusal("'😀' & ?").at).toBe(7)
  })

  it.each([
    ["'abc", 'this piece of text has no closing quote', 0],
    ['Name & "abc', 'this piece of text has no closing quote', 7],
    ['[x', "this field name has no closing ']'", 0],
    ['.5', "'.' has no meaning here", 0],
    ['1.2.3', "'.' has no meaning here", 3],
    ['Qty ! Count', "'!' has no meaning here", 4],
    ['Qty ; 1', "';' has no meaning here", 4],
    ['Qty ] 2', "']' has no meaning here", 4],
    ['Grö§e * 2', "'§' has no meaning here", 3],
    ['\u0663 + 1', "'\u0663' has no meaning here", 0],
    ['1 + 😀', "'😀' has no meaning here", 4],
    ["Name & 'a\u0000b'", 'a piece of text cannot hold the character U+0000', 9],
  ])('refuses %j with %j at %i', (text, message, at) => {
    const e = tokenRefusal(text)
    expect([e.message, e.at]).toEqual([message, at])
    expect(e.said?.key).toMatch(/^formula\.[a-zA-Z]+$/)
    expect(e.name).toBe('FormulaProblem')
  })
})

describe('grammar', () => {
  it.each([
    ['', 'the formula stops before it says anything', 0],
    ['   \t\n', 'the formula stops before it says anything', 0],
    ['1 +', 'the formula stops before it says anything', 2],
    ['(1', "this needs a ')' after it", 1],
    ['(1 2)', "this needs a ')' here, not '2e-0'", 3],
    ['1 2', "'2e-0' does not belong here", 2],
    ['1.5 2.50', "'250e-2' does not belong here", 4],
    ['Price Price', "'Price' does not belong here", 6],
    ["Name 'x'", `'"x"' does not belong here`, 5],
    ['+5', "a formula cannot start with '+'", 0],
    ['Qty == Count', "a formula cannot start with '='", 5],
    ['Qty , 1', "',' does not belong here", 4],
    ['not Count', "'not' needs a yes-or-no test, and this is a whole number", 0],
    ['- Name', "'-' needs a number, and this is text", 0],
    ['Done and -Done', "'-' needs a number, and this is yes or no", 9],
    ['ABS(1 2)', "ABS needs ',' or ')' here, not '2e-0'", 6],
    ['abs(1', "ABS has no closing ')'", 0],
    ['1 + abs(1,', 'the formula stops before it says anything', 9],
    ['Qty + [Unit cost]', "there is no field called 'Unit cost' in 'Orders'", 6],
  ])('refuses %j with %j at %i', (formula, message, at) => {
    const e = refusal(formula)
    expect([e.message, e.at]).toEqual([message, at])
  })

  it.each([
    // Left to right within a level, tighter levels first.
    ['10 - 4 - 3', int(3)],
    ['2 + 3 * 4', int(14)],
    ['24 / 4 / 2', num(3)],
    ['true or true and false', yes(true)],
    ['false and true or true', yes(true)],
    ['1 = 1 = true', yes(true)],
    ["'a' & 1 + 2", txt('a3')],
    ['1 + 2 = 3 and 2 * 3 > 5', yes(true)],
    ['-2 * -3', int(6)],
    ['--5', int(5)],
    ['(1 + 2) * 3', int(9)],
    ['TRUE Or False', yes(true)],
    ['true [AND] false', yes(false)],
    ['[NOT] true', yes(false)],
    ['not not true', yes(true)],
    ['0.5 + 12.50', num(13)],
    ['0.1 + 0.2', num(0.30000000000000004)],
    ['5.', int(5)],
  ])('%s gives %j', (formula, expected) => {
    expect(run(formula)).toEqual(expected)
  })

  it("holds written numbers to the program's limits, and makes a bracketed number a computed one", () => {
    expect(compileFormula('9223372036854775807', orders).kind).toEqual({ name: 'integer' })
    expect(() => compileFormula('9223372036854775808', orders)).toThrow('that number is too big to hold as a whole number')
    expect(compileFormula('9223372036854775808.0', orders).kind).toEqual({ name: 'number' })
    expect(run(`1${'0'.repeat(30)}.0 / 1${'0'.repeat(28)}.0`)).toEqual(num(100))
    // As the program's compiler has it, brackets take away what makes a number written.
    expect(() => compileFormula('Price / (2)', orders)).toThrow('an amount can be divided by a number written into the formula')
    expect(() => compileFormula('Price * (-(1.5))', orders)).toThrow('an amount can be multiplied by a whole number or by a rate')
    expect(() => compileFormula('Price * -(1.5)', orders)).toThrow('an amount can be multiplied by a whole number or by a rate')
    expect(run('Price * -1.5', { price: dec('1.00') })).toEqual(dec('-1.50'))
    expect(run('(2) + (0.5)')).toEqual(num(2.5))
  })

  it('refuses nesting beyond a hundred levels instead of recursing into it', () => {
    const deep = 8000
    for (const formula of [
      `${'('.repeat(deep)}1${')'.repeat(deep)}`,
      `${'-'.repeat(deep)}1`,
      `${'not '.repeat(deep / 4)}Done`,
      `${'ABS('.repeat(deep / 8)}1${')'.repeat(deep / 8)}`,
    ]) {
      expect(refusal(formula).message).toBe(
        'this formula nests brackets, calls or signs more than 100 deep, which is more than can be worked out',
      )
    }
    expect(run(`${'('.repeat(60)}1${')'.repeat(60)}`)).toEqual(int(1))
  })
})

describe('fields', () => {
  it.each([
    ['[Unit price] * 2', ['unit_price']],
    ['unit_price * 2', ['unit_price']],
    ['[UNIT PRICE] * 2', ['unit_price']],
    ['[Größe] * 2', ['size']],
    // Bare names read letters of any script, as the program's tokeniser does.
    ['Größe * 2', ['size']],
    ['[ÄRGER] + 1', ['anger']],
    ['Qty * Count + qty + QTY', ['qty', 'count']],
    ['1 + 2', []],
  ])('%s reads %j', (formula, uses) => {
    expect(compileFormula(formula, orders).uses).toEqual(uses)
  })

  it('reads a record value by its field type, a missing one as no value', () => {
    expect(run('[Unit price] * 2', { unit_price: num(1.25) })).toEqual(num(2.5))
    expect(run('[Größe] * 2', { size: int(21) })).toEqual(int(42))
    expect(run('Qty + 1', {})).toEqual(nul)
    expect(run('Qty + 1', { qty: nul })).toEqual(nul)
  })

  it('finds display names before identifiers', () => {
    const t: TableDef = {
      ident: 't',
      display_name: 'T',
      fields: [field('a', 'B', { kind: 'integer' }), field('b', 'A', { kind: 'integer' })],
    }
    expect(compileFormula('A', t).uses).toEqual(['b'])
    expect(compileFormula('[b]', t).uses).toEqual(['a'])
  })

  it('puts the key and parameters of an unknown field on its refusal', () => {
    const e = refusal('Qty + [Unit cost]')
    expect(e.said).toEqual({ key: 'formula.noSuchField', params: { field: 'Unit cost', table: 'Orders' } })
  })

  it.each([
    ['Total + Price', 'Total', 0],
    ['not Flag', 'Flag', 4],
    ['Qty + Sum', 'Sum', 6],
  ])('refuses the worked-out field in %s unless allowed', (formula, name, at) => {
    const e = refusal(formula)
    expect([e.message, e.at, e.said]).toEqual([
      `'${name}' is worked out from other fields, so a formula cannot use it. Write out its formula instead.`,
      at,
      { key: 'formula.workedOut', params: { field: name } },
    ])
    expect(() => compileFormula(formula, orders, { readsWorkedOut: true })).not.toThrow()
    expect(() => compileFormula(formula, { table: orders, readsWorkedOut: true })).not.toThrow()
    expect(() => compileFormula(formula, { table: orders, readsWorkedOut: true }, { readsWorkedOut: false })).toThrow(FormulaProblem)
  })

  it('lets an operator word name a field where an operand stands, but never not, true or false', () => {
    const t: TableDef = {
      ident: 't',
      display_name: 'T',
      fields: [
        field('and_f', 'And', { kind: 'integer' }),
        field('not_f', 'Not', { kind: 'boolean' }),
        field('true_f', 'True', { kind: 'integer' }),
      ],
    }
    const c = compileFormula('And + 1', t)
    expect(c.uses).toEqual(['and_f'])
    expect(c.run({ and_f: int(2) })).toEqual(int(3))
    expect(compileFormula('True', t).uses).toEqual([])
    expect(refusal('Not', t).message).toBe('the formula stops before it says anything')
    expect(refusal('[True] + 1', t).message).toBe("'+' works on numbers, and this is yes or no and a whole number")
  })
})

describe('operators', () => {
  it.each<[string, ValueMap, Value]>([
    // Amounts stay exact in minor units.
    ['Price * 1.075', { price: dec('19.99') }, dec('21.49')],
    ['Price * 1.075', { price: dec('-19.99') }, dec('-21.49')],
    ['Price * 1.075', { price: nul }, nul],
    ['Price / 3', { price: dec('10.00') }, dec('3.33')],
    ['Price / 3', { price: dec('-10.00') }, dec('-3.33')],
    ['Price / 2', { price: dec('0.05') }, dec('0.03')],
    ['Price / 2', { price: dec('-0.05') }, dec('-0.03')],
    ['Price / -2', { price: dec('0.05') }, dec('-0.03')],
    ['Price / 0.5', { price: dec('3.33') }, dec('6.66')],
    ['Price * -0.5', { price: dec('0.05') }, dec('-0.03')],
    ['Price * -2', { price: dec('1.25') }, dec('-2.50')],
    ['2 * Price', { price: dec('1.25') }, dec('2.50')],
    ['Price * Qty', { price: dec('2.50'), qty: int(3) }, dec('7.50')],
    ['Qty * Price', { price: dec('2.50'), qty: int(-3) }, dec('-7.50')],
    ['Price * Qty', { price: dec('2.50'), qty: nul }, nul],
    ['Price + Tax', { price: dec('19.99'), tax: dec('0.1234') }, dec('20.1134')],
    ['Price - Tax', { price: dec('0.10'), tax: dec('0.2') }, dec('-0.1000')],
    ['Price + Price', { price: dec('0.1') }, dec('0.20')],
    ['-Price', { price: dec('1.5') }, dec('-1.50')],
    ['Price', { price: dec('3') }, dec('3.00')],
    // Whole numbers stay whole; anything else is a double.
    ['Count + 1', { count: int(2) }, int(3)],
    ['Count + 1.5', { count: int(2) }, num(3.5)],
    ['Count * Rate', { count: int(3), rate: num(0.5) }, num(1.5)],
    ['Count - Count', { count: int(9007199254740993) }, int(0)],
    ['-Count', { count: int(4) }, int(-4)],
    ['-Rate', { rate: num(0) }, num(0)],
    ['0 * -Count', { count: int(4) }, int(0)],
    ['Count / 2', { count: int(5) }, num(2.5)],
    ['Count / 0', { count: int(5) }, nul],
    ['1 / 0', {}, nul],
    ['Rate / 0.0', { rate: num(1) }, nul],
    ['Price / Price', { price: dec('1.50') }, num(1)],
    ['Price / Tax', { price: dec('1.50'), tax: dec('0.0150') }, num(1)],
    // A number divided by an amount divides by its stored minor units, as the program does.
    ['Qty / Price', { qty: int(3), price: dec('1.50') }, num(0.02)],
    ['Qty / Price', { qty: int(3), price: dec('0') }, nul],
    // Dates move by whole days within the years 0 to 9999.
    ['Due + 30', { due: day('2024-01-31') }, day('2024-03-01')],
    ['30 + Due', { due: day('2024-01-31') }, day('2024-03-01')],
    ['Due - 30', { due: day('2024-03-01') }, day('2024-01-31')],
    ['Due + -1', { due: day('2024-01-01') }, day('2023-12-31')],
    ['Due - -1', { due: day('2024-02-28') }, day('2024-02-29')],
    ['Due + Qty', { due: day('2024-01-01'), qty: int(366) }, day('2025-01-01')],
    ['Due + 1', { due: day('9999-12-31') }, nul],
    ['Due - 1', { due: day('0000-01-01') }, nul],
    ['Due + 1', { due: nul }, nul],
    ['Due + Qty', { due: day('2024-01-01'), qty: nul }, nul],
    ['Due + 1', { due: day('2024-1-01') }, nul],
    // Joining text: no value joins as empty text.
    ['Name & Count', { name: txt('n'), count: int(-12) }, txt('n-12')],
    ['Name & Count', {}, txt('')],
    ['Name & Price', { name: txt('$'), price: dec('19.99') }, txt('$19.99')],
    ['Name & Price', { name: txt('$'), price: dec('-0.05') }, txt('$-0.05')],
    ['Name & Price', { name: txt('$'), price: dec('3') }, txt('$3.00')],
    ['Name & Price', { name: txt('$') }, txt('$')],
    ['Name & Tax', { tax: dec('-12.3456') }, txt('-12.3456')],
    ['Name & Rate', { rate: num(2) }, txt('2')],
    ['Name & Rate', { rate: num(2.5) }, txt('2.5')],
    ['Name & Rate', { rate: num(-3) }, txt('-3')],
    ['Name & Rate', { rate: num(0.00001) }, txt('1.0e-05')],
    ["'x' & 1.5", {}, txt('x1.5')],
    ["'x' & 2.0", {}, txt('x2')],
    ["Name & ' ' & Due", { name: txt('on'), due: day('2024-05-06') }, txt('on 2024-05-06')],
    ['Name & At & Clock', { at: stamp('2024-05-06 07:08:09'), clock: clock('10:11') }, txt('2024-05-06 07:08:0910:11')],
    ['Note & 1.5', { note: txt('x') }, txt('x1.5')],
    // Comparisons.
    ['Count < Rate', { count: int(2), rate: num(2.5) }, yes(true)],
    ['Count = 2.0', { count: int(2) }, yes(true)],
    ['Price = 2', { price: dec('2.00') }, yes(true)],
    ['Price <> 2', { price: dec('2') }, yes(false)],
    ['Price != 2', { price: dec('2.01') }, yes(true)],
    ['Price >= 1.5', { price: dec('1.50') }, yes(true)],
    ['Price = 19.99', { price: dec('19.99') }, yes(true)],
    ['0.015 < Tax', { tax: dec('0.0151') }, yes(true)],
    ['0.015 < Tax', { tax: dec('0.0150') }, yes(false)],
    ['Price = Tax', { price: dec('1.50'), tax: dec('1.5000') }, yes(true)],
    ['Price > Tax', { price: dec('1.00'), tax: dec('0.9999') }, yes(true)],
    ['Price > Tax', { price: dec('1.00'), tax: dec('1.0000') }, yes(false)],
    [`Price = 0.${'0'.repeat(41)}`, { price: dec('0') }, yes(true)],
    ['Count > 9', { count: int(10) }, yes(true)],
    ["Due > '2024-01-31'", { due: day('2024-02-01') }, yes(true)],
    ['Due = Start', { due: day('2024-02-01'), start: day('2024-02-01') }, yes(true)],
    ["At < '2024-01-01 10:00'", { at: stamp('2024-01-01 09:59:59') }, yes(true)],
    ["Name = 'abc'", { name: nul }, nul],
    ["Name < 'B'", { name: txt('a') }, yes(false)],
    // Text orders by code points, as the stored SQL compares it: U+FF5E before U+1F600.
    ["'～' > '😀'", {}, yes(false)],
    ["'～' < '😀'", {}, yes(true)],
    ['Done = Done', { done: yes(true) }, yes(true)],
    ['false < true', {}, yes(true)],
    ['Done < Shipped', { done: yes(true), shipped: yes(false) }, yes(false)],
    // Three-valued and, or and not; both sides always run.
    ['Done and Shipped', { done: nul, shipped: yes(false) }, yes(false)],
    ['Done and Shipped', { done: yes(false), shipped: nul }, yes(false)],
    ['Done and Shipped', {}, nul],
    ['Done and Shipped', { done: yes(true), shipped: nul }, nul],
    ['Done and Shipped', { done: yes(true), shipped: yes(true) }, yes(true)],
    ['Done or Shipped', { done: nul, shipped: yes(true) }, yes(true)],
    ['Done or Shipped', { done: nul, shipped: yes(false) }, nul],
    ['Done or Shipped', { done: yes(false), shipped: yes(false) }, yes(false)],
    ['not Done', { done: nul }, nul],
    ['not Done', { done: yes(false) }, yes(true)],
    ['Done and Count > 3', { done: yes(true), count: int(4) }, yes(true)],
  ])('%s over %j gives %j', (formula, values, expected) => {
    expect(run(formula, values)).toEqual(expected)
  })

  it.each([
    ['Price + 1', 'an amount can only be added to another amount. To take a share of it, multiply by a number instead.', 6],
    ['Rate - Price', 'an amount can only be added to another amount. To take a share of it, multiply by a number instead.', 5],
    ['Price * Tax', 'an amount cannot be multiplied by another amount. Multiply it by a number.', 6],
    ['Price * Rate', 'an amount can be multiplied by a whole number or by a rate written into the formula, like 1.075 — not by a field of decimals.', 6],
    ['Price * (Rate + 1)', 'an amount can be multiplied by a whole number or by a rate written into the formula, like 1.075 — not by a field of decimals.', 6],
    ['Price / 0', 'nothing can be divided by zero', 6],
    ['Price / 0.00', 'nothing can be divided by zero', 6],
    ['Price / -0', 'nothing can be divided by zero', 6],
    ['Price / Qty', 'an amount can be divided by a number written into the formula, like 2 or 1.5, but not by another field.', 6],
    ['Price / (Qty)', 'an amount can be divided by a number written into the formula, like 2 or 1.5, but not by another field.', 6],
    ['Price / Name', "'/' works on numbers, and this is an amount and text", 6],
    ['Name / 2', "'/' works on numbers, and this is text and a whole number", 5],
    ['Price = 19.995', 'an amount cannot be compared with a number', 6],
    ['Price > Qty', 'an amount cannot be compared with a whole number', 6],
    ['Rate < Price', 'a number cannot be compared with an amount', 5],
    ['Name + 1', "use '&' to join text together, not '+'", 5],
    ['1 - Name', "use '&' to join text together, not '-'", 2],
    ['Done * 2', "'*' works on numbers, and this is yes or no and a whole number", 5],
    ['Done + Done', "'+' works on numbers, and this is yes or no and yes or no", 5],
    ['Name = 5', 'text cannot be compared with a whole number', 5],
    ['Done = 1', 'yes or no cannot be compared with a whole number', 5],
    // A date, a time and a date and time compare only with their own kind and with text.
    ['Due < At', 'a date cannot be compared with a date and time', 4],
    ['Clock > Due', 'a time cannot be compared with a date', 6],
    ['Due = 5', 'a date cannot be compared with a whole number', 4],
    ["Done = 'yes'", 'yes or no cannot be compared with text', 5],
    ['Done or 1', "'or' joins two yes-or-no tests, and this is a whole number", 5],
    ['1 and Done', "'and' joins two yes-or-no tests, and this is a whole number", 2],
    ['Done AND Name', "'and' joins two yes-or-no tests, and this is text", 5],
    ['Name & Done', `'&' joins text, and a yes-or-no answer is not text yet. Try IF(this, "Yes", "No").`, 5],
    ['Done & Name', `'&' joins text, and a yes-or-no answer is not text yet. Try IF(this, "Yes", "No").`, 5],
    ['30 - Due', "'-' works on numbers, and this is a whole number and a date", 3],
    ['Due - Start', "'-' works on numbers, and this is a date and a date", 4],
    ['Due + 1.5', "'+' works on numbers, and this is a date and a number", 4],
    ['Due + Price', "'+' works on numbers, and this is a date and an amount", 4],
    ['Price + Due', "'+' works on numbers, and this is an amount and a date", 6],
    ['At + 1', "'+' works on numbers, and this is a date and time and a whole number", 3],
    ['1.5 + Due', "'+' works on numbers, and this is a number and a date", 4],
  ])('refuses %s with %j at %i', (formula, message, at) => {
    const e = refusal(formula)
    expect([e.message, e.at]).toEqual([message, at])
    expect(e.said?.key).toMatch(/^formula\.[a-zA-Z]+$/)
  })
})

describe('function calls', () => {
  it.each<[string, ValueMap, Value]>([
    ['ROUND(2.5)', {}, num(3)],
    ['ROUND(-2.5)', {}, num(-3)],
    ['ROUND(Cost, 2)', { cost: dec('2.345') }, dec('2.350')],
    ['ROUND(Cost, 1)', { cost: dec('2.345') }, dec('2.300')],
    ["LEFT('abc', 0)", {}, txt('')],
    ["MID('abcdef', -2, 2)", {}, txt('ef')],
    ["RIGHT('abc', 5)", {}, txt('abc')],
    ["YEAR('2024-02-30')", {}, int(2024)],
    ["MONTH('2024-02-30')", {}, int(2)],
    ["YEAR('junk')", {}, nul],
    ['abs(-Qty) + 1', { qty: int(4) }, int(5)],
    ["IF(Done, 'Yes', 'No') & '!'", { done: yes(false) }, txt('No!')],
    ['upper(Name) & LENGTH(Name)', { name: txt('ab') }, txt('AB2')],
  ])('%s over %j gives %j', (formula, values, expected) => {
    expect(run(formula, values)).toEqual(expected)
  })

  it('compiles the arguments before it looks at the name', () => {
    expect(refusal('NOSUCH(Nope)').message).toBe("there is no field called 'Nope' in 'Orders'")
    expect(refusal('NOSUCH(1)').message).toMatch(/^there is no function called 'NOSUCH'\. These are the functions: IF, /)
    expect(refusal('1 + today()').at).toBe(4)
    expect(refusal('1 + today()').message).toMatch(/^a calculation cannot use today's date/)
    expect(refusal('NOW()').message).toMatch(/^a calculation cannot use today's date/)
  })
})

// A customer's invoices: customer is the join field, balance summarises itself, line total is
// worked out from the invoice's own fields.
const invoices: TableDef = {
  ident: 'invoices',
  display_name: 'Invoices',
  fields: [
    field('customer', 'Customer', { kind: 'integer' }),
    field('region', 'Region', { kind: 'text', max_len: null }),
    field('total', 'Total', { kind: 'decimal', scale: 2 }),
    field('weight', 'Weight', { kind: 'number' }),
    field('qty', 'Qty', { kind: 'integer' }),
    field('note', 'Note', { kind: 'text', max_len: null }),
    field('shipped', 'Shipped', { kind: 'date' }),
    field('paid', 'Paid', { kind: 'boolean' }),
    field('balance', 'Balance', { kind: 'decimal', scale: 2 }, { calculated: true, summarises: true, formula: 'SUMOF(Lines, Amount)' }),
    field('line_total', 'Line total', { kind: 'decimal', scale: 2 }, { calculated: true, formula: 'Total * 2' }),
  ],
}

const customers: TableDef = {
  ident: 'customers',
  display_name: 'Customers',
  fields: [
    field('cust_no', 'Number', { kind: 'integer' }),
    field('region', 'Region', { kind: 'text', max_len: null }),
    field('name', 'Name', { kind: 'text', max_len: null }),
  ],
}

const reachable: Reachable[] = [
  { name: 'Invoices', near: ['cust_no'], far: invoices, far_fields: ['customer'] },
  { name: 'By region', near: ['cust_no', 'region'], far: invoices, far_fields: ['customer', 'region'] },
  { name: 'Own', near: ['_id'], far: invoices, far_fields: ['customer'] },
  { name: 'Loose', near: [], far: invoices, far_fields: [] },
]
const aroundCustomers: CompileInput = { table: customers, reachable }

const invoice = (customer: Value, more: ValueMap = {}): ValueMap => ({ customer, ...more })
const stored: ValueMap[] = [
  invoice(int(1), { region: txt('North'), total: dec('0.10'), weight: num(9), qty: int(1), note: txt('apple'), shipped: day('2024-03-01') }),
  invoice(int(1), { region: txt('South'), total: dec('0.15'), weight: num(10), qty: int(2), note: txt('Banana'), shipped: day('2024-01-15') }),
  invoice(int(1), { region: txt('North'), total: nul, weight: nul, qty: nul, note: nul, shipped: nul }),
  invoice(int(2), { region: txt('North'), total: dec('-1.00'), weight: num(0.5), qty: int(7), note: txt('cherry'), shipped: day('2023-12-31') }),
  invoice(int(2), { region: txt('North'), total: dec('-0.15'), qty: int(1) }),
  // Of another type or with no value, these join nothing.
  invoice(txt('1'), { total: dec('100') }),
  invoice(nul, { total: dec('100') }),
  invoice(int(3), { total: dec('0.10') }),
  invoice(int(3), { total: dec('0.20') }),
]
const farRecords = (table: string): readonly ValueMap[] | null => (table === 'invoices' ? stored : null)

const summarise = (formula: string, values: ValueMap) => compileFormula(formula, aroundCustomers).run(values, farRecords)

describe('summaries', () => {
  it.each<[string, ValueMap, Value]>([
    ['COUNTOF(Invoices)', { cust_no: int(1) }, int(3)],
    ['COUNTOF(Invoices)', { cust_no: int(2) }, int(2)],
    ['COUNTOF(Invoices)', { cust_no: int(9) }, int(0)],
    ['COUNTOF(Invoices)', { cust_no: nul }, int(0)],
    ['COUNTOF(Invoices)', {}, int(0)],
    ['COUNTOF(Loose)', { cust_no: int(1) }, int(0)],
    ['COUNTOF(Own)', { _id: int(2), cust_no: int(1) }, int(2)],
    ["COUNTOF([By region])", { cust_no: int(1), region: txt('North') }, int(2)],
    ["COUNTOF('by REGION')", { cust_no: int(1), region: nul }, int(0)],
    ['SUMOF(Invoices, Total)', { cust_no: int(1) }, dec('0.25')],
    ['SUMOF(Invoices, Total)', { cust_no: int(3) }, dec('0.30')],
    ['SUMOF(Invoices, Total)', { cust_no: int(9) }, dec('0.00')],
    ['SUMOF(Invoices, Weight)', { cust_no: int(1) }, num(19)],
    ['SUMOF(Invoices, Qty)', { cust_no: int(9) }, int(0)],
    ['SUMOF(Invoices, [line total])', { cust_no: int(9) }, dec('0.00')],
    ['AVERAGEOF(Invoices, Total)', { cust_no: int(1) }, dec('0.13')],
    ['AVERAGEOF(Invoices, Total)', { cust_no: int(2) }, dec('-0.58')],
    ['AVERAGEOF(Invoices, Total)', { cust_no: int(9) }, nul],
    ['AVERAGEOF(Invoices, Qty)', { cust_no: int(1) }, num(1.5)],
    ['AVERAGEOF(Invoices, Weight)', { cust_no: int(9) }, nul],
    ['LEASTOF(Invoices, Note)', { cust_no: int(1) }, txt('Banana')],
    ['GREATESTOF(Invoices, Note)', { cust_no: int(1) }, txt('apple')],
    ['GREATESTOF(Invoices, Weight)', { cust_no: int(1) }, num(10)],
    ['LEASTOF(Invoices, Total)', { cust_no: int(2) }, dec('-1.00')],
    ['GREATESTOF(Invoices, Total)', { cust_no: int(2) }, dec('-0.15')],
    ['GREATESTOF(Invoices, Shipped)', { cust_no: int(1) }, day('2024-03-01')],
    ['LEASTOF(Invoices, Shipped)', { cust_no: int(9) }, nul],
    ['COUNTOF(Invoices) * 10 + 1', { cust_no: int(1) }, int(31)],
    ["COUNTOF(Invoices) & '/' & COUNTOF([By region]) & '/' & SUMOF(Invoices, Total)", { cust_no: int(1), region: txt('South') }, txt('3/1/0.25')],
    ['SUMOF(Invoices, Total) * 2 > 0.5', { cust_no: int(1) }, yes(false)],
  ])('%s over %j gives %j', (formula, values, expected) => {
    expect(summarise(formula, values)).toEqual(expected)
  })

  it('is no value when the far records are not known', () => {
    const c = compileFormula('COUNTOF(Invoices)', aroundCustomers)
    expect(c.run({ cust_no: int(1) })).toEqual(nul)
    expect(c.run({ cust_no: int(1) }, null)).toEqual(nul)
    expect(c.run({ cust_no: int(1) }, () => null)).toEqual(nul)
    expect(compileFormula('SUMOF(Invoices, Total)', aroundCustomers).run({ cust_no: int(1) })).toEqual(nul)
    expect(compileFormula("Name & '-'", aroundCustomers).run({ name: txt('x') }, farRecords)).toEqual(txt('x-'))
  })

  it('notes what it reaches once each, in first-use order', () => {
    const c = compileFormula(
      "SUMOF('by region', total) + SUMOF(Invoices, Total) + SUMOF(INVOICES, [Total]) + AVERAGEOF(Own, Total) & Name & COUNTOF(Own)",
      aroundCustomers,
    )
    expect(c.summarises).toEqual(['By region', 'Invoices', 'Own'])
    expect(c.readsFar).toEqual([['invoices', 'total']])
    expect(c.uses).toEqual(['cust_no', 'region', 'name'])
    expect(compileFormula('COUNTOF(Invoices)', aroundCustomers).readsFar).toEqual([])
    expect(compileFormula('COUNTOF(Own)', aroundCustomers).uses).toEqual([])
  })

  it.each([
    ['COUNTOF(Invoices, Qty)', "this needs a ')' here, not ','", 16],
    ['SUMOF(Invoices)', "this needs a ',' here, not ')'", 14],
    ['SUMOF(Invoices', "this needs a ',' after it", 6],
    ['SUMOF()', "SUMOF needs the name of a relationship, and this is ')'", 6],
    ['SUMOF(Invoices, 5)', "SUMOF needs the name of a field to summarise, and this is '5e-0'", 16],
    ['SUMOF(Invoices,', "SUMOF has no closing ')'", 0],
    ['1 + COUNTOF(', "COUNTOF has no closing ')'", 4],
    ['COUNTOF(Orders)', "there is no relationship called 'Orders' from 'Customers'. Join the tables on the Tables and fields screen first, and then a formula can summarise across it.", 8],
    ['SUMOF(Invoices, Note)', "SUMOF adds numbers up, and 'Note' holds text", 0],
    ['1 + SUMOF(Invoices, Paid)', "SUMOF adds numbers up, and 'Paid' holds yes or no", 4],
    ['AVERAGEOF(Invoices, Shipped)', "AVERAGEOF needs numbers, and 'Shipped' holds a date", 0],
    ['LEASTOF(Invoices, Paid)', "'Paid' is a yes-or-no field, so it has no least or greatest", 0],
    ['GREATESTOF(Invoices, Paid', "this needs a ')' after it", 21],
  ])('refuses %s with %j at %i', (formula, message, at) => {
    const e = refusal(formula, aroundCustomers)
    expect([e.message, e.at]).toEqual([message, at])
    expect(e.said?.key).toMatch(/^formula\.[a-zA-Z]+$/)
  })

  it('puts keys on the refusals of far fields', () => {
    const missing = refusal('SUMOF(Invoices, Nope)', aroundCustomers)
    expect([missing.message, missing.at, missing.said]).toEqual([
      "there is no field called 'Nope' in 'Invoices'",
      16,
      { key: 'formula.noSuchField', params: { field: 'Nope', table: 'Invoices' } },
    ])
    const nested = refusal('sumof(Invoices, balance)', aroundCustomers)
    expect([nested.message, nested.at, nested.said]).toEqual([
      "'Balance' on Invoices summarises other records itself, and SUMOF can only summarise what is stored there. Summarise the fields it is worked out from instead.",
      16,
      { key: 'formula.summaryOfSummary', params: { field: 'Balance', table: 'Invoices', function: 'SUMOF' } },
    ])
  })

  it('knows no relationship of a plain table', () => {
    expect(refusal('COUNTOF(Invoices)', customers).message).toBe(
      "there is no relationship called 'Invoices' from 'Customers'. Join the tables on the Tables and fields screen first, and then a formula can summarise across it.",
    )
  })
})

describe('the compiled result', () => {
  it.each<[string, FieldType, string]>([
    ["Name & 'x'", { kind: 'text', max_len: null }, 'text'],
    ['Note', { kind: 'text', max_len: null }, 'text'],
    ['Qty + 1', { kind: 'integer' }, 'a whole number'],
    ['Qty / 2', { kind: 'number' }, 'a number'],
    ['Price + Tax', { kind: 'decimal', scale: 4 }, 'an amount'],
    ['Cost * 2', { kind: 'decimal', scale: 3 }, 'an amount'],
    ['Qty > 1', { kind: 'boolean' }, 'yes or no'],
    ['Due + 1', { kind: 'date' }, 'a date'],
    ['Clock', { kind: 'time' }, 'a time'],
    ['At', { kind: 'timestamp' }, 'a date and time'],
  ])('%s works out to %j, described as %j', (formula, type, describes) => {
    const c = compileFormula(formula, orders)
    expect([c.field_type, c.describes, c.summarises, c.readsFar]).toEqual([type, describes, [], []])
  })

  it('takes the tables the grid holds', () => {
    const grid: GridTable = tableDef('g', 'Grid', [fieldDef('n', 'N', { kind: 'integer' })])
    expect(compileFormula('N * 2', grid).run({ n: int(21) })).toEqual(int(42))
  })

  it('runs a very long chain of operators to no value rather than failing', () => {
    const c = compileFormula(Array(50000).fill('Qty').join(' + '), orders)
    expect(c.uses).toEqual(['qty'])
    // However deep the stack, the run gives a value or no value and never throws.
    expect([nul, int(50000)]).toContainEqual(c.run({ qty: int(1) }))
    expect(compileFormula(Array(2000).fill('Qty').join(' + '), orders).run({ qty: int(1) })).toEqual(int(2000))
  })

  it('gives every kind back in its value form', () => {
    expect(run('Due', { due: day('2024-05-06') })).toEqual(day('2024-05-06'))
    expect(run('At', { at: stamp('2024-05-06 07:08') })).toEqual(stamp('2024-05-06 07:08'))
    expect(run('Clock', { clock: clock('07:08') })).toEqual(clock('07:08'))
    expect(run('Note', { note: txt('memo') })).toEqual(txt('memo'))
    // Whole numbers are exact to 64 bits; beyond, the stored SQL's guard gives no value.
    expect(run('Count * Count', { count: int(3037000499) })).toEqual(int('9223372030926249001'))
    expect(run('Count * Count', { count: int(4294967296) })).toEqual(nul)
    expect(run('Count * Count * 1.5', { count: int(4294967296) })).toEqual({ type: 'number', value: 2.7670116110564327e19 })
    expect(run('Count', { count: int('9007199254740993') })).toEqual(int('9007199254740993'))
  })
})

describe('summarised relationships', () => {
  it.each<[string, string[]]>([
    ["SUMOF(Lines, Qty) + COUNTOF('lines') + countof([Payments]) + AVERAGEOF(LINES, Price)", ['Lines', 'Payments']],
    ['COUNTOF(Lines) & MAX(Orders, 1) & LEFT(Notes, 2)', ['Lines']],
    ['sumof (Lines, Qty)', ['Lines']],
    ['COUNTOF(5) + COUNTOF', []],
    ["COUNTOF('Lines", []],
    ['', []],
    ['[Countof]([Ärger])', ['Ärger']],
  ])('%s names %j', (formula, names) => {
    expect(summarisedRelationships(formula)).toEqual(names)
  })
})

// The page gives each refusal the program's key and parameters, kinds folded in as the program
// folds them, so that what it refuses is worded in every language the same way.
describe('the keys of refusals', () => {
  const kind = (name: string, word: string, key: string) => ({ [name]: word, [`${name}Key`]: `formula.kind.${key}` })
  const ordersAround: CompileInput = { table: orders, reachable: [{ name: 'Lines', near: ['_id'], far: invoices, far_fields: ['customer'] }] }
  it.each<[string, string, Record<string, string>]>([
    ["'abc", 'formula.unclosedText', {}],
    ['[x', 'formula.unclosedName', {}],
    [`0.${'0'.repeat(256)}`, 'formula.tooManyPlaces', {}],
    ['170141183460469231731687303715884105728', 'formula.numberTooBig', {}],
    ['Qty ; 1', 'formula.unknownCharacter', { character: ';' }],
    ["'a\u0000b'", 'formula.nulInText', {}],
    ['', 'formula.stopsEarly', {}],
    ['9223372036854775808', 'formula.wholeTooBig', {}],
    ['+5', 'formula.cannotStart', { symbol: '+' }],
    ['- Name', 'formula.minusNeedsNumber', kind('kind', 'text', 'text')],
    ['not Due', 'formula.notNeedsTest', kind('kind', 'a date', 'date')],
    ['(1', 'formula.needsAfter', { symbol: ')' }],
    ['(1 2)', 'formula.expected', { symbol: ')', found: '2e-0' }],
    ['1 2', 'formula.leftOver', { token: '2e-0' }],
    ['Wdith', 'formula.noSuchField', { field: 'Wdith', table: 'Orders' }],
    ['Total + 1', 'formula.workedOut', { field: 'Total' }],
    [`${'('.repeat(101)}1${')'.repeat(101)}`, 'formula.tooDeep', { most: '100' }],
    ['Done or 1', 'formula.joinsTests', { operator: 'or', ...kind('kind', 'a whole number', 'whole') }],
    ['Name = 5', 'formula.cannotCompare', { ...kind('left', 'text', 'text'), ...kind('right', 'a whole number', 'whole') }],
    ['Name + 1', 'formula.joinWithAmpersand', { operator: '+' }],
    ['30 - Due', 'formula.worksOnNumbers', { operator: '-', ...kind('left', 'a whole number', 'whole'), ...kind('right', 'a date', 'date') }],
    ['Done * 2', 'formula.worksOnNumbers', { operator: '*', ...kind('left', 'yes or no', 'yesNo'), ...kind('right', 'a whole number', 'whole') }],
    ['Clock / At', 'formula.worksOnNumbers', { operator: '/', ...kind('left', 'a time', 'time'), ...kind('right', 'a date and time', 'timestamp') }],
    ['Price + 1', 'formula.amountPlusNumber', {}],
    ['Price * Tax', 'formula.amountTimesAmount', {}],
    ['Price * Rate', 'formula.amountTimesDecimals', {}],
    ['Price / Qty', 'formula.amountByField', {}],
    ['Price / 0.00', 'formula.divideByZero', {}],
    ['Name & Done', 'formula.yesNoNotText', { name: '&' }],
    ['today()', 'formula.today', {}],
    ['IF()', 'formula.takes', { function: 'IF', count: '3', given: '0' }],
    ['TRIM(Name, Name)', 'formula.takes', { function: 'TRIM', count: '1', given: '2' }],
    ['ROUND(Rate, 1, 2)', 'formula.roundTakes', {}],
    ['ROUND(Rate, 10)', 'formula.roundPlaces', {}],
    ['ROUND(Name)', 'formula.needsNumber', { function: 'ROUND', ...kind('kind', 'text', 'text') }],
    ['ABS(Due)', 'formula.needsNumber', { function: 'ABS', ...kind('kind', 'a date', 'date') }],
    ['LEFT(Name, 3', 'formula.callUnclosed', { function: 'LEFT' }],
    ['LEFT(Name Qty)', 'formula.callExpected', { function: 'LEFT', found: 'Qty' }],
    ['LEFT(Name, Rate)', 'formula.needsWholeCount', { function: 'LEFT', ...kind('kind', 'a number', 'number') }],
    ['IF(Qty, 1, 2)', 'formula.ifTest', kind('kind', 'a whole number', 'whole')],
    ['IF(Done, Price, 0)', 'formula.ifBranches', { ...kind('left', 'an amount', 'amount'), ...kind('right', 'a whole number', 'whole') }],
    ['MIN(Price, Qty)', 'formula.comparesSameSort', { function: 'MIN', ...kind('left', 'an amount', 'amount'), ...kind('right', 'a whole number', 'whole') }],
    ['MAX(Price, 5)', 'formula.needsSameSort', { function: 'MAX' }],
    ['YEAR(Clock)', 'formula.needsDate', { function: 'YEAR', ...kind('kind', 'a time', 'time') }],
    ['UPPER(Done)', 'formula.yesNoNotText', { name: 'UPPER' }],
    ['SUMOF()', 'formula.needsRelationship', { function: 'SUMOF', found: ')' }],
    ['SUMOF(Lines, 2)', 'formula.needsSummarisedField', { function: 'SUMOF', found: '2e-0' }],
    ['COUNTOF(', 'formula.callUnclosed', { function: 'COUNTOF' }],
    ['COUNTOF(Invoices)', 'formula.noSuchRelationship', { name: 'Invoices', table: 'Orders' }],
    ['SUMOF(Lines, Nope)', 'formula.noSuchField', { field: 'Nope', table: 'Invoices' }],
    ['SUMOF(Lines, Balance)', 'formula.summaryOfSummary', { field: 'Balance', table: 'Invoices', function: 'SUMOF' }],
    ['SUMOF(Lines, Note)', 'formula.sumNeedsNumbers', { field: 'Note', ...kind('kind', 'text', 'text') }],
    ['AVERAGEOF(Lines, Shipped)', 'formula.averageNeedsNumbers', { field: 'Shipped', ...kind('kind', 'a date', 'date') }],
    ['LEASTOF(Lines, Paid)', 'formula.noLeastOrGreatest', { field: 'Paid' }],
  ])('%j is refused with %s', (formula, key, params) => {
    expect(refusal(formula, ordersAround).said).toEqual({ key, params })
  })

  it('lists the functions there are as numbered parameters', () => {
    const said = refusal('foo(1)').said!
    expect(said.key).toBe('formula.unknownFunction')
    expect(said.params.name).toBe('FOO')
    expect(said.params.count).toBe('23')
    expect([said.params['functions.1'], said.params['functions.23']]).toEqual(['IF', 'GREATESTOF'])
  })
})
