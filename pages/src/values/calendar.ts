// The month calendar of date boxes: which weekday a week starts on, the six weeks shown for a
// month, and where the keys move the cursor day.

import { daysInMonth, utcDate as toDate, type Day } from './dates'

/** Weekdays counted as the date services count them: 1 Monday … 7 Sunday. */
export type Weekday = 1 | 2 | 3 | 4 | 5 | 6 | 7

const mondayLanguages = ['de', 'el', 'es', 'fr', 'it', 'pl']
const sundayLanguages = ['ja', 'pt-BR', 'pt']

interface WeekInfo {
  firstDay?: number
}

function weekInfo(language: string): WeekInfo | undefined {
  try {
    const locale = new Intl.Locale(language) as Intl.Locale & { getWeekInfo?: () => WeekInfo; weekInfo?: WeekInfo }
    return locale.getWeekInfo?.() ?? locale.weekInfo
  } catch {
    return undefined
  }
}

function primary(language: string): string {
  return language.split('-')[0]!.toLowerCase()
}

/** The first day of the week. The languages of the words that have one custom decide it;
 *  for the others (English) the formatting language does when it is the same language. */
export function firstDayOfWeek(interfaceLanguage: string, formattingLanguage: string): Weekday {
  if (mondayLanguages.includes(interfaceLanguage)) return 1
  if (sundayLanguages.includes(interfaceLanguage)) return 7
  if (primary(interfaceLanguage) !== primary(formattingLanguage)) return 1
  const first = weekInfo(formattingLanguage)?.firstDay
  if (first !== undefined && first >= 1 && first <= 7) return first as Weekday
  return ['en-US', 'en-CA'].includes(formattingLanguage) ? 7 : 1
}

function fromDate(date: Date): Day {
  return { year: date.getUTCFullYear(), month: date.getUTCMonth() + 1, day: date.getUTCDate() }
}

/** The weekday of a day, 1 Monday … 7 Sunday. */
export function weekdayOf(day: Day): Weekday {
  return (((toDate(day).getUTCDay() + 6) % 7) + 1) as Weekday
}

export function addDays(day: Day, count: number): Day {
  const date = toDate(day)
  date.setUTCDate(date.getUTCDate() + count)
  return fromDate(date)
}

/** The same day number some months on, clamped to that month's length. */
export function addMonths(day: Day, count: number): Day {
  const index = day.year * 12 + (day.month - 1) + count
  const year = Math.floor(index / 12)
  const month = (index % 12) + 1
  return { year, month, day: Math.min(day.day, daysInMonth(year, month)) }
}

export function sameDay(a: Day | null, b: Day | null): boolean {
  return a !== null && b !== null && a.year === b.year && a.month === b.month && a.day === b.day
}

/** Six weeks of seven days, from the first day of the week on or before the 1st. */
export function monthWeeks(year: number, month: number, firstDay: Weekday): Day[][] {
  const first = { year, month, day: 1 }
  const back = (weekdayOf(first) - firstDay + 7) % 7
  const start = addDays(first, -back)
  return Array.from({ length: 6 }, (_, week) => Array.from({ length: 7 }, (_, d) => addDays(start, week * 7 + d)))
}

/** The weekdays in the order the calendar's columns show them. */
export function weekdayOrder(firstDay: Weekday): Weekday[] {
  return Array.from({ length: 7 }, (_, i) => (((firstDay - 1 + i) % 7) + 1) as Weekday)
}

export interface MoveKey {
  key: string
  shiftKey?: boolean
}

/** Where a key moves the cursor day, or null for a key that does not move it. */
export function moveCursor(cursor: Day, event: MoveKey, firstDay: Weekday): Day | null {
  switch (event.key) {
    case 'ArrowLeft':
      return addDays(cursor, -1)
    case 'ArrowRight':
      return addDays(cursor, 1)
    case 'ArrowUp':
      return addDays(cursor, -7)
    case 'ArrowDown':
      return addDays(cursor, 7)
    case 'PageUp':
      return addMonths(cursor, event.shiftKey ? -12 : -1)
    case 'PageDown':
      return addMonths(cursor, event.shiftKey ? 12 : 1)
    case 'Home':
      return addDays(cursor, -((weekdayOf(cursor) - firstDay + 7) % 7))
    case 'End':
      return addDays(cursor, 6 - ((weekdayOf(cursor) - firstDay + 7) % 7))
    default:
      return null
  }
}
