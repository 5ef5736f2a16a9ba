// What an import did, file by file, as the structure summary shows it: made by the wizard
// for one file and by the folder import for a whole folder.

export type FileState = 'imported' | 'failed' | 'importing' | 'notReached' | 'unticked'

export interface ReportFile {
  /** The file's name as the user knows it. */
  name: string
  /** The display name of the table it went into, or none when it went nowhere. */
  table: string | null
  /** Records made: for an update, the rows added as new records. */
  records: number
  /** Values that could not be kept and were left empty. */
  emptied: number
  state: FileState
  /** Why it failed or was left out, in the user's words. */
  reason: string | null
  /** The row of the folder listing, or none for a single file. */
  row: number | null
  /** The rows went into a table that was already here. */
  added: boolean
  /** Records changed by an update, or none when the import did not update. */
  updated: number | null
  unchanged: number | null
  /** Rows an update neither matched nor added; present only when the file updated records. */
  leftOut?: number
  /** Remarks of the preview and the check, in the user's words. */
  notes: string[]
  /** Display names of the fields widened so every value fitted. */
  widened: string[]
}

/** Files of a folder listing that were not offered, for one reason. */
export interface ReportLeftOut {
  reason: string
  files: string[]
}

export interface ImportReport {
  /** The folder imported, or none for one file. */
  folder: string | null
  files: ReportFile[]
  leftOut: ReportLeftOut[]
  /** Folders inside that were not looked in. */
  folders: string[]
}

/** What a run answered (the program's ImportOutcome). */
export interface OutcomeOfRun {
  table: string
  rows_imported: number
  emptied: readonly number[]
  updated: number
  unchanged: number
  left_out: number
}

export interface OneFile {
  /** The file's name (its path's last part serves). */
  name: string
  outcome: OutcomeOfRun
  /** Into a table that was already here. */
  added: boolean
  updating: boolean
  /** The preview's remarks then the check's, already worded. */
  notes: readonly string[]
  /** The widened fields' display names, when widening was on. */
  widened: readonly string[]
}

/** The last part of a path, whichever separator it uses. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/)
  return (parts[parts.length - 1] ?? path).trim() || path
}

/** The report of one file imported by the wizard. */
export function reportOfOneFile(one: OneFile): ImportReport {
  const { outcome } = one
  const file: ReportFile = {
    name: one.name,
    table: outcome.table,
    records: outcome.rows_imported,
    emptied: outcome.emptied.reduce((sum, n) => sum + n, 0),
    state: 'imported',
    reason: null,
    row: null,
    added: one.added,
    updated: one.updating ? outcome.updated : null,
    unchanged: one.updating ? outcome.unchanged : null,
    notes: [...one.notes],
    widened: [...one.widened],
    ...(one.updating ? { leftOut: outcome.left_out } : {}),
  }
  return { folder: null, files: [file], leftOut: [], folders: [] }
}

/** Files of a folder run that the user may ask to import after all: waiting ones. */
export const restOf = (report: ImportReport): ReportFile[] => report.files.filter((f) => f.state === 'notReached')
