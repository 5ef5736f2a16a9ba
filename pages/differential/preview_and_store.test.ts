// What the page shows before saving must be what is stored: every formula of the corpus is
// stored as a calculated field through the built program (orvan-exec, on a real SQLite
// file), the records are read back, and the page's evaluator works each formula out from
// the same stored values; the two must be equal on every record. Any difference is printed
// with its formula and record.

import { execFileSync } from 'node:child_process'
import { appendFileSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { compileFormula, type Compiled, type ValueMap, type TableDef } from '../src/formulas/compile'
import { FormulaProblem } from '../src/formulas/pieces'
import type { Value } from '../src/values/value'
import {
  handFormulas,
  handRecords,
  leastFormulas,
  leastRecords,
  lineFields,
  randomFormulas,
  randomLines,
  randomRecords,
  refusedFormulas,
  storedFields,
  summaryFormulas,
  type Written,
} from './corpus'

const program = process.env.ORVAN_EXEC
if (!program) throw new Error('ORVAN_EXEC must name the built orvan-exec')

const folder = mkdtempSync(join(tmpdir(), 'orvan-differential-'))
afterAll(() => rmSync(folder, { recursive: true, force: true }))

const stored: TableDef = {
  ident: 'corpus',
  display_name: 'Corpus',
  fields: storedFields.map((f) => ({ ident: f.display_name.toLowerCase(), display_name: f.display_name, field_type: f.field_type })),
}

type Answer = { Ok: { response: string; data?: unknown } } | { Err: unknown }

let runs = 0
/** One run of the program over a fresh file: one command per line, one answer per line. */
function core(commands: object[]): Answer[] {
  runs++
  const input = commands.map((c) => JSON.stringify(c)).join('\n') + '\n'
  const out = execFileSync(program!, ['--db', join(folder, `run${runs}.crv`), '--create', 'Corpus'], {
    input,
    maxBuffer: 1 << 30,
  })
  return out
    .toString('utf8')
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => JSON.parse(l) as Answer)
}

interface Case {
  formula: string
  compiled: Compiled
}

interface Difference {
  formula: string
  record: Record<string, Value>
  stored: Value | string
  shown: Value | string
}

const same = (a: Value, b: Value): boolean => {
  if (a.type !== b.type) return false
  if (a.type === 'integer' && b.type === 'integer') return BigInt(a.value) === BigInt(b.value)
  // The program sends an infinite number with no value in its JSON.
  if (a.type === 'number' && b.type === 'number') return a.value === b.value || (a.value === null && !Number.isFinite(b.value))
  return JSON.stringify(a) === JSON.stringify(b)
}

function compiled(formulas: readonly string[]): { cases: Case[]; refused: string[] } {
  const cases: Case[] = []
  const refused: string[] = []
  for (const formula of formulas) {
    try {
      cases.push({ formula, compiled: compileFormula(formula, stored) })
    } catch (e) {
      if (!(e instanceof FormulaProblem)) throw e
      refused.push(`${formula}: the page refuses it: ${e.message}`)
    }
  }
  return { cases, refused }
}

const tableCommands = (name: string, cases: readonly Case[], records: readonly Written[]): object[] => {
  const ident = name.toLowerCase().replace(/ /g, '_')
  return [
    {
      command: 'create_table',
      args: {
        display_name: name,
        fields: [
          ...storedFields,
          ...cases.map((c, i) => ({ display_name: `F${i + 1}`, field_type: c.compiled.field_type, formula: c.formula })),
        ],
      },
    },
    { command: 'commit_edit', args: { table: ident, edits: records.map((values) => ({ edit: 'insert', values })) } },
    { command: 'query_rows', args: { table: ident, find: null, sort: [], offset: 0, limit: 10000 } },
  ]
}

interface Rows {
  columns: string[]
  rows: { values: Value[] }[]
}

/** Compares the read-back rows of one table with the page's values for its formulas. */
function compare(cases: readonly Case[], rows: Rows, differences: Difference[]): void {
  for (const row of rows.rows) {
    const values: Record<string, Value> = {}
    rows.columns.forEach((column, i) => {
      if (!/^f\d+$/.test(column)) values[column] = row.values[i]!
    })
    cases.forEach((c, i) => {
      const at = rows.columns.indexOf(`f${i + 1}`)
      const kept = row.values[at]!
      const shown = c.compiled.run(values)
      if (!same(kept, shown)) differences.push({ formula: c.formula, record: values, stored: kept, shown })
    })
  }
}

