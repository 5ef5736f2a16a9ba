// The records the program answers with, checked member by member at this edge; a record
// that does not read is refused whole, so the grid never shows half a page.

import type { Audit, Find, History, HistoryEntry, HistoryKind, Row, RowPage, TableDef } from '../generated/protocol'
import { member, textMember } from '../host/host_error'
import { readTable, readValue, readValues } from '../schema/definitions'

export { readValue }

/** What the program answered when it does not read as the record asked for. */
export class UnreadableAnswer extends Error {
  constructor(what: string) {
    super(`the host's ${what} could not be read`)
  }
}

const text = textMember

const whole = (data: unknown, name: string): number | null => {
  const got = member(data, name)
  return typeof got === 'number' && Number.isInteger(got) ? got : null
}

/** The grid's description of a table from a describe_table answer. */
export function readTableDef(data: unknown): TableDef {
  const table = readTable(data)
  if (table === null) throw new UnreadableAnswer('table description')
  return table
}

function readAudit(data: unknown): Audit {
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
  const table = text(data, 'table')
  const rowId = whole(data, 'row_id')
  if (table === null || rowId === null) throw new UnreadableAnswer('history entry')
  return {
    table,
    row_id: rowId,
    at,
    by,
    by_user_id: whole(data, 'by_user_id'),
    kind,
    field: text(data, 'field'),
    field_name: text(data, 'field_name'),
    old: readValue(member(data, 'old')) ?? { type: 'null' },
    new: readValue(member(data, 'new')) ?? { type: 'null' },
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

// The grid passes finds on as it got them; one that is not a find's shape is not sent.
export { isFind } from '../host/find_shape'
