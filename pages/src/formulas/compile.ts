// The page's formula compiler: the same language, checks and sentences as the program's own
// compiler, but each compiled piece works its value out from a record's values instead of
// becoming SQL, imitating what SQLite computes for the SQL the program writes, so that a value
// shown before saving agrees with the one stored after.
//
// Positions count UTF-16 code units, as the page's strings do.

import type { TableDef as DescribedTable } from '../generated/protocol'
import type { FieldType, Value } from '../values/value'
import { FormulaProblem, isNumeric, kindWord, problem, type Kind, type Piece, type RunRecord, type RunValue } from './pieces'
import { compileCall, summaryFunctions } from './functions'
import {
  asText,
  compareRun,
  levelPieces,
  literalNumber,
  moveDate,
  numericOf,
  raised,
  readFieldValue,
  toValueJson,
} from './run_values'
import { arith, quotient, roundDivide, type Numeric } from './sqlite_values'

/** A field as the compiler reads it; a `FieldLike` serves. */
export interface FormulaField {
  ident: string
  display_name: string
  field_type: FieldType
  calculated?: boolean | null
  formula?: string | null
  summarises?: boolean | null
}

/** A table as the compiler reads it: the described table's name, and of each field only
 *  what a formula needs. */
export type TableDef = Pick<DescribedTable, 'ident' | 'display_name'> & { fields: readonly FormulaField[] }

/** One relationship seen from the formula's table. */
export interface Reachable {
  name: string
  /** Join fields on this table's side, in pair order. */
  near: string[]
  far: TableDef
  /** Join fields on the far side, in pair order. */
  far_fields: string[]
}

export interface CompileInput {
  table: TableDef
  reachable?: Reachable[]
  /** Whether calculated fields may be read. */
  readsWorkedOut?: boolean
}

// ---------------------------------------------------------------------------------------------
// Tokens

export type Token =
  | { token: 'text' | 'name' | 'symbol'; at: number; end: number; value: string }
  | { token: 'number'; at: number; end: number; mantissa: bigint; scale: number }

const twoCharSymbols = ['<=', '>=', '<>', '!=']
const oneCharSymbols = '&()*+,-/<=>'
// The program's white space: Unicode's White_Space characters (so U+0085, and not the
// byte-order mark U+FEFF that the script's \s takes).
const blank = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/
// A bare name starts with a letter (any script's) or an underscore and goes on with letters,
// digits and underscores, as the program's tokeniser reads it.
const nameStart = /^[\p{Alphabetic}_]$/u
const nameGoesOn = /^[\p{Alphabetic}\p{N}_]$/u
const digit = /[0-9]/
const largest128 = (1n << 127n) - 1n

/** The tokens of a formula; throws the first refusal. A blank text gives none. */
export function tokenizeFormula(text: string): Token[] {
  const out: Token[] = []
  const n = text.length
  let i = 0
  for (;;) {
    while (i < n && blank.test(text[i]!)) i++
    if (i >= n) break
    const start = i
    const c = text[i]!

    if (c === '"' || c === "'") {
      let body = ''
      let closed = false
      i++
      while (i < n) {
        const d = text[i]!
        if (d === c) {
          if (text[i + 1] === c) {
            body += c
            i += 2
            continue
          }
          i++
          closed = true
          break
        }
        // The program refuses it, since it would cut the SQL short.
        if (d === '\u0000') throw problem(i, 'a piece of text cannot hold the character U+0000', 'formula.nulInText')
        body += d
        i++
      }
      if (!closed) throw problem(start, 'this piece of text has no closing quote', 'formula.unclosedText')
      out.push({ token: 'text', at: start, end: i, value: body })
      continue
    }

    if (c === '[') {
      let name = ''
      let closed = false
      i++
      while (i < n) {
        const d = text[i]!
        if (d === ']') {
          if (text[i + 1] === ']') {
            name += ']'
            i += 2
            continue
          }
          i++
          closed = true
          break
        }
        name += d
        i++
      }
      if (!closed) throw problem(start, "this field name has no closing ']'", 'formula.unclosedName')
      out.push({ token: 'name', at: start, end: i, value: name })
      continue
    }

    if (digit.test(c)) {
      let digits = ''
      let scale = 0
      let point = false
      while (i < n) {
        const d = text[i]!
        if (d === '.' && !point) {
          point = true
          i++
          continue
        }
        if (!digit.test(d)) break
        if (point && scale === 255) throw problem(start, 'that number has too many decimal places', 'formula.tooManyPlaces')
        digits += d
        if (point) scale++
        i++
      }
      // The program holds a written number's digits in a signed 128-bit integer.
      const mantissa = BigInt(digits)
      if (mantissa > largest128) throw problem(start, 'that number is too big', 'formula.numberTooBig')
      out.push({ token: 'number', at: start, end: i, mantissa, scale })
      continue
    }

    const first = String.fromCodePoint(text.codePointAt(i)!)
    if (nameStart.test(first)) {
      i += first.length
      for (;;) {
        const next = i < n ? String.fromCodePoint(text.codePointAt(i)!) : ''
        if (next === '' || !nameGoesOn.test(next)) break
        i += next.length
      }
      out.push({ token: 'name', at: start, end: i, value: text.slice(start, i) })
      continue
    }

    const symbol = twoCharSymbols.find((s) => text.startsWith(s, i)) ?? (oneCharSymbols.includes(c) ? c : null)
    if (symbol === null) {
      const character = String.fromCodePoint(text.codePointAt(i)!)
      throw problem(start, `'${character}' has no meaning here`, 'formula.unknownCharacter', { character })
    }
    i += symbol.length
    out.push({ token: 'symbol', at: start, end: i, value: symbol })
  }
  return out
}

