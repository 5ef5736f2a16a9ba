// The restore points of the open database, the one chosen and its examination, and the
// restore that waits for the next opening of the database. A long examination or staging
// shows how far it is, and the user may stop it.

import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { HostError, isHostErrorRecord, toHostError } from '../host/host_error'
import { restore } from '../host/services'
import { IpcRefusal } from '../shell/invoke'
import { useAppStore } from '../stores/app'
import { followNews } from '../stores/news'
import { readChoice, readList, readPending, type PendingRestore, type RestoreChoice, type RestoreList } from './restore_records'

declare global {
  interface Window {
    __orvanRestore?: (done: number, total: number) => void
  }
}

/** Bytes done of the bytes in all, for the work under way. */
export interface RestoreProgress {
  done: number
  total: number
}

/** Whether a failure is the program's word that the user stopped the work. */
export function isStop(failure: unknown): boolean {
  const value = failure instanceof IpcRefusal ? failure.value : failure
  if (!(value instanceof HostError) && !isHostErrorRecord(value)) return false
  return toHostError(value).said?.key === 'backup.stopped'
}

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
  // How far the examination or staging under way is, once the program has said.
  const progress = ref<RestoreProgress | null>(null)
  // The last examination or staging ended because the user stopped it.
  const stopped = ref<'examining' | 'staging' | null>(null)

  const points = computed(() => list.value?.points ?? [])
  const pending = computed(() => staged.value ?? list.value?.pending ?? null)
  const listIncomplete = computed(() => list.value !== null && list.value.off_machine_error !== null)

  // A failure, or the user's stop, which is no failure.
  function failed(failure: unknown, during: 'examining' | 'staging') {
    if (isStop(failure)) stopped.value = during
    else error.value = failure
  }

  function progressed(done: number, total: number) {
    if ((examining.value || staging.value) && total > 0) progress.value = { done: Math.min(done, total), total }
  }

  /** Asks the program to stop the examination or staging under way. */
  async function stop() {
    if (!examining.value && !staging.value) return
    try {
      await restore().stop()
    } catch {
      // Nothing runs any more: there is nothing to stop.
    }
  }

  async function refresh() {
    loading.value = true
    error.value = null
    try {
      list.value = readList(await restore().list())
      // The program's list says what waits now.
      staged.value = null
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
    stopped.value = null
    progress.value = null
    try {
      const answer = readChoice(await restore().examine(stamp))
      // A point the user has since left: its answer is dropped, the last choice wins.
      if (chosenStamp.value === stamp) chosen.value = answer
    } catch (failure) {
      if (chosenStamp.value === stamp) failed(failure, 'examining')
    } finally {
      if (chosenStamp.value === stamp) {
        examining.value = false
        progress.value = null
      }
    }
  }

  function clearChoice() {
    // An examination left behind has nobody waiting for it.
    if (examining.value) void stop()
    chosenStamp.value = null
    chosen.value = null
    error.value = null
    stopped.value = null
    examining.value = false
    progress.value = null
  }

  /** Stages the chosen point; true when it is staged. */
  async function stage(): Promise<boolean> {
    const choice = chosen.value
    if (choice === null || !choice.can_restore) return false
    staging.value = true
    error.value = null
    stopped.value = null
    progress.value = null
    try {
      staged.value = readPending(await restore().stage(choice.point.stamp))
      return true
    } catch (failure) {
      failed(failure, 'staging')
      return false
    } finally {
      staging.value = false
      progress.value = null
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
  const app = useAppStore()
  watch(pending, (waiting) => app.waitingRestore(waiting !== null), { immediate: true })

  return {
    list, chosen, chosenStamp, loading, examining, staging, error, progress, stopped, points, pending, listIncomplete,
    refresh, choose, clearChoice, stage, cancelPending, progressed, stop,
  }
})

/** The program's progress reports reach the store from the first time the screen is shown. */
export function followRestoreProgress(): void {
  const store = useRestoreStore()
  window.__orvanRestore = (done, total) => store.progressed(done, total)
}
