// The database's named text styles, which highlights and form items name. Read once per
// database and again after this store saves or deletes one; a highlight or an item naming a
// style that is not here (or whose stored form no longer reads) simply gets no look.

import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import type { SavedStyle, Style } from '../generated/protocol'
import { host } from '../host/services'
import { toHostError, type HostError } from '../host/host_error'
import { currentLanguage } from '../i18n'
import { nameOrder } from '../i18n/languages'
import { followNews } from './news'

/** What a highlight takes of a style. */
export type TextStyle = Pick<Style, 'bold' | 'italic'> & { color: string | null }

/** The styles as listed, in the interface language's name order. */
export function sortedStyles(listed: readonly SavedStyle[], language: string): SavedStyle[] {
  return [...listed].sort(nameOrder(language, (s: SavedStyle) => s.style.name))
}

export const useStylesStore = defineStore('styles', () => {
  const saved = ref<SavedStyle[]>([])
  const loaded = ref(false)
  const busy = ref(false)
  const error = ref<HostError | null>(null)
  const byName = computed<ReadonlyMap<string, Style>>(() => new Map(saved.value.filter((s) => !s.refused).map((s) => [s.style.name, s.style])))

  watch(currentLanguage, (language) => {
    saved.value = sortedStyles(saved.value, language)
  })

  async function load(): Promise<void> {
    try {
      saved.value = sortedStyles(await host().styles(), currentLanguage.value)
      loaded.value = true
    } catch (failure) {
      error.value = toHostError(failure)
    }
  }

  async function ensure(): Promise<void> {
    if (!loaded.value) await load()
  }

  // A change succeeds even when the reading after it fails; that failure is then the error.
  async function change(run: () => Promise<unknown>): Promise<boolean> {
    busy.value = true
    error.value = null
    try {
      await run()
      await load()
      return true
    } catch (failure) {
      error.value = toHostError(failure)
      return false
    } finally {
      busy.value = false
    }
  }

  function save(style: Style, renameFrom: string | null = null): Promise<boolean> {
    return change(() => host().saveStyle(style, renameFrom))
  }

  function remove(name: string): Promise<boolean> {
    return change(() => host().deleteStyle(name))
  }

  /** Forgets the styles, for another database: the next `ensure` reads that one's. */
  function forget() {
    saved.value = []
    loaded.value = false
    error.value = null
  }

  followNews('styles', { forget })

  return { saved, loaded, busy, error, byName, load, ensure, save, remove, forget }
})
