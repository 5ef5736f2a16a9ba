// Counts as the interface language writes them, with its digit grouping: "1,000", "1 000".

import { currentLanguage } from '../i18n'

const formats = new Map<string, Intl.NumberFormat>()

export function grouped(n: number): string {
  const language = currentLanguage.value
  let format = formats.get(language)
  if (!format) {
    format = new Intl.NumberFormat(language)
    formats.set(language, format)
  }
  return format.format(n)
}
