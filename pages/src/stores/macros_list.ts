// The named macros of a table: "macros" holds the table the macros screen shows, its saved
// macros and the one open for editing; "macrosList" keeps the saved macros of every table
// some part of the pages asked for, for the pickers and lookups elsewhere. Names, steps,
// loops and deletions are the core's to decide; these stores carry its answers.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { Macro, MacroUsage, SavedMacro, Step, TableDef } from '../generated/protocol'
import { host } from '../host/services'
import { toHostError, type HostError } from '../host/host_error'
import { currentLanguage } from '../i18n'
import { nameOrder } from '../i18n/languages'
import { designerStores } from './closing'
import { followNews } from './news'

const inOrder = (list: readonly SavedMacro[]) => [...list].sort(nameOrder(currentLanguage.value, (s: SavedMacro) => s.macro.name))
const copy = (macro: Macro): Macro => JSON.parse(JSON.stringify(macro))

const webPageAt = (steps: readonly Step[], at: number) => {
  const step = steps[at]
  return step?.step === 'export_records' && step.web_page !== null
}

/** Whether the core kept a web page export of a step as a plain export: a sharing computer
 *  of an older release reads the step without it. */
export function droppedWebPage(sent: readonly Step[], came: readonly Step[]): boolean {
  return sent.some((_, i) => webPageAt(sent, i) && came[i]?.step === 'export_records' && !webPageAt(came, i))
}

export const useMacrosListStore = defineStore('macrosList', () => {
  const listed = ref<Record<string, SavedMacro[]>>({})
  const reads: Record<string, number> = {}

  async function load(table: string) {
    const mine = (reads[table] = (reads[table] ?? 0) + 1)
    let list: SavedMacro[] = []
    try {
      list = await host().macros(table)
    } catch {
      list = []
    }
    if (reads[table] === mine) listed.value = { ...listed.value, [table]: list }
  }

  const byTable = computed(() => Object.fromEntries(Object.entries(listed.value).map(([table, list]) => [table, inOrder(list)])))
  const forTable = (table: string | null | undefined): SavedMacro[] => (table ? (byTable.value[table] ?? []) : [])
  const namesFor = (table: string | null | undefined) => forTable(table).map((s) => s.macro.name)

  followNews('macros-list', {
    caughtUp: (batch) => (batch.startOver || batch.schemaChanged || batch.peopleChanged ? Promise.all(Object.keys(listed.value).map(load)) : undefined),
    forget() {
      for (const table of Object.keys(reads)) reads[table] = (reads[table] ?? 0) + 1
      listed.value = {}
    },
  })

  return { byTable, load, forTable, namesFor }
})

export const useMacrosStore = defineStore('macros', () => {
  const table = ref<TableDef | null>(null)
  const listed = ref<SavedMacro[]>([])
  const saved = computed(() => inOrder(listed.value))
  const macro = ref<Macro | null>(null)
  const openedAs = ref<string | null>(null)
  const dirty = ref(false)
  const busy = ref(false)
  const error = ref<HostError | null>(null)
  const olderHostWebPage = ref(false)

  async function begin(def: TableDef) {
    table.value = def
    close()
    await load()
  }

  async function load() {
    const def = table.value
    if (!def) return
    try {
      const answer = await host().macros(def.ident)
      if (table.value === def) listed.value = answer
    } catch (failure) {
      if (table.value !== def) return
      listed.value = []
      error.value = toHostError(failure, 'list_macros')
    }
  }

  function create(name: string) {
    macro.value = { name, steps: [] }
    openedAs.value = null
    // A new macro counts as unsaved from the start.
    dirty.value = true
    error.value = null
  }

  function open(entry: SavedMacro) {
    macro.value = copy(entry.macro)
    openedAs.value = entry.macro.name
    dirty.value = false
    error.value = null
  }

  function close() {
    macro.value = null
    openedAs.value = null
    dirty.value = false
    error.value = null
  }

  function rename(name: string) {
    if (!macro.value) return
    macro.value = { ...macro.value, name }
    dirty.value = true
  }

  function setSteps(steps: Step[]) {
    if (!macro.value) return
    macro.value = { ...macro.value, steps }
    dirty.value = true
  }

  async function afterChange(ident: string) {
    await load()
    await useMacrosListStore().load(ident)
  }

  async function save(): Promise<boolean> {
    const def = table.value
    const sent = macro.value
    if (!def || !sent) return false
    busy.value = true
    error.value = null
    try {
      const answer = await host().saveMacro(def.ident, copy(sent), openedAs.value)
      olderHostWebPage.value = droppedWebPage(sent.steps, answer.steps)
      macro.value = copy(answer)
      openedAs.value = answer.name
      dirty.value = false
      await afterChange(def.ident)
      return true
    } catch (failure) {
      error.value = toHostError(failure, 'save_macro')
      return false
    } finally {
      busy.value = false
    }
  }

  async function usage(name: string): Promise<MacroUsage | null> {
    const def = table.value
    if (!def) return null
    try {
      return await host().macroUsage(def.ident, name)
    } catch (failure) {
      error.value = toHostError(failure, 'macro_usage')
      return null
    }
  }

  async function remove(name: string): Promise<boolean> {
    const def = table.value
    if (!def) return false
    busy.value = true
    try {
      await host().deleteMacro(def.ident, name)
      if (openedAs.value === name) close()
      await afterChange(def.ident)
      return true
    } catch (failure) {
      error.value = toHostError(failure, 'delete_macro')
      return false
    } finally {
      busy.value = false
    }
  }

  followNews('macros', {
    forget() {
      close()
      table.value = null
      listed.value = []
    },
  })

  designerStores('macro', {
    get dirty() {
      return dirty.value
    },
    get designName() {
      return macro.value?.name ?? null
    },
    get error() {
      return error.value
    },
    save,
    clearDirty() {
      dirty.value = false
    },
  })

  return { table, saved, macro, openedAs, dirty, busy, error, olderHostWebPage, begin, load, create, open, close, rename, setSteps, save, usage, remove }
})
