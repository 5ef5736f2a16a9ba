// The home screen's cards: every pinned report and saved query, run afresh when the screen
// asks, and the unpinning of one. Forgotten when another database is opened.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { loadCards, type HomeCards, type HomeSource } from './cards'
import { host } from '../host/services'
import { followNews } from '../stores/news'
import { useSchemaStore } from '../stores/schema'
import { useAppsStore } from '../stores/apps'

const none = (): HomeCards => ({ reports: [], queries: [], failure: null })

export const useHomeStore = defineStore('home', () => {
  const loading = ref(false)
  const cards = ref<HomeCards>(none())
  const problem = ref<unknown>(null)
  let loadings = 0

  // The host is reached on each call, so that a page without one shows the failure.
  const source: HomeSource = {
    reports: () => host().reports(),
    pins: () => host().pins(),
    queries: () => host().queries(),
    table: (table) => useSchemaStore().describe(table),
    runReport: (report, answers) => host().runReport(report, answers),
    runQuery: (query) => host().runQuery(query),
    inApp: (table) => useAppsStore().shows(table),
  }

  async function load() {
    const mine = ++loadings
    loading.value = true
    problem.value = null
    const schema = useSchemaStore()
    if (!schema.loaded) await schema.load()
    const read = await loadCards(source)
    if (mine !== loadings) return
    cards.value = read
    loading.value = false
  }

  async function unpin(unpinning: () => Promise<unknown>, keep: (cards: HomeCards) => HomeCards) {
    problem.value = null
    try {
      await unpinning()
      cards.value = keep(cards.value)
    } catch (failure) {
      problem.value = failure
    }
  }

  const unpinReport = (name: string) =>
    unpin(() => host().unpinReport(name), (now) => ({ ...now, reports: now.reports.filter((card) => card.name !== name) }))
  const unpinQuery = (name: string) =>
    unpin(() => host().unpinQuery(name), (now) => ({ ...now, queries: now.queries.filter((card) => card.entry.name !== name) }))

  followNews('home', {
    forget() {
      loadings += 1
      cards.value = none()
      problem.value = null
      loading.value = false
    },
  })

  return { loading, cards, problem, load, unpinReport, unpinQuery }
})
