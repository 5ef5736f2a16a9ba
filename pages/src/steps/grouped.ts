// Counts as the interface language writes them, with its digit grouping: "1,000", "1 000".

import { currentLanguage } from '../i18n'
import { numberFormat } from '../values/formatters'

export function grouped(n: number): string {
  return numberFormat(currentLanguage.value).format(n)
}
