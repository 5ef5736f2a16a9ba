// The import records the program answers with, read member by member at this edge: an
// answer that does not read is refused whole rather than failing somewhere in a screen.

import type { FieldType, Said } from '../generated/protocol'
import type { Json } from '../shell/invoke'
import type { CheckSample, ImportOutcome, ImportPlan as SentPlan, ReadOptions, Sentence, SourceKind } from '../host/shell_records'
import { member, textMember } from '../host/host_error'
import { readFieldType } from '../schema/definitions'


export type { CheckSample, ImportOutcome, ReadOptions, Sentence, SourceKind }

export interface PreviewField {
  source_name: string
  source_type: string
  /** The words of `source_type` by key, where they are the program's own (a CSV's). */
  source_said: Said | null
  field_type: FieldType
  samples: string[]
}

export interface Preview {
  suggested_name: string
  fields: PreviewField[]
  rows: number
  skipped_deleted: number
  encoding: string
  encoding_inferred: boolean
  warnings: Sentence[]
  parts: string[]
  part: string | null
  remarks: Sentence[]
  /** Whether the first row was read as the column names, given or sniffed. */
  has_header: boolean | null
}

export interface PlannedField {
  display_name: string
  field_type: FieldType
  target: string | null
}

export interface Updating {
  match_on: string[]
  add_rest: boolean
  empty_clears: boolean
  /** What the check read (the file's digest, the choices and the token under which the
   *  program keeps the matched records), as the JSON text it came as, handed back unchanged
   *  with the run. */
  read: string | null
}

export interface ImportPlan {
  table_name: string
  fields: PlannedField[]
  into: string | null
  widen: boolean
  update: Updating | null
}

export interface ImportPreview {
  path: string
  kind: SourceKind
  preview: Preview
  plan: ImportPlan
  delimiter: string | null
}

export interface Widening {
  field: string
  display_name: string
  to: FieldType
  saves: number
  sentence: Sentence
}

export interface UpdateCheck {
  updated: number
  unchanged: number
  added: number
  unmatched: number
  blank: number
  stops: Sentence[]
  stops_more: number
  stopping_rows: number
  /** The JSON text of what the check read. */
  reading: string | null
}

export interface ImportCheck {
  emptied: number[]
  widenings: Widening[]
  remarks: Sentence[]
  update: UpdateCheck | null
  stops: Sentence[]
  sample: CheckSample | null
  /** Per column: values kept whose letters the file's encoding may not give as written. */
  misread: number[]
  /** Per column: numbers kept without digits they are written with (01234 as 1234). */
  reshaped: number[]
}


export class UnreadableAnswer extends Error {
  constructor(what: string) {
    super(`the program's answer is not a readable ${what}`)
    this.name = 'UnreadableAnswer'
  }
}

/** A value of an answer as the JSON it came as (an answer holds nothing else). */
function jsonOf(value: unknown): Json {
  if (value === null || typeof value === 'boolean' || typeof value === 'number' || typeof value === 'string') return value
  if (Array.isArray(value)) return value.map(jsonOf)
  if (typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, jsonOf(v)]))
  return null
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
  return { message: text(data, 'message') ?? '', said: readSaid(member(data, 'said')) }
}
const sentences = (data: unknown, name: string): Sentence[] => list(data, name).map(readSentence)

function readPlannedField(data: unknown): PlannedField | null {
  const name = text(data, 'display_name')
  const type = readFieldType(member(data, 'field_type'))
  if (name === null || type === null) return null
  return { display_name: name, field_type: type, target: text(data, 'target') }
}

function readUpdating(data: unknown): Updating | null {
  if (data === null || typeof data !== 'object') return null
  const read = member(data, 'read')
  return {
    match_on: texts(data, 'match_on'),
    add_rest: flag(data, 'add_rest'),
    empty_clears: flag(data, 'empty_clears'),
    read: read === undefined || read === null ? null : JSON.stringify(read),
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
  const to = readFieldType(member(data, 'to'))
  const field = text(data, 'field')
  if (to === null || field === null) return null
  return { field, display_name: text(data, 'display_name') ?? field, to, saves: count(data, 'saves'), sentence: readSentence(data) }
}

function readUpdateCheck(data: unknown): UpdateCheck | null {
  if (data === null || typeof data !== 'object') return null
  const reading = member(data, 'reading')
  return {
    updated: count(data, 'updated'),
    unchanged: count(data, 'unchanged'),
    added: count(data, 'added'),
    unmatched: count(data, 'unmatched'),
    blank: count(data, 'blank'),
    stops: sentences(data, 'stops'),
    stops_more: count(data, 'stops_more'),
    stopping_rows: count(data, 'stopping_rows'),
    reading: reading === undefined || reading === null ? null : JSON.stringify(reading),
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

/** A plan as the program reads it. */
export function planJson(plan: ImportPlan): SentPlan {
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
            read: plan.update.read === null ? null : jsonOf(JSON.parse(plan.update.read)),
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
