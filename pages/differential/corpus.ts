// The formulas and records that the page's evaluator and the program's stored calculated
// fields must agree on: a table with a field of every type, records chosen for their edges
// (no values, ties, negative and zero divisors, rounding, unicode, month ends, the largest
// values) and random ones, and formulas written by hand for every operator and function
// beside random ones built by kind. The random parts come from a fixed seed, so a
// difference is found again on every run.

import type { FieldType, Value } from '../src/values/value'

export interface StoredField {
  display_name: string
  field_type: FieldType
}

export const storedFields: StoredField[] = [
  { display_name: 'Name', field_type: { kind: 'text', max_len: null } },
  { display_name: 'Note', field_type: { kind: 'text', max_len: null } },
  { display_name: 'Qty', field_type: { kind: 'integer' } },
  { display_name: 'Count', field_type: { kind: 'integer' } },
  { display_name: 'Rate', field_type: { kind: 'number' } },
  { display_name: 'Ratio', field_type: { kind: 'number' } },
  { display_name: 'Price', field_type: { kind: 'decimal', scale: 2 } },
  { display_name: 'Tax', field_type: { kind: 'decimal', scale: 4 } },
  { display_name: 'Units', field_type: { kind: 'decimal', scale: 0 } },
  { display_name: 'Done', field_type: { kind: 'boolean' } },
  { display_name: 'Paid', field_type: { kind: 'boolean' } },
  { display_name: 'Due', field_type: { kind: 'date' } },
  { display_name: 'Start', field_type: { kind: 'date' } },
  { display_name: 'At', field_type: { kind: 'timestamp' } },
  { display_name: 'Clock', field_type: { kind: 'time' } },
]

/** A record as written: field display name (lower-cased, which is its identifier) to value. */
export type Written = Record<string, Value>

const text = (value: string): Value => ({ type: 'text', value })
const int = (value: number | string): Value => ({ type: 'integer', value })
const num = (value: number): Value => ({ type: 'number', value })
const dec = (value: string): Value => ({ type: 'decimal', value })
const yes = (value: boolean): Value => ({ type: 'boolean', value })
const day = (value: string): Value => ({ type: 'date', value })
const stamp = (value: string): Value => ({ type: 'timestamp', value })
const clock = (value: string): Value => ({ type: 'time', value })

