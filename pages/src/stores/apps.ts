// The database's apps and which one this window looks at. The store never changes an app
// itself: every change goes to the host, whose answer is the whole list as it now stands.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { App, TableSummary } from '../generated/protocol'
import { host } from '../host/services'
import { toHostError, type HostError } from '../host/host_error'
import { readKey, writeKey } from '../settings/storage'
import { useNavigationStore } from './navigation'
import { followNews, rank } from './news'
import { useSchemaStore } from './schema'

/** One key for the whole program, not per database. */
export const currentAppKey = 'orvAn.app.current'

export const useAppsStore = defineStore('apps', () => {
  const all = ref<App[]>([])
  const loaded = ref(false)
  const busy = ref(false)
  const error = ref<HostError | null>(null)
  const current = ref<string | null>(readKey(currentAppKey))

  const currentApp = computed(() => all.value.find((a) => a.name === current.value) ?? null)
  const shownTables = computed(() => currentApp.value?.tables ?? null)

  function select(name: string | null) {
    current.value = name
    writeKey(currentAppKey, name)
  }

  async function load() {
    try {
      all.value = await host().apps()
      error.value = null
    } catch (failure) {
      all.value = []
      error.value = toHostError(failure, 'list_apps')
    }
    loaded.value = true
    if (current.value !== null && currentApp.value === null) select(null)
  }

  const shows = (table: string) => shownTables.value === null || shownTables.value.includes(table)
  const appsHolding = (table: string) => all.value.filter((a) => a.tables.includes(table))

  function ensureVisible(table: string) {
    if (shows(table)) return
    select(appsHolding(table)[0]?.name ?? null)
  }

  function landing(tables: readonly Pick<TableSummary, 'ident'>[]): string | null {
    const there = new Set(tables.map((t) => t.ident))
    const first = shownTables.value?.find((ident) => there.has(ident))
    return first ?? tables[0]?.ident ?? null
  }

  async function changing(work: () => Promise<App[]>): Promise<boolean> {
    busy.value = true
    error.value = null
    try {
      all.value = await work()
      return true
    } catch (failure) {
      error.value = toHostError(failure)
      return false
    } finally {
      busy.value = false
    }
  }

  async function save(app: App, formerName: string | null = null): Promise<boolean> {
    const wasCurrent = formerName !== null && formerName === current.value
    const done = await changing(() => host().saveApp({ name: app.name, tables: [...app.tables] }, formerName))
    if (done && wasCurrent) select(app.name.trim())
    return done
  }

  async function remove(name: string): Promise<boolean> {
    const done = await changing(() => host().deleteApp(name))
    if (done && name === current.value) select(null)
    return done
  }

  const reorder = (names: string[]) => changing(() => host().reorderApps([...names]))

  async function addTable(name: string, table: string): Promise<boolean> {
    const app = all.value.find((a) => a.name === name)
    if (!app || app.tables.includes(table)) return true
    return save({ name: app.name, tables: [...app.tables, table] })
  }

  const adopt = (table: string) => (current.value === null ? Promise.resolve(true) : addTable(current.value, table))

  /** Makes the app current and opens its first table, or the home screen when it has none. */
  function openApp(name: string) {
    const app = all.value.find((a) => a.name === name)
    if (!app) return
    select(app.name)
    const first = app.tables.find((ident) => useSchemaStore().readable.some((s) => s.ident === ident))
    const nav = useNavigationStore()
    if (first === undefined) nav.show({ screen: 'home' })
    else nav.openTable(first)
  }

  followNews(
    'apps',
    {
      caughtUp: (batch) => (batch.startOver || batch.schemaChanged ? load() : undefined),
      reopen: load,
    },
    rank.catalogue,
  )

  return {
    all, loaded, busy, error, current, currentApp, shownTables,
    load, select, shows, appsHolding, ensureVisible, landing, save, remove, reorder, addTable, adopt, openApp,
  }
})
