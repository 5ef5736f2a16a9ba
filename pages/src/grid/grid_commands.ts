// What the grid store asks of the open database: the few command calls it makes, so that the
// store can be bound to the page's host client and, in tests, to a small fake.

import type { FieldLike, Value } from '../values/value'

export interface SortKey {
  field: string
  descending: boolean
}

export interface Audit {
  created_by?: string | null
  created_at?: string | null
  updated_by?: string | null
  updated_at?: string | null
}

export interface Row {
  id: number
  version: number
  values: Value[]
  audit?: Audit | null
}

export interface RowPage {
  columns: string[]
  rows: Row[]
  offset: number
  total: number
  table_total: number
}

export interface TableDef {
  ident: string
  display_name: string
  fields: FieldLike[]
}

export type RowEdit =
  | { edit: 'insert'; values: Record<string, Value> }
  | { edit: 'update'; id: number; version: number; values: Record<string, Value> }
  | { edit: 'delete'; id: number; version: number }

export interface CommitOutcome {
  inserted: number[]
  updated: number
  deleted: number
}

export interface Lock {
  yours: boolean
  holder: string | null
}

/** The find that selects a found set travels as the program's JSON; the grid only passes it on. */
export type FindJson = unknown

/** Every call may reject; the store turns each failure into a `HostError`. */
export interface GridCommands {
  table(table: string): Promise<TableDef>
  rows(table: string, sort: SortKey[], offset: number, limit: number, find: FindJson | null): Promise<RowPage>
  commit(table: string, edits: RowEdit[]): Promise<CommitOutcome>
  restoreDeleted(table: string, ids: number[]): Promise<unknown>
  /** The record's 0-based place in the found set, or null when the set does not hold it. */
  locateRecord(table: string, id: number, find: FindJson | null, sort: SortKey[]): Promise<number | null>
  foundIds(table: string, find: FindJson | null, sort: SortKey[]): Promise<number[]>
  ensureSortIndex(table: string, field: string): Promise<void>
  /** Sets one field of every found record to what a formula works out; the number changed. */
  fillField(table: string, find: FindJson | null, field: string, formula: string, expect: number): Promise<number>
  lockRecord(table: string, id: number): Promise<Lock>
  unlockRecord(table: string, id: number): Promise<void>
}