/** Records chosen for their edges. */
export const handRecords: Written[] = [
  {},
  {
    name: text('Oslo'), note: text('north'), qty: int(3), count: int(7), rate: num(2.5), ratio: num(0.1),
    price: dec('19.99'), tax: dec('0.0725'), units: dec('12'), done: yes(true), paid: yes(false),
    due: day('2024-01-31'), start: day('2024-02-29'), at: stamp('2024-03-31 23:59:59'), clock: clock('10:30:00'),
  },
  // Ties everywhere.
  {
    name: text('same'), note: text('same'), qty: int(5), count: int(5), rate: num(5), ratio: num(5),
    price: dec('5.00'), tax: dec('5.0000'), units: dec('5'), done: yes(true), paid: yes(true),
    due: day('2024-02-29'), start: day('2024-02-29'), at: stamp('2024-02-29 00:00:00'), clock: clock('00:00:00'),
  },
  // Negatives, a zero divisor, blank text.
  {
    name: text('   '), note: text(''), qty: int(-7), count: int(0), rate: num(-2.5), ratio: num(0),
    price: dec('-0.05'), tax: dec('-1.2345'), units: dec('-3'), done: yes(false), paid: yes(true),
    due: day('2023-02-28'), start: day('2024-12-31'), at: stamp('2023-12-31 23:59:59'), clock: clock('23:59:59'),
  },
  // Halves that a binary number cannot hold exactly.
  {
    name: text('1.005'), note: text('2.675'), qty: int(-2), count: int(2), rate: num(1.005), ratio: num(2.675),
    price: dec('0.29'), tax: dec('0.2850'), units: dec('1'), done: yes(false), paid: yes(false),
    due: day('2024-03-31'), start: day('2024-04-30'),
  },
  {
    name: text('0.285'), qty: int(1), count: int(-1), rate: num(0.285), ratio: num(1e15),
    price: dec('2.50'), tax: dec('-2.5000'), units: dec('-2'),
    due: day('2024-05-31'), start: day('2023-01-31'),
  },
  {
    rate: num(0.1 + 0.2), ratio: num(1 / 3), qty: int(3), count: int(-3), price: dec('-2.50'), tax: dec('0.0001'),
    name: text('2024-02-30'), note: text('2024-04-31 10:00'), due: day('2024-06-30'), start: day('2024-07-31'),
  },
  {
    rate: num(123456789012345.6), ratio: num(999999999999999.9), qty: int(10), count: int(4),
    name: text('2460000.5'), note: text('now'), due: day('0000-01-01'), start: day('9999-12-31'),
    at: stamp('0000-01-01 00:00:00'), clock: clock('12:00:00'),
  },
  // Unicode: full-width, beyond the basic plane, combining marks, letters that change length.
  {
    name: text('Ａ'), note: text('😀'), qty: int(1), count: int(2), rate: num(1e-5), ratio: num(1e17),
    price: dec('0.00'), tax: dec('0.0000'), units: dec('0'),
  },
  { name: text('😀x'), note: text('Ａb'), rate: num(-1e-7), ratio: num(-123.456), qty: int(0), count: int(0) },
  { name: text('e\u0301'), note: text('é'), rate: num(1e16), ratio: num(2.5e-310) },
  { name: text('straße'), note: text('İstanbul'), rate: num(0.5), ratio: num(-0.5), qty: int(4), count: int(-4) },
  { name: text('\u00a0a\u3000'), note: text(' a '), price: dec('0.01'), tax: dec('-0.0001') },
  // The largest values: whole numbers whose products and sums leave 64 bits.
  {
    name: text('big'), qty: int(4294967296), count: int(3037000499), rate: num(1e300), ratio: num(1e-300),
    price: dec('92233720368547758.07'), tax: dec('922337203685477.5807'), units: dec('9223372036854775807'),
  },
  {
    name: text('big negative'), qty: int('9223372036854775807'), count: int('-9223372036854775807'),
    rate: num(-1.7976931348623157e308), ratio: num(5e-324),
    price: dec('-92233720368547758.07'), tax: dec('-922337203685477.5807'), units: dec('-9223372036854775807'),
  },
  { qty: int(9007199254740993), count: int(-9007199254740993), rate: num(9007199254740992), ratio: num(4503599627370497) },
  { qty: int(-1), count: int(-1), price: dec('-0.01'), tax: dec('-0.0050'), units: dec('-1'), rate: num(-0.5), ratio: num(0.125) },
]

/** Records holding the least integer, which some of SQLite's functions cannot take. */
export const leastRecords: Written[] = [
  { count: int('-9223372036854775808'), qty: int(-1), units: dec('-9223372036854775807'), price: dec('-92233720368547758.07') },
]

// ---------------------------------------------------------------------------------------------
// Random parts

