// The built-in starters and template files applied by the page's own code to real database
// files through the built program (orvan-exec, one command per line), then checked with the
// sqlite3 tool over the catalog and design tables: the tables, fields, relationships and
// designs each starter lists are there, every design reads back, and a record can be typed
// into every table, in English and in the other languages' words. A template written from an
// applied app and applied to another fresh file gives the same design; a refused template file
// leaves the file as it was.

import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { afterAll, describe, expect, it } from 'vitest'
import { applyTemplate, applyTemplateFile } from '../src/apps/apply'
import { starters } from '../src/apps/starters'
import { starterLanguages, startersIn } from '../src/apps/starters_in'
import { buildTemplate, readTemplate, writeTemplate, type Template } from '../src/apps/template'
import { TemplateRefusal } from '../src/apps/template_refusal'
import type { Command, TableDef, Value } from '../src/generated/protocol'
import { HostClient, type ExecuteAdapter } from '../src/host/host_client'
import { HostError } from '../src/host/host_error'

const program = process.env.ORVAN_EXEC
if (!program) throw new Error('ORVAN_EXEC must name the built orvan-exec')
const folder = mkdtempSync(join(tmpdir(), 'orvan-starters-'))
afterAll(() => rmSync(folder, { recursive: true, force: true }))

/** orvan-exec kept open over one file: a command goes in as a line, its answer comes back. */
class Exec implements ExecuteAdapter {
  private readonly child: ChildProcessWithoutNullStreams
  private readonly waiting: ((line: string) => void)[] = []
  constructor(
    readonly path: string,
    create = true,
  ) {
    this.child = spawn(program!, ['--db', path, ...(create ? ['--create', 'Starter'] : [])])
    createInterface({ input: this.child.stdout }).on('line', (line) => this.waiting.shift()?.(line))
  }
  execute(command: Command): Promise<unknown> {
    return new Promise((resolve, reject) => {
      this.waiting.push((line) => {
        const answer = JSON.parse(line) as { Ok?: unknown; Err?: unknown }
        if ('Ok' in answer) resolve(answer.Ok)
        else reject(answer.Err)
      })
      this.child.stdin.write(JSON.stringify(command) + '\n')
    })
  }
  close(): Promise<void> {
    return new Promise((resolve) => {
      this.child.on('exit', () => resolve())
      this.child.stdin.end()
    })
  }
  /** Stops the program at once, as kill -9 would. */
  kill(): Promise<void> {
    return new Promise((resolve) => {
      this.child.on('exit', () => resolve())
      this.child.kill('SIGKILL')
    })
  }
}

let files = 0
// A session of the program over a new file, or over `again`, a file made before.
async function withFile<T>(work: (client: HostClient, path: string) => Promise<T>, again?: string): Promise<{ result: T; path: string }> {
  const exec = new Exec(again ?? join(folder, `file${++files}.crv`), again === undefined)
  try {
    return { result: await work(new HostClient(exec), exec.path), path: exec.path }
  } finally {
    await exec.close()
  }
}
const sql = (path: string, query: string) => execFileSync('sqlite3', [path, query]).toString('utf8').trim()
const lines = (path: string, query: string) => sql(path, query).split('\n').filter((l) => l !== '')

// A value a new record may hold in a field of this kind.
function sample(def: TableDef, i: number): Record<string, Value> {
  const out: Record<string, Value> = {}
  for (const f of def.fields) {
    if (f.calculated) continue
    const t = f.field_type
    if (t.kind === 'text') {
      const rule = f.rules.find((r) => r.rule === 'one_of')
      out[f.ident] = rule && rule.rule === 'one_of' ? rule.values[0]! : { type: 'text', value: `${f.display_name} ${i}`.slice(0, t.max_len ?? 80) }
    } else if (t.kind === 'memo') out[f.ident] = { type: 'text', value: 'note' }
    else if (t.kind === 'integer') out[f.ident] = { type: 'integer', value: i }
    else if (t.kind === 'number') out[f.ident] = { type: 'number', value: 1.5 }
    else if (t.kind === 'decimal') out[f.ident] = { type: 'decimal', value: '12.5' }
    else if (t.kind === 'boolean') out[f.ident] = { type: 'boolean', value: true }
    else if (t.kind === 'date') out[f.ident] = { type: 'date', value: '2026-12-16' } as Value
  }
  return out
}

