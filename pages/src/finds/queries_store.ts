// The database's kept queries (summaries) and which of them are pinned to Home: for the
// summarise screen, the side panel and Home. A listing that answers after a newer one is
// dropped, so the newest answer is the one shown.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { Query, QueryUsage, SavedQuery } from '../generated/protocol'
import { host } from '../host/services'
import { toHostError, type HostError } from '../host/host_error'
import { currentLanguage } from '../i18n'
import { nameOrder } from '../i18n/languages'
import { readPins } from '../home/cards'
import { followNews } from '../stores/news'

export const useQueriesStore = defineStore('queries', () => {
  const listed = ref<SavedQuery[]>([])
  const pinned = ref<string[]>([])
  const busy = ref(false)
  const error = ref<HostError | null>(null)
  let listings = 0
  let pinReads = 0

  const saved = computed(() => [...listed.value].sort(nameOrder(currentLanguage.value, (q: SavedQuery) => q.name)))
  const isPinned = (name: string) => pinned.value.includes(name)

  async function load() {
    const mine = ++listings
    try {
      const answer = await host().queries()
      if (mine === listings) listed.value = answer
    } catch (failure) {
      if (mine !== listings) return
      listed.value = []
      error.value = toHostError(failure, 'list_queries')
    }
  }

  async function loadPins() {
    const mine = ++pinReads
    try {
      const board = await host().pins()
      if (mine === pinReads) pinned.value = readPins(board).queries
    } catch (failure) {
      if (mine === pinReads) error.value = toHostError(failure, 'list_pins')
    }
  }

  async function keep(name: string, query: Query, renameFrom: string | null): Promise<boolean> {
    busy.value = true
    error.value = null
    try {
      await host().saveQuery(name, query, renameFrom)
      await load()
      if (renameFrom !== null && renameFrom !== name) await loadPins()
      return true
    } catch (failure) {
      error.value = toHostError(failure, 'save_query')
      return false
    } finally {
      busy.value = false
    }
  }

  async function usage(name: string): Promise<QueryUsage> {
    return host().queryUsage(name)
  }

  async function remove(name: string): Promise<boolean> {
    busy.value = true
    error.value = null
    try {
      await host().deleteQuery(name)
      await Promise.all([load(), loadPins()])
      return true
    } catch (failure) {
      error.value = toHostError(failure, 'delete_query')
      return false
    } finally {
      busy.value = false
    }
  }

  async function togglePin(name: string) {
    error.value = null
    const mine = ++pinReads
    try {
      const board = isPinned(name) ? await host().unpinQuery(name) : await host().pinQuery(name)
      if (mine === pinReads) pinned.value = readPins(board).queries
    } catch (failure) {
      error.value = toHostError(failure, isPinned(name) ? 'unpin_query' : 'pin_query')
    }
  }

  followNews('queries', {
    forget() {
      listings += 1
      pinReads += 1
      listed.value = []
      pinned.value = []
      error.value = null
    },
  })

  return { saved, pinned, busy, error, isPinned, load, loadPins, keep, usage, remove, togglePin }
})
