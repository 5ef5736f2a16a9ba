// The open database's relationships, in name order for the interface language: the list
// every page part reads joins from, the lookups they need, and saving through the host.

import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import type { Many, Related, Relationship } from '../generated/protocol'
import { host } from '../host/services'
import { toHostError, type HostError } from '../host/host_error'
import { currentLanguage } from '../i18n'
import { nameOrder } from '../i18n/languages'
import { followNews } from '../stores/news'

/** The far end of a relationship as seen from one of its tables. */
export interface FarEnd {
  table: string
  tableName: string
  fieldNames: string[]
  many: Many
}

const orders = new Map<string, (a: Related, b: Related) => number>()

function byName(language: string) {
  let order = orders.get(language)
  if (!order) {
    order = nameOrder(language, (r: Related) => r.name)
    orders.set(language, order)
  }
  return order
}

export const useRelationshipsStore = defineStore('relationships', () => {
  const all = ref<Related[]>([])
  const busy = ref(false)
  const error = ref<HostError | null>(null)
  const loaded = ref(false)
  const count = computed(() => all.value.length)

  const sorted = (list: readonly Related[]) => [...list].sort(byName(currentLanguage.value))

  function forTable(table: string | null | undefined): Related[] {
    if (!table) return []
    return all.value.filter((r) => r.from.table === table || r.to.table === table)
  }

  function named(name: string): Related | undefined {
    return all.value.find((r) => r.name === name)
  }

  function fromTable(name: string, table: string): FarEnd | undefined {
    const r = named(name)
    if (!r) return undefined
    if (r.from.table === table) {
      return { table: r.to.table, tableName: r.to_table_name, fieldNames: r.to_field_names, many: r.to_many }
    }
    if (r.to.table === table) {
      return { table: r.from.table, tableName: r.from_table_name, fieldNames: r.from_field_names, many: r.from_many }
    }
    return undefined
  }

  async function load(): Promise<void> {
    try {
      all.value = sorted(await host().relationships())
      error.value = null
    } catch (failure) {
      all.value = []
      error.value = toHostError(failure)
    }
    loaded.value = true
  }

  async function save(relationship: Relationship): Promise<boolean> {
    busy.value = true
    error.value = null
    try {
      try {
        await host().saveRelationship(relationship)
      } catch (failure) {
        error.value = toHostError(failure)
        return false
      }
      await load()
      return true
    } finally {
      busy.value = false
    }
  }

  async function deleteRelationship(name: string): Promise<void> {
    busy.value = true
    try {
      try {
        await host().deleteRelationship(name, false)
      } catch (failure) {
        error.value = toHostError(failure)
        return
      }
      await load()
    } finally {
      busy.value = false
    }
  }

  /** Forgets the list, for a database that is no longer the open one. */
  function forget(): void {
    all.value = []
    loaded.value = false
    error.value = null
  }

  watch(currentLanguage, () => {
    all.value = sorted(all.value)
  })
  followNews('relationships', { forget })

  return { all, busy, error, loaded, count, forTable, named, fromTable, load, save, deleteRelationship, forget }
})
