// The table catalogue of the open database, sorted by name in the interface language.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { TableDef, TableSummary } from '../generated/protocol'
import { host } from '../host/services'
import { toHostError, type HostError } from '../host/host_error'
import { currentLanguage } from '../i18n'
import { nameOrder } from '../i18n/languages'
import { followNews, rank } from './news'

export const useSchemaStore = defineStore('schema', () => {
  const tables = ref<TableSummary[]>([])
  const loaded = ref(false)
  const error = ref<HostError | null>(null)
  const described = ref<Record<string, TableDef>>({})

  const count = computed(() => tables.value.length)
  const sorted = computed(() =>
    [...tables.value].sort(nameOrder(currentLanguage.value, (t: TableSummary) => t.display_name, (t) => t.ident)),
  )
  /** The tables the person's role may read, sorted; a list that does not say (an older
   *  host's) counts every table as readable. */
  const readable = computed(() => sorted.value.filter((t) => t.readable !== false))

  /** Whether the role is not kept from reading `table`: a table the list does not know yet
   *  is not refused. */
  const mayRead = (table: string) => !tables.value.some((t) => t.ident === table && t.readable === false)

  /** The first of `wanted` the role may read, else the first table it may read; null when
   *  there is none. */
  function readableOf(...wanted: (string | null | undefined)[]): string | null {
    return wanted.find((ident): ident is string => typeof ident === 'string' && mayRead(ident)) ?? readable.value[0]?.ident ?? null
  }

  async function load() {
    try {
      tables.value = await host().tables()
      error.value = null
    } catch (failure) {
      tables.value = []
      error.value = toHostError(failure, 'list_tables')
    }
    loaded.value = true
    described.value = {}
  }

  function reintrospect() {
    return load()
  }

  async function describe(table: string, force = false): Promise<TableDef> {
    const known = described.value[table]
    if (!force && known !== undefined) return known
    const def = await host().table(table)
    described.value = { ...described.value, [table]: def }
    return def
  }

  /** Keeps a description the program answered after a change, and the table's entry. */
  function remember(def: TableDef): void {
    described.value = { ...described.value, [def.ident]: def }
    tables.value = tables.value.map((t) =>
      t.ident === def.ident ? { ...t, display_name: def.display_name, field_count: def.fields.length } : t,
    )
  }

  function nameOf(table: string): string {
    return tables.value.find((t) => t.ident === table)?.display_name ?? table
  }

  followNews(
    'schema',
    {
      caughtUp: (batch) => (batch.startOver || batch.schemaChanged ? reintrospect() : undefined),
      reopen: load,
    },
    rank.catalogue,
  )

  return { tables, loaded, error, described, count, sorted, readable, mayRead, readableOf, load, reintrospect, describe, remember, nameOf }
})