// The design of a file: every table as the program describes it, and the design rows.
function design(path: string): unknown {
  const tables = lines(path, 'SELECT table_ident FROM _sys_table_meta ORDER BY table_ident')
  return {
    tables: tables.map((t) => JSON.parse(execFileSync(process.env.ORVAN_DEVTOOL!, ['describe', path, t]).toString('utf8'))),
    rows: [
      'SELECT name, from_table, to_table FROM _sys_relationships ORDER BY name',
      'SELECT r.name, f.position, f.from_field, f.to_field FROM _sys_relationship_fields f JOIN _sys_relationships r ON r.id = f.relationship ORDER BY 1, 2',
      'SELECT table_ident, name, definition FROM _sys_finds ORDER BY 1, 2',
      'SELECT table_ident, name, definition FROM _sys_forms ORDER BY 1, 2',
      'SELECT table_ident, name, definition FROM _sys_macros ORDER BY 1, 2',
      'SELECT name, folder, definition FROM _sys_reports ORDER BY 1',
      'SELECT name, definition FROM _sys_queries ORDER BY 1',
      'SELECT name, definition FROM _sys_styles ORDER BY 1',
      "SELECT a.name, group_concat(t.table_ident, ',') FROM _sys_apps a JOIN _sys_app_tables t ON t.app_id = a.id GROUP BY a.id ORDER BY a.name",
    ].map((q) => lines(path, q)),
  }
}

// Besides English, each language applies one or two starters, so that every starter is made
// in some other language and every language's words reach the program, formulas and finds too.
const translated = await Promise.all(
  starterLanguages.map(async (language, i) =>
    (await startersIn(language)).filter((_, k) => k % starterLanguages.length === i).map((s) => [`${s.key} (${language})`, s] as const),
  ),
)
const cases = [...starters.map((s) => [s.key, s] as const), ...translated.flat()]

describe.each(cases)('the %s starter', (_, starter: Template) => {
  it('makes what it lists, every design reads and every table takes a record', async () => {
    const { path, result: tables } = await withFile(async (client) => {
      const made = await applyTemplate(client, starter)
      // Every design reads back through the program.
      for (const def of made) {
        expect((await client.finds(def.ident)).filter((f) => f.refused)).toEqual([])
        expect((await client.forms(def.ident)).filter((f) => f.refused)).toEqual([])
      }
      expect((await client.reports()).filter((r) => r.refused)).toEqual([])
      for (const r of await client.reports()) await client.runReport(r.report)
      for (const q of await client.queries()) await client.runQuery(q.query)
      // A record in every table, parents first.
      for (const [i, def] of made.entries())
        await client.commit(def.ident, [{ edit: 'insert', values: sample(def, i + 1) }] as never)
      return made
    })
    const count = (q: string) => Number(sql(path, q))
    expect(lines(path, 'SELECT display_name FROM _sys_table_meta ORDER BY rowid')).toEqual(starter.tables.map((t) => t.name))
    for (const [i, t] of starter.tables.entries()) {
      const ident = tables[i]!.ident
      expect(lines(path, `SELECT display_name FROM _sys_field_meta WHERE table_ident = '${ident}' ORDER BY display_order`)).toEqual(
        t.fields.map((f) => f.name),
      )
      expect(count(`SELECT count(*) FROM "${ident}"`)).toBe(1)
      for (const f of t.fields.filter((x) => x.formula))
        expect(sql(path, `SELECT formula FROM _sys_field_meta WHERE table_ident = '${ident}' AND display_name = '${f.name.replace(/'/g, "''")}'`)).toBe(f.formula)
    }
    expect(lines(path, 'SELECT name FROM _sys_relationships ORDER BY id')).toEqual(starter.joins.map((j) => j.name))
    expect(count('SELECT count(*) FROM _sys_finds')).toBe(starter.finds!.length)
    expect(lines(path, 'SELECT name FROM _sys_forms ORDER BY id')).toEqual(starter.forms!.map((f) => f.name))
    expect(lines(path, 'SELECT name FROM _sys_reports ORDER BY id')).toEqual(starter.reports!.map((r) => r.name))
    expect(lines(path, 'SELECT name FROM _sys_queries')).toEqual(starter.queries!.map((q) => q.name))
    expect(sql(path, "SELECT group_concat(name, '|') FROM _sys_apps")).toBe(starter.name)
    expect(count('SELECT count(*) FROM _sys_app_tables')).toBe(starter.tables.length)
    // Its first report and its saved query are pinned.
    expect(JSON.parse(sql(path, "SELECT value FROM _sys_meta WHERE key = 'pinned_reports'"))).toEqual([starter.reports![0]!.name])
    expect(JSON.parse(sql(path, "SELECT value FROM _sys_meta WHERE key = 'pinned_queries'"))).toEqual([starter.queries![0]!.name])
  })
})

