// A table held in memory that answers the grid's calls as the program would: versions rise on
// every update, a commit naming an old version is refused as stale and saves nothing, and a
// lease held by somebody else is refused with their name.

import { afterEach, beforeEach } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createI18n } from 'vue-i18n'
import DataGrid from '../src/screens/DataGrid.vue'
import { useGridStore } from '../src/grid/grid_store'
import type { GridCommands } from '../src/records/grid_commands'
import type { FieldDef, Lock, Row, RowEdit, TableDef } from '../src/generated/protocol'
import type { CellContext } from '../src/cells/cell_context'
import type { FieldLike, Value } from '../src/values/value'
import { valuesMessages } from './values_words'
import { audit, fieldDef, tableDef } from './records'

const en = valuesMessages('en')

export const text = (value: string): Value => ({ type: 'text', value })
export const amount = (value: string): Value => ({ type: 'decimal', value })

export const bookFields: FieldDef[] = [
  fieldDef('title', 'Title', { kind: 'text', max_len: null }),
  fieldDef('price', 'Price', { kind: 'decimal', scale: 2 }),
  fieldDef('year', 'Year', { kind: 'integer' }),
]

export const context: CellContext = {
  interfaceLanguage: 'en',
  formattingLanguage: 'en-GB',
  shape: 'iso',
  today: '2024-01-31',
  separator: ', ',
}

export function wordsPlugin() {
  return createI18n({ legacy: false, locale: 'en', messages: { en }, missingWarn: false, fallbackWarn: false })
}

export class FakeHost implements GridCommands {
  def: TableDef = tableDef('books', 'Books', bookFields)
  records: Row[] = []
  commits: RowEdit[][] = []
  calls: string[] = []
  holders = new Map<number, string>()
  commitFailure: unknown = null

  constructor(count: number) {
    for (let id = 1; id <= count; id++) {
      this.records.push({ id, version: 1, values: [text(`Book ${id}`), amount('10.00'), { type: 'integer', value: 2000 }], audit: audit() })
    }
  }

  /** Somebody else saves a record: its fields change and its version rises. */
  theirEdit(id: number, values: Record<string, Value>, by: string | null) {
    const row = this.records.find((r) => r.id === id)!
    row.values = row.values.map((value, i) => values[this.def.fields[i]!.ident] ?? value)
    row.version += 1
    row.audit = audit({ updated_by: by })
  }

  async table() {
    return structuredClone(this.def)
  }

  async rows(_table: string, _sort: unknown, offset: number, limit: number) {
    this.calls.push(`rows ${offset}`)
    const rows = this.records.slice(offset, offset + limit).map((row) => structuredClone(row))
    const columns = this.def.fields.map((f) => f.ident)
    return { columns, rows, offset, total: this.records.length, table_total: this.records.length }
  }

  async commit(_table: string, edits: RowEdit[]) {
    this.commits.push(JSON.parse(JSON.stringify(edits)) as RowEdit[])
    if (this.commitFailure !== null) throw this.commitFailure
    const moved = edits.flatMap((change) =>
      change.edit !== 'insert' && this.records.find((row) => row.id === change.id)?.version !== change.version ? [change.id] : [],
    )
    if (moved.length > 0) throw { error: 'stale', data: { table: 'books', rows: moved } }
    const inserted: number[] = []
    for (const change of edits) {
      if (change.edit === 'delete') this.records = this.records.filter((row) => row.id !== change.id)
      if (change.edit === 'update') this.theirEdit(change.id, change.values, 'me')
      if (change.edit === 'insert') {
        const id = Math.max(0, ...this.records.map((r) => r.id)) + 1
        this.records.push({ id, version: 1, values: this.def.fields.map((f) => change.values[f.ident] ?? { type: 'null' }), audit: audit() })
        inserted.push(id)
      }
    }
    return { inserted, updated: 0, deleted: 0 }
  }

  async restoreDeleted(_table: string, ids: number[]) {
    this.calls.push(`restore ${ids.join(',')}`)
  }

  async locateRecord(_table?: string, _id?: number, _find?: unknown): Promise<number | null> {
    return null
  }

  async foundIds() {
    return this.records.map((r) => r.id)
  }

  async ensureSortIndex(_table: string, field: string) {
    this.calls.push(`index ${field}`)
  }

  async fillField(_table: string, _find: unknown, field: string, formula: string) {
    this.calls.push(`fill ${field}`)
    for (const row of this.records) this.theirEdit(row.id, { [field]: text(formula) }, 'me')
    return this.records.length
  }

  async lockRecord(_table: string, id: number): Promise<Lock> {
    this.calls.push(`lock ${id}`)
    const holder = this.holders.get(id)
    return holder === undefined ? { yours: true, holder: '' } : { yours: false, holder }
  }

  async unlockRecord(_table: string, id: number) {
    this.calls.push(`unlock ${id}`)
  }
}

/** A fresh store for each test; what the test mounts in `held.mounted` is unmounted after it. */
export function freshMounts() {
  const held = { pinia: createPinia(), mounted: null as VueWrapper | null }
  beforeEach(() => {
    held.pinia = createPinia()
    setActivePinia(held.pinia)
  })
  afterEach(() => {
    held.mounted?.unmount()
    held.mounted = null
  })
  return held
}

/** A fresh store per test and a grid sheet mounted over a fake host, unmounted afterwards. */
export function sheets() {
  const held = freshMounts()
  /** The sheet over `host`; with `table` the sheet opens it itself, else the store opens "books" first. */
  return async function sheetOver(host: FakeHost, table: string | null = null) {
    const grid = useGridStore()
    grid.bind(host)
    if (table === null) await grid.open('books')
    const sheet = mount(DataGrid, {
      props: { context, table },
      global: { plugins: [held.pinia, wordsPlugin()] },
      attachTo: document.body,
    })
    held.mounted = sheet
    await flushPromises()
    return { grid, sheet }
  }
}
