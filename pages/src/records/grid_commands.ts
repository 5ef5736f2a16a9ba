// What the grid store asks of the open database: the few command calls it makes, so that the
// store can be bound to the page's host client and, in tests, to a small fake.

import type { CommitOutcome, Find, Lock, RelatedTo, RowEdit, RowPage, SortKey, TableDef } from '../generated/protocol'

/** Every call may reject; the store turns each failure into a `HostError`. */
export interface GridCommands {
  table(table: string): Promise<TableDef>
  rows(table: string, sort: SortKey[], offset: number, limit: number, find: Find | null): Promise<RowPage>
  /** Records the edits add under `relatedTo` (a panel's parent) take its join values. */
  commit(table: string, edits: RowEdit[], relatedTo?: RelatedTo): Promise<CommitOutcome>
  restoreDeleted(table: string, ids: number[]): Promise<unknown>
  /** The record's 0-based place in the found set, or null when the set does not hold it. */
  locateRecord(table: string, id: number, find: Find | null, sort: SortKey[]): Promise<number | null>
  foundIds(table: string, find: Find | null, sort: SortKey[]): Promise<number[]>
  ensureSortIndex(table: string, field: string): Promise<void>
  /** Sets one field of every found record to what a formula works out; the number changed. */
  fillField(table: string, find: Find | null, field: string, formula: string, expect: number): Promise<number>
  lockRecord(table: string, id: number): Promise<Lock>
  unlockRecord(table: string, id: number): Promise<void>
}
