// The functions a formula can call on the record's own values: their checks and refusals,
// and a run for each that works out what the stored value will be.

import { isNumeric, isTemporal, kindWord, kinds, problem, type Kind, type Piece, type RunRecord, type RunValue } from './pieces'
import {
  asText,
  charactersOf,
  compareRun,
  levelPieces,
  numericOf,
  powerOfTen,
  readDay,
  roundLikeSqlite,
  substrLikeSqlite,
  together,
} from './run_values'
import { absolute, arith, compareNumeric, realToInteger, roundDivide, type Numeric } from './sqlite_values'

/** Every function name the refusal of an unknown name lists, in its order. */
export const knownFunctions = [
  'IF',
  'ISBLANK',
  'UPPER',
  'LOWER',
  'TRIM',
  'LEFT',
  'RIGHT',
  'MID',
  'LENGTH',
  'REPLACE',
  'TEXT',
  'ROUND',
  'ABS',
  'MIN',
  'MAX',
  'YEAR',
  'MONTH',
  'DAY',
  'COUNTOF',
  'SUMOF',
  'AVERAGEOF',
  'LEASTOF',
  'GREATESTOF',
] as const

/** The functions that summarise the records across a relationship. */
export const summaryFunctions = ['COUNTOF', 'SUMOF', 'AVERAGEOF', 'LEASTOF', 'GREATESTOF'] as const

// How many arguments each record function takes; ROUND takes one or two.
const argumentCounts: ReadonlyMap<string, number> = new Map([
  ['IF', 3],
  ['ISBLANK', 1],
  ['UPPER', 1],
  ['LOWER', 1],
  ['TRIM', 1],
  ['LEFT', 2],
  ['RIGHT', 2],
  ['MID', 3],
  ['LENGTH', 1],
  ['REPLACE', 3],
  ['TEXT', 1],
  ['ROUND', 0],
  ['ABS', 1],
  ['MIN', 2],
  ['MAX', 2],
  ['YEAR', 1],
  ['MONTH', 1],
  ['DAY', 1],
])

const todaySentence =
  "a calculation cannot use today's date: it would have to be worked out afresh every day, and a report " +
  'printed last week would no longer say what it said. Put the date in a field instead — a field can ' +
  'start out holding the day the record was made.'

type Run = (record: RunRecord) => RunValue

const result = (kind: Kind, run: Run): Piece => ({ kind, run })

/** A whole-number argument's run as SQLite holds it; other kinds refused for `fn`. */
function wholeArgument(piece: Piece, fn: string, at: number): (record: RunRecord) => Numeric | null {
  if (piece.kind.name !== 'integer') {
    throw problem(at, `${fn} needs a whole number of letters, and this is ${kindWord(piece.kind)}`, 'formula.needsWholeCount', { function: fn }, { kind: piece.kind })
  }
  const run = piece.run
  return (record) => numericOf(run(record))
}

/** substr reads its start and count as 32-bit integers: the low 32 bits of the 64-bit
 *  integer (a floating-point value is first cut to one). */
function int32(value: Numeric): number {
  return Number(BigInt.asIntN(32, typeof value === 'bigint' ? value : realToInteger(value)))
}

// SQLite's own upper, lower and trim: ASCII letters only, spaces only.
const asciiUpper = (text: string) => text.replace(/[a-z]+/g, (s) => s.toUpperCase())
const asciiLower = (text: string) => text.replace(/[A-Z]+/g, (s) => s.toLowerCase())
const trimSpaces = (text: string) => text.replace(/^ +| +$/g, '')

// Text that reaches the date functions must be shaped like a date; that also keeps the
// word 'now' from reading the clock.
const datelike = /^[0-9]{4}-[0-9]{2}-[0-9]{2}/

