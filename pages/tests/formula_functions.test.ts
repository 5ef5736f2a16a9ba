// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { compileFormula, type TableDef } from '../src/formulas/compile'
import { compileCall, knownFunctions } from '../src/formulas/functions'
import { FormulaProblem, kinds, type Kind, type Piece, type RunValue } from '../src/formulas/pieces'
import { literalNumber } from '../src/formulas/run_values'
import type { Value } from '../src/values/value'

// The fields of an orders table, as compiled pieces that read the record.
const field = (ident: string, kind: Kind): Piece => ({ kind, run: (r) => r.get(ident) ?? null })
const name = field('name', kinds.text)
const qty = field('qty', kinds.integer)
const count = field('count', kinds.integer)
const rate = field('rate', kinds.number)
const price = field('price', kinds.money(2))
const tax = field('tax', kinds.money(4))
const fine = field('fine', kinds.money(3))
const done = field('done', kinds.boolean)
const due = field('due', kinds.date)
const start = field('start', kinds.date)
const at = field('at', kinds.timestamp)
const clock = field('clock', kinds.time)

// Numbers and text written into the formula.
const num = (written: string): Piece => {
  const negative = written.startsWith('-')
  const [whole = '', fraction = ''] = written.replace('-', '').split('.')
  const mantissa = BigInt(`${whole}${fraction}`) * (negative ? -1n : 1n)
  const literal = { mantissa, scale: fraction.length }
  return { kind: written.includes('.') ? kinds.number : kinds.integer, literal, run: () => literalNumber(literal) }
}
const str = (text: string): Piece => ({ kind: kinds.text, run: () => text })

const today =
  "a calculation cannot use today's date: it would have to be worked out afresh every day, and " +
  'a report printed last week would no longer say what it said. Put the date in a field instead ' +
  '— a field can start out holding the day the record was made.'
const placesSentence = 'how many places to round to has to be a small whole number written into the formula'
const notText = (fn: string) => `'${fn}' joins text, and a yes-or-no answer is not text yet. Try IF(this, "Yes", "No").`

function refusal(fn: string, args: Piece[], where = 0): FormulaProblem {
  try {
    compileCall(fn, where, args)
  } catch (e) {
    if (e instanceof FormulaProblem) return e
    throw e
  }
  throw new Error(`${fn} compiled`)
}

describe('refusals of a call', () => {
  const rows: [string, Piece[], string][] = [
    ['IF', [], 'IF takes 3 things between its brackets, and this has 0'],
    ['TRIM', [name, name], 'TRIM takes 1 thing between its brackets, and this has 2'],
    ['LEFT', [name], 'LEFT takes 2 things between its brackets, and this has 1'],
    // The count is checked before the kinds.
    ['left', [done], 'LEFT takes 2 things between its brackets, and this has 1'],
    ['MID', [name, qty, qty, qty], 'MID takes 3 things between its brackets, and this has 4'],
    ['today', [], today],
    ['NOW', [num('1'), num('2')], today],
    ['Foo', [num('1')], `there is no function called 'FOO'. These are the functions: ${knownFunctions.join(', ')}.`],
    ['straße', [name], `there is no function called 'STRASSE'. These are the functions: ${knownFunctions.join(', ')}.`],
    ['ROUND', [price, num('10')], placesSentence],
    ['ROUND', [price, num('-1')], placesSentence],
    ['ROUND', [price, num('2.0')], placesSentence],
    ['ROUND', [price, qty], placesSentence],
    ['ROUND', [price, num('1'), num('2')], 'ROUND takes a number, and optionally how many places'],
    ['ROUND', [], 'ROUND takes a number, and optionally how many places'],
    ['ROUND', [name], 'ROUND needs a number, and this is text'],
    ['ROUND', [done, num('1')], 'ROUND needs a number, and this is yes or no'],
    ['IF', [qty, num('1'), num('2')], 'the first thing in IF is a test, like ACTIVE = "Y", and this is a whole number'],
    ['IF', [done, price, num('0')], 'IF has to give the same sort of answer either way, and these are an amount and a whole number'],
    ['IF', [done, due, at], 'IF has to give the same sort of answer either way, and these are a date and a date and time'],
    ['IF', [done, done, name], 'IF has to give the same sort of answer either way, and these are yes or no and text'],
    // An amount beside a number it holds exactly compares, but the two give no one sort.
    ['MIN', [price, num('5')], 'MIN needs two things of the same sort'],
    ['MAX', [price, count], 'MAX compares two things of the same sort, and these are an amount and a whole number'],
    ['MIN', [name, num('5')], 'MIN compares two things of the same sort, and these are text and a whole number'],
    ['max', [due, at], 'MAX compares two things of the same sort, and these are a date and a date and time'],
    ['ABS', [name], 'ABS needs a number, and this is text'],
    ['ABS', [due], 'ABS needs a number, and this is a date'],
    ['YEAR', [clock], 'YEAR needs a date, and this is a time'],
    ['Month', [qty], 'MONTH needs a date, and this is a whole number'],
    ['DAY', [done], 'DAY needs a date, and this is yes or no'],
    ['UPPER', [done], notText('UPPER')],
    ['length', [done], notText('LENGTH')],
    ['TEXT', [done], notText('TEXT')],
    ['REPLACE', [name, done, str('x')], notText('REPLACE')],
    ['LEFT', [done, qty], notText('LEFT')],
    ['LEFT', [name, num('1.5')], 'LEFT needs a whole number of letters, and this is a number'],
    ['RIGHT', [name, due], 'RIGHT needs a whole number of letters, and this is a date'],
    ['MID', [name, num('1'), price], 'MID needs a whole number of letters, and this is an amount'],
    ['MID', [name, rate, num('1')], 'MID needs a whole number of letters, and this is a number'],
  ]
  it.each(rows)('%s', (fn, args, message) => {
    const problem = refusal(fn, args, 4)
    expect(problem.message).toBe(message)
    expect(problem.at).toBe(4)
    expect(problem.said?.key).toMatch(/^formula\.[a-zA-Z]+$/)
  })

  it('lists the 23 known names, summaries last', () => {
    expect(knownFunctions).toHaveLength(23)
    expect(knownFunctions.slice(18)).toStrictEqual(['COUNTOF', 'SUMOF', 'AVERAGEOF', 'LEASTOF', 'GREATESTOF'])
  })
})

