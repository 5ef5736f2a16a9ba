// The restore points of the open database, the one chosen and its examination, and the
// restore that waits for the next opening of the database.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { restore } from '../host/services'
import { followNews } from '../stores/news'
import { readChoice, readList, readPending, type PendingRestore, type RestoreChoice, type RestoreList } from './restore_records'

export const useRestoreStore = defineStore('restore', () => {
  const list = ref<RestoreList | null>(null)
  const chosen = ref<RestoreChoice | null>(null)
  const chosenStamp = ref<string | null>(null)
  const loading = ref(false)
  const examining = ref(false)
  const staging = ref(false)
  // The failure of the last request, as it came: the screen words it.
  const error = ref<unknown>(null)
  // What the last staging on this screen answered: shown at once, without a reload.
  const staged = ref<PendingRestore | null>(null)

  const points = computed(() => list.value?.points ?? [])
  const pending = computed(() => staged.value ?? list.value?.pending ?? null)
  const listIncomplete = computed(() => list.value !== null && list.value.off_machine_error !== null)

  async function refresh() {
    loading.value = true
    error.value = null
    try {
      list.value = readList(await restore().list())
    } catch (failure) {
      error.value = failure
    } finally {
      loading.value = false
    }
  }

  async function choose(stamp: string) {
    chosenStamp.value = stamp
    chosen.value = null
    examining.value = true
    error.value = null
    try {
      const answer = readChoice(await restore().examine(stamp))
      // A point the user has since left: its answer is dropped, the last choice wins.
      if (chosenStamp.value === stamp) chosen.value = answer
    } catch (failure) {
      if (chosenStamp.value === stamp) error.value = failure
    } finally {
      if (chosenStamp.value === stamp) examining.value = false
    }
  }

  function clearChoice() {
    chosenStamp.value = null
    chosen.value = null
    error.value = null
    examining.value = false
  }

  /** Stages the chosen point; true when it is staged. */
  async function stage(): Promise<boolean> {
    const choice = chosen.value
    if (choice === null || !choice.can_restore) return false
    staging.value = true
    error.value = null
    try {
      staged.value = readPending(await restore().stage(choice.point.stamp))
      return true
    } catch (failure) {
      error.value = failure
      return false
    } finally {
      staging.value = false
    }
  }

  async function cancelPending() {
    error.value = null
    try {
      await restore().cancel()
    } catch (failure) {
      error.value = failure
      return
    }
    staged.value = null
    await refresh()
  }

  // Another database is open: its points, its choice and its waiting restore are not this one's.
  function forget() {
    list.value = null
    staged.value = null
    clearChoice()
  }
  followNews('restore', { forget })

  return { list, chosen, chosenStamp, loading, examining, staging, error, points, pending, listIncomplete, refresh, choose, clearChoice, stage, cancelPending }
})
