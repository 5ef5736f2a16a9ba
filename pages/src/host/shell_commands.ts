// The shell's IPC commands as the pages call them. Written at build time from the
// shell's command table; do not edit.

import type { Command, CommandError, Response } from '../generated/protocol'
import type { Arrivals, BackupStatus, ConnectedDesk, FolderListing, HostingStatus, ImportCheck, ImportOutcome, ImportPlan, ImportPreview, KnownHost, LinkKinds, NearbyHost, OpenReport, Paired, PendingRestore, ReadOptions, RecentDatabase, RemoteOpen, RestoreChoice, RestoreList, UpdateAnswer, WebPage, WebPageBegun, WebPageGoing, WebPagePiece, WebPageSaved, WindowClock } from '../generated/shell_records'

/** The named arguments and the answer of each command; `void` for a command of none. */
export interface ShellCommands {
  execute: { args: { command: Command }; answer: Response }
  stop_waiting: { args: void; answer: boolean }
  open_database: { args: { path: string; createAs: string | null }; answer: OpenReport }
  create_database: { args: { path: string; displayName: string }; answer: OpenReport }
  open_in_new_window: { args: { path: string }; answer: OpenReport | null }
  open_report: { args: void; answer: OpenReport | null }
  start_refusal: { args: void; answer: CommandError | null }
  recent_databases: { args: void; answer: RecentDatabase[] }
  recent_databases_for_links: { args: void; answer: RecentDatabase[] }
  forget_recent_database: { args: { path: string }; answer: null }
  show_in_file_manager: { args: { path: string }; answer: null }
  take_arrivals: { args: void; answer: Arrivals }
  hand_over_link: { args: { link: string }; answer: boolean }
  connection_status: { args: void; answer: RemoteOpen | null }
  disconnect_from_host: { args: void; answer: null }
  connect_to_host: { args: { host: NearbyHost; login: string; password: string }; answer: RemoteOpen }
  pair_with_host: { args: { host: NearbyHost; code: string; fingerprint: string }; answer: Paired }
  known_hosts: { args: void; answer: KnownHost[] }
  forget_known_host: { args: { fingerprint: string }; answer: KnownHost[] }
  diagnostics_report: { args: { clock?: WindowClock | null }; answer: string }
  restore_points: { args: void; answer: RestoreList }
  examine_restore_point: { args: { stamp: string }; answer: RestoreChoice }
  stage_restore: { args: { stamp: string }; answer: PendingRestore }
  stop_restore: { args: void; answer: boolean }
  cancel_restore: { args: void; answer: null }
  backup_status: { args: void; answer: BackupStatus | null }
  set_zoom: { args: { factor: number }; answer: null }
  set_window_title: { args: { title: string }; answer: null }
  set_window_min_width: { args: { width: number }; answer: null }
  close_window: { args: void; answer: null }
  close_asking: { args: void; answer: null }
  close_cancelled: { args: void; answer: null }
  app_version: { args: void; answer: string }
  system_region: { args: void; answer: string | null }
  set_shell_words: { args: { said: Record<string, string> }; answer: null }
  print_page: { args: { paper: 'a4' | 'letter' | 'legal'; orientation: 'portrait' | 'landscape'; margin_mm: number }; answer: null }
  choose_database_to_open: { args: void; answer: string | null }
  choose_database_to_create: { args: { suggested: string }; answer: string | null }
  choose_import_file: { args: void; answer: string | null }
  choose_import_folder: { args: void; answer: FolderListing | null }
  confirm_typed_import: { args: { path: string }; answer: boolean | FolderListing }
  preview_import: { args: { path: string; options: ReadOptions }; answer: ImportPreview }
  check_import: { args: { path: string; options: ReadOptions; plan: ImportPlan }; answer: ImportCheck }
  run_import: { args: { path: string; options: ReadOptions; plan: ImportPlan }; answer: ImportOutcome }
  stop_import: { args: void; answer: boolean }
  choose_export_file: { args: { suggested: string }; answer: string | null }
  choose_template_to_save: { args: { suggested: string }; answer: string | null }
  choose_template_to_open: { args: void; answer: string | null }
  read_text_file: { args: { path: string }; answer: string }
  write_text_file: { args: { path: string; text: string }; answer: null }
  save_diagnostics: { args: { report: string }; answer: string | null }
  open_link: { args: { url: string }; answer: null }
  open_external: { args: { url: string }; answer: null }
  link_kinds: { args: void; answer: LinkKinds }
  add_link_kind: { args: { name: string }; answer: LinkKinds }
  remove_link_kind: { args: { name: string }; answer: LinkKinds }
  update_keeper: { args: void; answer: string | null }
  check_for_update: { args: void; answer: UpdateAnswer | null }
  desktop_text_scale: { args: void; answer: number | null }
  choose_web_page: { args: { suggested: string; report: string }; answer: string | null }
  choose_web_template: { args: { report: string | null; suggested: string | null }; answer: string | null }
  save_web_page: { args: { page: WebPage; template: string | null; path: string; report: string }; answer: WebPageSaved }
  begin_web_page: { args: { page: WebPage; template: string | null; path: string; report: string }; answer: WebPageBegun }
  add_to_web_page: { args: { writing: number; piece: WebPagePiece }; answer: WebPageGoing }
  finish_web_page: { args: { writing: number }; answer: WebPageSaved }
  cancel_web_page: { args: { writing: number }; answer: null }
  web_page_saved_to: { args: { report: string }; answer: string | null }
  sharing_status: { args: void; answer: HostingStatus }
  start_sharing: { args: void; answer: HostingStatus }
  stop_sharing: { args: void; answer: HostingStatus }
  begin_pairing: { args: void; answer: HostingStatus }
  cancel_pairing: { args: void; answer: HostingStatus }
  connected_desks: { args: void; answer: ConnectedDesk[] }
  nearby_hosts: { args: void; answer: NearbyHost[] }
}