/** A token as the sentences show it: a number as its digits "e-" its places, text in double quotes. */
export function tokenText(token: Token): string {
  if (token.token === 'number') return `${token.mantissa}e-${token.scale}`
  if (token.token === 'text') return `"${token.value}"`
  return token.value
}

const isSymbol = (token: Token | undefined, spelling: string): boolean =>
  token !== undefined && token.token === 'symbol' && token.value === spelling

// ---------------------------------------------------------------------------------------------
// Kinds of field types

/** The kind of a field of this type. */
export function kindOfType(type: FieldType): Kind {
  switch (type.kind) {
    case 'text':
    case 'memo':
      return { name: 'text' }
    case 'decimal':
      return { name: 'money', scale: type.scale }
    default:
      return { name: type.kind }
  }
}

/** The type a calculated field of this kind has. */
export function typeOfKind(kind: Kind): FieldType {
  switch (kind.name) {
    case 'text':
      return { kind: 'text', max_len: null }
    case 'money':
      return { kind: 'decimal', scale: kind.scale }
    default:
      return { kind: kind.name }
  }
}

// ---------------------------------------------------------------------------------------------
// Operators

type Run = (record: RunRecord) => RunValue

/** How tightly a binary operator binds (a symbol, or a lower-cased name), 1 loosest; null for
 *  anything that is not one. */
export function binding(spelling: string): number | null {
  switch (spelling) {
    case 'or':
      return 1
    case 'and':
      return 2
    case '=':
    case '<>':
    case '!=':
    case '<':
    case '>':
    case '<=':
    case '>=':
      return 3
    case '&':
      return 4
    case '+':
    case '-':
      return 5
    case '*':
    case '/':
      return 6
    default:
      return null
  }
}


const worksOnNumbers = (at: number, op: string, left: Kind, right: Kind): FormulaProblem =>
  problem(at, `'${op}' works on numbers, and this is ${kindWord(left)} and ${kindWord(right)}`, 'formula.worksOnNumbers', { operator: op }, { left, right })

const isMoney = (kind: Kind): kind is { name: 'money'; scale: number } => kind.name === 'money'

const asNumber = (v: RunValue): Numeric | null => numericOf(v)

const comparisons = new Map<string, (order: number) => boolean>([
  ['=', (o) => o === 0],
  ['<>', (o) => o !== 0],
  ['!=', (o) => o !== 0],
  ['<', (o) => o < 0],
  ['>', (o) => o > 0],
  ['<=', (o) => o <= 0],
  ['>=', (o) => o >= 0],
])

function compare(op: string, left: Piece, right: Piece, at: number): Piece {
  const leveled = levelPieces(left, right)
  const test = comparisons.get(op)
  if (leveled === null || test === undefined) {
    throw problem(at, `${kindWord(left.kind)} cannot be compared with ${kindWord(right.kind)}`, 'formula.cannotCompare', {}, { left: left.kind, right: right.kind })
  }
  const [l, r] = leveled
  return {
    kind: { name: 'boolean' },
    run: (record) => {
      const x = l(record)
      const y = r(record)
      return x === null || y === null ? null : test(compareRun(x, y))
    },
  }
}

