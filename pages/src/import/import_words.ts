// Wording what the import shows: the program's sentences in the user's language, and a
// field type as the designer names it.

import type { FieldType } from '../generated/protocol'
import { renderSaid, type Words } from '../i18n/render'
import type { Sentence } from './import_records'

/** A sentence of the program in the user's language, else in its own English. */
export const sentenceText = (words: Words, sentence: Sentence): string => renderSaid(words, sentence.said) ?? sentence.message

export function typeText(t: (key: string, params?: Record<string, unknown>) => string, type: FieldType): string {
  const kind = t(`designer.kinds.${type.kind}`)
  if (type.kind === 'text' && typeof type.max_len === 'number') return t('designer.fields.sized', { kind, size: type.max_len })
  if (type.kind === 'decimal') return t('designer.fields.sized', { kind, size: type.scale })
  return kind
}

/** The delimiters offered: what the program reads, and the word for each. */
export const delimiters = [
  { value: ',', word: 'import.delimiters.comma' },
  { value: ';', word: 'import.delimiters.semicolon' },
  { value: '\\t', word: 'import.delimiters.tab' },
  { value: '|', word: 'import.delimiters.pipe' },
] as const

/** The value of the list box or text box an event came from. */
export const valueOf = (event: Event): string =>
  event.target instanceof HTMLSelectElement || event.target instanceof HTMLInputElement ? event.target.value : ''
/** Whether the tick box an event came from is ticked. */
export const checkedOf = (event: Event): boolean => event.target instanceof HTMLInputElement && event.target.checked
