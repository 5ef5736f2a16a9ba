// How restore points read on the restore screen: their days and times, sizes, numbers, the
// name of a waiting restore and the text of a failure, in the formatting language.

import type { Said } from '../generated/protocol'
import { HostError, isHostErrorRecord } from '../host/host_error'
import { PageMessage, renderFailure, type Words } from '../i18n/render'
import { IpcRefusal } from '../shell/invoke'
import type { Moment, PendingRestore, RestorePoint, RestoreWarning } from './restore_records'

import { clockText, dateTimeFormat } from '../values/formatters'
import { formatInteger } from '../values/display'

export { sizeText } from '../values/formatters'

/** The catalogue's words; `plural` chooses the form when given. */
export type Translate = (key: string, params?: Record<string, unknown>, plural?: number) => string

export interface DayGroup {
  /** The date part of the stamps in the group (YYYYMMDD). */
  key: string
  name: string
  points: RestorePoint[]
}

/** The text of a failure: the program's words by their key in the user's language, else a
 *  refusal's own sentence or an error's message. */
export function errorText(failure: unknown, words: Words): string {
  const value = failure instanceof IpcRefusal ? failure.value : failure
  if (typeof value === 'string') return value
  if (failure instanceof PageMessage || failure instanceof HostError || isHostErrorRecord(value)) return renderFailure(words, failure)
  if (failure instanceof Error) return failure.message
  return String(failure)
}

/** The moment as a local date and time. Years below 100 stay what they say. */
export function momentDate(at: Moment): Date {
  const date = new Date(2000, 0, 1)
  date.setFullYear(at.year, at.month - 1, at.day)
  date.setHours(at.hour, at.minute, at.second, 0)
  return date
}

/** Hours and minutes as the locale writes a time: two-digit hours on a 24-hour clock (09:05,
 *  17:00), the hour as it is on a 12-hour one (5:05 PM, 5:05 μ.μ.). */
export function timeOfDay(at: Moment, locale: string): string {
  return clockText(at.hour, at.minute, locale)
}

/** A plain number for the locale: 4,907. */
export function numberText(value: number, locale: string): string {
  return formatInteger(value, locale)
}

/** The whole percent of `done` of `total` for the locale, never past 100: 42 %. Work not
 *  yet measured reads 0. */
export function percentOf(done: number, total: number): number {
  if (!(total > 0) || !(done > 0)) return 0
  return Math.min(100, Math.floor((done / total) * 100))
}

export function percentText(percent: number, locale: string): string {
  return new Intl.NumberFormat(locale, { style: 'percent', maximumFractionDigits: 0 }).format(percent / 100)
}

/** The date of the point's present day, its date moved on by its days ago. */
function todayOf(point: RestorePoint): Date {
  const today = momentDate(point.at)
  today.setDate(today.getDate() + point.days_ago)
  return today
}

/** The date alone, as a heading or a sentence writes it: "16 December", with the year only
 *  when it is not the current one (`today`'s, when known). */
function dateText(at: Moment, locale: string, today: Date | null): string {
  const date = momentDate(at)
  const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long' }
  if (today === null || today.getFullYear() !== date.getFullYear()) options.year = 'numeric'
  return new Intl.DateTimeFormat(locale, options).format(date)
}

function weekdayText(at: Moment, locale: string): string {
  return new Intl.DateTimeFormat(locale, { weekday: 'long' }).format(momentDate(at))
}

/** Today, yesterday, the weekday within the week, else the date; the year only when it is
 *  not the current one. A heading of the list. */
export function dayName(point: RestorePoint, locale: string, t: Translate): string {
  if (point.days_ago === 0) return t('restore.today')
  if (point.days_ago === 1) return t('restore.yesterday')
  const date = momentDate(point.at)
  const options: Intl.DateTimeFormatOptions =
    point.days_ago < 7 ? { weekday: 'long', day: 'numeric', month: 'long' } : { day: 'numeric', month: 'long' }
  if (todayOf(point).getFullYear() !== date.getFullYear()) options.year = 'numeric'
  return new Intl.DateTimeFormat(locale, options).format(date)
}

