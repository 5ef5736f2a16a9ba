// Dates as people type and read them. A date value is always "YYYY-MM-DD"; how it is written
// on the page follows the date shape in force: one of the fixed shapes, or "language", the
// order and separator of the formatting language (the system's regional settings, which may
// differ from the language of the words).

import { ref } from 'vue'
import { twelveHours } from './formatters'
import type { DateShape } from '../settings/settings'

export type { DateShape }
export type FixedShape = Exclude<DateShape, 'language'>

type Part = 'y' | 'm' | 'd'

/** The order of a date's three parts and the character between them. */
export interface Layout {
  order: readonly [Part, Part, Part]
  separator: string
}

const fixedLayouts: Record<FixedShape, Layout> = {
  iso: { order: ['y', 'm', 'd'], separator: '-' },
  'dmy-dot': { order: ['d', 'm', 'y'], separator: '.' },
  'dmy-slash': { order: ['d', 'm', 'y'], separator: '/' },
  'mdy-slash': { order: ['m', 'd', 'y'], separator: '/' },
}

const fallbackLayout: Layout = { order: ['d', 'm', 'y'], separator: '/' }

/** A calendar day; months count from 1. */
export interface Day {
  year: number
  month: number
  day: number
}

const formattingLanguages = new Map<string, string | null>()

/** The language the system text names, when dates can be written in it: a code-set or
 *  modifier suffix is dropped and underscores become hyphens; null for none. */
function namedLanguage(system: string): string | null {
  // Asked for every value shown, and asking the date services which languages they know
  // is slow: each system text is worked out once.
  const known = formattingLanguages.get(system)
  if (known !== undefined) return known
  let language: string | null = null
  const bare = system.replace(/[@.].*$/, '').replace(/_/g, '-')
  try {
    const [canonical] = Intl.getCanonicalLocales(bare)
    if (canonical && Intl.DateTimeFormat.supportedLocalesOf([canonical]).length > 0) language = canonical
  } catch {
    // A malformed tag is no language.
  }
  formattingLanguages.set(system, language)
  return language
}

// Where the system names no region, numbers and dates follow the interface language in its
// own country (English in the United Kingdom's way).
const ownRegions: Record<string, string> = {
  en: 'en-GB',
  de: 'de-DE',
  el: 'el-GR',
  es: 'es-ES',
  fr: 'fr-FR',
  it: 'it-IT',
  ja: 'ja-JP',
  pl: 'pl-PL',
  'pt-BR': 'pt-BR',
}

/** The formatting language named by the system's regional settings (a locale name such as
 *  "de_DE.UTF-8"); for a system that names none (C, POSIX, nothing, or no language dates can
 *  be written in), the interface language's own region, "en-GB" for any other. */
export function formattingLanguage(system: string | null | undefined, interfaceLanguage = 'en'): string {
  const named = system ? namedLanguage(system) : null
  if (named !== null && !/^(c|posix)$/i.test(system!.replace(/[@.].*$/, ''))) return named
  return ownRegions[interfaceLanguage] ?? 'en-GB'
}

/** The language the interface's own dates are written in (a backup's moment, when a
 *  structure was read), whose words (weekdays, months) sit inside the interface's
 *  sentences: the interface language, in the system's region when the system speaks that
 *  language too, and always with the system's clock. */
export function interfaceDateLanguage(interfaceLanguage: string, system: string | null | undefined = systemText()): string {
  const formatting = formattingLanguage(system, interfaceLanguage)
  const base = (tag: string) => tag.split('-')[0]!.toLowerCase()
  const words = base(formatting) === base(interfaceLanguage) && !interfaceLanguage.includes('-') ? formatting : interfaceLanguage
  const cycle = twelveHours(formatting) ? 'h12' : 'h23'
  try {
    return new Intl.Locale(words, { hourCycle: cycle }).toString()
  } catch {
    return words
  }
}

