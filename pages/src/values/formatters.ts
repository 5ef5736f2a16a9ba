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
