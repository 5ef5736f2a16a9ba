// The structure summary of the open database (store "structure"), and the report of the last
// import, which the structure screen shows when it is opened after an import.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { host } from '../host/services'
import { currentLanguage, wordsOf } from '../i18n'
import { renderFailure } from '../i18n/render'
import { followNews } from './news'
import type { ImportReport } from './import_report'
import { readStructure, type Structure } from './structure_read'

export const useStructureStore = defineStore('structure', () => {
  const structure = ref<Structure | null>(null)
  const loading = ref(false)
  const problem = ref<string | null>(null)
  const lastImport = ref<ImportReport | null>(null)
  // A load overtaken by a newer one drops what it read.
  let turn = 0

  async function load(now: () => Date = () => new Date()): Promise<void> {
    const mine = ++turn
    loading.value = true
    problem.value = null
    try {
      const read = await readStructure(host(), currentLanguage.value, now)
      if (mine === turn) structure.value = read
    } catch (failure) {
      if (mine !== turn) return
      structure.value = null
      problem.value = renderFailure(wordsOf(), failure)
    } finally {
      if (mine === turn) loading.value = false
    }
  }

  /** Keeps what an import did, for the structure screen opened after it. */
  function keepImport(report: ImportReport | null): void {
    lastImport.value = report
  }

  // Another database: neither its summary nor the last import's report is this one's.
  followNews('structure', {
    forget() {
      turn += 1
      structure.value = null
      lastImport.value = null
      loading.value = false
      problem.value = null
    },
  })

  return { structure, loading, problem, lastImport, load, keepImport }
})
