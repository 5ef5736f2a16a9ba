// A small database behind the fake channel for the join offer tests: tables with records,
// relationships, and the commands the offers send, answered as the engine would.

import type { Criterion, Query, Relationship, TableDef } from '../src/generated/protocol'
import { answer, FakeChannel } from './page_fake_host'

export type Record_ = Record<string, string | number | null>

export interface Held {
  def: TableDef
  records: Record_[]
}

const value = (v: string | number | null) =>
  v === null ? { type: 'null' } : typeof v === 'number' ? { type: 'integer', value: v } : { type: 'text', value: v }

const refused = (message: string) => ({ error: 'invalid', data: { message, said: null } })

export class JoinHost {
  channel = new FakeChannel()
  tables: Held[] = []
  relationships: (Relationship & { from_table_name?: string })[] = []
  /** Tables whose description is refused. */
  unreadable = new Set<string>()
  /** Fields (table\0field) that may not be made unique, with the reason. */
  refuseUnique = new Map<string, string>()
  /** Relationship names whose save is refused. */
  refuseSave = new Set<string>()
  /** How many groups run_query answers before it says it was cut short. */
  groupLimit = 1000

  constructor() {
    const c = this.channel
    c.on('list_tables', () =>
      answer('tables', this.tables.map((t) => ({ ident: t.def.ident, display_name: t.def.display_name, field_count: t.def.fields.length, folder: null }))),
    )
    c.on('describe_table', (args) => {
      const { table } = args as { table: string }
      if (this.unreadable.has(table)) throw { error: 'denied', data: { action: 'read', said: null } }
      return answer('table', this.held(table).def)
    })
    c.on('list_relationships', () =>
      answer('relationships', this.relationships.map((r) => ({
        ...r,
        from_table_name: this.held(r.from.table).def.display_name,
        to_table_name: this.held(r.to.table).def.display_name,
        from_field_names: [],
        to_field_names: [],
        from_many: 'one',
        to_many: 'several',
      }))),
    )
    c.on('query_rows', (args) => {
      const { table, find } = args as { table: string; find: { requests: { criteria: Criterion[] }[] } | null }
      const records = this.held(table).records
      const empty = find?.requests[0]?.criteria[0]
      const total = empty ? records.filter((r) => r[empty.field] === null || r[empty.field] === undefined).length : records.length
      return answer('rows', { columns: [], rows: [], offset: 0, total, table_total: records.length })
    })
    c.on('run_query', (args) => {
      const { query } = args as { query: Query }
      const counted = new Map<string, number>()
      const [by] = query.group_by
      const of = query.summaries[0]!.field
      for (const r of this.held(query.table).records) {
        const key = String(r[by!])
        counted.set(key, (counted.get(key) ?? 0) + (r[of] === null || r[of] === undefined ? 0 : 1))
      }
      let rows = [...counted].map(([k, n]) => [value(k), value(n)])
      if (query.sort.length > 0) rows = rows.sort((a, b) => Number(b[1]!.value) - Number(a[1]!.value))
      return answer('tabulated', { columns: [], rows: rows.slice(0, this.groupLimit), truncated: rows.length > this.groupLimit })
    })
    c.on('set_field_unique', (args) => {
      const { table, field } = args as { table: string; field: string }
      const why = this.refuseUnique.get(`${table}\u0000${field}`)
      if (why) throw refused(why)
      const held = this.held(table)
      held.def = { ...held.def, fields: held.def.fields.map((f) => (f.ident === field ? { ...f, unique: true } : f)) }
      return answer('table', held.def)
    })
    c.on('save_relationship', (args) => {
      const { relationship } = args as { relationship: Relationship }
      if (this.refuseSave.has(relationship.name)) throw refused(`a join called ${relationship.name} cannot be saved`)
      this.relationships.push(relationship)
      return answer('relationship', relationship)
    })
  }

  held(table: string): Held {
    const found = this.tables.find((t) => t.def.ident === table)
    if (!found) throw refused(`no table ${table}`)
    return found
  }

  add(def: TableDef, records: Record_[] = []): TableDef {
    this.tables.push({ def, records })
    return def
  }

  /** Records whose field `f1` holds each of `values`. */
  static rows(field: string, values: (string | number | null)[], more: Record_ = {}): Record_[] {
    return values.map((v) => ({ [field]: v, ...more }))
  }
}