function joined(op: 'and' | 'or', left: Piece, right: Piece, at: number): Piece {
  if (left.kind.name !== 'boolean' || right.kind.name !== 'boolean') {
    const odd = left.kind.name === 'boolean' ? right.kind : left.kind
    throw problem(at, `'${op}' joins two yes-or-no tests, and this is ${kindWord(odd)}`, 'formula.joinsTests', { operator: op }, { kind: odd })
  }
  // Both sides always run, as SQL has them both.
  const run: Run =
    op === 'and'
      ? (record) => {
          const x = left.run(record)
          const y = right.run(record)
          if (x === false || y === false) return false
          return x === null || y === null ? null : true
        }
      : (record) => {
          const x = left.run(record)
          const y = right.run(record)
          if (x === true || y === true) return true
          return x === null || y === null ? null : false
        }
  return { kind: { name: 'boolean' }, run }
}

function concatenated(left: Piece, right: Piece, at: number): Piece {
  const l = asText(left, at, '&')
  const r = asText(right, at, '&')
  return { kind: { name: 'text' }, run: (record) => l(record) + r(record) }
}

/** Two numbers by SQLite's arithmetic, null when either is. */
function numeric(left: Piece, right: Piece, op: '+' | '-' | '*'): Piece {
  const whole = left.kind.name === 'integer' && right.kind.name === 'integer'
  return {
    kind: { name: whole ? 'integer' : 'number' },
    run: (record) => arith(op, asNumber(left.run(record)), asNumber(right.run(record))),
  }
}

function movedDate(date: Piece, days: Piece, sign: 1 | -1): Piece {
  return {
    kind: { name: 'date' },
    run: (record) => {
      const d = date.run(record)
      const n = sign === 1 ? asNumber(days.run(record)) : arith('-', 0n, asNumber(days.run(record)))
      return typeof d === 'string' && n !== null ? moveDate(d, n) : null
    },
  }
}

function added(op: '+' | '-', left: Piece, right: Piece, at: number): Piece {
  const l = left.kind
  const r = right.kind
  if (l.name === 'text' || r.name === 'text') throw problem(at, `use '&' to join text together, not '${op}'`, 'formula.joinWithAmpersand', { operator: op })
  if (l.name === 'integer' && r.name === 'date') {
    if (op === '-') throw worksOnNumbers(at, op, l, r)
    return movedDate(right, left, 1)
  }
  if (l.name === 'date') {
    if (r.name !== 'integer') throw worksOnNumbers(at, op, l, r)
    return movedDate(left, right, op === '-' ? -1 : 1)
  }
  if (isMoney(l) && isMoney(r)) {
    const s = Math.max(l.scale, r.scale)
    const x = raised(left.run, l.scale, s)
    const y = raised(right.run, r.scale, s)
    return {
      kind: { name: 'money', scale: s },
      run: (record) => arith(op, asNumber(x(record)), asNumber(y(record))),
    }
  }
  if ((isMoney(l) && isNumeric(r)) || (isMoney(r) && isNumeric(l))) {
    throw problem(at, 'an amount can only be added to another amount. To take a share of it, multiply by a number instead.', 'formula.amountPlusNumber')
  }
  if (isNumeric(l) && isNumeric(r)) return numeric(left, right, op)
  throw worksOnNumbers(at, op, l, r)
}

