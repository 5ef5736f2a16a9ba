// The desktop services the screens reach: the entry script installs one adapter per
// service before the application mounts; screens fetch them through these accessors.

import type { ShellAnswer, ShellCommand } from './shell_commands'
import type { NearbyHost } from '../generated/shell_records'
import type { ImportPlan, ReadOptions, WebPage, WebPagePiece } from '../generated/shell_records'
import { HostClient, type ExecuteAdapter } from './host_client'

/** What the page receives from the command named K of the command table. */
type Answer<K extends ShellCommand> = Promise<ShellAnswer<K>>

export interface RestoreService {
  openReport(): Answer<'open_report'>
  list(): Answer<'restore_points'>
  examine(stamp: string): Answer<'examine_restore_point'>
  stage(stamp: string): Answer<'stage_restore'>
  /** Asks the window's examination or staging under way to stop. */
  stop(): Answer<'stop_restore'>
  cancel(): Answer<'cancel_restore'>
  backupStatus(): Answer<'backup_status'>
}

export interface ImporterService {
  choose(): Answer<'choose_import_file'>
  chooseFolder(): Answer<'choose_import_folder'>
  confirmTyped(path: string): Answer<'confirm_typed_import'>
  preview(path: string, options: ReadOptions): Answer<'preview_import'>
  check(path: string, options: ReadOptions, plan: ImportPlan): Answer<'check_import'>
  run(path: string, options: ReadOptions, plan: ImportPlan): Answer<'run_import'>
  /** Asks the check or run under way in this window to stop. */
  stop(): Answer<'stop_import'>
}

export interface FilesService {
  chooseToOpen(): Promise<string | null>
  chooseToCreate(suggested: string): Promise<string | null>
  open(path: string): Answer<'open_database'>
  create(path: string, displayName: string): Answer<'create_database'>
  /** Absent where the service cannot open new windows (a browser). */
  openInNewWindow?: (path: string) => Answer<'open_in_new_window'>
  /** The refusal the open of the database asked for at start met, or null; absent where
   *  nothing is asked for at start (a browser). */
  startRefusal?: () => Answer<'start_refusal'>
  /** Shows the file in the desktop's file manager; absent where there is none (a browser). */
  showInFileManager?: (path: string) => Promise<void>
  recent(): Answer<'recent_databases'>
  recentForLinks(): Answer<'recent_databases_for_links'>
  forget(path: string): Promise<void>
  chooseTemplateToSave(suggested: string): Promise<string | null>
  chooseTemplateToOpen(): Promise<string | null>
  writeText(path: string, text: string): Promise<void>
  readText(path: string): Promise<string>
}

export interface SharingService {
  status(): Answer<'sharing_status'>
  start(): Answer<'start_sharing'>
  stop(): Answer<'stop_sharing'>
  beginPairing(): Answer<'begin_pairing'>
  cancelPairing(): Answer<'cancel_pairing'>
  nearby(): Answer<'nearby_hosts'>
  /** `fingerprint` is the host's the person compared with its screen before typing the code. */
  pair(host: NearbyHost, code: string, fingerprint: string): Answer<'pair_with_host'>
  connect(host: NearbyHost, login: string, password: string): Answer<'connect_to_host'>
  connection(): Answer<'connection_status'>
  disconnect(): Answer<'disconnect_from_host'>
  known(): Answer<'known_hosts'>
  desks(): Answer<'connected_desks'>
  /** Ends the wait of this window's command to the computer it is connected to. */
  stopWaiting(): Answer<'stop_waiting'>
}

export interface OpenerService {
  open(url: string): Promise<void>
  openLink(url: string): Promise<void>
}

export interface LinkKindsService {
  list(): Answer<'link_kinds'>
  add(name: string): Answer<'add_link_kind'>
  remove(name: string): Answer<'remove_link_kind'>
}

export interface WebPagesService {
  choose(suggested: string, report: string): Answer<'choose_web_page'>
  chooseTemplate(report?: string | null, suggested?: string | null): Answer<'choose_web_template'>
  // A page written in pieces: begun with its head, its pieces added, then finished (or
  // cancelled, its side file removed).
  begin(head: WebPage, template: string | null, path: string, report: string): Answer<'begin_web_page'>
  add(writing: number, piece: WebPagePiece): Answer<'add_to_web_page'>
  finish(writing: number): Answer<'finish_web_page'>
  cancel(writing: number): Answer<'cancel_web_page'>
  savedTo(report: string): Answer<'web_page_saved_to'>
}

export interface ArrivalsService {
  take(): Answer<'take_arrivals'>
  handOver(link: string): Promise<boolean>
}