export type ShellCommand = keyof ShellCommands
export type ShellArgs<K extends ShellCommand> = ShellCommands[K]['args']
export type ShellAnswer<K extends ShellCommand> = ShellCommands[K]['answer']

/** Every command's name, in the table's order. */
export const shellCommands: readonly ShellCommand[] = [
  'execute',
  'stop_waiting',
  'open_database',
  'create_database',
  'open_in_new_window',
  'open_report',
  'start_refusal',
  'recent_databases',
  'recent_databases_for_links',
  'forget_recent_database',
  'show_in_file_manager',
  'take_arrivals',
  'hand_over_link',
  'connection_status',
  'disconnect_from_host',
  'connect_to_host',
  'pair_with_host',
  'known_hosts',
  'forget_known_host',
  'diagnostics_report',
  'restore_points',
  'examine_restore_point',
  'stage_restore',
  'stop_restore',
  'cancel_restore',
  'backup_status',
  'set_zoom',
  'set_window_title',
  'set_window_min_width',
  'close_window',
  'close_asking',
  'close_cancelled',
  'app_version',
  'system_region',
  'set_shell_words',
  'print_page',
  'choose_database_to_open',
  'choose_database_to_create',
  'choose_import_file',
  'choose_import_folder',
  'confirm_typed_import',
  'preview_import',
  'check_import',
  'run_import',
  'stop_import',
  'choose_export_file',
  'choose_template_to_save',
  'choose_template_to_open',
  'read_text_file',
  'write_text_file',
  'save_diagnostics',
  'open_link',
  'open_external',
  'link_kinds',
  'add_link_kind',
  'remove_link_kind',
  'update_keeper',
  'check_for_update',
  'desktop_text_scale',
  'choose_web_page',
  'choose_web_template',
  'save_web_page',
  'begin_web_page',
  'add_to_web_page',
  'finish_web_page',
  'cancel_web_page',
  'web_page_saved_to',
  'sharing_status',
  'start_sharing',
  'stop_sharing',
  'begin_pairing',
  'cancel_pairing',
  'connected_desks',
  'nearby_hosts',
]