/** A small, fixed-seed generator (mulberry32). */
export function seeded(seed: number): () => number {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

type Random = () => number
const pick = <T>(r: Random, list: readonly T[]): T => list[Math.floor(r() * list.length)]!
const chance = (r: Random, p: number): boolean => r() < p

const texts = ['', ' ', 'a', 'A', 'abc', 'Bergen', ' padded ', 'Ａ', '😀', 'é', 'ß', '12', ' 7 ', '2024-02-30', '2024-01-31 10:00', "it's", 'x\ty']
const days = ['2024-01-31', '2024-02-29', '2023-02-28', '2024-12-31', '2000-03-01', '1999-12-31', '2024-04-30', '1582-10-15', '0001-01-01']

function randomDecimal(r: Random, scale: number): string {
  const size = pick(r, [1, 2, 4, 8, 12, 16])
  let digits = ''
  for (let i = 0; i < size; i++) digits += String(Math.floor(r() * 10))
  const sign = chance(r, 0.3) ? '-' : ''
  if (scale === 0) return `${sign}${digits.replace(/^0+(?=\d)/, '')}`
  const whole = digits.slice(0, Math.max(1, digits.length - scale)).replace(/^0+(?=\d)/, '')
  const fraction = digits.slice(Math.max(1, digits.length - scale)).padEnd(scale, '0').slice(0, scale)
  return `${sign}${whole || '0'}.${fraction}`
}

function randomReal(r: Random): number {
  if (chance(r, 0.5)) return Number(randomDecimal(r, pick(r, [1, 2, 3, 5])))
  return (r() - 0.5) * 10 ** Math.floor(r() * 40 - 20)
}

/** Records from the seed: each field left empty now and then. */
export function randomRecords(seed: number, count: number): Written[] {
  const r = seeded(seed)
  const out: Written[] = []
  for (let i = 0; i < count; i++) {
    const w: Written = {}
    const maybe = (key: string, make: () => Value) => {
      if (!chance(r, 0.15)) w[key] = make()
    }
    maybe('name', () => text(pick(r, texts)))
    maybe('note', () => text(pick(r, texts)))
    maybe('qty', () => int(chance(r, 0.8) ? Math.floor(r() * 200) - 100 : Math.floor((r() - 0.5) * 2 ** 53)))
    maybe('count', () => int(chance(r, 0.8) ? Math.floor(r() * 20) - 10 : Math.floor((r() - 0.5) * 2 ** 40)))
    maybe('rate', () => num(randomReal(r)))
    maybe('ratio', () => num(randomReal(r)))
    maybe('price', () => dec(randomDecimal(r, 2)))
    maybe('tax', () => dec(randomDecimal(r, 4)))
    maybe('units', () => dec(randomDecimal(r, 0)))
    maybe('done', () => yes(chance(r, 0.5)))
    maybe('paid', () => yes(chance(r, 0.5)))
    maybe('due', () => day(pick(r, days)))
    maybe('start', () => day(pick(r, days)))
    maybe('at', () => stamp(`${pick(r, days)} ${pick(r, ['00:00:00', '12:30:00', '23:59:59'])}`))
    maybe('clock', () => clock(pick(r, ['00:00:00', '09:15:00', '23:59:59'])))
    out.push(w)
  }
  return out
}

// Random formulas, built by the kind they give so that both compilers accept them.

type Want = 'text' | 'whole' | 'number' | 'price' | 'tax' | 'units' | 'yesno' | 'date'

function literal(r: Random, places: number): string {
  const whole = pick(r, ['0', '1', '2', '3', '7', '10', '100', '12345', '9223372036854775807', '4294967296'])
  if (places === 0) return whole
  let fraction = ''
  for (let i = 0; i < places; i++) fraction += String(Math.floor(r() * 10))
  return `${pick(r, ['0', '1', '2', '19', '1000'])}.${fraction}`
}

function gen(r: Random, want: Want, depth: number): string {
  const leaf = depth <= 0 || chance(r, 0.25)
  // A part with an operator in it goes in brackets, so that the text has the shape it was
  // built with; a bare number stays bare, as brackets would make it a computed one.
  const sub = (w: Want) => {
    const part = gen(r, w, depth - 1)
    return / [-+*\/&<>=!a-z]+ /.test(part) && !/^[A-Z]+\(.*\)$/.test(part) ? `(${part})` : part
  }
  const amount = (): Want => pick(r, ['price', 'tax', 'units'] as const)
  switch (want) {
    case 'text': {
      if (leaf) return pick(r, ['Name', 'Note', `'${pick(r, texts).replace(/'/g, "''")}'`, '[Name]'])
      const textual = (): string => {
        const w = pick(r, ['text', 'text', 'whole', 'number', 'date', 'price', 'tax'] as const)
        return sub(w)
      }
      switch (Math.floor(r() * 11)) {
        case 0:
          return `${textual()} & ${textual()}`
        case 1:
          return `UPPER(${textual()})`
        case 2:
          return `LOWER(${textual()})`
        case 3:
          return `TRIM(${textual()})`
        case 4:
          return `LEFT(${textual()}, ${sub('whole')})`
        case 5:
          return `RIGHT(${textual()}, ${sub('whole')})`
        case 6:
          return `MID(${textual()}, ${sub('whole')}, ${sub('whole')})`
        case 7:
          return `REPLACE(${textual()}, ${pick(r, ["'a'", "''", "'1'", "'😀'", 'Note'])}, ${textual()})`
        case 8:
          return `TEXT(${textual()})`
        case 9:
          return `IF(${sub('yesno')}, ${sub('text')}, ${sub('text')})`
        default:
          return `(${sub('text')})`
      }
    }
    case 'whole': {
      if (leaf) return pick(r, ['Qty', 'Count', literal(r, 0), '0', '-1'])
      switch (Math.floor(r() * 12)) {
        case 0:
          return `${sub('whole')} + ${sub('whole')}`
        case 1:
          return `${sub('whole')} - ${sub('whole')}`
        case 2:
          return `${sub('whole')} * ${sub('whole')}`
        case 3:
          return `-${sub('whole')}`
        case 4:
          return `ABS(${sub('whole')})`
        case 5:
          return `${pick(r, ['MIN', 'MAX'])}(${sub('whole')}, ${sub('whole')})`
        case 6:
          return `IF(${sub('yesno')}, ${sub('whole')}, ${sub('whole')})`
        case 7:
          return `LENGTH(${sub('text')})`
        case 8:
          return `${pick(r, ['YEAR', 'MONTH', 'DAY'])}(${pick(r, [sub('date'), sub('text'), 'At'])})`
        case 9:
          return `ROUND(${sub('whole')})`
        default:
          return `(${sub('whole')})`
      }
    }
    case 'number': {
      if (leaf) return pick(r, ['Rate', 'Ratio', literal(r, 1), literal(r, 3), '0.5'])
      switch (Math.floor(r() * 12)) {
        case 0:
          return `${sub('number')} + ${sub(pick(r, ['number', 'whole'] as const))}`
        case 1:
          return `${sub('whole')} - ${sub('number')}`
        case 2:
          return `${sub('number')} * ${sub(pick(r, ['number', 'whole'] as const))}`
        case 3:
          return `${sub(pick(r, ['number', 'whole'] as const))} / ${sub(pick(r, ['number', 'whole'] as const))}`
        case 4:
          return `ROUND(${sub('number')}${chance(r, 0.7) ? `, ${Math.floor(r() * 10)}` : ''})`
        case 5:
          return `ABS(${sub('number')})`
        case 6:
          return `${pick(r, ['MIN', 'MAX'])}(${sub('number')}, ${sub(pick(r, ['number', 'whole'] as const))})`
        case 7:
          return `IF(${sub('yesno')}, ${sub('number')}, ${sub(pick(r, ['number', 'whole'] as const))})`
        case 8: {
          const a = amount()
          return `${sub(a)} / ${sub(a === 'price' ? 'tax' : a)}`
        }
        case 9:
          return `${sub('whole')} / ${sub(amount())}`
        default:
          return `-(${sub('number')})`
      }
    }
    case 'price':
    case 'tax':
    case 'units': {
      const own = want === 'price' ? 'Price' : want === 'tax' ? 'Tax' : 'Units'
      if (leaf) return own
      switch (Math.floor(r() * 11)) {
        case 0:
          return `${sub(want)} + ${sub(want)}`
        case 1:
          return `${sub(want)} - ${sub(want)}`
        case 2:
          return `${sub(want)} * ${literal(r, pick(r, [0, 0, 1, 3]))}`
        case 3:
          return `${literal(r, 0)} * ${sub(want)}`
        case 4:
          return `${sub(want)} * ${pick(r, ['Qty', 'Count'])}`
        case 5:
          return `${sub(want)} / ${pick(r, ['2', '3', '7', '1.5', '0.25', '-4'])}`
        case 6:
          return `ROUND(${sub(want)}${chance(r, 0.6) ? `, ${Math.floor(r() * 4)}` : ''})`
        case 7:
          return `ABS(${sub(want)})`
        case 8:
          return `IF(${sub('yesno')}, ${sub(want)}, ${sub(want)})`
        case 9:
          return `-${sub(want)}`
        default:
          return `(${sub(want)})`
      }
    }
    case 'yesno': {
      if (leaf) return pick(r, ['Done', 'Paid', 'true', 'false'])
      const op = pick(r, ['=', '<>', '!=', '<', '>', '<=', '>='])
      switch (Math.floor(r() * 10)) {
        case 0:
          return `${sub('yesno')} and ${sub('yesno')}`
        case 1:
          return `${sub('yesno')} or ${sub('yesno')}`
        case 2:
          return `not ${pick(r, ['Done', 'Paid', `(${sub('yesno')})`])}`
        case 3:
          return `${sub(pick(r, ['whole', 'number'] as const))} ${op} ${sub(pick(r, ['whole', 'number'] as const))}`
        case 4:
          return `${sub('text')} ${op} ${sub(pick(r, ['text', 'date'] as const))}`
        case 5:
          return `${sub('date')} ${op} ${sub('date')}`
        case 6: {
          const a = amount()
          return `${sub(a)} ${op} ${chance(r, 0.5) ? sub(a) : pick(r, ['0', '5', '19.99', '-0.05'].filter((l) => a !== 'units' || !l.includes('.')))}`
        }
        case 7:
          return `ISBLANK(${sub(pick(r, ['text', 'whole', 'number', 'date', 'price', 'yesno'] as const))})`
        case 8:
          return `IF(${sub('yesno')}, ${sub('yesno')}, ${sub('yesno')})`
        default:
          return `(${sub('yesno')})`
      }
    }
    case 'date': {
      if (leaf) return pick(r, ['Due', 'Start'])
      switch (Math.floor(r() * 6)) {
        case 0:
          return `${sub('date')} + ${sub('whole')}`
        case 1:
          return `${sub('date')} - ${sub('whole')}`
        case 2:
          return `${pick(r, ['1', '30', '-1', '365', 'Qty'])} + ${sub('date')}`
        case 3:
          return `${pick(r, ['MIN', 'MAX'])}(${sub('date')}, ${sub('date')})`
        case 4:
          return `IF(${sub('yesno')}, ${sub('date')}, ${sub('date')})`
        default:
          return `(${sub('date')})`
      }
    }
  }
}

/** Random formulas of every kind from the seed. */
export function randomFormulas(seed: number, count: number): string[] {
  const r = seeded(seed)
  const wants: Want[] = ['text', 'whole', 'number', 'price', 'tax', 'units', 'yesno', 'date']
  const out: string[] = []
  while (out.length < count) {
    const f = gen(r, wants[out.length % wants.length]!, 1 + Math.floor(r() * 3))
    if (!out.includes(f)) out.push(f)
  }
  return out
}

// ---------------------------------------------------------------------------------------------
// Formulas written by hand: every operator and function, and the cases the two sides once
// worked out differently.

export const handFormulas: string[] = [
  // Joining text, and every kind as text.
  "Name & '-' & Note",
  'Name & Qty & Rate & Price & Tax & Units & Due & At & Clock',
  "'x' & 1.5",
  "'x' & 2.0",
  "'' & (Rate * 1)",
  "'' & (Ratio + 0)",
  "'' & (Rate / 3)",
  "'' & (Qty / 3)",
  "'' & (Qty * Count)",
  "'' & (0.1 + 0.2)",
  "'' & (1 / 3)",
  "'' & (1000000000000000.0 + Rate)",
  "'' & (Ratio * 1000)",
  'TEXT(Price)',
  'TEXT(Tax)',
  'TEXT(Units)',
  'TEXT(Rate)',
  // Arithmetic of whole numbers and numbers.
  'Qty + Count',
  'Qty - Count',
  'Qty * Count',
  'Count * Count',
  'Qty * Qty',
  'Qty + 9223372036854775807',
  'Count - 9223372036854775807 - 2',
  '-Qty',
  '-Count',
  '--Qty',
  '-5',
  '- -5',
  'Qty / Count',
  'Count / 0',
  'Rate / 0',
  'Rate / Ratio',
  'Rate + Qty',
  'Rate * Count',
  'Qty - Rate',
  'Qty * 1.5',
  '1 / 3',
  '(Qty + Count) * 2',
  'Qty + Count * 2',
  'Qty - Count - 1',
  'Count * Count * 1.5',
  // Amounts.
  'Price + Price',
  'Price + Tax',
  'Tax - Price',
  'Price - Units',
  'Price * 3',
  '3 * Price',
  'Price * 1.075',
  'Price * -1.075',
  'Tax * 0.5',
  'Price * Qty',
  'Count * Tax',
  'Price / 3',
  'Price / -3',
  'Price / 1.5',
  'Tax / 7',
  'Units / 2',
  'Price / Tax',
  'Tax / Price',
  'Qty / Price',
  'Price * 100000000000',
  'Units * 2',
  '-Price',
  // Comparisons.
  'Qty = Count',
  'Qty <> Count',
  'Qty != Count',
  'Qty < Rate',
  'Qty > Rate',
  'Count <= Ratio',
  'Count >= Ratio',
  'Rate = Ratio',
  'Price = 19.99',
  'Price > 5',
  'Price < -0.05',
  'Price = Tax',
  'Price > Tax',
  'Units <= Price',
  'Name = Note',
  'Name < Note',
  'Name > Note',
  "Name >= 'a'",
  "Name < 'Ａ'",
  "Name > '😀'",
  "'Ａ' < '😀'",
  "'～' > '😀'",
  "'\uffff' < '😀'",
  'Due = Start',
  'Due < Start',
  "Due > '2024-01-31'",
  "Due <= '2024-02-30'",
  'Name = Due',
  'Done = Paid',
  'Done < Paid',
  'Done >= Paid',
  '(1 = 1) = (2 > 1)',
  'Qty = Qty',
  // And, or, not.
  'Done and Paid',
  'Done or Paid',
  'not Done',
  'not Paid and Done',
  'not (Qty > 3)',
  'Done and Qty > 3',
  'Done or Count < 0 and Paid',
  'ISBLANK(Name) or ISBLANK(Qty)',
  // Functions.
  'IF(Done, Name, Note)',
  'IF(Done, Qty, Rate)',
  'IF(Done, Rate, Qty)',
  'IF(Paid, Price, Tax)',
  'IF(Done, Due, Name)',
  'IF(Qty > 0, Qty, -Qty)',
  'IF(Done, Count * Count, 0)',
  'ISBLANK(Name)',
  'ISBLANK(Note)',
  'ISBLANK(Qty)',
  'ISBLANK(Rate)',
  'ISBLANK(Price)',
  'ISBLANK(Due)',
  'ISBLANK(Done)',
  'UPPER(Name)',
  'LOWER(Note)',
  'UPPER(Rate)',
  'LOWER(Price)',
  'TRIM(Name)',
  'TRIM(Note)',
  'LEFT(Name, 2)',
  'LEFT(Name, 0)',
  'LEFT(Name, -1)',
  'LEFT(Name, Qty)',
  'RIGHT(Name, 2)',
  'RIGHT(Note, 5)',
  'RIGHT(Name, Count)',
  'MID(Name, 2, 3)',
  'MID(Name, -2, 2)',
  'MID(Name, 0, 2)',
  'MID(Name, Qty, Count)',
  'MID(Note, 2, -1)',
  'LENGTH(Name)',
  'LENGTH(Note)',
  'LENGTH(Rate)',
  'LENGTH(Price)',
  'LENGTH(Due)',
  "REPLACE(Name, 'a', 'b')",
  "REPLACE(Name, '', 'b')",
  'REPLACE(Name, Note, Name)',
  "REPLACE(Note, '😀', 'Ａ')",
  'ROUND(Rate)',
  'ROUND(Rate, 2)',
  'ROUND(Ratio, 2)',
  'ROUND(Rate, 1)',
  'ROUND(Ratio, 9)',
  'ROUND(Rate, 0)',
  'ROUND(1.005, 2)',
  'ROUND(2.675, 2)',
  'ROUND(0.285, 2)',
  'ROUND(2.5)',
  'ROUND(-2.5)',
  'ROUND(Qty)',
  'ROUND(Price)',
  'ROUND(Price, 1)',
  'ROUND(Price, 2)',
  'ROUND(Tax, 2)',
  'ROUND(Tax, 3)',
  'ROUND(Qty / 3, 2)',
  'ABS(Qty)',
  'ABS(Rate)',
  'ABS(Price)',
  'ABS(Tax)',
  'MIN(Qty, Count)',
  'MAX(Qty, Count)',
  'MIN(Qty, Rate)',
  'MAX(Rate, Qty)',
  'MIN(Price, Price)',
  'MIN(Name, Note)',
  'MAX(Name, Note)',
  'MIN(Due, Start)',
  'MAX(Due, Start)',
  'MIN(Done, Paid)',
  'MIN(Count, Ratio)',
  'YEAR(Due)',
  'MONTH(Due)',
  'DAY(Due)',
  'YEAR(At)',
  'DAY(At)',
  'YEAR(Name)',
  'MONTH(Name)',
  'DAY(Name)',
  'MONTH(Note)',
  'DAY(Note)',
  "DAY('2024-02-30')",
  "MONTH('2024-02-30')",
  "YEAR('2024-12-31 23:00-02:00')",
  "DAY('2024-02-30 23:00-02:00')",
  "DAY('2024-04-31 10:00')",
  "DAY('now')",
  // Times and dates with times.
  "Clock > '10:00'",
  'MIN(Clock, Clock)',
  "MAX(Clock, '12:00:00')",
  'ISBLANK(Clock)',
  'ISBLANK(At)',
  "At >= '2024-02-29'",
  'IF(Done, At, Name)',
  'MONTH(At)',
  'LEFT(At, 10) = Due',
  'LENGTH(Clock)',
  // Dates moved by days, across month ends and the ends of the calendar.
  'Due + 1',
  'Due - 1',
  '30 + Due',
  'Due + Qty',
  'Due - Count',
  'Start + 365',
  'Due + 3000000',
  'Due - 800000',
  "DAY(Due + 1)",
  "MONTH(Start + 1)",
  // 'not' binds tighter than a comparison.
  'not Done < Paid',
  'not Paid >= Done',
  'IF(not Done < Paid, 1, 2)',
  // Amounts raised past 64 bits to a larger scale, and values past 64 bits as text.
  'MAX(Price, Tax)',
  'MIN(Price, Tax)',
  "'' & (Price * 1000)",
  'TEXT(Price * 3)',
  'TEXT(Price / 3)',
  "'' & (Qty * Qty * Qty)",
  "'' & (Count * Count)",
  // Deep and long, but within what SQLite can read.
  'UPPER('.repeat(15) + 'Name' + ')'.repeat(15),
  Array.from({ length: 90 }, () => 'Qty').join(' + '),
  Array.from({ length: 23 }, () => 'Name').join(' & '),
  Array.from({ length: 18 }, (_, i) => `IF(Qty > ${i}, 'a${i}', `).join('') + "'z'" + ')'.repeat(18),
  // White space the program knows: U+0085, U+00A0, U+3000 between tokens.
  'Qty\u0085+\u00a0Count\u3000* 2',
  // Unicode inside text.
  "LENGTH('😀Ａé')",
  "UPPER('straße')",
  "LOWER('İ')",
  "LEFT('😀x', 1)",
]

/** Formulas over records holding the least integer, whose size no integer holds. */
export const leastFormulas: string[] = [
  'ABS(Count)',
  'ABS(Units)',
  'ABS(Price)',
  '-Count',
  'Count - 1',
  'Count * -1',
  'Count / -1',
  'MIN(Count, Qty)',
  'TEXT(Units)',
  'TEXT(Price)',
  "'' & Count",
  "'' & (Count * 1.0)",
  'LENGTH(Count)',
  'Units * 1.5',
  'ROUND(Price, 1)',
]

// ---------------------------------------------------------------------------------------------
// Summaries across a relationship: each record of the corpus table (by its record number)
// owns the lines whose Part holds that number.

export const lineFields: StoredField[] = [
  { display_name: 'Part', field_type: { kind: 'integer' } },
  { display_name: 'Amount', field_type: { kind: 'decimal', scale: 2 } },
  { display_name: 'Weight', field_type: { kind: 'number' } },
  { display_name: 'Pieces', field_type: { kind: 'integer' } },
  { display_name: 'Label', field_type: { kind: 'text', max_len: null } },
  { display_name: 'Shipped', field_type: { kind: 'date' } },
  { display_name: 'Packed', field_type: { kind: 'boolean' } },
]

/** Lines from the seed for `owners` records: none for some, one for some, several for others,
 *  with ties, no values and negative amounts among them. */
export function randomLines(seed: number, owners: number): Written[] {
  const r = seeded(seed)
  const out: Written[] = []
  for (let part = 1; part <= owners; part++) {
    const lines = part % 5 === 0 ? 0 : Math.floor(r() * 5)
    for (let i = 0; i < lines; i++) {
      const w: Written = { part: int(part) }
      if (!chance(r, 0.15)) w.amount = dec(randomDecimal(r, 2))
      if (!chance(r, 0.15)) w.weight = num(chance(r, 0.3) ? 0.1 : randomReal(r))
      if (!chance(r, 0.15)) w.pieces = int(Math.floor(r() * 21) - 10)
      if (!chance(r, 0.15)) w.label = text(pick(r, texts))
      if (!chance(r, 0.15)) w.shipped = day(pick(r, days))
      if (!chance(r, 0.15)) w.packed = yes(chance(r, 0.5))
      out.push(w)
    }
  }
  // A line that belongs to no record.
  out.push({ part: int(owners + 100), amount: dec('1.00'), pieces: int(1) })
  return out
}

export const summaryFormulas: string[] = [
  'COUNTOF(Lines)',
  "COUNTOF('lines')",
  'SUMOF(Lines, Amount)',
  'SUMOF(Lines, Weight)',
  'SUMOF(Lines, Pieces)',
  'AVERAGEOF(Lines, Amount)',
  'AVERAGEOF(Lines, Weight)',
  'AVERAGEOF(Lines, Pieces)',
  'LEASTOF(Lines, Amount)',
  'GREATESTOF(Lines, Amount)',
  'LEASTOF(Lines, Weight)',
  'GREATESTOF(Lines, Pieces)',
  'LEASTOF(Lines, Label)',
  'GREATESTOF(Lines, Label)',
  'LEASTOF(Lines, Shipped)',
  'GREATESTOF(Lines, Shipped)',
  'COUNTOF(Lines) * 2 + Qty',
  'SUMOF(Lines, Amount) + Price',
  'SUMOF(Lines, Amount) * 1.5',
  "'' & SUMOF(Lines, Amount) & '/' & COUNTOF(Lines)",
  'IF(COUNTOF(Lines) > 0, AVERAGEOF(Lines, Amount), Price)',
  'GREATESTOF(Lines, Shipped) + 1',
  'ISBLANK(LEASTOF(Lines, Label))',
  'SUMOF(Lines, Weight) / COUNTOF(Lines)',
]

/** Formulas both compilers refuse, with one sentence: what the page says while the formula
 *  is typed is what saving it would say. */
export const refusedFormulas: string[] = [
  '',
  '   ',
  'Qty +',
  "'abc",
  '[Qty',
  '.5',
  '1.2.3',
  'Qty ! Count',
  'Qty ; 1',
  '+5',
  'Qty == Count',
  '(1',
  '(1 2)',
  '1 2',
  'Price Price',
  'Nope + 1',
  'Price + 1',
  'Price * Rate',
  'Price * Tax',
  'Price / Qty',
  'Price / 0',
  'Price / 0.00',
  'Price / (2)',
  'Price = 19.995',
  'Price > Qty',
  "Name + 'x'",
  'Due - Start',
  '30 - Due',
  'Due = 5',
  'Name = 5',
  'Name & Done',
  'Done or 1',
  '1 and Done',
  'not Qty',
  '- Name',
  'IF()',
  'IF(Qty, 1, 2)',
  "IF(Done, Price, 0)",
  'TRIM(Name, Note)',
  'LEFT(Name, 3',
  'LEFT(Name Note)',
  'LEFT(Name, Rate)',
  'today()',
  'NOW(1, 2)',
  'Foo(1)',
  'ROUND(Price, 10)',
  'ROUND(Price, -1)',
  'ROUND(Price, 1, 2)',
  'ROUND(Rate, Qty)',
  'ROUND(Name)',
  'ABS(Name)',
  'MIN(Price, 5)',
  'MIN(Price, Qty)',
  'MAX(Name, Qty)',
  'YEAR(Clock)',
  'DAY(Qty)',
  'UPPER(Done)',
  'LENGTH(Done)',
  'COUNTOF(Lines)',
  "'a\ufeff' & Name \ufeff",
  'Due < At',
  'Clock > Due',
  'MAX(Due, At)',
  'Price * -(1.5)',
  'ROUND(Rate, (2))',
  'Größe + 1',
  '9223372036854775808',
  '170141183460469231731687303715884105728.5',
  `0.${'0'.repeat(255)}1`,
]