/** The points, newest first, in one group per day; a clash suffix does not split a day. */
export function groupByDay(points: readonly RestorePoint[], locale: string, t: Translate): DayGroup[] {
  const groups: DayGroup[] = []
  for (const point of points) {
    const key = point.stamp.slice(0, 8)
    const last = groups.at(-1)
    if (last && last.key === key) last.points.push(point)
    else groups.push({ key, name: dayName(point, locale, t), points: [point] })
  }
  return groups
}

/** The moment a backup was taken as a sentence names it ("from yesterday at 17:00"): one
 *  whole phrase per form, so each language gives it its own preposition, article and case.
 *  `daysAgo` null: the day is not known relative to today, the date is written in full. */
export function momentWhen(at: Moment, daysAgo: number | null, locale: string, t: Translate, today: Date | null = null): string {
  const time = timeOfDay(at, locale)
  if (daysAgo === 0) return t('restore.when.today', { time })
  if (daysAgo === 1) return t('restore.when.yesterday', { time })
  const date = dateText(at, locale, today)
  if (daysAgo !== null && daysAgo < 7) return t('restore.when.weekday', { weekday: weekdayText(at, locale), date, time })
  return t('restore.when.date', { date, time })
}

/** "from today at 17:00" for a point, as a sentence says it. */
export function pointWhen(point: RestorePoint, locale: string, t: Translate): string {
  return momentWhen(point.at, point.days_ago, locale, t, todayOf(point))
}

const takenAt = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/

/** What the waiting restore is called: the point its copy came from, when it is still
 *  listed; else the backup's own time as the program gave it, as a date. */
export function pendingName(pending: PendingRestore, points: readonly RestorePoint[], locale: string, t: Translate): string {
  const point = points.find((p) => pending.source.includes(p.stamp))
  if (point) return pointWhen(point, locale, t)
  const parts = takenAt.exec(pending.staged_at ?? '')
  if (parts === null) return pending.staged_at ?? '—'
  const [year, month, day, hour, minute, second] = parts.slice(1).map(Number) as [number, number, number, number, number, number]
  return momentWhen({ year, month, day, hour, minute, second }, null, locale, t)
}

export interface WarningText {
  /** Red for a backup that cannot be used, amber for what is only worth knowing. */
  tone: 'red' | 'amber'
  text: string
  /** One line per problem of a damaged backup. */
  details: string[]
}

/** What one warning says, its numbers written for the locale; a problem the program words
 *  itself is said by `said` when it knows the words. */
export function warningText(
  warning: RestoreWarning,
  locale: string,
  t: Translate,
  said: (words: Said) => string | null = () => null,
): WarningText {
  const n = (value: number) => numberText(value, locale)
  switch (warning.kind) {
    case 'Damaged':
      return {
        tone: 'red',
        text: t('restore.warning.damaged'),
        details: warning.problems.map(
          (p) => (p.said ? said(p.said) : null) ?? t('restore.warning.damagedDetail', { invariant: p.invariant, detail: p.detail }),
        ),
      }
    case 'CameFromOffMachine':
      return { tone: 'amber', text: t('restore.warning.cameFromOffMachine', { store: warning.store }), details: [] }
    case 'DevicesChange':
      return { tone: 'amber', text: t('restore.warning.devicesChange', { inBackup: n(warning.in_backup), now: n(warning.now) }), details: [] }
    case 'NotTheNewest':
      return { tone: 'amber', text: t('restore.warning.notTheNewest', { count: n(warning.newer) }, warning.newer), details: [] }
    case 'RowsLost':
      return { tone: 'amber', text: t('restore.warning.rowsLost', { now: n(warning.now), inBackup: n(warning.in_backup) }), details: [] }
    case 'OtherDatabase':
      return { tone: 'amber', text: t('restore.warning.otherDatabase'), details: [] }
  }
}

/** The note of a point in the list: kept only off this machine, or not copied off yet
 *  while copies are kept off it; none otherwise. */
export function pointNote(point: RestorePoint, offMachineConfigured: boolean): 'remoteOnly' | 'notYet' | null {
  if (point.on_this_computer === null && point.off_machine !== null) return 'remoteOnly'
  if (offMachineConfigured && point.off_machine === null) return 'notYet'
  return null
}
