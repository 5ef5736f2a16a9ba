// Making a field worked out from a formula, or giving it a new one: the formula is checked as
// it is typed, and once it works and has rested a moment the program is asked what the change
// would do. Only the answer to the newest text is kept, and applying sends exactly the formula
// that answer was made for. The words of the preview are worked out here too, from the answer.

import { ref, type Ref } from 'vue'
import type { FieldDef, FormulaMeaning, TypeChange, Value } from '../generated/protocol'
import type { Words } from '../i18n/render'
import { renderValue, type Showing } from '../values/display'
import { previewSummary, retypeUsageLines, sameType, type PreviewSummary } from './change_words'
import type { Meaning } from './meaning'
import { readFieldType } from './definitions'

/** How long the text rests before the program is asked, so that typing does not ask per key. */
export const previewPause = 350

export const workedOut = (field: FieldDef) => field.calculated || field.summarises

/** Whether `formula` is the one the field is worked out from now; only surrounding blanks may differ. */
export function isSameFormula(field: FieldDef, formula: string): boolean {
  return workedOut(field) && field.formula !== null && field.formula.trim() === formula.trim()
}

export type FormulaPreviewState =
  | { state: 'idle' }
  /** The formula does not work; the meaning says why. */
  | { state: 'refused' }
  | { state: 'same' }
  /** Checking the formula, resting, or asking the program: nothing to show yet. */
  | { state: 'working' }
  | { state: 'ready'; formula: string; change: TypeChange }
  | { state: 'failed'; failure: unknown; formula: string }

export interface Timers {
  set(run: () => void, ms: number): unknown
  clear(handle: unknown): void
}

const pageTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

export interface FormulaPreview {
  meaning: Ref<Meaning>
  preview: Ref<FormulaPreviewState>
  /** The text in the box changed: check it, and ask for the preview once it rests. */
  update(text: string): Promise<void>
  /** Asks again for the text last given (after a failure). */
  retry(): Promise<void>
  /** Drops whatever is waiting or in flight. */
  stop(): void
}

export function formulaPreview(
  field: () => FieldDef,
  check: (formula: string) => Promise<FormulaMeaning>,
  ask: (formula: string) => Promise<TypeChange>,
  timers: Timers = pageTimers,
): FormulaPreview {
  const meaning = ref<Meaning>({ state: 'idle' })
  const preview = ref<FormulaPreviewState>({ state: 'idle' })
  let latest = 0
  let resting: unknown = null
  let last = ''

  function stop() {
    latest += 1
    if (resting !== null) timers.clear(resting)
    resting = null
  }

  async function previewOf(formula: string, mine: number) {
    try {
      const change = await ask(formula)
      if (mine === latest) preview.value = { state: 'ready', formula, change }
    } catch (failure) {
      if (mine === latest) preview.value = { state: 'failed', failure, formula }
    }
  }

  async function update(text: string) {
    stop()
    const mine = latest
    last = text
    const formula = text.trim()
    if (formula === '') {
      meaning.value = { state: 'idle' }
      preview.value = { state: 'idle' }
      return
    }
    meaning.value = { state: 'checking' }
    preview.value = { state: 'working' }
    try {
      const answer = await check(formula)
      if (mine !== latest) return
      meaning.value = { state: 'works', meaning: answer, fieldType: readFieldType(answer.field_type) }
    } catch (failure) {
      if (mine !== latest) return
      meaning.value = { state: 'refused', failure }
      preview.value = { state: 'refused' }
      return
    }
    if (isSameFormula(field(), formula)) {
      preview.value = { state: 'same' }
      return
    }
    await new Promise<void>((done) => {
      resting = timers.set(() => {
        resting = null
        done()
      }, previewPause)
    })
    if (mine === latest) await previewOf(formula, mine)
  }

  return { meaning, preview, update, retry: () => update(last), stop }
}

/** The summary line of a preview of a formula, as the designer words it. */
export function formulaSummary(change: TypeChange, field: FieldDef, words: Words, language: string): PreviewSummary {
  const blocked = previewSummary(change, words, language)
  if (blocked.blocked) return blocked
  const said = (text: string, warning = false): PreviewSummary => ({ text, warning, blocked: false })
  if (change.formula !== null && isSameFormula(field, change.formula)) return said(words.t('designer.retype.sameFormula'))
  if (workedOut(field)) {
    if (change.differ === 0) return said(words.t('designer.retype.reworkedNone'))
    return said(words.t('designer.retype.reworked', { count: change.differ, records: change.records }))
  }
  if (change.records === 0) return said(words.t('designer.retype.nothing'))
  const changed = change.differ - change.filled
  const parts: string[] = []
  if (changed > 0) parts.push(words.t('designer.retype.differ', { count: changed, records: change.records }))
  if (change.filled > 0) parts.push(words.t('designer.retype.filled', { count: change.filled }))
  if (parts.length === 0) return said(words.t('designer.retype.differNone'))
  return said(parts.join(' '), changed > 0)
}

export interface FormulaLines {
  /** Records that would come to hold something else. */
  examples: string[]
  /** What else changes about the field, and the roles it is hidden from. */
  consequences: string[]
  /** What reads the field, when its type changes with the formula. */
  uses: string[]
}

const none: FormulaLines = { examples: [], consequences: [], uses: [] }

/** The lines under the summary of a preview of a formula. */
export function formulaLines(change: TypeChange, field: FieldDef, words: Words, showing: Showing): FormulaLines {
  if (change.blocked !== null || change.blocked_said !== null) return none
  if (change.formula !== null && isSameFormula(field, change.formula)) return none
  const shown = (value: Value, type: FieldDef['field_type']) =>
    value.type === 'null' ? words.t('designer.retype.nothingHeld') : renderValue(value, showing, type)
  const example = workedOut(field) ? 'designer.retype.reworkedExample' : 'designer.retype.differExample'
  const examples = change.differences.map((d) =>
    words.t(example, { id: d.id, held: shown(d.held, change.from), worksOut: shown(d.works_out, change.to) }),
  )
  const name = { field: field.display_name }
  const consequences: string[] = []
  if (!workedOut(field)) {
    if (change.records > 0) consequences.push(words.t('designer.retype.replaces', name))
    if (field.required) consequences.push(words.t('designer.retype.noLongerRequired', name))
    if (field.rules.length > 0) consequences.push(words.t('designer.retype.rulesGo', { ...name, count: field.rules.length }))
    if (field.default_value !== null) consequences.push(words.t('designer.retype.startGoes', name))
  }
  for (const role of change.hidden_from) consequences.push(words.t('designer.retype.hiddenFrom', { ...name, role }))
  const uses = sameType(change.from, change.to) ? [] : retypeUsageLines(change.usage, words)
  return { examples, consequences, uses }
}
