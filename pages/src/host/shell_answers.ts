// The records the window's, the backups', the sharing and the outside-world commands answer
// with, as they travel; the command table names them. A member the program writes as null
// when it has none is `T | null`. Nothing here reads or changes a record.

import type { Said } from '../generated/protocol'

/** What a staged restore did as the database opened. */
export interface AppliedRestore {
  restored_from: string
  previous_database: string | null
  other_database: boolean
}

/** The database a window works in, as its opening reported it. */
export interface OpenReport {
  database: string
  display_name: string
  created: boolean
  restore: AppliedRestore | null
  backups: string
  off_machine: string | null
  off_machine_error: string | null
  backups_running: boolean
  database_id: string | null
  /** The database this file was a byte copy of, when the opening gave it an identity of its own. */
  copied_from: string | null
  /** The database this file is a backup of, when it opened as one: for reading only. */
  backup_of: string | null
  /** When that backup was taken, local "YYYY-MM-DD HH:MM:SS". */
  backup_taken_at: string | null
  /** A log left beside the path by a window closed without warning, of another file that had
   *  taken the database's place: set aside under this name, not applied. */
  log_set_aside: string | null
}

export interface RecentDatabase {
  path: string
  display_name: string
  /** Local "YYYY-MM-DD HH:MM:SS". */
  last_opened: string
  exists: boolean
  database_id: string | null
  set_aside: boolean
}

export interface NewDatabase {
  path: string
  display_name: string
}

/** What a second start of the program handed to this window. */
export interface Arrivals {
  links: string[]
  files: string[]
  new_databases: NewDatabase[]
}

// ---- restore points and backups ----

export interface Moment {
  year: number
  month: number
  day: number
  hour: number
  minute: number
  second: number
}

export interface RestorePoint {
  stamp: string
  at: Moment
  /** Negative for a stamp after today. */
  days_ago: number
  bytes: number
  on_this_computer: string | null
  off_machine: string | null
}

export interface PendingRestore {
  pending: string
  replaced: string
  source: string
  /** The backup's own time; empty when it has none. */
  staged_at: string
}

/** A database an earlier restore set aside beside the one it replaced. */
export interface ReplacedCopy {
  path: string
  bytes: number
  /** Whole seconds since 1970 (UTC) as its name gives them, or another text. */
  set_aside: string
}

export interface RestoreList {
  points: RestorePoint[]
  off_machine: string | null
  off_machine_error: string | null
  pending: PendingRestore | null
  replaced: ReplacedCopy[]
}

export interface Violation {
  invariant: string
  detail: string
}

export interface BackupReport {
  path: string
  database_name: string
  format_version: number
  taken_at: string | null
  bytes: number
  tables: number
  total_rows: number
  problems: Violation[]
  paired_devices: number
}

export type RestoreWarning =
  | { kind: 'Damaged'; problems: Violation[] }
  | { kind: 'CameFromOffMachine'; store: string }
  | { kind: 'DevicesChange'; in_backup: number; now: number }
  | { kind: 'NotTheNewest'; newer: number }
  | { kind: 'RowsLost'; now: number; in_backup: number }
  | { kind: 'OtherDatabase'; in_backup: string | null; now: string | null }

export interface RestoreChoice {
  point: RestorePoint
  file: string
  report: BackupReport
  warnings: RestoreWarning[]
  can_restore: boolean
}

export interface BackupStatus {
  snapshots: number
  /** The newest local copy's stamp. */
  latest: string | null
  total_bytes: number
  failures: number
  last_error: string | null
  same_disk_as_database: boolean
  /** The offsite store's description. */
  remote: string | null
  remote_snapshots: number
  remote_error: string | null
  replaced_copies: number
  replaced_bytes: number
  oldest_replaced: string | null
  remote_in_clear: boolean
  last_error_said: Said | null
  remote_error_said: Said | null
}

// ---- sharing ----

export interface Pairing {
  code: string
  seconds_left: number
}

export interface HostingStatus {
  on: boolean
  address: string | null
  fingerprint: string | null
  pairing: Pairing | null
  /** False while other computers cannot find this one by themselves. */
  announced: boolean
  /** Wrong codes tried for the current code, from any computer. */
  wrong_codes: number
}

/** A host found on the network; it goes back as it came when the page pairs or connects. */
export interface NearbyHost {
  instance: string
  database: string
  server: string
  address: string | null
  /** "192.168.1.20:50123", "[fd00::5]:50123" */
  addresses: string[]
  fingerprint: string
  protocol: number
}

export interface KnownHost {
  database: string
  server: string
  fingerprint: string
  address: string | null
  database_id: string | null
  last_connected: string | null
}

export interface PairedHost {
  database: string
  server: string
  fingerprint: string
}

export interface ConnectedDesk {
  person: string
  device: string
  address: string | null
}

/** The shared database a window works in. */
export interface RemoteOpen {
  database: string
  server: string
  signed_in_as: string
  address: string
  database_id: string | null
}

// ---- the world outside ----

/** The kinds of link this computer opens. */
export interface LinkKinds {
  built_in: string[]
  added: string[]
  never: string[]
  /** Entries of the file set aside, exactly as stored. */
  ignored: string[]
}

/** A newer release, or the store that keeps the program up to date; null: none newer. */
export type UpdateAnswer = { version: string; url: string; notes: string } | { managed: string } | null
