// The display text of a field value: how every screen shows a value on this computer, in the
// formatting language and the date shape in force.

import { dayOf, pageFormattingLanguage, utcDate, writeDate, writeDay, type DateShape } from './dates'
import { isNumericKind, type FieldType, type Value } from './value'
import { clockText, dateTimeFormat, numberFormat, twelveHours } from './formatters'
import { readWhole } from './whole'

/** What the pages need to show a value: where a value is, and in which words. */
export interface Showing {
  /** The formatting language of numbers, dates and times. */
  language: string
  shape: DateShape
  yes: string
  no: string
  /** The time zone audit times are shown in; the page's own when absent. */
  timeZone?: string
}

export interface Shown {
  text: string
  empty: boolean
  numeric: boolean
}

const emptyMark = '—'

// Grouping as the language has it: Polish, Spanish and Italian leave four digits together.
const numberOptions = {
  fraction: { maximumFractionDigits: 6 },
  plain: {},
} satisfies Record<string, Intl.NumberFormatOptions>

/** A count inside a sentence, as every value is written: grouped in the system's regional
 *  language (12.345 on a German system). */
export function countText(count: number): string {
  return formatInteger(count, pageFormattingLanguage())
}

/** An integer (a number, or the digits of one beyond the page's exact range) with the
 *  language's digit grouping, exactly. */
export function formatInteger(value: number | string, language: string): string {
  const whole = typeof value === 'number' ? (Number.isSafeInteger(value) ? BigInt(value) : null) : readWhole(value)
  if (whole === null) return String(value)
  return numberFormat(language, numberOptions.plain).format(whole)
}

const symbolsOf = new Map<string, { point: string; minus: string }>()
function numberSymbols(language: string): { point: string; minus: string } {
  let symbols = symbolsOf.get(language)
  if (symbols === undefined) {
    const parts = numberFormat(language, numberOptions.plain).formatToParts(-1.5)
    symbols = {
      point: parts.find((part) => part.type === 'decimal')?.value ?? '.',
      minus: parts.find((part) => part.type === 'minusSign')?.value ?? '-',
    }
    symbolsOf.set(language, symbols)
  }
  return symbols
}

/** A decimal's exact text written in the language with `places` decimals, which must be at
 *  least the decimals it has after trailing zeros are dropped; null when it is no decimal. */
function formatDecimal(text: string, places: number, language: string): string | null {
  const match = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(text.trim())
  if (!match || (match[2] === '' && (match[3] ?? '') === '')) return null
  const fraction = (match[3] ?? '').replace(/0+$/, '').padEnd(places, '0')
  const whole = formatInteger(match[2] || '0', language)
  const symbols = numberSymbols(language)
  const negative = match[1] === '-' && /[1-9]/.test(`${match[2]}${match[3] ?? ''}`)
  return `${negative ? symbols.minus : ''}${whole}${fraction === '' ? '' : symbols.point + fraction}`
}

/** The number of decimals a decimal text is shown with: at least min(scale, 2), and never
 *  fewer than it has after trailing zeros are dropped. Without a decimal field, the value's
 *  own number of decimals stands for the scale. */
export function decimalPlaces(text: string, scale: number | null): number {
  const written = /\.(\d*)/.exec(text)?.[1] ?? ''
  const significant = written.replace(/0+$/, '').length
  return Math.max(Math.min(scale ?? written.length, 2), significant)
}

function formatTime(text: string, language: string, withSeconds = true): string {
  const match = /^(\d{1,2}):(\d{2})(?::(\d{2}))?/.exec(text.trim())
  if (!match) return text
  return clockText(Number(match[1]), Number(match[2]), language, withSeconds ? Number(match[3] ?? 0) : 0)
}

function splitStamp(text: string): { date: string; time: string } | null {
  const match = /^(\d{4}-\d{2}-\d{2})(?:\s+|T)(\d{1,2}:\d{2}(?::\d{2})?)/.exec(text.trim())
  return match ? { date: match[1]!, time: match[2]! } : null
}

