// Answers that are slow to come: a command sent to a computer that shares the database waits
// on the network, and once it has waited `patience` the page says so and offers to stop.

import { ref } from 'vue'

/** How long a command may take before the wait is shown. */
export const patience = 1500

/** Commands that have waited longer than `patience` and are still unanswered. */
export const longWaits = ref(0)

export interface Timers {
  set(run: () => void, ms: number): unknown
  clear(id: unknown): void
}

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
}

/** `answer`, counted among the long waits from `patience` on until it settles. */
export function watched<T>(answer: Promise<T>, timers: Timers = realTimers): Promise<T> {
  let counted = false
  const id = timers.set(() => {
    counted = true
    longWaits.value++
  }, patience)
  return answer.finally(() => {
    timers.clear(id)
    if (counted) longWaits.value--
  })
}
