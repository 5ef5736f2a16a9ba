// Making a number or date formatter costs far more than using one, and a page of records
// writes a value in every cell: each language with each set of options is made once.

function madeOnce<F>(made: Map<string, F>, make: (language: string | undefined, options: object) => F) {
  return (language: string | undefined, options: object): F => {
    const key = `${language ?? ''} ${JSON.stringify(options)}`
    let formatter = made.get(key)
    if (formatter === undefined) {
      formatter = make(language, options)
      made.set(key, formatter)
    }
    return formatter
  }
}

const numberFormats = madeOnce(new Map<string, Intl.NumberFormat>(), (language, options) => new Intl.NumberFormat(language, options))
const dateFormats = madeOnce(new Map<string, Intl.DateTimeFormat>(), (language, options) => new Intl.DateTimeFormat(language, options))

/** The number formatter of `language` with `options`, made the first time it is asked for. */
export function numberFormat(language: string | undefined, options: Intl.NumberFormatOptions = {}): Intl.NumberFormat {
  return numberFormats(language, options)
}

/** The date and time formatter of `language` with `options`, made the first time it is asked
 *  for. A language or option the date services refuse throws, as the constructor does. */
export function dateTimeFormat(language: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return dateFormats(language, options)
}

const units = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte'] as const

/** A size in B, kB, MB, GB or TB (steps of 1,000) as the language writes the unit: bytes and
 *  values of 100 and more without a decimal, others with one. The unit is chosen before
 *  rounding, so 999,999 bytes read 1,000 kB. */
export function sizeText(bytes: number, language: string): string {
  let value = Math.max(0, bytes)
  let unit = 0
  while (unit < units.length - 1 && value >= 1000) {
    value /= 1000
    unit += 1
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1
  const options = { minimumFractionDigits: digits, maximumFractionDigits: digits }
  if (unit > 0) {
    try {
      return numberFormat(language, { ...options, style: 'unit', unit: units[unit], unitDisplay: 'short' }).format(value)
    } catch {
      // A language without unit names writes the number and the symbol.
    }
  }
  return `${numberFormat(language, options).format(value)} ${['B', 'kB', 'MB', 'GB', 'TB'][unit]}`
}

/** Whether `language` tells the time on a 12-hour clock. */
export function twelveHours(language: string): boolean {
  const cycle = dateTimeFormat(language, { hour: 'numeric' }).resolvedOptions().hourCycle
  return cycle === 'h11' || cycle === 'h12'
}

/** The one way a time of day is written: as `language` tells the time, two-digit hours on a
 *  24-hour clock (09:05, 17:05) and the hour as it is on a 12-hour one (5:05 PM, 5:05 μ.μ.);
 *  seconds only when given and not zero. A moment outside the day is written as it came. */
export function clockText(hours: number, minutes: number, language: string, seconds = 0): string {
  const two = (n: number) => String(n).padStart(2, '0')
  if (hours > 23 || minutes > 59 || seconds > 59) return `${two(hours)}:${two(minutes)}${seconds ? `:${two(seconds)}` : ''}`
  const twelve = twelveHours(language)
  return dateTimeFormat(language, {
    hour: twelve ? 'numeric' : '2-digit',
    minute: '2-digit',
    ...(seconds ? { second: '2-digit' } : {}),
    hourCycle: twelve ? undefined : 'h23',
    timeZone: 'UTC',
  }).format(new Date(Date.UTC(2000, 0, 1, hours, minutes, seconds)))
}