function multiplied(left: Piece, right: Piece, at: number): Piece {
  const l = left.kind
  const r = right.kind
  if (isMoney(l) && isMoney(r)) {
    throw problem(at, 'an amount cannot be multiplied by another amount. Multiply it by a number.', 'formula.amountTimesAmount')
  }
  if ((isMoney(l) && isNumeric(r)) || (isMoney(r) && isNumeric(l))) {
    const amount = isMoney(l) ? left : right
    const factor = isMoney(l) ? right : left
    const literal = factor.literal
    let times: (minor: Numeric, record: RunRecord) => Numeric | null
    if (literal !== undefined && literal.scale === 0) {
      times = (minor) => arith('*', minor, literal.mantissa)
    } else if (literal !== undefined) {
      const divisor = 10n ** BigInt(literal.scale)
      times = (minor) => roundDivide(arith('*', minor, literal.mantissa), divisor)
    } else if (factor.kind.name === 'integer') {
      times = (minor, record) => arith('*', minor, asNumber(factor.run(record)))
    } else {
      throw problem(
        at,
        'an amount can be multiplied by a whole number or by a rate written into the formula, like 1.075 — not by a field of decimals.',
        'formula.amountTimesDecimals',
      )
    }
    return {
      kind: amount.kind,
      run: (record) => {
        const minor = asNumber(amount.run(record))
        return minor === null ? null : times(minor, record)
      },
    }
  }
  if (isNumeric(l) && isNumeric(r)) return numeric(left, right, '*')
  throw worksOnNumbers(at, '*', l, r)
}

// ((x * 1.0) / y): a floating-point ratio, with an amount taken as its stored minor units as
// the program's SQL has it; no value when dividing by zero.
function ratio(left: Piece, right: Piece): Piece {
  return {
    kind: { name: 'number' },
    run: (record) => quotient(arith('*', asNumber(left.run(record)), 1.0), asNumber(right.run(record))),
  }
}

function divided(left: Piece, right: Piece, at: number): Piece {
  const l = left.kind
  const r = right.kind
  if (isNumeric(l) && (isNumeric(r) || isMoney(r))) return ratio(left, right)
  if (isMoney(l) && isNumeric(r)) {
    const literal = right.literal
    if (literal === undefined) {
      throw problem(at, 'an amount can be divided by a number written into the formula, like 2 or 1.5, but not by another field.', 'formula.amountByField')
    }
    if (literal.mantissa === 0n) throw problem(at, 'nothing can be divided by zero', 'formula.divideByZero')
    const up = 10n ** BigInt(literal.scale)
    return {
      kind: l,
      run: (record) => roundDivide(arith('*', asNumber(left.run(record)), up), literal.mantissa),
    }
  }
  if (isMoney(l) && isMoney(r)) return ratio(left, right)
  throw worksOnNumbers(at, '/', l, r)
}

/** Two operands joined by a binary operator; refusals point at the operator. */
export function combine(op: string, left: Piece, right: Piece, at: number): Piece {
  switch (op) {
    case '&':
      return concatenated(left, right, at)
    case '+':
    case '-':
      return added(op, left, right, at)
    case '*':
      return multiplied(left, right, at)
    case '/':
      return divided(left, right, at)
    case 'and':
    case 'or':
      return joined(op, left, right, at)
    default:
      if (comparisons.has(op)) return compare(op, left, right, at)
      throw problem(at, `there is no operator '${op}'`, 'formula.unknownOperator', { operator: op })
  }
}

// ---------------------------------------------------------------------------------------------
// Fields

/** The field a name as written means among `fields`: display names first, then identifiers,
 *  both after lower-casing; null when none. */
export function fieldNamed<F extends FormulaField>(fields: readonly F[], name: string): F | null {
  const low = name.toLowerCase()
  return fields.find((f) => f.display_name.toLowerCase() === low) ?? fields.find((f) => f.ident.toLowerCase() === low) ?? null
}

/** The refusal of a name that finds no field in the table shown as `table`. */
export function noSuchField(at: number, name: string, table: string): FormulaProblem {
  return problem(at, `there is no field called '${name}' in '${table}'`, 'formula.noSuchField', { field: name, table })
}

// ---------------------------------------------------------------------------------------------
// Summaries

/** A record's values by field identifier, as the pages hold them. */
export type ValueMap = Readonly<Record<string, Value>>
/** The records of a table by identifier, or null when they are not known. */
export type FarRecords = (table: string) => readonly ValueMap[] | null

/** One summary call: its value is worked out before the formula runs and read under `key`. */
export interface SummaryEntry {
  key: string
  kind: Kind
  work: (values: ValueMap, farRecords: FarRecords) => RunValue
}

const isSummary = (upper: string): boolean => summaryFunctions.some((s) => s === upper)

// A join value's text, or null for no value.
function joinText(value: Value | undefined): string | null {
  return value === undefined || value.type === 'null' ? null : String(value.value)
}