// The system's regional settings as the program read them: a locale name, null for a system
// that names no region, undefined until told (a page outside the program: the browser
// context's language). Refs, so that what is worked out from them is worked out again.
const systemRegion = ref<string | null | undefined>(undefined)
const interfaceLanguage = ref('en')

function systemText(): string | null {
  if (systemRegion.value !== undefined) return systemRegion.value
  return typeof navigator === 'undefined' ? null : navigator.language
}

/** The system's regional settings are `region` (null: they name none; undefined: not
 *  known, as outside the program). */
export function regionIs(region: string | null | undefined): void {
  systemRegion.value = region
}

/** The interface speaks `language` from now on: the catalogues call this when it changes. */
export function writeValuesIn(language: string): void {
  interfaceLanguage.value = language
}

/** The one formatting language of every value the page shows: the system's regional
 *  settings', whatever language the interface speaks. */
export function pageFormattingLanguage(): string {
  return formattingLanguage(systemText(), interfaceLanguage.value)
}

const languageLayouts = new Map<string, Layout>()

/** How the formatting language writes a numeric date, found once per language by writing
 *  11 March 2026 and reading the order of its parts and the first separator between them. */
export function languageLayout(language: string): Layout {
  const known = languageLayouts.get(language)
  if (known) return known
  let layout = fallbackLayout
  try {
    const parts = new Intl.DateTimeFormat(language, {
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      timeZone: 'UTC',
    }).formatToParts(new Date(Date.UTC(2026, 2, 11)))
    const order: Part[] = []
    let separator = ''
    for (const part of parts) {
      const kind = part.type === 'year' ? 'y' : part.type === 'month' ? 'm' : part.type === 'day' ? 'd' : null
      if (kind !== null) {
        if (!order.includes(kind)) order.push(kind)
      } else if (part.type === 'literal' && separator === '' && order.length > 0 && order.length < 3) {
        separator = part.value.charAt(0)
      }
    }
    if (order.length === 3) {
      layout = { order: [order[0]!, order[1]!, order[2]!], separator: separator || '/' }
    }
  } catch {
    // A language the date services cannot write keeps the day/month/year default.
  }
  languageLayouts.set(language, layout)
  return layout
}

export function shapeLayout(shape: DateShape, language: string): Layout {
  return shape === 'language' ? languageLayout(language) : fixedLayouts[shape]
}

export function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0
}

export function daysInMonth(year: number, month: number): number {
  if (month === 2) return isLeapYear(year) ? 29 : 28
  return [4, 6, 9, 11].includes(month) ? 30 : 31
}

function pad(n: number, width: number): string {
  return String(n).padStart(width, '0')
}

/** Midnight UTC of a day; years below 100 stay as they are. */
export function utcDate(day: Day): Date {
  const date = new Date(Date.UTC(2000, day.month - 1, day.day))
  date.setUTCFullYear(day.year)
  return date
}

export function isoDay(day: Day): string {
  return `${pad(day.year, 4)}-${pad(day.month, 2)}-${pad(day.day, 2)}`
}

/** The day of an ISO date text "YYYY-MM-DD" that names a real day; null otherwise. */
export function dayOf(iso: string): Day | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso)
  if (!match) return null
  return realDay(Number(match[1]), Number(match[2]), Number(match[3]))
}

function realDay(year: number, month: number, day: number): Day | null {
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null
  return { year, month, day }
}

function readLayout(text: string, layout: Layout): Day | null {
  const pieces = text.split(layout.separator)
  if (pieces.length !== 3 || !pieces.every((piece) => /^\d+$/.test(piece))) return null
  const at = (part: Part) => pieces[layout.order.indexOf(part)]!
  const [year, month, day] = [at('y'), at('m'), at('d')]
  if (year.length !== 4 || month.length > 2 || day.length > 2) return null
  return realDay(Number(year), Number(month), Number(day))
}