const fingerprint = (path: string) => execFileSync(process.env.ORVAN_DEVTOOL!, ['fingerprint', path]).toString('utf8')

describe('template files on real files', () => {
  it('a program killed half way through applying leaves the file as it was', async () => {
    const { path } = await withFile(() => Promise.resolve())
    const sealed = fingerprint(path)
    const exec = new Exec(path, false)
    let sent = 0
    let killed = false
    const killing: ExecuteAdapter = {
      async execute(command) {
        if (killed) throw new Error('the program is gone')
        if (++sent === 20) {
          killed = true
          await exec.kill()
          throw new Error('the program is gone')
        }
        return exec.execute(command)
      },
    }
    // Past the checks and the first tables, well before the end.
    const e = await applyTemplate(new HostClient(killing), starters.find((s) => s.key === 'property')!).catch((x) => x)
    expect(killed).toBe(true)
    expect(e).toBeInstanceOf(HostError)
    expect(fingerprint(path)).toBe(sealed)
  })

  it('refuses bad files whole, the database as it was', async () => {
    const good = JSON.parse(writeTemplate(starters[0]!)) as Record<string, unknown>
    const text = (change: (t: Record<string, any>) => void) => {
      const t = structuredClone(good) as Record<string, any>
      change(t)
      return JSON.stringify(t)
    }
    const bad: [string, string][] = [
      ['{"format":', 'templateRefusal.file.notJson'],
      [text((t) => (t.format = 'other')), 'templateRefusal.file.notOurs'],
      [text((t) => (t.version = 3)), 'templateRefusal.file.newer'],
      [text((t) => (t.tables[1].fields[2].type = { kind: 'colour' })), 'templateRefusal.file.unknownKind'],
      [text((t) => (t.joins[0].to[0] = 'Visits')), 'templateRefusal.noFarTable'],
      [text((t) => (t.description = 'x'.repeat(50 * 1024 * 1024))), 'templateRefusal.file.tooLarge'],
      [text((t) => (t.styles = '@')).replace('"@"', '['.repeat(10_000) + ']'.repeat(10_000)), 'templateRefusal.file.tooDeep'],
    ]
    const { path } = await withFile((client) => applyTemplate(client, starters.find((s) => s.key === 'inventory')!))
    const sealed = fingerprint(path)
    await withFile(async (client) => {
      for (const [t, key] of bad) {
        const e = await applyTemplateFile(client, t).catch((x) => x)
        expect(e).toBeInstanceOf(TemplateRefusal)
        expect((e as TemplateRefusal).key).toBe(key)
      }
    }, path)
    expect(fingerprint(path)).toBe(sealed)
  })

  it('a template written from an applied app makes the same design in another file', async () => {
    for (const starter of starters.filter((s) => s.key === 'property')) {
      const first = await withFile(async (client) => {
        await applyTemplate(client, starter)
        return writeTemplate(await buildTemplate(client, starter.name))
      })
      const again = await withFile((client) => applyTemplate(client, readTemplate(first.result)))
      expect(design(again.path)).toEqual(design(first.path))
    }
  })

  it('refuses before anything changes a table it cannot share and a relationship name taken', async () => {
    const customers = starters.find((s) => s.key === 'customers')!
    await withFile(async (client) => {
      await client.createTable('Customers', [{ display_name: 'Active', field_type: { kind: 'text', max_len: 10 }, required: false, unique: false, formula: null, default_value: null }])
      const e = await applyTemplate(client, customers).catch((x) => x)
      expect(e).toBeInstanceOf(TemplateRefusal)
      expect([e.key, e.params]).toEqual(['templateRefusal.cannotShare', { name: 'Customer Manager', table: 'Customers', field: 'Active' }])
      expect((await client.tables()).length).toBe(1)
    })
    await withFile(async (client) => {
      await applyTemplate(client, starters.find((s) => s.key === 'crm')!)
      const [contacts] = await client.tables()
      const other = await client.createTable('Visits', [{ display_name: 'Contact number', field_type: { kind: 'integer' }, required: false, unique: false, formula: null, default_value: null }])
      await client.saveRelationship({ name: 'Interactions', from: { table: contacts!.ident, fields: ['contact_number'] }, to: { table: other.ident, fields: ['contact_number'] } })
      const e = await applyTemplate(client, customers).catch((x) => x)
      expect([e.key, e.params.count, e.message]).toEqual([
        'templateRefusal.joinTaken',
        1,
        'this database already has a relationship called “Interactions”; rename it before using “Customer Manager”',
      ])
      expect((await client.apps()).map((a) => a.name)).toEqual(['Contacts / CRM'])
    })
  })

  it('applying a second time is refused before anything changes, and a failure half way leaves the file as it was', async () => {
    const starter = starters.find((s) => s.key === 'customers')!
    await withFile(async (client) => {
      await applyTemplate(client, starter)
      const before = JSON.stringify(await client.tables())
      const again = await applyTemplate(client, starter).catch((e) => e)
      expect(again).toBeInstanceOf(TemplateRefusal)
      expect((again as TemplateRefusal).key).toBe('templateRefusal.alreadyHere')
      expect(JSON.stringify(await client.tables())).toBe(before)
    })
    // Failures half way, met by the page or refused by the program: the file stays exactly as
    // it was, _sys_meta included (no retired table names, no emptied pin lists).
    const sales = starters.find((s) => s.key === 'sales')!
    const pageRefuses = structuredClone(sales)
    pageRefuses.reports![1]!.columns = ['Nowhere']
    const programRefuses = structuredClone(sales)
    programRefuses.tables[0]!.fields.push({ name: 'Broken', type: { kind: 'text', max_len: null }, formula: 'Nowhere + 1' } as never)
    const { path } = await withFile(() => Promise.resolve())
    const metaBefore = lines(path, "SELECT key || '=' || value FROM _sys_meta ORDER BY key")
    const sealed = fingerprint(path)
    for (const [broken, failure] of [
      [pageRefuses, (e: unknown) => e instanceof TemplateRefusal && e.key === 'templateRefusal.noField'],
      [programRefuses, (e: unknown) => e instanceof HostError && e.kind === 'invalid'],
    ] as const) {
      await withFile(async (client) => {
        const e = await applyTemplate(client, broken).catch((x) => x)
        expect(failure(e), String(e)).toBe(true)
        // The window goes on working outside any set of changes.
        expect((await client.tables()).length).toBe(0)
      }, path)
      expect(fingerprint(path)).toBe(sealed)
      expect(lines(path, "SELECT key || '=' || value FROM _sys_meta ORDER BY key")).toEqual(metaBefore)
    }
  })
})