function dayUtc(iso: string): Date | null {
  const day = dayOf(iso)
  return day ? utcDate(day) : null
}

function languageDate(iso: string, language: string): string {
  const date = dayUtc(iso)
  if (!date) return iso
  return dateTimeFormat(language, { year: 'numeric', month: 'short', day: 'numeric', timeZone: 'UTC' }).format(date)
}

function languageStamp(date: string, time: string, language: string): string | null {
  const day = dayUtc(date)
  const clock = /^(\d{1,2}):(\d{2})/.exec(time)
  if (!day || !clock) return null
  day.setUTCHours(Number(clock[1]), Number(clock[2]))
  const twelve = twelveHours(language)
  return dateTimeFormat(language, {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: twelve ? 'numeric' : '2-digit',
    minute: '2-digit',
    hourCycle: twelve ? undefined : 'h23',
    timeZone: 'UTC',
  }).format(day)
}

/** The display text of a value for a field of the given type. */
export function displayValue(value: Value, showing: Showing, fieldType: FieldType | null): Shown {
  const numericField = fieldType !== null && isNumericKind(fieldType.kind)
  const shown = (text: string, numeric = false): Shown => ({ text, empty: false, numeric })
  switch (value.type) {
    case 'null':
      return { text: emptyMark, empty: true, numeric: numericField }
    case 'text':
      return { text: value.value, empty: value.value.length === 0, numeric: false }
    case 'integer':
      return shown(formatInteger(value.value, showing.language), true)
    case 'number':
      return shown(numberFormat(showing.language, numberOptions.fraction).format(value.value), true)
    case 'decimal': {
      const scale = fieldType?.kind === 'decimal' ? fieldType.scale : null
      const text = formatDecimal(value.value, decimalPlaces(value.value, scale), showing.language)
      return shown(text ?? value.value, true)
    }
    case 'boolean':
      return shown(value.value ? showing.yes : showing.no)
    case 'date':
      return shown(
        showing.shape === 'language'
          ? languageDate(value.value, showing.language)
          : writeDate(value.value, showing.shape, showing.language),
      )
    case 'time':
      return shown(formatTime(value.value, showing.language))
    case 'timestamp': {
      const parts = splitStamp(value.value)
      if (!parts) return shown(value.value)
      if (showing.shape === 'language') {
        return shown(languageStamp(parts.date, parts.time, showing.language) ?? value.value)
      }
      return shown(`${writeDate(parts.date, showing.shape, showing.language)} ${formatTime(parts.time, showing.language, false)}`)
    }
  }
}

/** Only the text of `displayValue`. */
export function renderValue(value: Value, showing: Showing, fieldType: FieldType | null): string {
  return displayValue(value, showing, fieldType).text
}

/** An audit time (a timestamp kept in UTC, "YYYY-MM-DD HH:MM:SS") in local time: the shaped
 *  date and the hours and minutes, or the language's medium date with hours and minutes. */
export function auditTime(utc: string, showing: Showing): string {
  const parts = splitStamp(utc)
  const day = parts ? dayOf(parts.date) : null
  if (!parts || !day) return utc
  const [hours, minutes, seconds] = parts.time.split(':').map(Number)
  const moment = new Date(Date.UTC(day.year, day.month - 1, day.day, hours, minutes, seconds ?? 0))
  const zone = showing.timeZone === undefined ? {} : { timeZone: showing.timeZone }
  if (showing.shape === 'language') {
    return dateTimeFormat(showing.language, { dateStyle: 'medium', timeStyle: 'short', ...zone }).format(moment)
  }
  const local = dateTimeFormat('en-CA', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
    ...zone,
  }).formatToParts(moment)
  const part = (type: Intl.DateTimeFormatPartTypes) => Number(local.find((p) => p.type === type)?.value)
  const date = writeDay({ year: part('year'), month: part('month'), day: part('day') }, showing.shape, showing.language)
  return `${date} ${clockText(part('hour'), part('minute'), showing.language)}`
}
