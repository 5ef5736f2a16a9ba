// The table catalogue of the open database, sorted by name in the interface language.

import { defineStore } from 'pinia'
import type { TableDef, TableSummary } from '../generated/protocol'
import { host } from '../host/services'
import { toHostError, type HostError } from '../host/host_error'
import { currentLanguage } from '../i18n'
import { nameOrder } from '../i18n/languages'

export const useSchemaStore = defineStore('schema', {
  state: () => ({
    tables: [] as TableSummary[],
    loaded: false,
    error: null as HostError | null,
    described: {} as Record<string, TableDef>,
  }),
  getters: {
    count: (s) => s.tables.length,
    sorted: (s) =>
      [...s.tables].sort(nameOrder(currentLanguage.value, (t: TableSummary) => t.display_name, (t) => t.ident)),
  },
  actions: {
    async load() {
      try {
        this.tables = await host().tables()
        this.error = null
      } catch (failure) {
        this.tables = []
        this.error = toHostError(failure, 'list_tables')
      }
      this.loaded = true
      this.described = {}
    },
    reintrospect() {
      return this.load()
    },
    async describe(table: string, force = false): Promise<TableDef> {
      if (!force && table in this.described) return this.described[table]
      const def = await host().table(table)
      this.described[table] = def
      return def
    },
    nameOf(table: string): string {
      return this.tables.find((t) => t.ident === table)?.display_name ?? table
    },
  },
})