export interface UpdateService {
  version(): Promise<string>
  latest(): Answer<'check_for_update'>
  keeper(): Promise<string | null>
}

export interface DiagnosticsService {
  report(): Promise<string>
  save(report: string): Answer<'save_diagnostics'>
}

export interface ExportFilesService {
  choose(suggested: string): Promise<string | null>
  write(path: string, text: string): Promise<void>
}

export interface ZoomService {
  zoom(factor: number): Promise<void>
  desktopTextScale(): Promise<number | null>
}

export interface RegionService {
  /** The locale the system's regional settings name ("de_DE.UTF-8"), or null for none. */
  systemRegion(): Promise<string | null>
}

export interface WindowService {
  setTitle(title: string): Promise<void>
  setMinWidth(width: number): Promise<void>
}

export interface Services {
  host: ExecuteAdapter
  restore: RestoreService
  importer: ImporterService
  files: FilesService
  sharing: SharingService
  opener: OpenerService
  linkKinds: LinkKindsService
  webPages: WebPagesService
  arrivals: ArrivalsService
  update: UpdateService
  diagnostics: DiagnosticsService
  exportFiles: ExportFilesService
  zoom: ZoomService
  region: RegionService
  window: WindowService
}

const missing: Record<'host' | 'restore' | 'importer' | 'files' | 'sharing', string> = {
  host: 'no host has been provided',
  restore: 'no restore API has been provided',
  importer: 'no importer has been provided',
  files: 'no files API has been provided',
  sharing: 'no sharing API has been provided',
}

const nothing = async () => null
const nothingDone = async () => undefined
// Only the program writes a web page; a page without it never gets as far as beginning one,
// since its dialog chooses no file.
const programOnly = async (): Promise<never> => {
  throw new Error('web pages are written by the program')
}

// What a build without a desktop falls back to for the services that have a default.
type InPage = Pick<Services, 'opener' | 'linkKinds' | 'webPages' | 'arrivals' | 'update' | 'diagnostics' | 'exportFiles'>

function inPage(): InPage {
  return inPageServices()
}

function inPageServices(): Pick<Services, 'opener' | 'linkKinds' | 'webPages' | 'arrivals' | 'update' | 'diagnostics' | 'exportFiles'> {
  const builtIn = ['https', 'http', 'mailto', 'tel', 'file', 'orvan']
  const kinds = { built_in: builtIn, added: [], never: [], ignored: [] }
  return {
    opener: {
      open: async (url) => void window.open(url, '_blank', 'noopener'),
      openLink: async (url) => void window.open(url, '_blank', 'noopener'),
    },
    linkKinds: { list: async () => kinds, add: async () => kinds, remove: async () => kinds },
    webPages: { choose: nothing, chooseTemplate: nothing, begin: programOnly, add: programOnly, finish: programOnly, cancel: nothing, savedTo: nothing },
    arrivals: { take: async () => ({ links: [], files: [], new_databases: [] }), handOver: async () => false },
    update: { version: async () => '', latest: nothing, keeper: nothing },
    diagnostics: { report: async () => '', save: nothing },
    exportFiles: { choose: nothing, write: nothingDone },
  }
}

let installed: Partial<Services> = {}
let client: HostClient | undefined

/** Installs adapters; later installs replace earlier ones of the same service. */
export function install(services: Partial<Services>): void {
  installed = { ...installed, ...services }
  if (services.host) client = new HostClient(services.host)
}

/** Forgets every adapter (for tests and a page reload). */
export function uninstallAll(): void {
  installed = {}
  client = undefined
}

function required<K extends keyof typeof missing>(name: K): Services[K] {
  const service = installed[name]
  if (service === undefined) throw new Error(missing[name])
  return service
}

function defaulted<K extends keyof InPage>(name: K): InPage[K] {
  const service: InPage[K] | undefined = installed[name]
  return service ?? inPage()[name]
}

export const host = (): HostClient => {
  required('host')
  if (client === undefined) throw new Error(missing.host)
  return client
}
export const restore = () => required('restore')
export const importer = () => required('importer')
export const files = () => required('files')
export const sharing = () => required('sharing')
export const opener = () => defaulted('opener')
export const linkKinds = () => defaulted('linkKinds')
export const webPages = () => defaulted('webPages')
export const arrivals = () => defaulted('arrivals')
export const update = () => defaulted('update')
export const diagnostics = () => defaulted('diagnostics')
export const exportFiles = () => defaulted('exportFiles')
/** None when not installed: callers skip the step. */
export const zoom = (): ZoomService | undefined => installed.zoom
export const region = (): RegionService | undefined => installed.region
export const windowService = (): WindowService | undefined => installed.window
