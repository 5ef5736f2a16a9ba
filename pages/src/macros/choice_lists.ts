// The saved finds of each table and every saved report, as the steps editor's pickers offer
// them. Nothing here reports a failure: a list that cannot be read is offered empty, and a
// step keeps what it holds until the person picks something else.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { host } from '../host/services'
import { currentLanguage } from '../i18n'
import { nameOrder } from '../i18n/languages'
import { followNews } from '../stores/news'

export interface ReportChoice {
  name: string
  title: string | null
}

const byName = <T>(list: T[], name: (item: T) => string) => [...list].sort(nameOrder(currentLanguage.value, name))

export const useFindsListStore = defineStore('findsList', () => {
  const byTable = ref<Record<string, string[]>>({})
  const reads: Record<string, number> = {}

  async function load(table: string) {
    const mine = (reads[table] = (reads[table] ?? 0) + 1)
    let names: string[] = []
    try {
      names = (await host().finds(table)).filter((f) => !f.refused).map((f) => f.name)
    } catch {
      names = []
    }
    if (reads[table] === mine) byTable.value = { ...byTable.value, [table]: names }
  }

  // Sorted as they are read, so that a change of language orders them again.
  const forTable = (table: string | null | undefined) => byName(table ? (byTable.value[table] ?? []) : [], (n) => n)

  followNews('finds-list', {
    forget() {
      for (const table of Object.keys(reads)) reads[table] = (reads[table] ?? 0) + 1
      byTable.value = {}
    },
  })

  return { byTable, load, forTable }
})

export const useReportsListStore = defineStore('reportsList', () => {
  const listed = ref<ReportChoice[]>([])
  const saved = computed(() => byName(listed.value, (r) => r.name))
  let reading = 0

  async function load() {
    const mine = ++reading
    let list: ReportChoice[] = []
    try {
      list = (await host().reports()).filter((s) => !s.refused).map((s) => ({ name: s.report.name, title: s.report.title }))
    } catch {
      list = []
    }
    if (mine === reading) listed.value = list
  }

  followNews('reports-list', {
    forget() {
      reading += 1
      listed.value = []
    },
  })

  return { saved, load }
})
