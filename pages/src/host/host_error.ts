// The one error object that leaves the command channel: it keeps the host's record as it
// came, so screens can word it in the user's language and read its kind and stale rows.

import type { CommandError, Said } from '../generated/protocol'
import { IpcRefusal } from '../shell/invoke'

export type ErrorKind = CommandError['error']

const kinds: readonly ErrorKind[] = ['not_found', 'conflict', 'stale', 'invalid', 'denied', 'internal']

/** Whether `value` looks like a host error record: an object whose `error` is a string. */
export function isHostErrorRecord(value: unknown): value is CommandError {
  return (
    value !== null &&
    typeof value === 'object' &&
    'error' in value &&
    typeof value.error === 'string' &&
    kinds.some((kind) => kind === value.error)
  )
}

/** One member of a record read from the host, or undefined. */
export function member(data: unknown, name: string): unknown {
  if (data === null || typeof data !== 'object' || !(name in data)) return undefined
  const value: unknown = Reflect.get(data, name)
  return value
}

/** A text member of a record read from the host, or null when it is missing or not a text. */
export function textMember(data: unknown, name: string): string | null {
  const value = member(data, name)
  return typeof value === 'string' ? value : null
}

function text(data: unknown, name: string): string {
  return textMember(data, name) ?? ''
}

function rowsOf(record: CommandError): number[] {
  const rows = member(record.data, 'rows')
  return Array.isArray(rows) ? rows.filter((row): row is number => typeof row === 'number') : []
}

/** The host's fallback English sentence for a record. */
export function englishOf(record: CommandError): string {
  switch (record.error) {
    case 'not_found':
      return `not found: ${text(record.data, 'what')}`
    case 'conflict':
      return `conflict: ${text(record.data, 'what')}`
    case 'stale':
      return `${rowsOf(record).length} row(s) in '${text(record.data, 'table')}' changed since you read them`
    case 'invalid':
      return `invalid request: ${text(record.data, 'message')}`
    case 'denied':
      return `not permitted: ${text(record.data, 'action')}`
    case 'internal':
      return `internal error: ${text(record.data, 'message')}`
  }
}

function isSaid(value: unknown): value is Said {
  return (
    value !== null &&
    typeof value === 'object' &&
    'key' in value &&
    typeof value.key === 'string' &&
    'params' in value &&
    value.params !== null &&
    typeof value.params === 'object'
  )
}

/** The message the screens render for a record: none for stale and internal. */
export function saidOf(record: CommandError): Said | null {
  if (record.error === 'stale' || record.error === 'internal') return null
  const said = member(record.data, 'said')
  return isSaid(said) ? said : null
}

export class HostError extends Error {
  readonly cause: CommandError

  constructor(cause: CommandError, message: string = englishOf(cause)) {
    super(message)
    this.name = 'HostError'
    this.cause = cause
  }

  get kind(): ErrorKind {
    return this.cause.error
  }

  /** The ids the host found changed, for a stale refusal; empty otherwise. */
  get staleRows(): number[] {
    return this.cause.error === 'stale' ? rowsOf(this.cause) : []
  }

  get said(): Said | null {
    return saidOf(this.cause)
  }
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message
  if (typeof failure === 'string') return failure
  try {
    return JSON.stringify(failure) ?? String(failure)
  } catch {
    return String(failure)
  }
}

/** Turns anything a call or an adapter raised into a HostError; `command` names the kind
 *  being run, when known, for the wording of an internal failure. */
export function toHostError(failure: unknown, command?: string): HostError {
  if (failure instanceof HostError) return failure
  const value = failure instanceof IpcRefusal ? failure.value : failure
  if (isHostErrorRecord(value)) return new HostError(value)
  const message = messageOf(value)
  const during = command === undefined ? '' : ` while running ${command}`
  return new HostError({ error: 'internal', data: { message } }, `the host failed${during}: ${message}`)
}

/** A refusal the program words as a plain sentence of its own, shown as it came (a
 *  refusal of another shape as `toHostError` makes it). */
export function sentenceRefusal(failure: unknown, command?: string): HostError {
  const value = failure instanceof IpcRefusal ? failure.value : failure
  if (typeof value === 'string' && value.trim() !== '') return new HostError({ error: 'invalid', data: { message: value, said: null } }, value)
  return toHostError(failure, command)
}