// The far records a record reaches: for every pair, both values present, of one type, and
// equal as text. No pairs, or a join value missing on this side, reach none.
function reached(reach: Reachable, values: ValueMap, records: readonly ValueMap[]): readonly ValueMap[] {
  const pairs = Math.min(reach.near.length, reach.far_fields.length)
  const near = reach.near.slice(0, pairs).map((ident) => values[ident])
  if (pairs === 0 || near.some((v) => joinText(v) === null)) return []
  return records.filter((record) =>
    near.every((v, i) => {
      const far = record[reach.far_fields[i]!]
      return far !== undefined && far.type === v!.type && joinText(far) !== null && joinText(far) === joinText(v)
    }),
  )
}

// sum() as SQLite works it out: exact over integers (their sum leaving the 64-bit range is an
// error there, and no value here), in floating point once a floating-point value is met; 0
// over none.
function sumOf(found: readonly Exclude<RunValue, null>[]): Numeric | null {
  let exact = 0n
  let real = 0
  let approximate = false
  for (const v of found) {
    const n = numericOf(v)
    if (n === null) continue
    real += Number(n)
    if (typeof n === 'bigint') exact += n
    else approximate = true
  }
  if (approximate) return real
  return exact >= -(1n << 63n) && exact < 1n << 63n ? exact : null
}