function datePart(fn: string, piece: Piece, at: number, part: 'year' | 'month' | 'day'): Piece {
  const kind = piece.kind.name
  if (kind !== 'text' && kind !== 'date' && kind !== 'timestamp') {
    throw problem(at, `${fn} needs a date, and this is ${kindWord(piece.kind)}`, 'formula.needsDate', { function: fn }, { kind: piece.kind })
  }
  const run = piece.run
  return result(kinds.integer, (record) => {
    const value = run(record)
    if (kind === 'text' && (typeof value !== 'string' || !datelike.test(value))) return null
    const day = readDay(value)
    return day === null ? null : BigInt(day[part])
  })
}

function round(args: readonly Piece[], at: number): Piece {
  let places = 0
  const second = args[1]
  if (second) {
    const literal = second.literal
    if (!literal || literal.scale !== 0 || literal.mantissa < 0n || literal.mantissa > 9n) {
      throw problem(at, 'how many places to round to has to be a small whole number written into the formula', 'formula.roundPlaces')
    }
    places = Number(literal.mantissa)
  }
  const x = args[0] as Piece
  const run = x.run
  switch (x.kind.name) {
    case 'integer':
      return x
    case 'number':
      return result(kinds.number, (record) => {
        const value = numericOf(run(record))
        return value === null ? null : roundLikeSqlite(value, places)
      })
    case 'money': {
      if (x.kind.scale <= places) return x
      const factor = powerOfTen(x.kind.scale - places)
      return result(x.kind, (record) => arith('*', roundDivide(numericOf(run(record)), factor), factor))
    }
    default:
      throw problem(at, `ROUND needs a number, and this is ${kindWord(x.kind)}`, 'formula.needsNumber', { function: 'ROUND' }, { kind: x.kind })
  }
}

function least(fn: 'MIN' | 'MAX', a: Piece, b: Piece, at: number): Piece {
  const leveled = levelPieces(a, b)
  if (!leveled) {
    throw problem(
      at,
      `${fn} compares two things of the same sort, and these are ${kindWord(a.kind)} and ${kindWord(b.kind)}`,
      'formula.comparesSameSort',
      { function: fn },
      { left: a.kind, right: b.kind },
    )
  }
  // An amount beside a number written into the formula compares, but gives no one sort.
  const kind = together(a.kind, b.kind)
  if (!kind) throw problem(at, `${fn} needs two things of the same sort`, 'formula.needsSameSort', { function: fn })
  const [left, right] = leveled
  // SQLite's min() takes the second of two equal values, max() the first.
  const takesFirst = fn === 'MIN' ? (order: number) => order < 0 : (order: number) => order >= 0
  return result(kind, (record) => {
    const x = left(record)
    const y = right(record)
    if (x === null || y === null) return null
    return takesFirst(compareRun(x, y)) ? x : y
  })
}

/** A call of one of the record functions: `name` as written (it is upper-cased here), `at`
 *  where the name stands, the arguments already compiled. The summary functions are not
 *  handled here; they read their arguments differently. */