describe('the kind of a call', () => {
  const rows: [string, Piece[], Kind][] = [
    ['IF', [done, name, str('none')], kinds.text],
    ['IF', [done, price, tax], kinds.money(4)],
    ['IF', [done, qty, num('1.5')], kinds.number],
    ['IF', [done, due, str('2024-01-01')], kinds.text],
    ['IF', [done, due, start], kinds.date],
    ['ISBLANK', [rate], kinds.boolean],
    ['upper', [qty], kinds.text],
    ['LENGTH', [price], kinds.integer],
    ['TEXT', [due], kinds.text],
    ['ROUND', [rate, num('2')], kinds.number],
    ['ROUND', [rate], kinds.number],
    ['ROUND', [count], kinds.integer],
    ['ROUND', [price], kinds.money(2)],
    ['ROUND', [tax, num('2')], kinds.money(4)],
    ['ABS', [price], kinds.money(2)],
    ['ABS', [rate], kinds.number],
    ['ABS', [qty], kinds.integer],
    ['MIN', [price, tax], kinds.money(4)],
    ['MAX', [qty, rate], kinds.number],
    ['MIN', [due, start], kinds.date],
    ['MAX', [name, due], kinds.text],
    ['YEAR', [name], kinds.integer],
    ['DAY', [at], kinds.integer],
  ]
  it.each(rows)('%s', (fn, args, kind) => {
    const piece = compileCall(fn, 0, args)
    expect(piece.kind).toStrictEqual(kind)
  })

  it('gives back a whole number, or an amount it cannot change, untouched', () => {
    const seven = num('7')
    expect(compileCall('ROUND', 0, [seven])).toBe(seven)
    expect(compileCall('ROUND', 0, [count])).toBe(count)
    expect(compileCall('ROUND', 0, [price, num('2')])).toBe(price)
    expect(compileCall('ROUND', 0, [price, num('5')])).toBe(price)
    expect(compileCall('ROUND', 0, [price]).literal).toBeUndefined()
    expect(compileCall('ABS', 0, [num('-3')]).literal).toBeUndefined()
  })
})

