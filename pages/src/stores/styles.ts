// The database's named text styles, which highlights and form items name. Read once per
// database; a database without styles has none, and a highlight naming a missing style (or
// one whose stored form no longer reads) simply gives no look.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { SavedStyle } from '../generated/protocol'
import { host } from '../host/services'
import { followNews } from './news'

export interface TextStyle {
  color: string | null
  bold: boolean
  italic: boolean
}

/** A style as the host lists it, or null when its stored form no longer reads there. */
export function readStyle(saved: SavedStyle): [string, TextStyle] | null {
  if (saved.refused) return null
  const { name, color, bold, italic } = saved.style
  return [name, { color, bold, italic }]
}

export const useStylesStore = defineStore('styles', () => {
  const byName = ref<ReadonlyMap<string, TextStyle>>(new Map())
  let loading: Promise<void> | null = null

  /** Loads the styles the first time it is asked; later calls wait for that one reading. */
  function ensure(): Promise<void> {
    loading ??= (async () => {
      try {
        const listed = await host().styles()
        byName.value = new Map(listed.map(readStyle).filter((s) => s !== null))
      } catch {
        byName.value = new Map()
      }
    })()
    return loading
  }

  /** Forgets the styles, for another database. */
  function forget() {
    loading = null
    byName.value = new Map()
  }

  followNews('styles', { forget })

  return { byName, ensure, forget }
})
