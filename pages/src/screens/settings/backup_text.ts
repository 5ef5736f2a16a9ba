// How the backup status reads on the settings screen: the latest snapshot's stamp as a date
// and time, and sizes as every screen writes them.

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

export { sizeText } from '../../values/formatters'

/** When the oldest database a restore set aside was set aside: its name carries the whole
 *  seconds since 1970 (UTC), shown as a date; another text as it is, none as a dash. */
export function replacedDate(oldest: unknown, language: string): string {
  if (typeof oldest !== 'string' || oldest === '') return '—'
  if (!/^\d{1,15}$/.test(oldest)) return oldest
  return new Intl.DateTimeFormat(language, { dateStyle: 'medium' }).format(new Date(Number(oldest) * 1000))
}
