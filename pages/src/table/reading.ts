// The records the program answers with, read member by member into the grid's own forms.
// The generated protocol carries values, table descriptions and history as opaque JSON; a
// record that does not read is refused whole, so the grid never shows half a page.

import type { Find } from '../generated/protocol'
import { member } from '../host/host_error'
import { readTable } from '../schema/definitions'
import type { Audit, Row, RowPage, TableDef } from '../grid/grid_commands'
import type { History, HistoryEntry, HistoryKind } from '../grid/history'
import type { FieldLike, Rule, Value } from '../values/value'

/** What the program answered when it does not read as the record asked for. */
export class UnreadableAnswer extends Error {
  constructor(what: string) {
    super(`the host's ${what} could not be read`)
  }
}

const text = (data: unknown, name: string): string | null => {
  const got = member(data, name)
  return typeof got === 'string' ? got : null
}

const whole = (data: unknown, name: string): number | null => {
  const got = member(data, name)
  return typeof got === 'number' && Number.isInteger(got) ? got : null
}

export function readValue(data: unknown): Value | null {
  const type = member(data, 'type')
  const value = member(data, 'value')
  switch (type) {
    case 'null':
      return { type }
    case 'integer':
      return typeof value === 'number' || typeof value === 'string' ? { type, value } : null
    case 'number':
      return typeof value === 'number' ? { type, value } : null
    case 'boolean':
      return typeof value === 'boolean' ? { type, value } : null
    case 'text':
    case 'decimal':
    case 'date':
    case 'time':
    case 'timestamp':
      return typeof value === 'string' ? { type, value } : null
    default:
      return null
  }
}

function readValues(data: unknown): Value[] | null {
  if (!Array.isArray(data)) return null
  const values: Value[] = []
  for (const item of data) {
    const value = readValue(item)
    if (value === null) return null
    values.push(value)
  }
  return values
}

// Only the list rule shapes entry on the page; the others are checked by the program.
function readRules(data: unknown): Rule[] {
  if (!Array.isArray(data)) return []
  return data.flatMap((rule: unknown): Rule[] => {
    if (member(rule, 'rule') !== 'one_of') return []
    const values = readValues(member(rule, 'values'))
    return values === null ? [] : [{ rule: 'one_of', values, several: member(rule, 'several') === true }]
  })
}

/** The grid's description of a table from a describe_table answer: every member the
 *  schema reader knows (defaults, highlights, read-only) and the fields' list rules. */
export function readTableDef(data: unknown): TableDef {
  const table = readTable(data)
  const raw = member(data, 'fields')
  if (table === null || !Array.isArray(raw)) throw new UnreadableAnswer('table description')
  const fields: FieldLike[] = table.fields.map((field, i) => ({ ...field, rules: readRules(member(raw[i], 'rules')) }))
  return { ident: table.ident, display_name: table.display_name, fields }
}

function readAudit(data: unknown): Audit | null {
  if (data === null || typeof data !== 'object') return null
  return {
    created_at: text(data, 'created_at'),
    created_by: text(data, 'created_by'),
    updated_at: text(data, 'updated_at'),
    updated_by: text(data, 'updated_by'),
  }
}

export function readRow(data: unknown): Row {
  const id = whole(data, 'id')
  const version = whole(data, 'version')
  const values = readValues(member(data, 'values'))
  if (id === null || version === null || values === null) throw new UnreadableAnswer('record')
  return { id, version, values, audit: readAudit(member(data, 'audit')) }
}

export function readRows(data: unknown): Row[] {
  if (!Array.isArray(data)) throw new UnreadableAnswer('records')
  return data.map(readRow)
}

export function readRowPage(data: unknown): RowPage {
  const columns = member(data, 'columns')
  const offset = whole(data, 'offset')
  const total = whole(data, 'total')
  const tableTotal = whole(data, 'table_total')
  if (!Array.isArray(columns) || offset === null || total === null || tableTotal === null) {
    throw new UnreadableAnswer('page of records')
  }
  const names = columns.filter((c: unknown): c is string => typeof c === 'string')
  return { columns: names, rows: readRows(member(data, 'rows')), offset, total, table_total: tableTotal }
}

const historyKinds: readonly HistoryKind[] = ['added', 'changed', 'deleted', 'restored']

function isHistoryKind(word: unknown): word is HistoryKind {
  return historyKinds.some((kind) => kind === word)
}

function readEntry(data: unknown): HistoryEntry {
  const at = text(data, 'at')
  const by = text(data, 'by')
  const kind = member(data, 'kind')
  if (at === null || by === null || !isHistoryKind(kind)) throw new UnreadableAnswer('history entry')
  return {
    at,
    by,
    kind,
    field: text(data, 'field'),
    field_name: text(data, 'field_name'),
    old: readValue(member(data, 'old')),
    new: readValue(member(data, 'new')),
  }
}

export function readHistory(data: unknown): History {
  const entries = member(data, 'entries')
  if (!Array.isArray(entries)) throw new UnreadableAnswer('history')
  return {
    entries: entries.map(readEntry),
    more: member(data, 'more') === true,
    recorded_since: text(data, 'recorded_since'),
    nothing_before: text(data, 'nothing_before'),
  }
}

/** The grid passes finds on as it got them; one that is not a find's shape is not sent. */
export function isFind(data: unknown): data is Find {
  const requests = member(data, 'requests')
  return (
    Array.isArray(requests) &&
    requests.every((r: unknown) => Array.isArray(member(r, 'criteria')) && typeof member(r, 'omit') === 'boolean')
  )
}
