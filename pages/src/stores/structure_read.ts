// Reads how the database is put together: its tables in the order of its apps, each with
// its fields, rules, record count, joins and the designs that belong to it.

import type { App, FieldDef, Related, TableSummary } from '../generated/protocol'
import type { HostClient } from '../host/host_client'
import { nameOrder } from '../i18n/languages'

export interface StructureTable {
  ident: string
  name: string
  /** The description could be read; an unreadable table has empty lists and no count. */
  readable: boolean
  records: number | null
  fields: FieldDef[]
  uniqueTogether: string[][]
  joins: Related[]
  forms: string[]
  reports: string[]
  queries: string[]
  macros: string[]
}

export interface Structure {
  database: string
  apps: App[]
  tables: StructureTable[]
  /** With apps, the tables in none of them; else empty. */
  unfiled: string[]
  joins: Related[]
  readAt: Date
}

export type StructureAsks = Pick<
  HostClient,
  'info' | 'tables' | 'apps' | 'relationships' | 'reports' | 'queries' | 'table' | 'rows' | 'forms' | 'macros'
>

// A list that cannot be read counts as empty: the summary shows what it can.
const orEmpty = <T>(asked: Promise<T[]>): Promise<T[]> => asked.catch(() => [])

function sortedNames(language: string, names: readonly string[]): string[] {
  return [...names].sort(nameOrder(language, (n: string) => n))
}

/** The tables in the order the apps show them (first seen), then the rest by name. */
function tableOrder(language: string, tables: readonly TableSummary[], apps: readonly App[]): TableSummary[] {
  const byId = new Map(tables.map((t) => [t.ident, t]))
  const seen = new Set<string>()
  const first: TableSummary[] = []
  for (const app of apps) {
    for (const id of app.tables) {
      const table = byId.get(id)
      if (table && !seen.has(id)) {
        seen.add(id)
        first.push(table)
      }
    }
  }
  const rest = tables.filter((t) => !seen.has(t.ident)).sort(nameOrder(language, (t: TableSummary) => t.display_name, (t) => t.ident))
  return [...first, ...rest]
}

/** Reads the whole structure; fails only when the database or its table list cannot be read. */
export async function readStructure(ask: StructureAsks, language: string, now: () => Date): Promise<Structure> {
  const database = (await ask.info()).display_name
  const listed = await ask.tables()
  const [apps, joins, reports, queries] = await Promise.all([
    orEmpty(ask.apps()),
    orEmpty(ask.relationships()),
    orEmpty(ask.reports()),
    orEmpty(ask.queries()),
  ])
  const ids = new Set(listed.map((t) => t.ident))
  const shownApps = apps.map((a) => ({ name: a.name, tables: a.tables.filter((id) => ids.has(id)) }))
  const byName = nameOrder(language, (r: Related) => r.name)
  const tables: StructureTable[] = []
  for (const summary of tableOrder(language, listed, shownApps)) {
    const entry: StructureTable = {
      ident: summary.ident,
      name: summary.display_name,
      readable: false,
      records: null,
      fields: [],
      uniqueTogether: [],
      joins: [],
      forms: [],
      reports: [],
      queries: [],
      macros: [],
    }
    tables.push(entry)
    let def
    try {
      def = await ask.table(summary.ident)
    } catch {
      continue
    }
    entry.readable = true
    entry.name = def.display_name
    entry.fields = [...def.fields].sort((a, b) => a.display_order - b.display_order)
    entry.uniqueTogether = def.unique_together.map((group) => [...group])
    entry.joins = joins.filter((r) => r.from.table === summary.ident || r.to.table === summary.ident).sort(byName)
    entry.reports = sortedNames(language, reports.filter((r) => r.report.table === summary.ident).map((r) => r.report.name))
    entry.queries = sortedNames(language, queries.filter((q) => q.query.table === summary.ident).map((q) => q.name))
    try {
      entry.records = (await ask.rows(summary.ident, [], 0, 1)).table_total
    } catch {
      entry.records = null
    }
    const [forms, macros] = await Promise.all([orEmpty(ask.forms(summary.ident)), orEmpty(ask.macros(summary.ident))])
    entry.forms = sortedNames(language, forms.map((f) => f.form.name))
    entry.macros = sortedNames(language, macros.map((m) => m.macro.name))
  }
  const inApps = new Set(shownApps.flatMap((a) => a.tables))
  const unfiled = shownApps.length === 0 ? [] : tables.filter((t) => !inApps.has(t.ident)).map((t) => t.ident)
  return { database, apps: shownApps, tables, unfiled, joins, readAt: now() }
}
