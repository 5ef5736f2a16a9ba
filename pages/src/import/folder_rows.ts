// The records of a folder import as the program sends them, one row of the folder step per
// listed table file, and the plain rules worked out from the rows: name troubles, sizes,
// the left-out lines and the report at the end.

import type {
  FolderListing, FolderTable, ImportOutcome, ImportPlan, ImportPreview, LeftOut, LeftOutReason, ReadOptions, Sentence, UpdateCheck, Widening,
} from '../generated/shell_records'
import { joinList, renderSaid, type Words } from '../i18n/render'
import type { FileState, ImportReport, ReportFile } from '../stores/import_report'
import { standingRemarks } from './import_words'

export type {
  FolderListing, FolderTable, ImportCheck, ImportOutcome, ImportPlan, ImportPreview, LeftOut, LeftOutReason, ReadOptions, Sentence,
  UpdateCheck,
} from '../generated/shell_records'

/** A widening as a row keeps it: its sentence and the field's name. */
export type KeptWidening = Pick<Widening, 'display_name' | 'message' | 'said'>

export type RowState = 'waiting' | 'importing' | 'imported' | 'failed'

export interface FolderRow {
  file: FolderTable
  ticked: boolean
  name: string
  preview: ImportPreview | null
  unreadable: string | null
  plan: ImportPlan | null
  options: ReadOptions
  reviewed: boolean
  ownEncoding: boolean
  emptied: number[]
  remarks: Sentence[]
  widenings: KeptWidening[]
  refused: string | null
  update: UpdateCheck | null
  state: RowState
  outcome: ImportOutcome | null
  failure: string | null
  table: string | null
}

export function freshRow(file: FolderTable): FolderRow {
  return {
    file, ticked: true, name: '', preview: null, unreadable: null, plan: null, options: {}, reviewed: false,
    ownEncoding: false, emptied: [], remarks: [], widenings: [], refused: null, update: null, state: 'waiting',
    outcome: null, failure: null, table: null,
  }
}

/** A Sentence in the user's language: its Said when the catalogue knows it, else its text. */
export function sentenceText(words: Words, sentence: Sentence): string {
  return renderSaid(words, sentence.said) ?? sentence.message
}

const reasons: readonly LeftOutReason[] = ['approach_view', 'paradox', 'index', 'orphan_memo', 'unused_memo', 'linked_out', 'unreadable_name', 'other']

/** The sentences of what a listing left out: one per reason (a reason this page does not know
 *  counts as other files), then the folders not looked in. */
export function leftOutSentences(words: Words, leftOut: readonly { reason: string; files: string[] }[], folders: readonly string[]): string[] {
  const lines = leftOut.map(({ reason, files }) => {
    const known = reasons.find((r) => r === reason) ?? 'other'
    return words.t(`import.folder.leftOut.${known}`, { files: joinList(words, files), count: leftOutCount({ reason: known, files }) })
  })
  if (folders.length > 0) {
    lines.push(words.t('import.folder.leftOut.folders', { files: joinList(words, folders), count: folders.length }))
  }
  return lines
}

export type NameTrouble = 'empty' | 'taken' | 'twice'

const nameKey = (name: string) => name.trim().toLowerCase()

const makesNewTable = (row: FolderRow) => row.plan !== null && (row.plan.into ?? null) === null

/** Each row's name trouble: only ticked rows that make a new table and are not imported. */
export function nameTroubles(rows: readonly FolderRow[], tableNames: readonly string[]): (NameTrouble | null)[] {
  const concerned = (row: FolderRow) => row.ticked && makesNewTable(row) && row.state !== 'imported'
  const taken = new Set(tableNames.map(nameKey))
  const uses = new Map<string, number>()
  for (const row of rows) if (concerned(row)) uses.set(nameKey(row.name), (uses.get(nameKey(row.name)) ?? 0) + 1)
  return rows.map((row) => {
    if (!concerned(row)) return null
    const key = nameKey(row.name)
    if (key === '') return 'empty'
    if (taken.has(key)) return 'taken'
    return (uses.get(key) ?? 0) > 1 ? 'twice' : null
  })
}

/** The count of a left-out line: its files, or for Paradox its tables (.db files), at least 1. */
export function leftOutCount(line: LeftOut): number {
  if (line.reason !== 'paradox') return line.files.length
  return Math.max(1, line.files.filter((f) => f.toLowerCase().endsWith('.db')).length)
}

const sum = (values: readonly number[]) => values.reduce((a, b) => a + b, 0)

/** The import report of a folder: one line per listed file, in listing order. */
export function folderReport(words: Words, listing: FolderListing, rows: readonly FolderRow[]): ImportReport {
  const files = rows.map((row, index): ReportFile => {
    const state: FileState =
      row.state === 'waiting' ? (row.ticked ? 'notReached' : 'unticked') : row.state
    const imported = row.state === 'imported'
    const plan = row.plan
    const updating = Boolean(plan?.update)
    const line: ReportFile = {
      name: row.file.name,
      table: row.outcome?.table ?? null,
      records: row.outcome?.rows_imported ?? 0,
      emptied: sum(row.outcome?.emptied ?? []),
      state,
      reason: row.failure ?? (row.ticked ? null : row.unreadable),
      row: index,
      added: plan !== null && (plan.into ?? null) !== null && !updating,
      updated: updating ? (row.outcome?.updated ?? 0) : null,
      unchanged: updating ? (row.outcome?.unchanged ?? 0) : null,
      notes: imported
        ? [...standingRemarks(row.preview?.preview.remarks ?? [], plan && { table_name: row.name, into: plan.into }), ...row.remarks].map((s) => sentenceText(words, s))
        : [],
      widened: imported ? row.widenings.map((w) => w.display_name) : [],
    }
    if (updating) line.leftOut = row.outcome?.left_out ?? 0
    return line
  })
  return { folder: listing.folder, files, leftOut: listing.left_out, folders: listing.folders }
}