describe('running a call', () => {
  type Row = [string, Piece[], Record<string, RunValue>, RunValue]
  const rows: Row[] = [
    // Rounding worked out by hand, half away from zero.
    ['ROUND', [price], { price: 1250n }, 1300n],
    ['ROUND', [price], { price: -1250n }, -1300n],
    ['ROUND', [price], { price: 1249n }, 1200n],
    ['ROUND', [tax, num('2')], { tax: 23450n }, 23500n],
    ['ROUND', [tax, num('3')], { tax: -23455n }, -23460n],
    ['ROUND', [tax, num('3')], { tax: -23454n }, -23450n],
    ['ROUND', [fine, num('2')], { fine: 2345n }, 2350n],
    ['ROUND', [fine, num('2')], { fine: -2345n }, -2350n],
    ['ROUND', [fine, num('1')], { fine: 2345n }, 2300n],
    ['ROUND', [fine, num('0')], { fine: 2500n }, 3000n],
    ['ROUND', [price], { price: null }, null],
    ['ROUND', [rate, num('1')], { rate: 2.25 }, 2.3],
    ['ROUND', [rate, num('2')], { rate: 2.675 }, 2.68],
    ['ROUND', [rate], { rate: -0.5 }, -1],
    ['ROUND', [rate], { rate: null }, null],
    ['ROUND', [num('2.5')], {}, 3],
    ['ROUND', [num('-2.5')], {}, -3],
    ['ISBLANK', [name], { name: '   ' }, true],
    ['ISBLANK', [name], { name: '' }, true],
    ['ISBLANK', [name], { name: ' x ' }, false],
    ['ISBLANK', [name], { name: '\t' }, false],
    ['ISBLANK', [name], { name: null }, true],
    ['ISBLANK', [due], { due: ' ' }, true],
    ['ISBLANK', [rate], { rate: 0 }, false],
    ['ISBLANK', [rate], { rate: null }, true],
    ['ISBLANK', [price], { price: 0n }, false],
    ['ISBLANK', [done], { done: false }, false],
    // What the file cannot hold in 64 bits has no value, as in the stored formula.
    ['ABS', [price], { price: -(2n ** 63n) }, null],
    ['ABS', [price], { price: 1n - 2n ** 63n }, 2n ** 63n - 1n],
    ['ABS', [qty], { qty: -(2n ** 63n) }, null],
    ['ABS', [qty], { qty: -5n }, 5n],
    // Raised to the larger scale past 64 bits, SQLite holds the amount as a floating-point
    // value; a formula that gives it is no value (see the guard in returning a value).
    ['MAX', [price, tax], { price: 2n ** 63n / 10n, tax: 0n }, 92233720368547758000],
    ['MIN', [price, tax], { price: 2n ** 63n / 10n, tax: 3n }, 3n],
    ['TEXT', [price], { price: -(2n ** 63n) }, '-92233720368547758.08'],
    ['IF', [done, price, tax], { done: true, price: 150n, tax: 7n }, 15000n],
    ['IF', [done, price, tax], { done: false, price: 150n, tax: 7n }, 7n],
    ['IF', [done, price, tax], { done: null, price: 150n, tax: 7n }, 7n],
    ['IF', [done, price, tax], { done: true, price: null, tax: 7n }, null],
    ['IF', [done, str('y'), str('n')], { done: null }, 'n'],
    ['IF', [done, qty, num('1.5')], { done: true, qty: 4n }, 4n],
    // SQLite's own upper and lower change the letters A to Z only.
    ['UPPER', [name], { name: 'àb' }, 'àB'],
    ['LOWER', [name], { name: 'ÀB' }, 'Àb'],
    ['UPPER', [name], { name: null }, ''],
    ['UPPER', [qty], { qty: 3n }, '3'],
    ['LOWER', [price], { price: -5n }, '-0.05'],
    ['TRIM', [name], { name: '  a  b  ' }, 'a  b'],
    ['TRIM', [name], { name: '\ta ' }, '\ta'],
    ['LEFT', [name, num('3')], { name: 'Bergen' }, 'Ber'],
    ['LEFT', [name, num('0')], { name: 'abc' }, ''],
    ['LEFT', [name, num('-1')], { name: 'abc' }, ''],
    ['LEFT', [name, num('1')], { name: '\u{1F600}ab' }, '\u{1F600}'],
    ['LEFT', [name, qty], { name: 'abc', qty: null }, null],
    ['LEFT', [name, num('2')], { name: null }, ''],
    ['RIGHT', [name, num('3')], { name: 'Bergen' }, 'gen'],
    ['RIGHT', [name, num('10')], { name: 'Bergen' }, 'Bergen'],
    ['RIGHT', [name, num('5')], { name: 'abc' }, 'abc'],
    ['RIGHT', [name, num('0')], { name: 'abc' }, ''],
    ['RIGHT', [name, num('-2')], { name: 'abcdef' }, ''],
    ['RIGHT', [name, num('2')], { name: 'ä\u{1F600}ö' }, '\u{1F600}ö'],
    ['RIGHT', [name, qty], { name: null, qty: 2n }, ''],
    ['RIGHT', [name, qty], { name: 'abc', qty: null }, null],
    ['MID', [name, num('2'), num('3')], { name: 'Bergen' }, 'erg'],
    ['MID', [name, num('-2'), num('2')], { name: 'abcdef' }, 'ef'],
    ['MID', [name, num('0'), num('2')], { name: 'abc' }, 'a'],
    ['MID', [name, num('3'), num('-2')], { name: 'abcdef' }, 'ab'],
    ['MID', [name, qty, num('2')], { name: 'abc', qty: null }, null],
    // substr takes the low 32 bits of its start and count, as SQLite reads them.
    ['LEFT', [name, qty], { name: 'abc', qty: 4294967296n }, ''],
    ['LEFT', [name, qty], { name: 'abc', qty: 4294967298n }, 'ab'],
    ['RIGHT', [name, qty], { name: 'abc', qty: 4294967298n }, 'ab'],
    ['MID', [name, qty, num('2')], { name: 'abc', qty: 4294967298n }, 'bc'],
    ['MID', [name, num('1'), qty], { name: 'abc', qty: null }, null],
    ['LENGTH', [name], { name: 'äö\u{1F600}' }, 3n],
    ['LENGTH', [name], { name: null }, 0n],
    ['LENGTH', [price], { price: -5n }, 5n],
    ['LENGTH', [rate], { rate: 2.0 }, 1n],
    ['REPLACE', [name, str('e'), str('E')], { name: 'Bergen' }, 'BErgEn'],
    ['REPLACE', [name, str(''), str('x')], { name: 'abc' }, 'abc'],
    ['REPLACE', [name, str('aa'), str('b')], { name: 'aaa' }, 'ba'],
    ['REPLACE', [name, str('a'), name], { name: 'aXa' }, 'aXaXaXa'],
    ['TEXT', [tax], { tax: 5n }, '0.0005'],
    ['TEXT', [rate], { rate: 2.0 }, '2'],
    ['TEXT', [rate], { rate: 1.5 }, '1.5'],
    ['TEXT', [due], { due: '2024-02-29' }, '2024-02-29'],
    ['TEXT', [due], { due: null }, ''],
    ['ABS', [price], { price: -1999n }, 1999n],
    ['ABS', [rate], { rate: -2.5 }, 2.5],
    ['ABS', [qty], { qty: -4n }, 4n],
    ['ABS', [price], { price: null }, null],
    ['MIN', [price, tax], { price: 2n, tax: 199n }, 199n],
    ['MAX', [price, tax], { price: 2n, tax: 199n }, 200n],
    ['MIN', [qty, rate], { qty: 3n, rate: 2.5 }, 2.5],
    ['MAX', [qty, rate], { qty: 3n, rate: 2.5 }, 3n],
    ['MIN', [qty, rate], { qty: 3n, rate: null }, null],
    ['MAX', [qty, rate], { qty: null, rate: 1 }, null],
    ['MAX', [due, start], { due: '2024-01-02', start: '2023-12-31' }, '2024-01-02'],
    ['MIN', [due, start], { due: '2024-01-02', start: '2023-12-31' }, '2023-12-31'],
    ['MIN', [name, due], { name: 'B', due: '2024-01-02' }, '2024-01-02'],
    ['MAX', [done, done], { done: false }, false],
    ['YEAR', [due], { due: '2024-03-09' }, 2024n],
    ['MONTH', [due], { due: '2024-03-09' }, 3n],
    ['DAY', [due], { due: '2024-03-09' }, 9n],
    ['YEAR', [at], { at: '1999-12-31 23:59:59' }, 1999n],
    ['YEAR', [at], { at: '2024-01-01 01:00+02:00' }, 2023n],
    ['MONTH', [name], { name: '2024-07-01' }, 7n],
    ['DAY', [name], { name: '2024-07-31T10:00' }, 31n],
    ['YEAR', [name], { name: '2024-02-30' }, 2024n],
    ['MONTH', [name], { name: '2024-02-30' }, 2n],
    ['DAY', [name], { name: '2024-02-30' }, 30n],
    ['YEAR', [name], { name: 'junk' }, null],
    ['YEAR', [name], { name: 'July' }, null],
    ['YEAR', [due], { due: null }, null],
    // Text must look like a date to be read as one, so neither the clock nor a bare
    // number reaches the date reading; a date field is read as it stands.
    ['YEAR', [name], { name: 'now' }, null],
    ['YEAR', [name], { name: '2460000.5' }, null],
    ['YEAR', [name], { name: '12:30' }, null],
    ['DAY', [due], { due: '2460000.5' }, 25n],
  ]
  it.each(rows)('%s', (fn, args, values, expected) => {
    const piece = compileCall(fn, 0, args)
    expect(piece.run(new Map(Object.entries(values)))).toStrictEqual(expected)
  })

  it('works each record out afresh', () => {
    const piece = compileCall('IF', 0, [done, compileCall('UPPER', 0, [name]), compileCall('TEXT', 0, [qty])])
    const records = [
      { done: true, name: 'oslo', qty: 1n },
      { done: false, name: 'oslo', qty: 2n },
      { done: true, name: 'bergen', qty: 3n },
    ].map((values) => piece.run(new Map<string, RunValue>(Object.entries(values))))
    expect(records).toStrictEqual(['OSLO', '2', 'BERGEN'])
  })
})

