// The designs steps name, looked up by exact name in the lists the page has read: macros
// (read again at the first lookup of each table in a press, so a press runs them as last
// saved), finds, forms, saved queries and relationships (read again only when the name is
// missing).

import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { Form, Macro, SavedFind, Step } from '../generated/protocol'
import { useFormsListStore } from '../forms/forms_list'
import { host } from '../host/services'
import { useRelationshipsStore } from '../schema/relationships'
import { followNews } from '../stores/news'

export const useStepMacrosStore = defineStore('stepMacros', () => {
  const lists = ref<Record<string, Macro[]>>({})

  async function read(table: string): Promise<Macro[]> {
    const listed = await host().macros(table)
    const macros = listed.filter((m) => !m.refused).map((m) => m.macro)
    lists.value = { ...lists.value, [table]: macros }
    return macros
  }

  /** The macros of a table as already read (none when not read yet). */
  const loaded = (table: string): readonly Macro[] => lists.value[table] ?? []
  const has = (table: string) => lists.value[table] !== undefined

  /** The steps of the macro `name`; `fresh` reads the list again first. */
  async function stepsOf(table: string, name: string, fresh: boolean): Promise<Step[] | null> {
    let list = fresh ? await read(table) : lists.value[table]
    if (!list?.some((m) => m.name === name)) list = fresh ? list : await read(table)
    return list?.find((m) => m.name === name)?.steps ?? null
  }

  const clear = () => void (lists.value = {})
  followNews('step-macros', { caughtUp: clear, forget: clear })

  return { read, loaded, has, stepsOf }
})

/** The macro lists read again in the press under way, by table. */
export class PressReads {
  private readonly read = new Set<string>()
  /** Whether this lookup is the first of the press for the table (and marks it). */
  first(table: string): boolean {
    if (this.read.has(table)) return false
    this.read.add(table)
    return true
  }
}

export async function savedFind(table: string, name: string): Promise<SavedFind | null> {
  const finds = await host().finds(table)
  return finds.find((f) => !f.refused && f.name === name) ?? null
}

export async function formNamed(table: string, name: string): Promise<Form | null> {
  const list = useFormsListStore()
  const known = list.named(table, name)
  if (known) return known
  await list.load(table)
  return list.named(table, name)
}

export async function relationshipNamed(name: string) {
  const store = useRelationshipsStore()
  if (!store.named(name)) await store.load()
  return store.named(name) ?? null
}
