// The import records the program answers with, read member by member at this edge: an
// answer that does not read is refused whole rather than failing somewhere in a screen.

import type { Said } from '../generated/protocol'
import type {
  CheckSample, ImportCheck, ImportOutcome, ImportPlan, ImportPreview, PlannedField, Preview, PreviewField, ReadOptions, Reading,
  Sentence, SourceKind, UpdateCheck, Updating, Widening,
} from '../generated/shell_records'
import { member, textMember } from '../host/host_error'
import { readFieldType } from '../schema/definitions'

export type {
  CheckSample, ImportCheck, ImportOutcome, ImportPlan, ImportPreview, PlannedField, Preview, PreviewField, ReadOptions, Reading,
  Sentence, SourceKind, UpdateCheck, Updating, Widening,
}

export class UnreadableAnswer extends Error {
  constructor(what: string) {
    super(`the program's answer is not a readable ${what}`)
    this.name = 'UnreadableAnswer'
  }
}

const text = textMember
const count = (data: unknown, name: string): number => {
  const value = member(data, name)
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}
const flag = (data: unknown, name: string): boolean => member(data, name) === true
const list = (data: unknown, name: string): unknown[] => {
  const value = member(data, name)
  return Array.isArray(value) ? value : []
}
const texts = (data: unknown, name: string): string[] =>
  list(data, name).filter((item): item is string => typeof item === 'string')
const counts = (data: unknown, name: string): number[] =>
  list(data, name).map((item) => (typeof item === 'number' && Number.isFinite(item) ? item : 0))

function readSaid(data: unknown): Said | null {
  const key = text(data, 'key')
  const params = member(data, 'params')
  if (key === null) return null
  const flat: Record<string, string> = {}
  if (params !== null && typeof params === 'object')
    for (const [name, value] of Object.entries(params)) if (typeof value === 'string') flat[name] = value
  return { key, params: flat }
}

export function readSentence(data: unknown): Sentence {
  const said = readSaid(member(data, 'said'))
  if (said === null) throw new UnreadableAnswer('sentence')
  return { message: text(data, 'message') ?? '', said }
}
const sentences = (data: unknown, name: string): Sentence[] => list(data, name).map(readSentence)

function readPlannedField(data: unknown): PlannedField | null {
  const name = text(data, 'display_name')
  const type = readFieldType(member(data, 'field_type'))
  if (name === null || type === null) return null
  return { display_name: name, field_type: type, target: text(data, 'target') }
}

/** What a check read, kept exactly as it came (the run hands it back unchanged). */
function isReading(data: unknown): data is Reading {
  const choice = member(data, 'choice')
  return typeof member(data, 'file') === 'string' && typeof member(data, 'token') === 'string' && (choice === null || typeof choice === 'object')
}

const readReading = (data: unknown): Reading | null => (isReading(data) ? data : null)

function readUpdating(data: unknown): Updating | null {
  if (data === null || typeof data !== 'object') return null
  return {
    match_on: texts(data, 'match_on'),
    add_rest: flag(data, 'add_rest'),
    empty_clears: flag(data, 'empty_clears'),
    read: readReading(member(data, 'read')),
  }
}

export function readPlan(data: unknown): ImportPlan {
  const name = text(data, 'table_name')
  const fields = list(data, 'fields').map(readPlannedField)
  if (name === null || fields.some((f) => f === null)) throw new UnreadableAnswer('plan')
  return {
    table_name: name,
    fields: fields.filter((f): f is PlannedField => f !== null),
    into: text(data, 'into'),
    widen: flag(data, 'widen'),
    update: readUpdating(member(data, 'update')),
  }
}

const kinds: readonly SourceKind[] = ['delimited', 'spreadsheet', 'dbase', 'access']

function readPreviewField(data: unknown): PreviewField | null {
  const type = readFieldType(member(data, 'field_type'))
  const name = text(data, 'source_name')
  if (type === null || name === null) return null
  return {
    source_name: name,
    source_type: text(data, 'source_type') ?? '',
    source_said: readSaid(member(data, 'source_said')),
    field_type: type,
    samples: texts(data, 'samples'),
  }
}