export function compileCall(name: string, at: number, args: readonly Piece[]): Piece {
  const fn = name.toUpperCase()
  if (fn === 'TODAY' || fn === 'NOW') throw problem(at, todaySentence, 'formula.today')
  const expected = argumentCounts.get(fn)
  if (expected === undefined) {
    const listed: Record<string, string> = { name: fn, count: String(knownFunctions.length) }
    knownFunctions.forEach((known, i) => (listed[`functions.${i + 1}`] = known))
    throw problem(at, `there is no function called '${fn}'. These are the functions: ${knownFunctions.join(', ')}.`, 'formula.unknownFunction', listed)
  }
  if (fn === 'ROUND') {
    if (args.length < 1 || args.length > 2) {
      throw problem(at, 'ROUND takes a number, and optionally how many places', 'formula.roundTakes')
    }
  } else if (args.length !== expected) {
    throw problem(
      at,
      `${fn} takes ${expected} thing${expected === 1 ? '' : 's'} between its brackets, and this has ${args.length}`,
      'formula.takes',
      { function: fn, count: String(expected), given: String(args.length) },
    )
  }
  const arg = (i: number) => args[i] as Piece
  const text = (i: number) => asText(arg(i), at, fn)
  const textCall = (change: (text: string) => string): Piece => {
    const t = text(0)
    return result(kinds.text, (record) => change(t(record)))
  }

  switch (fn) {
    case 'IF': {
      const test = arg(0)
      if (test.kind.name !== 'boolean') {
        throw problem(at, `the first thing in IF is a test, like ACTIVE = "Y", and this is ${kindWord(test.kind)}`, 'formula.ifTest', {}, { kind: test.kind })
      }
      const kind = together(arg(1).kind, arg(2).kind)
      if (!kind) {
        throw problem(
          at,
          `IF has to give the same sort of answer either way, and these are ${kindWord(arg(1).kind)} and ${kindWord(arg(2).kind)}`,
          'formula.ifBranches',
          {},
          { left: arg(1).kind, right: arg(2).kind },
        )
      }
      const [then, otherwise] = levelPieces(arg(1), arg(2)) ?? [arg(1).run, arg(2).run]
      const condition = test.run
      return result(kind, (record) => (condition(record) === true ? then(record) : otherwise(record)))
    }
    case 'ISBLANK': {
      const x = arg(0)
      const run = x.run
      if (x.kind.name === 'text' || isTemporal(x.kind)) {
        return result(kinds.boolean, (record) => {
          const value = run(record)
          return value === null || trimSpaces(String(value)) === ''
        })
      }
      return result(kinds.boolean, (record) => run(record) === null)
    }
    case 'UPPER':
      return textCall(asciiUpper)
    case 'LOWER':
      return textCall(asciiLower)
    case 'TRIM':
      return textCall(trimSpaces)
    case 'TEXT':
      return textCall((t) => t)
    case 'LENGTH': {
      const t = text(0)
      return result(kinds.integer, (record) => BigInt(charactersOf(t(record)).length))
    }
    case 'LEFT':
    case 'RIGHT': {
      const t = text(0)
      const n = wholeArgument(arg(1), fn, at)
      const fromRight = fn === 'RIGHT'
      return result(kinds.text, (record) => {
        const value = t(record)
        const count = n(record)
        if (count === null) return null
        // RIGHT starts at max(length - n + 1, 1), worked out in 64 bits before substr cuts it.
        let start: Numeric | null = 1n
        if (fromRight) {
          const from = arith('+', arith('-', BigInt(charactersOf(value).length), count), 1n)
          start = from === null || compareNumeric(from, 1n) >= 0 ? from : 1n
        }
        return start === null ? null : substrLikeSqlite(value, int32(start), int32(count))
      })
    }
    case 'MID': {
      const t = text(0)
      const s = wholeArgument(arg(1), fn, at)
      const n = wholeArgument(arg(2), fn, at)
      return result(kinds.text, (record) => {
        const value = t(record)
        const start = s(record)
        const count = n(record)
        return start === null || count === null ? null : substrLikeSqlite(value, int32(start), int32(count))
      })
    }
    case 'REPLACE': {
      const [whole, what, by] = [text(0), text(1), text(2)]
      return result(kinds.text, (record) => {
        const value = whole(record)
        const search = what(record)
        const replacement = by(record)
        return search === '' ? value : value.split(search).join(replacement)
      })
    }
    case 'ROUND':
      return round(args, at)
    case 'ABS': {
      const x = arg(0)
      if (!isNumeric(x.kind) && x.kind.name !== 'money') {
        throw problem(at, `ABS needs a number, and this is ${kindWord(x.kind)}`, 'formula.needsNumber', { function: 'ABS' }, { kind: x.kind })
      }
      const run = x.run
      return result(x.kind, (record) => absolute(numericOf(run(record))))
    }
    case 'MIN':
    case 'MAX':
      return least(fn, arg(0), arg(1), at)
    case 'YEAR':
      return datePart(fn, arg(0), at, 'year')
    case 'MONTH':
      return datePart(fn, arg(0), at, 'month')
    default:
      return datePart(fn, arg(0), at, 'day')
  }
}
