// Whether a field holds each value once, asked of its records: whether any record leaves it
// empty, then a count of records per value. A failed call cannot tell. And the values a
// field holds, so that only fields sharing a value are offered as joins.

import type { FieldDef, Find, TableDef, Value } from '../generated/protocol'
import type { HostClient } from '../host/host_client'
import type { HoldsOnce } from './join_offer_find'

type Asks = Pick<HostClient, 'rows' | 'runQuery'>

const emptyFind = (field: string): Find => ({ requests: [{ criteria: [{ field, test: 'empty' }], omit: false }] })

const countOf = (value: Value | undefined): number => {
  if (value === undefined) return 0
  if (value.type === 'integer' || value.type === 'number') return Number(value.value)
  return 0
}

// 'none': the table has no records; 'some': a record leaves the field empty; 'never' otherwise.
async function emptiness(ask: Asks, table: string, field: string): Promise<'none' | 'some' | 'never'> {
  const page = await ask.rows(table, [], 0, 1, emptyFind(field))
  if (page.table_total === 0) return 'none'
  return page.total > 0 ? 'some' : 'never'
}

// The records counted per value of the field, as far as one grouped query returns them.
const countedBy = (ask: Asks, table: TableDef, field: FieldDef) =>
  ask.runQuery({
    table: table.ident,
    group_by: [field.ident],
    summaries: [{ field: field.ident, summary: 'count', label: null }],
    find: null,
    sort: [],
  })

async function asked(ask: Asks, table: TableDef, field: FieldDef): Promise<HoldsOnce> {
  const empty = await emptiness(ask, table.ident, field.ident)
  if (empty === 'none') return 'cannot'
  if (empty === 'some') return 'no'
  const counted = await countedBy(ask, table, field)
  if (counted.rows.some((row) => countOf(row[1]) > 1)) return 'no'
  if (!counted.truncated) return 'yes'
  // Not every value came back: the largest count, sorted first, says it.
  for (const other of [...table.fields].sort((a, b) => a.display_order - b.display_order)) {
    if (other.ident === field.ident || other.summarises) continue
    if ((await emptiness(ask, table.ident, other.ident)) !== 'never') continue
    const largest = await ask.runQuery({
      table: table.ident,
      group_by: [field.ident],
      summaries: [{ field: other.ident, summary: 'count', label: null }],
      find: null,
      sort: [{ field: other.ident, descending: true }],
    })
    return countOf(largest.rows[0]?.[1]) <= 1 ? 'yes' : 'no'
  }
  return 'cannot'
}

export async function holdsOnce(ask: Asks, table: TableDef, field: FieldDef): Promise<HoldsOnce> {
  try {
    return await asked(ask, table, field)
  } catch {
    return 'cannot'
  }
}

/** The values the field holds, each as the text of its JSON, as far as one grouped query
 *  returns them (a large table's may be cut short); none when the query fails. */
export async function valuesOf(ask: Asks, table: TableDef, field: FieldDef): Promise<Set<string> | null> {
  try {
    const grouped = await countedBy(ask, table, field)
    const values = new Set<string>()
    for (const row of grouped.rows) {
      const v = row[0]
      if (v !== undefined && v.type !== 'null') values.add(JSON.stringify(v))
    }
    return values
  } catch {
    return null
  }
}
