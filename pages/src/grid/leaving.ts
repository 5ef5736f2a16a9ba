// The question asked before leaving unsaved work (save, discard or stay), answered for the
// user when the work drops to nothing some other way (saved elsewhere, discarded by news).

import { ref, watch, type Ref } from 'vue'
import type { Leaving } from './grid_types'

/** What the question needs of the grid. */
export interface LeavingNeeds {
  /** How many changes are unsaved, the panels' included. */
  changeCount: Ref<number>
  /** Whether the panels are still sending rows: the question waits for them. */
  sending(): boolean
  settling(): Promise<unknown>
  save(): Promise<boolean>
  discard(): void
}

export function useLeaving(needs: LeavingNeeds) {
  const leaving = ref<Leaving | null>(null)
  // While the question's own save or discard runs, its work dropping to nothing is not "saved elsewhere".
  let answering = false

  /** Runs `go` at once without unsaved work; otherwise asks, replacing (and staying) any
   *  question already open. */
  function leaveThen(go: () => void, stayed: () => void) {
    if (needs.sending()) {
      void needs.settling().then(() => leaveThen(go, stayed))
      return
    }
    if (needs.changeCount.value === 0) {
      go()
      return
    }
    const previous = leaving.value
    leaving.value = { going: go, stayed }
    previous?.stayed()
  }

  async function leaveSaving() {
    const question = leaving.value
    if (!question) return
    answering = true
    let saved = false
    try {
      saved = await needs.save()
    } finally {
      answering = false
    }
    if (saved && leaving.value === question) {
      leaving.value = null
      question.going()
    }
  }

  function leaveDiscarding() {
    const question = leaving.value
    if (!question) return
    leaving.value = null
    answering = true
    needs.discard()
    answering = false
    question.going()
  }

  function leaveStaying() {
    const question = leaving.value
    if (!question) return
    leaving.value = null
    question.stayed()
  }

  watch(needs.changeCount, (count) => {
    const question = leaving.value
    if (count > 0 || !question || answering) return
    leaving.value = null
    question.going()
  })

  return { leaving, leaveThen, leaveSaving, leaveDiscarding, leaveStaying }
}