export function readPreview(data: unknown): ImportPreview {
  const kind = kinds.find((k) => k === member(data, 'kind'))
  const preview = member(data, 'preview')
  const fields = list(preview, 'fields').map(readPreviewField)
  if (kind === undefined || preview === undefined || fields.some((f) => f === null)) throw new UnreadableAnswer('preview')
  const header = member(preview, 'has_header')
  return {
    path: text(data, 'path') ?? '',
    kind,
    preview: {
      suggested_name: text(preview, 'suggested_name') ?? '',
      fields: fields.filter((f): f is PreviewField => f !== null),
      rows: count(preview, 'rows'),
      skipped_deleted: count(preview, 'skipped_deleted'),
      encoding: text(preview, 'encoding') ?? '',
      encoding_inferred: flag(preview, 'encoding_inferred'),
      warnings: sentences(preview, 'warnings'),
      parts: texts(preview, 'parts'),
      part: text(preview, 'part'),
      remarks: sentences(preview, 'remarks'),
      has_header: typeof header === 'boolean' ? header : null,
    },
    plan: readPlan(member(data, 'plan')),
    delimiter: text(data, 'delimiter'),
  }
}

function readWidening(data: unknown): Widening | null {
  const from = readFieldType(member(data, 'from'))
  const to = readFieldType(member(data, 'to'))
  const field = text(data, 'field')
  if (from === null || to === null || field === null) return null
  return { field, display_name: text(data, 'display_name') ?? field, from, to, saves: count(data, 'saves'), ...readSentence(data) }
}

function readUpdateCheck(data: unknown): UpdateCheck | null {
  if (data === null || typeof data !== 'object') return null
  const reading = readReading(member(data, 'reading'))
  if (reading === null) return null
  return {
    updated: count(data, 'updated'),
    unchanged: count(data, 'unchanged'),
    added: count(data, 'added'),
    unmatched: count(data, 'unmatched'),
    blank: count(data, 'blank'),
    stops: sentences(data, 'stops'),
    stops_more: count(data, 'stops_more'),
    stopping_rows: count(data, 'stopping_rows'),
    reading,
  }
}

export function readCheck(data: unknown): ImportCheck {
  if (!Array.isArray(member(data, 'emptied'))) throw new UnreadableAnswer('check')
  return {
    emptied: counts(data, 'emptied'),
    widenings: list(data, 'widenings').map(readWidening).filter((w): w is Widening => w !== null),
    remarks: sentences(data, 'remarks'),
    update: readUpdateCheck(member(data, 'update')),
    stops: sentences(data, 'stops'),
    sample: readSample(member(data, 'sample')),
    misread: counts(data, 'misread'),
    reshaped: counts(data, 'reshaped'),
  }
}

function readSample(data: unknown): CheckSample | null {
  if (data === undefined || data === null) return null
  return { rows: count(data, 'rows'), of: count(data, 'of') }
}

export function readOutcome(data: unknown): ImportOutcome {
  const table = text(data, 'table')
  if (table === null) throw new UnreadableAnswer('outcome')
  return {
    table,
    rows_imported: count(data, 'rows_imported'),
    skipped_deleted: count(data, 'skipped_deleted'),
    emptied: counts(data, 'emptied'),
    warnings: sentences(data, 'warnings'),
    updated: count(data, 'updated'),
    unchanged: count(data, 'unchanged'),
    left_out: count(data, 'left_out'),
    misread: counts(data, 'misread'),
    reshaped: counts(data, 'reshaped'),
  }
}

/** A plan as the program reads it: a copy, away from the screen's own. */
export function planJson(plan: ImportPlan): ImportPlan {
  return {
    table_name: plan.table_name,
    fields: plan.fields.map((f) => ({ display_name: f.display_name, field_type: { ...f.field_type }, target: f.target })),
    into: plan.into,
    widen: plan.widen,
    update:
      plan.update === null
        ? null
        : {
            match_on: [...plan.update.match_on],
            add_rest: plan.update.add_rest,
            empty_clears: plan.update.empty_clears,
            read: plan.update.read === null ? null : { ...plan.update.read },
          },
  }
}

export function optionsJson(options: ReadOptions): ReadOptions {
  const out: ReadOptions = {}
  if (options.encoding !== undefined) out.encoding = options.encoding
  if (options.delimiter !== undefined) out.delimiter = options.delimiter
  if (options.has_header !== undefined) out.has_header = options.has_header
  if (options.part !== undefined) out.part = options.part
  return out
}
