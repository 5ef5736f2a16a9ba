// A record's history as the panel shows it: entries grouped into lines, the time of each told
// relative to now, and the CSV file the history is saved as.

import { auditTime, displayValue, type Showing } from '../values/display'
import { clockText, dateTimeFormat } from '../values/formatters'
import type { History, HistoryEntry, HistoryKind } from '../generated/protocol'
import type { FieldLike, Value } from '../values/value'

export type { History, HistoryEntry, HistoryKind }

/** What the panel asks of the program: the history, and a file to save it in. */
export interface HistoryCommands {
  recordHistory(table: string, id: number): Promise<History>
  chooseFile(suggested: string): Promise<string | null>
  writeFile(path: string, text: string): Promise<void>
}

export interface Wording {
  key: string
  params: Record<string, string | number>
}

/** The entries as lines: a run of entries other than changes with the same kind, time and
 *  person is one line; every change is its own line. */
export function historyLines(entries: readonly HistoryEntry[]): HistoryEntry[] {
  const lines: HistoryEntry[] = []
  for (const entry of entries) {
    const last = lines[lines.length - 1]
    const repeats = last && entry.kind !== 'changed' && last.kind === entry.kind && last.at === entry.at && last.by === entry.by
    if (!repeats) lines.push(entry)
  }
  return lines
}

export function utcMoment(at: string): Date {
  return new Date(`${at.trim().replace(' ', 'T')}Z`)
}

interface LocalParts {
  day: number
  hour: string
  minute: string
}

/** The local calendar day (as a day count) and the hours and minutes of a moment. */
function localParts(moment: Date, timeZone: string | undefined): LocalParts {
  const parts = dateTimeFormat('en-US', {
    timeZone,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  }).formatToParts(moment)
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? '0'
  const day = Date.UTC(Number(part('year')), Number(part('month')) - 1, Number(part('day'))) / 86_400_000
  return { day, hour: part('hour').padStart(2, '0'), minute: part('minute').padStart(2, '0') }
}

/** When an entry happened, as words relative to now in local time. */
export function whenWording(at: string, now: Date, showing: Showing): Wording | string {
  const moment = utcMoment(at)
  if (Number.isNaN(moment.getTime())) return at
  const then = localParts(moment, showing.timeZone)
  const today = localParts(now, showing.timeZone)
  const time = clockText(Number(then.hour), Number(then.minute), showing.language)
  const days = today.day - then.day
  if (days === 0) return { key: 'history.when.today', params: { time } }
  if (days === 1) return { key: 'history.when.yesterday', params: { time } }
  if (days >= 2 && days <= 6) {
    const day = dateTimeFormat(showing.language, { weekday: 'long', timeZone: showing.timeZone }).format(moment)
    return { key: 'history.when.weekday', params: { day, time } }
  }
  return auditTime(at, showing)
}

/** "No history before" date: the day, the full month name and the year. */
export function beforeDate(date: string, language: string): string {
  const moment = new Date(`${date.slice(0, 10)}T00:00:00Z`)
  if (Number.isNaN(moment.getTime())) return date
  return dateTimeFormat(language, { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' }).format(moment)
}

/** The name a change's field is shown by: its current name, else the name it had; null when
 *  neither is known. */
export function fieldName(entry: HistoryEntry, fields: readonly FieldLike[]): string | null {
  const current = entry.field ? fields.find((f) => f.ident === entry.field) : undefined
  return current?.display_name ?? entry.field_name ?? null
}

/** The sentence of one line, its value texts written for the field's type. */
export function lineWording(
  entry: HistoryEntry,
  fields: readonly FieldLike[],
  showing: Showing,
  when: string,
  removedField: string,
): Wording {
  const name = entry.by
  if (entry.kind !== 'changed') return { key: `history.${entry.kind}`, params: { name, when } }
  const field = entry.field ? fields.find((f) => f.ident === entry.field) : undefined
  const shown = (value: Value | null | undefined) =>
    displayValue(value ?? { type: 'null' }, showing, field?.field_type ?? null).text
  const params = { name, when, field: fieldName(entry, fields) ?? removedField, old: shown(entry.old), new: shown(entry.new) }
  const isNull = (value: Value | null | undefined) => !value || value.type === 'null'
  if (isNull(entry.old)) return { key: 'history.filledIn', params }
  if (isNull(entry.new)) return { key: 'history.cleared', params }
  return { key: 'history.changed', params }
}

// Texts that a spreadsheet would run as a formula get an apostrophe in front; a signed number
// stays as it is.
function guardedText(text: string): string {
  if (/^[=@\t\r]/.test(text)) return `'${text}`
  if (/^[+-]/.test(text) && !/^[+-][\d.]*$/.test(text)) return `'${text}`
  return text
}

function numberText(n: number): string {
  const shortest = String(n)
  if (!/e/i.test(shortest)) return shortest
  // toFixed itself falls back to an exponent from 1e21 on, where every double is whole.
  if (Math.abs(n) >= 1e21) return BigInt(n).toString()
  return n.toFixed(10).replace(/0+$/, '').replace(/\.$/, '')
}

/** A value as the text of a CSV field. */
export function csvValue(value: Value | null | undefined): string {
  if (!value) return ''
  switch (value.type) {
    case 'null':
      return ''
    case 'text':
      return guardedText(value.value)
    case 'number':
      return numberText(value.value)
    case 'integer':
      return String(value.value)
    case 'boolean':
      return value.value ? 'true' : 'false'
    default:
      return value.value
  }
}

export function csvField(text: string): string {
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text
}

/** The history as a CSV file: a byte order mark, the heading row, one row per entry, each
 *  row ended by CR LF. */
export function historyCsv(
  entries: readonly HistoryEntry[],
  fields: readonly FieldLike[],
  heading: readonly string[],
  kindWord: (kind: HistoryKind) => string,
): string {
  const rows = [heading.map(csvField).join(',')]
  for (const entry of entries) {
    const cells = [
      entry.at,
      entry.by,
      kindWord(entry.kind),
      fieldName(entry, fields) ?? '',
      csvValue(entry.old),
      csvValue(entry.new),
    ]
    rows.push(cells.map(csvField).join(','))
  }
  return `\uFEFF${rows.map((row) => `${row}\r\n`).join('')}`
}