/** The layouts a typed date is tried in, in order. ISO is always among them, so a date
 *  copied from elsewhere in its standard form is always taken. */
export function readingLayouts(shape: DateShape, language: string): Layout[] {
  const own = languageLayout(language)
  if (shape === 'language') return [fixedLayouts.iso, own]
  const fixed = fixedLayouts[shape]
  const layouts = [fixed, fixedLayouts.iso]
  if (own.separator !== fixed.separator) layouts.push(own)
  return layouts
}

/** A typed date as "YYYY-MM-DD", or null when no shape in force takes it. */
export function readDate(text: string, shape: DateShape, language: string): string | null {
  const trimmed = text.trim()
  for (const layout of readingLayouts(shape, language)) {
    const day = readLayout(trimmed, layout)
    if (day) return isoDay(day)
  }
  return null
}

/** A typed date and time as "YYYY-MM-DD HH:MM:SS", or null. The hour may have one digit;
 *  seconds are ":00" when none were typed. */
export function readTimestamp(text: string, shape: DateShape, language: string): string | null {
  const match = /^(\S+?)(?:\s+|T)(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(text.trim())
  if (!match) return null
  const date = readDate(match[1]!, shape, language)
  const [hour, minute, second] = [Number(match[2]), Number(match[3]), Number(match[4] ?? '0')]
  if (date === null || hour > 23 || minute > 59 || second > 59) return null
  return `${date} ${pad(hour, 2)}:${pad(minute, 2)}:${pad(second, 2)}`
}

export function writeDay(day: Day, shape: DateShape, language: string): string {
  const layout = shapeLayout(shape, language)
  const parts: Record<Part, string> = { y: pad(day.year, 4), m: pad(day.month, 2), d: pad(day.day, 2) }
  return layout.order.map((part) => parts[part]).join(layout.separator)
}

/** An ISO date written in the shape in force; any other text comes back as it is. */
export function writeDate(iso: string, shape: DateShape, language: string): string {
  const day = dayOf(iso)
  return day ? writeDay(day, shape, language) : iso
}

/** A timestamp's date in the shape in force, a blank and its time without ":00" seconds. */
export function writeTimestamp(text: string, shape: DateShape, language: string): string {
  const match = /^(\S+?)(?:\s+|T)(.*)$/.exec(text)
  if (!match) return writeDate(text, shape, language)
  return `${writeDate(match[1]!, shape, language)} ${match[2]!.replace(/^(\d{1,2}:\d{2}):00$/, '$1')}`
}

/** 25 March of the given year in the shape in force: the example of date boxes (a day past 12, so it reads one way). */
export function sampleDate(shape: DateShape, language: string, year: number): string {
  return writeDay({ year, month: 3, day: 25 }, shape, language)
}

/** The date a date or timestamp box holds, as "YYYY-MM-DD", or null. */
export function boxDate(text: string, kind: 'date' | 'timestamp', shape: DateShape, language: string): string | null {
  if (kind === 'date') return readDate(text, shape, language)
  const [date] = text.trim().split(/\s+|T/)
  return readDate(date ?? '', shape, language)
}

/** A box's text after a date was picked: a date box holds the date alone; a timestamp box
 *  keeps its time, or gets "00:00" when it had none. */
export function putDate(
  text: string,
  iso: string,
  kind: 'date' | 'timestamp',
  shape: DateShape,
  language: string,
): string {
  const written = writeDate(iso, shape, language)
  if (kind === 'date') return written
  const match = /^\S+?(?:\s+|T)(.*\S)\s*$/.exec(text.trim())
  return `${written} ${match ? match[1] : '00:00'}`
}

/** The local calendar day of a moment as "YYYY-MM-DD": what "today" is for a calendar. */
export function localIso(moment: Date): string {
  return isoDay({ year: moment.getFullYear(), month: moment.getMonth() + 1, day: moment.getDate() })
}