/**
 * Stores the formulas in tables of `size` calculated fields over `records`, reads them back
 * and compares. A table that cannot be made or read is tried again one formula to a table,
 * so that each formula the program cannot store or read is named.
 */
function agreeOn(formulas: readonly string[], records: readonly Written[], size = 120): string[] {
  const { cases, refused } = compiled(formulas)
  const problems = [...refused]
  const differences: Difference[] = []
  const chunks: Case[][] = []
  for (let i = 0; i < cases.length; i += size) chunks.push(cases.slice(i, i + size))
  const answers = core(chunks.flatMap((chunk, n) => tableCommands(`Part ${n + 1}`, chunk, records)))
  const alone: Case[] = []
  chunks.forEach((chunk, n) => {
    const [made, written, read] = answers.slice(n * 3, n * 3 + 3)
    if (made && 'Ok' in made && written && 'Err' in written) {
      const which = chunk.length === 1 ? `${chunk[0]!.formula}: ` : ''
      problems.push(`${which}the records cannot be written: ${JSON.stringify(written.Err)}`)
    }
    if (made && 'Ok' in made && read && 'Ok' in read) compare(chunk, read.Ok.data as Rows, differences)
    else alone.push(...chunk)
  })
  if (alone.length > 0) {
    const single = core(alone.flatMap((c, n) => tableCommands(`Alone ${n + 1}`, [c], records)))
    alone.forEach((c, n) => {
      const [made, , read] = single.slice(n * 3, n * 3 + 3)
      if (made && 'Err' in made) problems.push(`${c.formula}: the program cannot store it: ${JSON.stringify(made.Err)}`)
      else if (read && 'Err' in read) problems.push(`${c.formula}: the table cannot be read: ${JSON.stringify(read.Err)}`)
      else if (read && 'Ok' in read) compare([c], read.Ok.data as Rows, differences)
    })
  }
  for (const d of differences) {
    problems.push(
      `${d.formula}\n    record ${JSON.stringify(d.record)}\n    stored ${JSON.stringify(d.stored)}\n    shown  ${JSON.stringify(d.shown)}`,
    )
  }
  return problems
}

function report(problems: string[]): void {
  if (problems.length > 0) console.log(`${problems.length} differences:\n${problems.slice(0, 60).join('\n')}`)
  if (process.env.ORVAN_DIFFERENCES) appendFileSync(process.env.ORVAN_DIFFERENCES, problems.join('\n') + '\n')
}

const mainRecords = [...handRecords, ...randomRecords(20261215, 40)]

describe('the preview of a calculated field and the stored value', () => {
  it('agree on every record for the formulas written by hand', () => {
    const problems = agreeOn(handFormulas, mainRecords)
    report(problems)
    expect(problems).toEqual([])
  })

  it('agree on every record for random formulas of every kind', () => {
    const problems = agreeOn(randomFormulas(4242, 700), mainRecords)
    report(problems)
    expect(problems).toEqual([])
  })

  it('agree on records holding the least integer', () => {
    const problems = agreeOn([...leastFormulas, ...randomFormulas(777, 160)], [...leastRecords, ...handRecords])
    report(problems)
    expect(problems).toEqual([])
  })

  it('agree on what sort of field each formula makes', () => {
    const formulas = [...handFormulas, ...randomFormulas(4242, 300)]
    const { cases } = compiled(formulas)
    const answers = core([
      tableCommands('Kinds', [], [])[0]!,
      ...cases.map((c) => ({ command: 'check_formula', args: { table: 'kinds', formula: c.formula } })),
    ])
    const problems: string[] = []
    cases.forEach((c, i) => {
      const answer = answers[i + 1]
      const data = answer && 'Ok' in answer ? (answer.Ok.data as { field_type: unknown }) : null
      if (JSON.stringify(data?.field_type) !== JSON.stringify(c.compiled.field_type)) {
        problems.push(`${c.formula}: the program says ${JSON.stringify(answer)}, the page ${JSON.stringify(c.compiled.field_type)}`)
      }
    })
    report(problems)
    expect(problems).toEqual([])
  })

  it('refuse the same formulas with the same sentence', () => {
    const answers = core([
      tableCommands('Refusals', [], [])[0]!,
      ...refusedFormulas.map((formula) => ({ command: 'check_formula', args: { table: 'refusals', formula } })),
    ])
    const problems: string[] = []
    refusedFormulas.forEach((formula, i) => {
      const answer = answers[i + 1]
      const said = answer && 'Err' in answer ? (answer.Err as { data?: { message?: string } }).data?.message : `no refusal: ${JSON.stringify(answer)}`
      let shown: string
      try {
        compileFormula(formula, { ...stored, display_name: 'Refusals' })
        shown = 'no refusal'
      } catch (e) {
        if (!(e instanceof FormulaProblem)) throw e
        shown = e.message
      }
      if (said !== shown) problems.push(`${JSON.stringify(formula)}: the program says ${JSON.stringify(said)}, the page ${JSON.stringify(shown)}`)
    })
    report(problems)
    expect(problems).toEqual([])
  })
})

