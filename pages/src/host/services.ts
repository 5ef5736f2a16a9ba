// The desktop services the screens reach: the entry script installs one adapter per
// service before the application mounts; screens fetch them through these accessors.

import type { Json } from '../shell/invoke'
import { HostClient, type ExecuteAdapter } from './host_client'

export interface RestoreService {
  openReport(): Promise<Json>
  list(): Promise<Json>
  examine(stamp: string): Promise<Json>
  stage(stamp: string): Promise<Json>
  /** Asks the window's examination or staging under way to stop. */
  stop(): Promise<Json>
  cancel(): Promise<Json>
  backupStatus(): Promise<Json>
}

export interface ImporterService {
  choose(): Promise<Json>
  chooseFolder(): Promise<Json>
  confirmTyped(path: string): Promise<Json>
  preview(path: string, options: Json): Promise<Json>
  check(path: string, options: Json, plan: Json): Promise<Json>
  run(path: string, options: Json, plan: Json): Promise<Json>
  /** Asks the check or run under way in this window to stop. */
  stop(): Promise<Json>
}

export interface FilesService {
  chooseToOpen(): Promise<string | null>
  chooseToCreate(suggested: string): Promise<string | null>
  open(path: string): Promise<Json>
  create(path: string, displayName: string): Promise<Json>
  /** Absent where the service cannot open new windows (a browser). */
  openInNewWindow?: (path: string) => Promise<Json>
  /** Shows the file in the desktop's file manager; absent where there is none (a browser). */
  showInFileManager?: (path: string) => Promise<void>
  recent(): Promise<Json>
  recentForLinks(): Promise<Json>
  forget(path: string): Promise<void>
  chooseTemplateToSave(suggested: string): Promise<string | null>
  chooseTemplateToOpen(): Promise<string | null>
  writeText(path: string, text: string): Promise<void>
  readText(path: string): Promise<string>
}

export interface SharingService {
  status(): Promise<Json>
  start(): Promise<Json>
  stop(): Promise<Json>
  beginPairing(): Promise<Json>
  cancelPairing(): Promise<Json>
  nearby(): Promise<Json>
  /** `fingerprint` is the host's the person compared with its screen before typing the code. */
  pair(host: Json, code: string, fingerprint: string): Promise<Json>
  connect(host: Json, login: string, password: string): Promise<Json>
  connection(): Promise<Json>
  disconnect(): Promise<Json>
  known(): Promise<Json>
  desks(): Promise<Json>
  /** Ends the wait of this window's command to the computer it is connected to. */
  stopWaiting(): Promise<Json>
}

export interface OpenerService {
  open(url: string): Promise<void>
  openLink(url: string): Promise<void>
}

export interface LinkKindsService {
  list(): Promise<Json>
  add(name: string): Promise<Json>
  remove(name: string): Promise<Json>
}

export interface WebPagesService {
  choose(suggested: string, report: string): Promise<Json>
  chooseTemplate(report?: string | null, suggested?: string | null): Promise<Json>
  save(page: Json, template: Json, path: string, report: string): Promise<Json>
  savedTo(report: string): Promise<Json>
}

export interface ArrivalsService {
  take(): Promise<Json>
  handOver(link: string): Promise<boolean>
}

export interface UpdateService {
  version(): Promise<string>
  latest(): Promise<Json>
  keeper(): Promise<string | null>
}

export interface DiagnosticsService {
  report(): Promise<string>
  save(report: string): Promise<Json>
}

export interface ExportFilesService {
  choose(suggested: string): Promise<string | null>
  write(path: string, text: string): Promise<void>
}

export interface ZoomService {
  zoom(factor: number): Promise<void>
  desktopTextScale(): Promise<number | null>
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
    webPages: { choose: nothing, chooseTemplate: nothing, save: nothing, savedTo: nothing },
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
export const windowService = (): WindowService | undefined => installed.window
