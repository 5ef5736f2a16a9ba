// The diagnostics report the user saves or copies to send to support.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { diagnostics } from '../host/services'

export const useDiagnosticsStore = defineStore('diagnostics', () => {
  const saved = ref<string | null>(null)
  const copied = ref(false)
  const failure = ref<unknown>(null)
  const working = ref(false)

  async function run(work: () => Promise<void>) {
    working.value = true
    saved.value = null
    copied.value = false
    failure.value = null
    try {
      await work()
    } catch (e) {
      failure.value = e
    } finally {
      working.value = false
    }
  }

  /** Asks where to save the report and writes it there. */
  const save = () =>
    run(async () => {
      const report = await diagnostics().report()
      const path: unknown = await diagnostics().save(report)
      if (typeof path === 'string' && path !== '') saved.value = path
    })

  /** Puts the report on the clipboard. */
  const copy = () =>
    run(async () => {
      await navigator.clipboard.writeText(await diagnostics().report())
      copied.value = true
    })

  return { saved, copied, failure, working, save, copy }
})
