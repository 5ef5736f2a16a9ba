// What the window waits for or asks about before it turns to another database or closes,
// of parts standing above the stores: the grid's unsaved record work and the step running
// over its records, and the imports' run and what they knew of the database left. Each part
// registers here when its module loads; a part whose module never loaded has made no store,
// so it has nothing unsaved, nothing running and nothing to drop.

import { useStructureStore } from './structure'

/** What leaving needs of the grid. */
export interface RecordWork {
  /** Runs `going` once the unsaved record work is saved or given up, `stayed` when the user
   *  keeps it; a step running over the records is stopped first. */
  leaveThen(going: () => void, stayed: () => void): void
  /** Resolves once a step running over the records has ended. */
  runEnded(): Promise<void>
}

/** What leaving needs of one of the imports' stores. */
export interface ImportWork {
  /** Resolves once its run under way has stopped after its current file. */
  runEnded?(): Promise<void>
  /** Drops what it knew of the database the window leaves. */
  drop(): void
}

let records: RecordWork | null = null
const imports = new Map<string, ImportWork>()

/** Registers the grid's part (again: the last registration holds). */
export function recordWork(work: RecordWork): void {
  records = work
}

/** Registers the part of the imports' store named `name` (again: the last one holds). */
export function importWork(name: string, work: ImportWork): void {
  imports.set(name, work)
}

export function leaveRecordsThen(going: () => void, stayed: () => void): void {
  if (records === null) going()
  else records.leaveThen(going, stayed)
}

export async function recordRunEnded(): Promise<void> {
  await records?.runEnded()
}

/** Waits until a folder import under way has stopped after its current file. */
export async function importsEnded(): Promise<void> {
  for (const work of imports.values()) await work.runEnded?.()
}

/** Drops what the imports knew of the database the window leaves, the last import's report too. */
export function dropImports(): void {
  for (const work of imports.values()) work.drop()
  useStructureStore().keepImport(null)
}

export async function leaveImports(): Promise<void> {
  await importsEnded()
  dropImports()
}
