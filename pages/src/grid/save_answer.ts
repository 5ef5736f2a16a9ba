// What the last save answered: its refusal, and the records it found stale, which the user
// settles one by one (by typing, keeping theirs or keeping this page's work).

import { ref } from 'vue'
import type { HostError } from '../host/host_error'

export function isStale(error: HostError): boolean {
  return error.kind === 'stale'
}

export function useSaveAnswer() {
  const saveError = ref<HostError | null>(null)
  const stale = ref<number[]>([])

  /** The record is settled; with the last one the stale refusal goes too. */
  function settle(id: number) {
    stale.value = stale.value.filter((other) => other !== id)
    if (stale.value.length === 0 && saveError.value && isStale(saveError.value)) saveError.value = null
  }

  function clear() {
    stale.value = []
    saveError.value = null
  }

  return { saveError, stale, settle, clear }
}

export type SaveAnswer = ReturnType<typeof useSaveAnswer>