function summaryWork(upper: string, reach: Reachable, field: FormulaField | null, kind: Kind): SummaryEntry['work'] {
  return (values, farRecords) => {
    const records = farRecords(reach.far.ident)
    if (records === null) return null
    const matching = reached(reach, values, records)
    if (field === null) return BigInt(matching.length)
    const fieldKind = kindOfType(field.field_type)
    const found = matching
      .map((record) => readFieldValue(record[field.ident], fieldKind))
      .filter((v): v is Exclude<RunValue, null> => v !== null)
    switch (upper) {
      case 'SUMOF':
        return sumOf(found)
      case 'AVERAGEOF': {
        if (found.length === 0) return null
        if (isMoney(kind)) return roundDivide(sumOf(found), BigInt(found.length))
        // avg() adds in floating point and divides by the count.
        return found.reduce<number>((a, v) => a + Number(numericOf(v)), 0) / found.length
      }
      default: {
        const sign = upper === 'LEASTOF' ? -1 : 1
        let best: Exclude<RunValue, null> | null = null
        for (const v of found) if (best === null || compareRun(v, best) * sign > 0) best = v
        return best
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The parser

// Deep enough for any formula a person writes, shallow enough that nesting cannot exhaust
// the stack.
const maxDepth = 100

interface Around {
  table: TableDef
  reachable: readonly Reachable[]
  readsWorkedOut: boolean
}

/** The state of one compilation; it only moves forward. */
export class FormulaParser {
  /** Index of the next token. */
  at = 0
  /** Own fields read, first use first, no repeats. */
  readonly uses: string[] = []
  /** Relationships summarised across, no repeats. */
  readonly summarises: string[] = []
  /** (far table, far field) pairs read by summaries, no repeats. */
  readonly readsFar: [string, string][] = []
  readonly summaries: SummaryEntry[] = []
  /** The kind of each own field read, by identifier. */
  readonly reads = new Map<string, Kind>()
  private depth = 0

  constructor(
    readonly tokens: readonly Token[],
    readonly around: Around,
  ) {}

  peek(): Token | undefined {
    return this.tokens[this.at]
  }

  take(): Token | undefined {
    const t = this.tokens[this.at]
    if (t !== undefined) this.at++
    return t
  }

  /** The last token's position, or 0 when there are none. */
  end(): number {
    return this.tokens.at(-1)?.at ?? 0
  }

  /** Where a refusal points when it has no token of its own. */
  private position(): number {
    return this.peek()?.at ?? this.end()
  }

  private deeper<T>(at: number, work: () => T): T {
    this.depth++
    try {
      if (this.depth > maxDepth) {
        throw problem(
          at,
          `this formula nests brackets, calls or signs more than ${maxDepth} deep, which is more than can be worked out`,
          'formula.tooDeep',
          { most: String(maxDepth) },
        )
      }
      return work()
    } finally {
      this.depth--
    }
  }

  /** The binary operator standing next, or null. */
  operator(): { spelling: string; level: number; at: number } | null {
    const t = this.peek()
    if (t === undefined || (t.token !== 'symbol' && t.token !== 'name')) return null
    const spelling = t.token === 'name' ? t.value.toLowerCase() : t.value
    const level = binding(spelling)
    return level === null ? null : { spelling, level, at: t.at }
  }

  /** One expression whose binary operators all bind at least as tightly as `minLevel`. */
  expression(minLevel: number): Piece {
    return this.deeper(this.position(), () => {
      let left = this.unary()
      for (let op = this.operator(); op !== null && op.level >= minLevel; op = this.operator()) {
        this.take()
        const right = this.expression(op.level + 1)
        left = combine(op.spelling, left, right, op.at)
      }
      return left
    })
  }

  unary(): Piece {
    const t = this.peek()
    const minus = isSymbol(t, '-')
    const negation = !minus && t !== undefined && t.token === 'name' && t.value.toLowerCase() === 'not'
    if (t === undefined || (!minus && !negation)) return this.primary()
    return this.deeper(t.at, () => {
      this.take()
      const v = this.unary()
      return minus ? negated(v, t.at) : denied(v, t.at)
    })
  }

  primary(): Piece {
    const t = this.take()
    if (t === undefined) throw problem(this.end(), 'the formula stops before it says anything', 'formula.stopsEarly')
    switch (t.token) {
      case 'number': {
        if (t.scale === 0 && t.mantissa > 9223372036854775807n) {
          throw problem(t.at, 'that number is too big to hold as a whole number', 'formula.wholeTooBig')
        }
        const literal = { mantissa: t.mantissa, scale: t.scale }
        const value = literalNumber(literal)
        return { kind: { name: t.scale === 0 ? 'integer' : 'number' }, literal, run: () => value }
      }
      case 'text': {
        const value = t.value
        return { kind: { name: 'text' }, run: () => value }
      }
      case 'name': {
        if (isSymbol(this.peek(), '(')) {
          this.take()
          return this.call(t.value, t.at)
        }
        const low = t.value.toLowerCase()
        if (low === 'true' || low === 'false') {
          const value = low === 'true'
          return { kind: { name: 'boolean' }, run: () => value }
        }
        return this.field(t.value, t.at)
      }
      case 'symbol':
        if (t.value === '(') {
          // Brackets make a number written into the formula a computed one, as the
          // program's compiler has it: an amount cannot be divided by (2).
          const inner = this.expression(0)
          this.expect(')')
          return { kind: inner.kind, run: inner.run }
        }
        throw problem(t.at, `a formula cannot start with '${t.value}'`, 'formula.cannotStart', { symbol: t.value })
    }
  }

  /** A field of the formula's own table. */
  field(name: string, at: number): Piece {
    const { table, readsWorkedOut } = this.around
    const field = fieldNamed(table.fields, name)
    if (field === null) throw noSuchField(at, name, table.display_name)
    if ((field.formula != null || field.calculated === true) && !readsWorkedOut) {
      throw problem(
        at,
        `'${field.display_name}' is worked out from other fields, so a formula cannot use it. Write out its formula instead.`,
        'formula.workedOut',
        { field: field.display_name },
      )
    }
    const kind = kindOfType(field.field_type)
    const ident = field.ident
    note(this.uses, ident)
    this.reads.set(ident, kind)
    return { kind, run: (record) => record.get(ident) ?? null }
  }

  /** Consumes the next token, which must be `symbol`. */
  expect(symbol: string): void {
    const t = this.take()
    if (t === undefined) throw problem(this.end(), `this needs a '${symbol}' after it`, 'formula.needsAfter', { symbol })
    if (!isSymbol(t, symbol)) {
      throw problem(t.at, `this needs a '${symbol}' here, not '${tokenText(t)}'`, 'formula.expected', { symbol, found: tokenText(t) })
    }
  }

  /** A call's arguments up to its closing bracket, the opening one already read. */
  arguments(upper: string, at: number): Piece[] {
    const args: Piece[] = []
    if (isSymbol(this.peek(), ')')) {
      this.take()
      return args
    }
    for (;;) {
      args.push(this.expression(0))
      const next = this.take()
      if (next === undefined) throw problem(at, `${upper} has no closing ')'`, 'formula.callUnclosed', { function: upper })
      if (isSymbol(next, ',')) continue
      if (isSymbol(next, ')')) return args
      throw problem(next.at, `${upper} needs ',' or ')' here, not '${tokenText(next)}'`, 'formula.callExpected', { function: upper, found: tokenText(next) })
    }
  }

  /** A function call, the opening bracket already read; `at` is where the name stands. */
  call(name: string, at: number): Piece {
    const upper = name.toUpperCase()
    if (isSummary(upper)) return this.summary(upper, at)
    return compileCall(upper, at, this.arguments(upper, at))
  }

  /** A summary across a relationship, the opening bracket already read. */
  summary(upper: string, at: number): Piece {
    const { table, reachable } = this.around
    const rel = this.nameArgument(upper, aRelationship, at)
    const low = rel.name.toLowerCase()
    const reach = reachable.find((r) => r.name.toLowerCase() === low)
    if (reach === undefined) {
      throw problem(
        rel.at,
        `there is no relationship called '${rel.name}' from '${table.display_name}'. Join the tables on the Tables and fields screen first, and then a formula can summarise across it.`,
        'formula.noSuchRelationship',
        { name: rel.name, table: table.display_name },
      )
    }
    let field: FormulaField | null = null
    if (upper !== 'COUNTOF') {
      this.expect(',')
      const name = this.nameArgument(upper, aSummarisedField, at)
      field = fieldNamed(reach.far.fields, name.name)
      if (field === null) throw noSuchField(name.at, name.name, reach.far.display_name)
      if (field.summarises === true) {
        const far = reach.far.display_name
        throw problem(
          name.at,
          `'${field.display_name}' on ${far} summarises other records itself, and ${upper} can only summarise what is stored there. Summarise the fields it is worked out from instead.`,
          'formula.summaryOfSummary',
          { field: field.display_name, table: far, function: upper },
        )
      }
    }
    this.expect(')')

    let kind: Kind = { name: 'integer' }
    if (field !== null) {
      const k = kindOfType(field.field_type)
      if (upper === 'SUMOF') {
        if (!isNumeric(k) && !isMoney(k)) {
          throw problem(at, `SUMOF adds numbers up, and '${field.display_name}' holds ${kindWord(k)}`, 'formula.sumNeedsNumbers', { field: field.display_name }, { kind: k })
        }
        kind = k
      } else if (upper === 'AVERAGEOF') {
        if (!isNumeric(k) && !isMoney(k)) {
          throw problem(at, `AVERAGEOF needs numbers, and '${field.display_name}' holds ${kindWord(k)}`, 'formula.averageNeedsNumbers', { field: field.display_name }, { kind: k })
        }
        kind = isMoney(k) ? k : { name: 'number' }
      } else {
        if (k.name === 'boolean') {
          throw problem(at, `'${field.display_name}' is a yes-or-no field, so it has no least or greatest`, 'formula.noLeastOrGreatest', { field: field.display_name })
        }
        kind = k
      }
    }

    note(this.summarises, reach.name)
    if (field !== null && !this.readsFar.some(([t, f]) => t === reach.far.ident && f === field.ident)) {
      this.readsFar.push([reach.far.ident, field.ident])
    }
    for (const ident of reach.near) if (ident !== '_id') note(this.uses, ident)

    const key = `\u0000summary${this.summaries.length}`
    this.summaries.push({ key, kind, work: summaryWork(upper, reach, field, kind) })
    return { kind, run: (record) => record.get(key) ?? null }
  }

  /** A name argument of a summary: a bare, bracketed or quoted name. */
  nameArgument(upper: string, what: Sought, at: number): { name: string; at: number } {
    const t = this.take()
    if (t === undefined) throw problem(at, `${upper} has no closing ')'`, 'formula.callUnclosed', { function: upper })
    if (t.token === 'text' || t.token === 'name') return { name: t.value, at: t.at }
    throw problem(t.at, `${upper} needs the name of ${what.english}, and this is '${tokenText(t)}'`, what.key, { function: upper, found: tokenText(t) })
  }
}

/** What a summary's name argument should name, in English and as its refusal's key. */
interface Sought {
  english: string
  key: string
}
const aRelationship: Sought = { english: 'a relationship', key: 'formula.needsRelationship' }
const aSummarisedField: Sought = { english: 'a field to summarise', key: 'formula.needsSummarisedField' }

function note(list: string[], item: string): void {
  if (!list.includes(item)) list.push(item)
}

function negated(v: Piece, at: number): Piece {
  if (!isNumeric(v.kind) && !isMoney(v.kind)) {
    throw problem(at, `'-' needs a number, and this is ${kindWord(v.kind)}`, 'formula.minusNeedsNumber', {}, { kind: v.kind })
  }
  const literal = v.literal
  if (literal !== undefined) {
    // SQLite reads a minus before a written number as part of the number.
    const negative = { mantissa: -literal.mantissa, scale: literal.scale }
    const value = literalNumber(negative)
    return { kind: v.kind, literal: negative, run: () => value }
  }
  // SQLite takes the operand from an integer 0, so a floating-point result is never -0.
  return { kind: v.kind, run: (record) => arith('-', 0n, asNumber(v.run(record))) }
}

function denied(v: Piece, at: number): Piece {
  if (v.kind.name !== 'boolean') {
    throw problem(at, `'not' needs a yes-or-no test, and this is ${kindWord(v.kind)}`, 'formula.notNeedsTest', {}, { kind: v.kind })
  }
  return {
    kind: { name: 'boolean' },
    run: (record) => {
      const x = v.run(record)
      return typeof x === 'boolean' ? !x : null
    },
  }
}

// ---------------------------------------------------------------------------------------------
// Compiling

export interface Compiled {
  kind: Kind
  field_type: FieldType
  describes: string
  uses: string[]
  summarises: string[]
  readsFar: [string, string][]
  /** The formula's value for a record; without `farRecords` every summary is null. */
  run(values: ValueMap, farRecords?: FarRecords | null): Value
}

function aroundOf(around: TableDef | CompileInput, options?: { readsWorkedOut?: boolean }): Around {
  const input: CompileInput = 'table' in around ? around : { table: around }
  return {
    table: input.table,
    reachable: input.reachable ?? [],
    readsWorkedOut: options?.readsWorkedOut ?? input.readsWorkedOut ?? false,
  }
}

/** Compiles a formula against a table (or a table with its relationships); throws a
 *  `FormulaProblem` for the first refusal. */
export function compileFormula(text: string, around: TableDef | CompileInput, options?: { readsWorkedOut?: boolean }): Compiled {
  const parser = new FormulaParser(tokenizeFormula(text), aroundOf(around, options))
  const piece = parser.expression(0)
  const left = parser.peek()
  if (left !== undefined) throw problem(left.at, `'${tokenText(left)}' does not belong here`, 'formula.leftOver', { token: tokenText(left) })
  const reads = [...parser.reads]
  const summaries = [...parser.summaries]
  return {
    kind: piece.kind,
    field_type: typeOfKind(piece.kind),
    describes: kindWord(piece.kind),
    uses: [...parser.uses],
    summarises: [...parser.summarises],
    readsFar: parser.readsFar.map(([t, f]) => [t, f]),
    run(values, farRecords) {
      const record = new Map<string, RunValue>()
      for (const [ident, kind] of reads) record.set(ident, readFieldValue(values[ident], kind))
      for (const s of summaries) record.set(s.key, farRecords ? s.work(values, farRecords) : null)
      try {
        return toValueJson(piece.run(record), piece.kind)
      } catch (e) {
        // Thousands of operators in a row run one inside the other and can exhaust the stack;
        // a run never throws, and what it cannot work out is no value.
        if (e instanceof RangeError) return { type: 'null' }
        throw e
      }
    },
  }
}

/** The relationships that the summaries of a formula name, first appearance first, without
 *  repeats (letter case aside; the first spelling is kept). A formula that cannot be read
 *  names none. */
export function summarisedRelationships(text: string): string[] {
  let tokens: Token[]
  try {
    tokens = tokenizeFormula(text)
  } catch {
    return []
  }
  const out: string[] = []
  for (let i = 0; i + 2 < tokens.length; i++) {
    const name = tokens[i]!
    const rel = tokens[i + 2]!
    if (name.token !== 'name' || !isSummary(name.value.toUpperCase()) || !isSymbol(tokens[i + 1], '(')) continue
    if (rel.token !== 'name' && rel.token !== 'text') continue
    const low = rel.value.toLowerCase()
    if (!out.some((r) => r.toLowerCase() === low)) out.push(rel.value)
  }
  return out
}
