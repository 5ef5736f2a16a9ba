// The records the restore commands answer, read from their JSON and checked member by
// member: an answer that does not read is a failure of the command, not a half-drawn screen.

import type { Said } from '../generated/protocol'
import { member } from '../host/host_error'
import { UnreadableAnswer } from '../records/reading'
import type {
  BackupReport as SentReport,
  Moment,
  PendingRestore as SentPending,
  RestoreChoice as SentChoice,
  RestoreList as SentList,
  RestorePoint,
  RestoreWarning,
  ReplacedCopy,
  Violation,
} from '../generated/shell_records'

export type { Moment, ReplacedCopy, RestorePoint, RestoreWarning, Violation } from '../generated/shell_records'

/** A staged restore; the backup's own time is null when the answer did not carry it. */
export type PendingRestore = Omit<SentPending, 'staged_at'> & { staged_at: string | null }

export type RestoreList = Omit<SentList, 'pending'> & { pending: PendingRestore | null }

/** What the screen shows of the examined file. */
export type BackupReport = Pick<SentReport, 'database_name' | 'tables' | 'total_rows' | 'bytes' | 'problems'>

export type RestoreChoice = Omit<SentChoice, 'report' | 'warnings'> & { report: BackupReport; warnings: RestoreWarning[] }

function number(data: unknown, name: string): number {
  const value = member(data, name)
  if (typeof value !== 'number' || !Number.isFinite(value)) throw new UnreadableAnswer(`restore answer (${name}, not a number)`)
  return value
}

function text(data: unknown, name: string): string {
  const value = member(data, name)
  if (typeof value !== 'string') throw new UnreadableAnswer(`restore answer (${name}, not a text)`)
  return value
}

function optionalText(data: unknown, name: string): string | null {
  const value = member(data, name)
  if (value === undefined || value === null) return null
  if (typeof value !== 'string') throw new UnreadableAnswer(`restore answer (${name}, not a text)`)
  return value
}

function list<T>(data: unknown, name: string, read: (item: unknown) => T): T[] {
  const value = member(data, name)
  if (!Array.isArray(value)) throw new UnreadableAnswer(`restore answer (${name}, not a list)`)
  return value.map(read)
}

function object(data: unknown, name: string): unknown {
  const value = member(data, name)
  if (value === null || typeof value !== 'object') throw new UnreadableAnswer(`restore answer (${name}, not a record)`)
  return value
}

export function readMoment(data: unknown): Moment {
  return {
    year: number(data, 'year'),
    month: number(data, 'month'),
    day: number(data, 'day'),
    hour: number(data, 'hour'),
    minute: number(data, 'minute'),
    second: number(data, 'second'),
  }
}

export function readPoint(data: unknown): RestorePoint {
  return {
    stamp: text(data, 'stamp'),
    at: readMoment(object(data, 'at')),
    days_ago: number(data, 'days_ago'),
    bytes: number(data, 'bytes'),
    on_this_computer: optionalText(data, 'on_this_computer'),
    off_machine: optionalText(data, 'off_machine'),
  }
}

export function readPending(data: unknown): PendingRestore {
  if (data === null || typeof data !== 'object') throw new UnreadableAnswer('restore answer (pending, not a record)')
  return {
    pending: text(data, 'pending'),
    replaced: text(data, 'replaced'),
    source: text(data, 'source'),
    staged_at: optionalText(data, 'staged_at'),
  }
}

export function readList(data: unknown): RestoreList {
  const pending = member(data, 'pending')
  return {
    points: list(data, 'points', readPoint),
    off_machine: optionalText(data, 'off_machine'),
    off_machine_error: optionalText(data, 'off_machine_error'),
    pending: pending === undefined || pending === null ? null : readPending(pending),
    // An older program names none.
    replaced: member(data, 'replaced') === undefined ? [] : list(data, 'replaced', readReplaced),
  }
}

function readReplaced(data: unknown): ReplacedCopy {
  return { path: text(data, 'path'), bytes: number(data, 'bytes'), set_aside: text(data, 'set_aside') }
}

/** A Said whose key and parameters read; null for anything else. */
function readSaid(data: unknown): Said | null {
  const key = member(data, 'key')
  if (typeof key !== 'string') return null
  const params = member(data, 'params')
  const flat: Record<string, string> = {}
  if (params !== null && typeof params === 'object')
    for (const [name, value] of Object.entries(params)) if (typeof value === 'string') flat[name] = value
  return { key, params: flat }
}

function readViolation(data: unknown): Violation {
  const said = readSaid(member(data, 'said'))
  return { invariant: text(data, 'invariant'), detail: text(data, 'detail'), ...(said === null ? {} : { said }) }
}

function readReport(data: unknown): BackupReport {
  return {
    database_name: text(data, 'database_name'),
    tables: number(data, 'tables'),
    total_rows: number(data, 'total_rows'),
    bytes: number(data, 'bytes'),
    problems: list(data, 'problems', readViolation),
  }
}

/** One warning, or null for a kind this page does not know (the program's answer whether
 *  the point can be restored stands apart from its warnings). */
function readWarning(data: unknown): RestoreWarning | null {
  switch (member(data, 'kind')) {
    case 'Damaged':
      return { kind: 'Damaged', problems: list(data, 'problems', readViolation) }
    case 'CameFromOffMachine':
      return { kind: 'CameFromOffMachine', store: text(data, 'store') }
    case 'DevicesChange':
      return { kind: 'DevicesChange', in_backup: number(data, 'in_backup'), now: number(data, 'now') }
    case 'NotTheNewest':
      return { kind: 'NotTheNewest', newer: number(data, 'newer') }
    case 'RowsLost':
      return { kind: 'RowsLost', now: number(data, 'now'), in_backup: number(data, 'in_backup') }
    case 'OtherDatabase':
      return { kind: 'OtherDatabase', in_backup: optionalText(data, 'in_backup'), now: optionalText(data, 'now') }
    default:
      return null
  }
}

export function readChoice(data: unknown): RestoreChoice {
  const canRestore = member(data, 'can_restore')
  if (typeof canRestore !== 'boolean') throw new UnreadableAnswer('restore answer (can_restore, not true or false)')
  return {
    point: readPoint(object(data, 'point')),
    file: text(data, 'file'),
    report: readReport(object(data, 'report')),
    warnings: list(data, 'warnings', readWarning).filter((w): w is RestoreWarning => w !== null),
    can_restore: canRestore,
  }
}