describe('summaries across a relationship', () => {
  it('agree on every record, whether it has no lines, one or several', () => {
    const lines: TableDef = {
      ident: 'lines',
      display_name: 'Lines',
      fields: lineFields.map((f) => ({ ident: f.display_name.toLowerCase(), display_name: f.display_name, field_type: f.field_type })),
    }
    const around = { table: stored, reachable: [{ name: 'lines', near: ['_id'], far: lines, far_fields: ['part'] }] }
    const cases = summaryFormulas.map((formula) => ({ formula, compiled: compileFormula(formula, around) }))
    const owners = handRecords.length
    const answers = core([
      { command: 'create_table', args: { display_name: 'Lines', fields: lineFields } },
      { command: 'create_table', args: { display_name: 'Corpus', fields: storedFields } },
      {
        command: 'save_relationship',
        args: { relationship: { name: 'lines', from: { table: 'corpus', fields: ['_id'] }, to: { table: 'lines', fields: ['part'] } } },
      },
      ...cases.map((c, i) => ({
        command: 'add_field',
        args: { table: 'corpus', field: { display_name: `F${i + 1}`, field_type: c.compiled.field_type, formula: c.formula } },
      })),
      { command: 'commit_edit', args: { table: 'lines', edits: randomLines(99, owners).map((values) => ({ edit: 'insert', values })) } },
      { command: 'commit_edit', args: { table: 'corpus', edits: handRecords.map((values) => ({ edit: 'insert', values })) } },
      { command: 'query_rows', args: { table: 'lines', find: null, sort: [], offset: 0, limit: 10000 } },
      { command: 'query_rows', args: { table: 'corpus', find: null, sort: [], offset: 0, limit: 10000 } },
    ])
    const problems = answers.filter((a) => 'Err' in a).map((a) => `the program refused a step: ${JSON.stringify(a)}`)
    const rowsOf = (a: Answer | undefined) => (a && 'Ok' in a ? (a.Ok.data as Rows & { rows: { id: number }[] }) : { columns: [], rows: [] })
    const lineRows = rowsOf(answers.at(-2))
    const farRecords = (table: string): ValueMap[] | null =>
      table !== 'lines'
        ? null
        : lineRows.rows.map((row) => Object.fromEntries(lineRows.columns.map((c, i) => [c, row.values[i]!])))
    const own = rowsOf(answers.at(-1))
    for (const row of own.rows) {
      const values: Record<string, Value> = { _id: { type: 'integer', value: row.id } }
      own.columns.forEach((column, i) => {
        if (!/^f\d+$/.test(column)) values[column] = row.values[i]!
      })
      cases.forEach((c, i) => {
        const kept = row.values[own.columns.indexOf(`f${i + 1}`)]!
        const shown = c.compiled.run(values, farRecords)
        if (!same(kept, shown)) {
          problems.push(`${c.formula}\n    record ${JSON.stringify(values)}\n    stored ${JSON.stringify(kept)}\n    shown  ${JSON.stringify(shown)}`)
        }
      })
    }
    expect(own.rows.length).toBe(owners)
    report(problems)
    expect(problems).toEqual([])
  })
})
