// What a formula being typed would give, asked of the host on every change of the text.
// Answers can come back out of order; only the answer to the newest text is shown.

import { ref, type Ref } from 'vue'
import type { FormulaMeaning } from '../generated/protocol'
import type { FieldType } from '../values/value'
import { readFieldType } from './definitions'

export type Meaning =
  | { state: 'idle' }
  | { state: 'checking' }
  | { state: 'works'; meaning: FormulaMeaning; fieldType: FieldType | null }
  | { state: 'refused'; failure: unknown }

export interface LiveMeaning {
  meaning: Ref<Meaning>
  /** Asks for the meaning of `text`; nothing is asked for a blank text. */
  update(text: string): Promise<void>
  /** Whether the newest answer says the formula works. */
  works(): boolean
}

export function liveMeaning(check: (formula: string) => Promise<FormulaMeaning>): LiveMeaning {
  const meaning = ref<Meaning>({ state: 'idle' })
  let asked = 0
  async function update(text: string): Promise<void> {
    const formula = text.trim()
    const mine = ++asked
    if (formula === '') {
      meaning.value = { state: 'idle' }
      return
    }
    meaning.value = { state: 'checking' }
    try {
      const answer = await check(formula)
      if (mine === asked) meaning.value = { state: 'works', meaning: answer, fieldType: readFieldType(answer.field_type) }
    } catch (failure) {
      if (mine === asked) meaning.value = { state: 'refused', failure }
    }
  }
  return { meaning, update, works: () => meaning.value.state === 'works' }
}
