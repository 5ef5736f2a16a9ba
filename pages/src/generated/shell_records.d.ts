// The records the shell's IPC commands answer with and read, as they travel. Written
// at build time from the records' own descriptions; do not edit.

import type { FieldType, Identifier, Said } from './protocol'

export interface RestoreApplied { restored_from: string; previous_database: string | null; other_database: boolean; }

export interface OpenReport { database: string; display_name: string; created: boolean; restore: RestoreApplied | null; backups: string; off_machine: string | null; off_machine_error: string | null; backups_running: boolean; database_id: string | null; copied_from: string | null; backup_of: string | null; backup_taken_at: string | null; log_set_aside: string | null; }

export interface RecentDatabase { path: string; display_name: string; last_opened: string; exists: boolean; database_id: string | null; set_aside: boolean; }

export interface NewDatabase { path: string; display_name: string; }

export interface Arrivals { links: Array<string>; files: Array<string>; new_databases: Array<NewDatabase>; }

export interface RemoteOpen { database: string; server: string; signed_in_as: string; address: string; database_id: string | null; }

export interface NearbyHost { instance: string; database: string; server: string; address: string | null; addresses: Array<string>; fingerprint: string; protocol: number; }

export interface Paired { database: string; server: string; fingerprint: string; }

export interface KnownHost { database: string; server: string; fingerprint: string; address: string | null; database_id: string | null; last_connected: string | null; }

export interface ConnectedDesk { person: string; device: string; address: string | null; }

export interface Pairing { code: string; seconds_left: number; }

export interface HostingStatus { on: boolean; address: string | null; fingerprint: string | null; pairing: Pairing | null; announced: boolean; wrong_codes: number; }

export interface Moment { year: number; month: number; day: number; hour: number; minute: number; second: number; }

export interface RestorePoint { stamp: string; at: Moment; days_ago: number; bytes: number; on_this_computer: string | null; off_machine: string | null; }

export interface PendingRestore { pending: string; replaced: string; source: string; staged_at: string; }

export interface ReplacedCopy { path: string; bytes: number; set_aside: string; }

export interface RestoreList { points: Array<RestorePoint>; off_machine: string | null; off_machine_error: string | null; pending: PendingRestore | null; replaced: Array<ReplacedCopy>; }

export interface Violation { invariant: string; detail: string; said?: Said; }

export interface BackupReport { path: string; database_name: string; format_version: number; taken_at: string | null; bytes: number; tables: number; total_rows: number; problems: Array<Violation>; paired_devices: number; }

export type RestoreWarning =
  | { kind: "Damaged"; problems: Array<Violation>; }
  | { kind: "CameFromOffMachine"; store: string; }
  | { kind: "DevicesChange"; in_backup: number; now: number; }
  | { kind: "NotTheNewest"; newer: number; }
  | { kind: "RowsLost"; now: number; in_backup: number; }
  | { kind: "OtherDatabase"; in_backup: string | null; now: string | null; };

export interface RestoreChoice { point: RestorePoint; file: string; report: BackupReport; warnings: Array<RestoreWarning>; can_restore: boolean; }

export interface BackupStatus { snapshots: number; latest: string | null; total_bytes: number; failures: number; last_error: string | null; same_disk_as_database: boolean; remote: string | null; remote_snapshots: number; remote_error: string | null; replaced_copies: number; replaced_bytes: number; oldest_replaced: string | null; remote_in_clear: boolean; last_error_said: Said | null; remote_error_said: Said | null; }

export interface FolderTable { path: string; name: string; memo: string | null; size: number; }

export type LeftOutReason = "approach_view" | "paradox" | "index" | "orphan_memo" | "unused_memo" | "linked_out" | "unreadable_name" | "other";

export interface LeftOut { reason: LeftOutReason; files: Array<string>; }

export interface FolderListing { folder: string; tables: Array<FolderTable>; left_out: Array<LeftOut>; folders: Array<string>; }

export type SourceKind = "delimited" | "dbase" | "spreadsheet" | "access";

export interface PreviewField { source_name: string; source_type: string; field_type: FieldType; samples: Array<string>; source_said: Said | null; }

export interface Sentence { message: string; said: Said; }

