// Making a date formatter costs far more than using one, and a page of records writes a date
// in every cell: each language with each set of options is made once.

const dateFormatters = new Map<string, Intl.DateTimeFormat>()

/** The date and time formatter of `language` with `options`, made the first time it is asked
 *  for. A language or option the date services refuse throws, as the constructor does. */
export function dateTimeFormat(language: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${language ?? ''} ${JSON.stringify(options)}`
  let made = dateFormatters.get(key)
  if (made === undefined) {
    made = new Intl.DateTimeFormat(language, options)
    dateFormatters.set(key, made)
  }
  return made
}