describe('calls in whole formulas', () => {
  const orders: TableDef = {
    ident: 'orders',
    display_name: 'Orders',
    fields: [
      { ident: 'price', display_name: 'Price', field_type: { kind: 'decimal', scale: 3 } },
      { ident: 'name', display_name: 'Name', field_type: { kind: 'text', max_len: null } },
      { ident: 'qty', display_name: 'Qty', field_type: { kind: 'integer' } },
      { ident: 'done', display_name: 'Done', field_type: { kind: 'boolean' } },
      { ident: 'due', display_name: 'Due', field_type: { kind: 'date' } },
    ],
  }
  const values: Record<string, Value> = {
    price: { type: 'decimal', value: '2.345' },
    name: { type: 'text', value: '  ' },
    qty: { type: 'null' },
    done: { type: 'null' },
    due: { type: 'date', value: '2024-02-28' },
  }
  const rows: [string, Value][] = [
    ['ROUND(2.5)', { type: 'number', value: 3 }],
    ['ROUND(-2.5)', { type: 'number', value: -3 }],
    ['ROUND(Price, 2)', { type: 'decimal', value: '2.350' }],
    ['ROUND(Price, 1)', { type: 'decimal', value: '2.300' }],
    ['round(-Price, 2)', { type: 'decimal', value: '-2.350' }],
    ['ROUND(7) * Price', { type: 'decimal', value: '16.415' }],
    ["LEFT('abc', 0)", { type: 'text', value: '' }],
    ["MID('abcdef', -2, 2)", { type: 'text', value: 'ef' }],
    ["RIGHT('abc', 5)", { type: 'text', value: 'abc' }],
    ['LEFT(Name, Qty)', { type: 'null' }],
    ["YEAR('2024-02-30')", { type: 'integer', value: 2024 }],
    ["MONTH('2024-02-30')", { type: 'integer', value: 2 }],
    ["YEAR('junk')", { type: 'null' }],
    ['DAY(Due + 1)', { type: 'integer', value: 29 }],
    ['TEXT(Price) & TEXT(Qty)', { type: 'text', value: '2.345' }],
    ["LENGTH(Name & 'é')", { type: 'integer', value: 3 }],
    ['ISBLANK(Name) and ISBLANK(Qty)', { type: 'boolean', value: true }],
    ["IF(Done, 'paid', 'open')", { type: 'text', value: 'open' }],
    ['MAX(Price, Price * 2)', { type: 'decimal', value: '4.690' }],
    ['ABS(Qty)', { type: 'null' }],
  ]
  it.each(rows)('%s', (formula, expected) => {
    expect(compileFormula(formula, orders).run(values)).toStrictEqual(expected)
  })

  it('reports the argument before the unknown name, and points at the name otherwise', () => {
    const problem = (formula: string) => {
      try {
        compileFormula(formula, orders)
      } catch (e) {
        if (e instanceof FormulaProblem) return [e.message, e.at]
        throw e
      }
      return null
    }
    expect(problem('Foo(Missing)')).toStrictEqual(["there is no field called 'Missing' in 'Orders'", 4])
    expect(problem('1 + trim(Name, Name)')).toStrictEqual(['TRIM takes 1 thing between its brackets, and this has 2', 4])
    expect(problem('UPPER(Done)')).toStrictEqual([notText('UPPER'), 0])
  })
})