export interface Preview { suggested_name: string; fields: Array<PreviewField>; rows: number; skipped_deleted: number; encoding: string; encoding_inferred: boolean; warnings: Array<Sentence>; parts: Array<string>; part: string | null; remarks: Array<Sentence>; has_header: boolean | null; }

export interface PlannedField { display_name: string; field_type: FieldType; target: Identifier | null; }

export interface Choice { match_on: Array<Identifier>; add_rest: boolean; empty_clears: boolean; }

export interface Reading { file: string; token: string; choice: Choice | null; }

export interface Updating { match_on: Array<Identifier>; add_rest: boolean; empty_clears: boolean; read: Reading | null; }

export interface ImportPlan { table_name: string; fields: Array<PlannedField>; into: Identifier | null; widen: boolean; update: Updating | null; }

export interface ImportPreview { path: string; kind: SourceKind; preview: Preview; plan: ImportPlan; delimiter: string | null; }

export interface Widening { field: Identifier; display_name: string; from: FieldType; to: FieldType; saves: number; message: string; said: Said; }

export interface UpdateCheck { updated: number; unchanged: number; added: number; unmatched: number; blank: number; stops: Array<Sentence>; stops_more: number; stopping_rows: number; reading: Reading; }

export interface CheckSample { rows: number; of: number; }

export interface ImportCheck { emptied: Array<number>; widenings: Array<Widening>; remarks: Array<Sentence>; update: UpdateCheck | null; stops: Array<Sentence>; sample: CheckSample | null; misread: Array<number>; reshaped: Array<number>; }

export interface ImportOutcome { table: string; rows_imported: number; skipped_deleted: number; emptied: Array<number>; warnings: Array<Sentence>; updated: number; unchanged: number; left_out: number; misread: Array<number>; reshaped: Array<number>; }

export interface LinkKinds { built_in: Array<string>; added: Array<string>; never: Array<string>; ignored: Array<string>; }

export interface Available { version: string; url: string; notes: string; }

export interface Managed { managed: string; }

export type UpdateAnswer = Available | Managed;

export type WebPageStream = "parts" | "records";

export interface WebPageBegun { writing: number; want: WebPageStream | null; }

export interface WebPageGoing { want: WebPageStream | null; }

export interface WebPageSaved { path: string; bytes: number; }

export type WebPageRefused = "not_html" | "not_chosen" | "template_not_chosen" | "template_unreadable" | "template" | "write_failed" | "out_of_order" | "not_writing";

export type TemplateProblem = "unclosed" | "end_without_each" | "nested" | "open_placeholder" | "unknown_name" | "field_outside" | "report_inside" | "unknown_filter" | "inside_tag" | "inside_script" | "unquoted" | "code_attribute" | "unsure_markup";

export interface TemplateRefusal { line: number; problem: TemplateProblem; name: string | null; }

export interface WebPageRefusal { refused: WebPageRefused; message: string; path: string; template: TemplateRefusal | null; }

export interface ReadOptions { delimiter?: string | null; has_header?: boolean | null; encoding?: string | null; part?: string | null; }

export interface WindowClock { zone: string; offset_minutes: number; }

export interface Cell { text: string; link?: string | null; span?: number; }

export type RowKind = "record" | "group" | "total";

export interface Row { kind?: RowKind; cells: Array<Cell>; }

export interface GridHead { text: string; across?: number; down?: number; numeric?: boolean; names_row?: boolean; }

export interface GridRow { kind?: RowKind; heads?: Array<GridHead>; cells: Array<Cell>; }

export type BlockKind = "label" | "letter" | "certificate";

export type Part =
  | { part: "heading"; text: string; }
  | { part: "paragraph"; text: string; }
  | { part: "table"; head: Array<Cell>; rows: Array<Row>; numeric?: Array<boolean>; }
  | { part: "grid"; head: Array<Array<GridHead>>; rows: Array<GridRow>; }
  | { part: "block"; kind?: BlockKind; parts: Array<Part>; }
  | { part: "field"; name: string; value: Cell; }
  | { part: "rows"; rows: Array<Row>; };

export interface WebPage { title: string; date?: string; count?: number; lang?: string; parts?: Array<Part>; fields?: Array<string>; records?: Array<Array<Cell>>; }

export interface WebPagePiece { parts?: Array<Part> | null; records?: Array<Array<Cell>> | null; end?: boolean; }
