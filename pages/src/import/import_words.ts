// Wording what the import shows: the program's sentences in the user's language, and a
// field type as the designer names it.

import type { FieldType } from '../generated/protocol'
import { HostError, isHostErrorRecord, toHostError } from '../host/host_error'
import { renderSaid, type Words } from '../i18n/render'
import { IpcRefusal } from '../shell/invoke'
import type { ImportOutcome, ImportPlan } from './import_records'
import type { Sentence } from './import_records'
import { countText } from '../values/display'

/** A sentence of the program in the user's language, else in its own English. */
export const sentenceText = (words: Words, sentence: Sentence): string => renderSaid(words, sentence.said) ?? sentence.message

/** The preview's remarks that still hold for the plan: the free name given for a taken one
 *  is said only while the plan makes a new table of that name. */
export function standingRemarks<S extends Sentence>(remarks: readonly S[], plan: { table_name: string; into?: string | null } | null): S[] {
  return remarks.filter((r) => r.said?.key !== 'import.renamedTaken' ||
    (plan !== null && (plan.into ?? null) === null && plan.table_name.trim() === r.said.params.free))
}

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

// The program's sentences that say the file itself could not be read, whichever call met it.
const fileFailures: ReadonlySet<string> = new Set([
  'import.fileUnreadable', 'import.fileGone', 'import.grew', 'import.encodingUnknown', 'import.otherProduct', 'import.unknownKind',
  'import.noExtension',
])

function saidKeyOf(failure: unknown): string | null {
  const value = failure instanceof IpcRefusal ? failure.value : failure
  if (!(value instanceof HostError) && !isHostErrorRecord(value)) return null
  return toHostError(value).said?.key ?? null
}

/** The heading above a failure of the wizard: the user's stop, a file that could not be
 *  read, or a plan the program refused (`during` says which call met it). */
export function problemHeading(failure: unknown, during: 'reading' | 'plan'): string {
  const key = saidKeyOf(failure)
  if (key === 'import.halted') return 'import.problemStopped'
  if (during === 'reading' || (key !== null && fileFailures.has(key))) return 'import.problem'
  return 'import.problemRefused'
}

/** The first line of what a run did: a table updated, records added to one, or a new table. */
export function doneTitle(t: (key: string, params: Record<string, unknown>, count?: number) => string, outcome: ImportOutcome, plan: ImportPlan | null): string {
  if (plan?.update != null) return t('import.update.done.title', { table: outcome.table })
  const params = { count: countText(outcome.rows_imported), table: outcome.table }
  return t(plan?.into != null ? 'import.done.added' : 'import.done.title', params, outcome.rows_imported)
}

/** How far a run or a read has come, as the import screen and the side panel say it: the
 *  rows read (of how many, when known), or a run not yet counting as under way. Null when
 *  there is nothing to say. */
export function progressWords(
  t: (key: string, params?: Record<string, unknown>, count?: number) => string,
  n: (value: number) => string,
  progress: { done: number; total: number | null } | null,
  running: boolean,
): string | null {
  if (!progress) return running ? t('import.importing') : null
  return progress.total === null
    ? t('import.wizard.rowsRead', { done: n(progress.done) }, progress.done)
    : t('import.wizard.rowsOf', { done: n(progress.done), total: n(progress.total) }, progress.total)
}
