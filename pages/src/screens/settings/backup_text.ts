// How the backup status reads on the settings screen: the latest snapshot's stamp as a date
// and time, and sizes in decimal units in the formatting language.

const stamp = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})/

/** A snapshot stamp ("20240305-1430…") as a medium date with a short time; verbatim when it
 *  does not read as one. */
export function stampText(text: string, language: string): string {
  const parts = stamp.exec(text)
  if (!parts) return text
  const [, y, mo, d, h, mi] = parts.map(Number)
  const when = new Date(y!, mo! - 1, d!, h!, mi!)
  if (when.getMonth() !== mo! - 1 || when.getDate() !== d! || h! > 23 || mi! > 59) return text
  return new Intl.DateTimeFormat(language, { dateStyle: 'medium', timeStyle: 'short' }).format(when)
}

const units = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte'] as const

/** A size in B, kB, MB, GB or TB (steps of 1,000): whole bytes and values of 100 and more
 *  without a decimal, others with one. */
export function sizeText(bytes: number, language: string): string {
  let value = Math.max(0, bytes)
  let unit = 0
  // Rounding may carry into the next unit: 999,960 bytes is 1.0 MB, not 1,000 kB.
  while (unit < units.length - 1 && Math.round(value) >= 1000) {
    value /= 1000
    unit += 1
  }
  const digits = unit === 0 || Math.round(value * 10) / 10 >= 100 ? 0 : 1
  return new Intl.NumberFormat(language, {
    style: 'unit',
    unit: units[unit],
    unitDisplay: 'short',
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(value)
}

/** When the oldest database a restore set aside was set aside: its name carries the whole
 *  seconds since 1970 (UTC), shown as a date; another text as it is, none as a dash. */
export function replacedDate(oldest: unknown, language: string): string {
  if (typeof oldest !== 'string' || oldest === '') return '—'
  if (!/^\d{1,15}$/.test(oldest)) return oldest
  return new Intl.DateTimeFormat(language, { dateStyle: 'medium' }).format(new Date(Number(oldest) * 1000))
}
