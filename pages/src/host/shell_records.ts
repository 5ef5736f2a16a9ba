// The records the shell's IPC commands send and answer with, as they travel; the command
// table names them. A member the program writes as null when it has none is `T | null`;
// one it may be sent without is optional. Nothing here reads or changes a record.

import type { FieldType, Said } from '../generated/protocol'

/** A sentence of the program: its English words and the Said the page words it by. */
export interface Sentence {
  message: string
  said: Said | null
}

export interface FolderTable {
  path: string
  name: string
  memo: string | null
  size: number
}

export type LeftOutReason =
  | 'approach_view' | 'paradox' | 'index' | 'orphan_memo' | 'unused_memo' | 'linked_out' | 'unreadable_name' | 'other'

export interface LeftOut {
  reason: LeftOutReason
  files: string[]
}

export interface FolderListing {
  folder: string
  tables: FolderTable[]
  left_out: LeftOut[]
  folders: string[]
}

export type SourceKind = 'delimited' | 'spreadsheet' | 'dbase' | 'access'

export interface PreviewField {
  source_name: string
  source_type: string
  field_type: FieldType
  samples: string[]
  source_said: Said | null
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
  has_header: boolean | null
}

export interface PlannedField {
  display_name: string
  field_type: FieldType
  target?: string | null
}

/** An update's choices; `read` is what the check read, handed back unchanged with the run. */
export interface Updating {
  match_on: string[]
  add_rest?: boolean
  empty_clears?: boolean
  read?: unknown
}

export interface ImportPlan {
  table_name: string
  fields: PlannedField[]
  into?: string | null
  widen?: boolean
  update?: Updating | null
}

/** How to read a file; a member is present only when set. */
export interface ReadOptions {
  delimiter?: string
  has_header?: boolean
  encoding?: string
  part?: string
}

export interface ImportPreview {
  path: string
  kind: SourceKind
  preview: Preview
  plan: ImportPlan
  delimiter: string | null
}

/** One existing field to widen, with its sentence's members beside its own. */
export interface Widening extends Sentence {
  field: string
  display_name: string
  from: FieldType
  to: FieldType
  saves: number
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
  /** What the check read, handed back with the run as it came. */
  reading: unknown
}

/** A check of a file too large to hold looked at its first `rows` rows of `of`. */
export interface CheckSample {
  rows: number
  of: number
}

export interface ImportCheck {
  emptied: number[]
  widenings: Widening[]
  remarks: Sentence[]
  update: UpdateCheck | null
  stops: Sentence[]
  sample: CheckSample | null
  misread: number[]
  reshaped: number[]
}

export interface ImportOutcome {
  table: string
  rows_imported: number
  skipped_deleted: number
  emptied: number[]
  warnings: Sentence[]
  updated: number
  unchanged: number
  left_out: number
  /** Per column, as the check counts them. */
  misread: number[]
  reshaped: number[]
}

/** The window's clock as the diagnostics report is given it: the zone the page resolves
 *  and the local offset from UTC in minutes, east positive. */
export interface WindowClock {
  zone: string
  offset_minutes: number
}

// A report's web page as the page makes it and the program writes it out.
export interface Cell { text: string; link: string | null; span: number }
export interface Row { kind: 'record' | 'group' | 'total'; cells: Cell[] }
export interface GridHead { text: string; across: number; down: number; numeric: boolean; names_row?: boolean }
export interface GridRow { kind: 'record' | 'group' | 'total'; heads: GridHead[]; cells: Cell[] }
export type Part =
  | { part: 'heading'; text: string }
  | { part: 'paragraph'; text: string }
  | { part: 'table'; head: Cell[]; rows: Row[]; numeric: boolean[] }
  | { part: 'grid'; head: GridHead[][]; rows: GridRow[] }
  | { part: 'block'; kind: 'label' | 'letter' | 'certificate'; parts: Part[] }
  | { part: 'field'; name: string; value: Cell }
  // more rows of the table just before it
  | { part: 'rows'; rows: Row[] }
export interface WebPage { title: string; date: string; count: number; lang: string; parts: Part[]; fields: string[]; records: Cell[][] }
/** A page written in pieces begins with its head alone. */
export type WebPageHead = Omit<WebPage, 'parts' | 'records'>
/** The stream of a page written in pieces that the program asks for next. */
export type WebPageStream = 'parts' | 'records'
/** One piece of a page written in pieces; `end` closes the stream it belongs to. */
export interface WebPagePiece { parts?: Part[] | null; records?: Cell[][] | null; end?: boolean }
export interface WebPageBegun { writing: number; want: WebPageStream | null }
export interface WebPageGoing { want: WebPageStream | null }
export interface WebPageSaved { path: string; bytes: number }

export interface TemplateProblem { line: number; problem: string; name: string | null }
export interface WebPageRefusal { refused: string; message: string; path: string; template: TemplateProblem | null }
