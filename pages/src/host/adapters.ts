// The desktop adapters: each member calls one IPC command of the program with exactly its
// named arguments, typed by the generated command table. Members marked normalised turn a
// refusal into a HostError; the others pass the refusal on as it came.

import type { ShellAnswer, ShellArgs, ShellCommand } from './shell_commands'
import { invoke, type Args, type Json } from '../shell/invoke'
import { toHostError } from './host_error'
import type { Services } from './services'
import type { WindowClock } from '../generated/shell_records'
import { watched } from './waiting'

/** The untyped channel: the shell's invoke, or a test double. */
export type Invoke = (command: string, args?: Args) => Promise<Json>

/** The arguments a command takes after its name: none for a command of none. */
export type ArgsOf<K extends ShellCommand> = ShellArgs<K> extends void ? [] : [args: ShellArgs<K>]

/** A call typed by the command table: the command's own arguments, its own answer. */
export type ShellCall = <K extends ShellCommand>(command: K, ...args: ArgsOf<K>) => Promise<ShellAnswer<K>>

/** `call` typed by the command table. The table is the contract both sides are made from,
 *  so an answer is taken as the type its line names; this is the one place it is. */
export function typedCall(call: Invoke): ShellCall {
  return async <K extends ShellCommand>(command: K, ...args: ArgsOf<K>) => {
    const answer: unknown = await call(command, args[0] ?? {})
    return answer as ShellAnswer<K>
  }
}

/** The shell's invoke, typed by the command table. */
export const callShell: ShellCall = typedCall(invoke)

function textOrNull(value: Json): string | null {
  return typeof value === 'string' ? value : null
}

function numberOrNull(value: Json): number | null {
  return typeof value === 'number' ? value : null
}

/** The clock the diagnostics report is given: the zone the page resolves and the local
 *  offset from UTC in minutes, east positive. */
export function windowClock(now: Date = new Date()): WindowClock {
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone ?? ''
  return { zone, offset_minutes: -now.getTimezoneOffset() }
}

/** Every desktop adapter over `call` (the shell's invoke by default). */
export function desktopServices(untyped: Invoke = invoke): Services {
  const call = typedCall(untyped)
  const normalised = <K extends ShellCommand>(command: K, ...args: ArgsOf<K>) =>
    call(command, ...args).catch((failure: unknown) => {
      throw toHostError(failure, command)
    })
  const none = async <K extends ShellCommand>(command: K, ...args: ArgsOf<K>) => {
    await call(command, ...args)
  }
  return {
    host: { execute: (command) => watched(call('execute', { command })) },
    restore: {
      openReport: () => call('open_report'),
      list: () => call('restore_points'),
      examine: (stamp) => call('examine_restore_point', { stamp }),
      stage: (stamp) => call('stage_restore', { stamp }),
      stop: () => call('stop_restore'),
      cancel: () => call('cancel_restore'),
      backupStatus: () => call('backup_status'),
    },
    importer: {
      choose: () => call('choose_import_file'),
      chooseFolder: () => normalised('choose_import_folder'),
      confirmTyped: (path) => normalised('confirm_typed_import', { path }),
      preview: (path, options) => call('preview_import', { path, options }),
      check: (path, options, plan) => call('check_import', { path, options, plan }),
      run: (path, options, plan) => call('run_import', { path, options, plan }),
      stop: () => call('stop_import'),
    },
    files: {
      chooseToOpen: async () => textOrNull(await call('choose_database_to_open')),
      chooseToCreate: async (suggested) => textOrNull(await call('choose_database_to_create', { suggested })),
      open: (path) => normalised('open_database', { path, createAs: null }),
      create: (path, displayName) => normalised('create_database', { path, displayName }),
      openInNewWindow: (path) => normalised('open_in_new_window', { path }),
      startRefusal: () => call('start_refusal'),
      showInFileManager: (path) => none('show_in_file_manager', { path }),
      recent: () => call('recent_databases'),
      recentForLinks: () => call('recent_databases_for_links'),
      forget: (path) => none('forget_recent_database', { path }),
      chooseTemplateToSave: async (suggested) => textOrNull(await call('choose_template_to_save', { suggested })),
      chooseTemplateToOpen: async () => textOrNull(await call('choose_template_to_open')),
      writeText: (path, text) => none('write_text_file', { path, text }),
      readText: async (path) => textOrNull(await call('read_text_file', { path })) ?? '',
    },
    exportFiles: {
      choose: async (suggested) => textOrNull(await call('choose_export_file', { suggested })),
      write: (path, text) => none('write_text_file', { path, text }),
    },
    sharing: {
      status: () => call('sharing_status'),
      start: () => call('start_sharing'),
      stop: () => call('stop_sharing'),
      beginPairing: () => call('begin_pairing'),
      cancelPairing: () => call('cancel_pairing'),
      nearby: () => call('nearby_hosts'),
      pair: (host, code, fingerprint) => normalised('pair_with_host', { host, code, fingerprint }),
      connect: (host, login, password) => normalised('connect_to_host', { host, login, password }),
      connection: () => call('connection_status'),
      disconnect: () => call('disconnect_from_host'),
      known: () => call('known_hosts'),
      desks: () => call('connected_desks'),
      stopWaiting: () => call('stop_waiting'),
    },
    update: {
      version: async () => textOrNull(await call('app_version')) ?? '',
      latest: () => call('check_for_update'),
      keeper: async () => textOrNull(await call('update_keeper')),
    },
    diagnostics: {
      report: async () => textOrNull(await call('diagnostics_report', { clock: windowClock() })) ?? '',
      save: (report) => call('save_diagnostics', { report }),
    },
    zoom: {
      zoom: (factor) => none('set_zoom', { factor }),
      desktopTextScale: async () => numberOrNull(await call('desktop_text_scale')),
    },
    region: {
      systemRegion: async () => textOrNull(await call('system_region')),
    },
    window: {
      setTitle: (title) => none('set_window_title', { title }),
      setMinWidth: (width) => none('set_window_min_width', { width }),
    },
    arrivals: {
      take: () => call('take_arrivals'),
      handOver: async (link) => (await call('hand_over_link', { link })) === true,
    },
    linkKinds: {
      list: () => call('link_kinds'),
      add: (name) => call('add_link_kind', { name }),
      remove: (name) => call('remove_link_kind', { name }),
    },
    webPages: {
      choose: (suggested, report) => call('choose_web_page', { suggested, report }),
      chooseTemplate: (report = null, suggested = null) => call('choose_web_template', { report, suggested }),
      begin: (page, template, path, report) => call('begin_web_page', { page, template, path, report }),
      add: (writing, piece) => call('add_to_web_page', { writing, piece }),
      finish: (writing) => call('finish_web_page', { writing }),
      cancel: (writing) => call('cancel_web_page', { writing }),
      savedTo: (report) => call('web_page_saved_to', { report }),
    },
    opener: {
      open: (url) => none('open_external', { url }),
      openLink: (url) => none('open_link', { url }),
    },
  }
}
