// The database's named text styles, which highlights and form items name. Read once per
// database; a database (or a version of the program) without styles has none, and a
// highlight naming a missing style simply gives no look.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { member } from '../host/host_error'
import { host } from '../host/services'
import { followNews } from './news'

export interface TextStyle {
  color: string | null
  bold: boolean
  italic: boolean
}

/** A style as the host lists it, or null when it does not read. */
export function readStyle(data: unknown): [string, TextStyle] | null {
  const name = member(data, 'name')
  const color = member(data, 'color')
  if (typeof name !== 'string' || !(color === null || color === undefined || typeof color === 'string')) return null
  return [name, { color: color ?? null, bold: member(data, 'bold') === true, italic: member(data, 'italic') === true }]
}

export const useStylesStore = defineStore('styles', () => {
  const byName = ref<ReadonlyMap<string, TextStyle>>(new Map())
  let loading: Promise<void> | null = null

  /** Loads the styles the first time it is asked; later calls wait for that one reading. */
  function ensure(): Promise<void> {
    loading ??= (async () => {
      try {
        const listed = await host().styles()
        byName.value = new Map((Array.isArray(listed) ? listed : []).map(readStyle).filter((s) => s !== null))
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
