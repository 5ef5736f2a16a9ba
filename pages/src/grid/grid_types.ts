// The shapes of the grid's unsaved work and of the questions it asks, shared by the modules
// that make up the grid store.

import type { Value, FieldLike } from '../values/value'
import type { StrandedCase } from '../related/stranding'

export const pageSize = 50
/** Where the last page of a found set of `total` records starts. */
export const lastPageStart = (total: number) => Math.max(0, Math.floor((total - 1) / pageSize) * pageSize)
/** From this many found records on, sorting a field other than text is offered an index. */
export const indexedFrom = 5_000

export interface PendingEdit {
  version: number
  values: Record<string, Value>
  /** What each edited field held when this page first edited it: what a stale record is
   *  compared with, field by field. */
  base: Record<string, Value>
}

export function withoutField(entry: PendingEdit, field: string): PendingEdit {
  const { [field]: _value, ...values } = entry.values
  const { [field]: _base, ...base } = entry.base
  return { version: entry.version, values, base }
}

export interface Draft {
  key: string
  values: Record<string, Value>
  made: number
}

/** One stale record to settle: what this page typed against what the record holds now. */
export interface Conflict {
  rowId: number
  by: string | null
  gone: boolean
  deleting: boolean
  fields: { field: FieldLike; mine: Value; theirs: Value }[]
}

/** An open question about leaving unsaved work: what to run on going, and on staying. */
export interface Leaving {
  going: () => void
  stayed: () => void
}

/** An open question before a save that would leave related records matching nothing. */
export interface Stranding {
  stranded: StrandedCase[]
  answer: (saveAnyway: boolean) => void
}

/** The found set is the records related to one record through a relationship. */
export interface RelatedTo {
  record: string
  relationship: string
}

/** Given by a caller that saves again and again: once it answered "save anyway", it is not asked again. */
export interface StrandingAnswer {
  answer?: boolean
}
