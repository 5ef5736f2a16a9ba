// A press's world for tests: the grid over an in-memory table that honours finds of record
// numbers, the page's host answering the design lists, and English words for the notes.

import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { Form, Macro, Row, RowEdit, SavedFind, Step } from '../src/generated/protocol'
import { useGridStore } from '../src/grid/grid_store'
import { speak } from '../src/i18n'
import { usePressingStore } from '../src/steps/pressing'
import { FakeHost } from './grid_fake_host'
import { answer, FakeChannel } from './page_fake_host'
import { numbersOf } from './records'

/** The table of the grid's fake, reading a find of record numbers as the core would. */
export class FindingHost extends FakeHost {
  reads = 0
  constructor(count: number) {
    super(count)
    // Tests change fields of their own table only.
    this.def = structuredClone(this.def)
  }
  override async rows(table: string, sort: unknown, offset: number, limit: number, find?: unknown) {
    this.reads += 1
    const ids = numbersOf((find ?? null) as Parameters<typeof numbersOf>[0])
    if (ids === null) return super.rows(table, sort, offset, limit)
    const rows = this.records.filter((r) => ids.includes(r.id)).map((r) => structuredClone(r))
    return { columns: this.def.fields.map((f) => f.ident), rows, offset: 0, total: rows.length, table_total: this.records.length }
  }
  override async foundIds() {
    return this.records.map((r) => r.id)
  }
  /** Records the core no longer places in any find (as when a change took them out of it). */
  unlocated = new Set<number>()
  override async locateRecord(_table?: string, id?: number, find?: unknown): Promise<number | null> {
    const ids = numbersOf((find ?? null) as Parameters<typeof numbersOf>[0])
    if (id === undefined || (find && this.unlocated.has(id))) return null
    const at = this.records.map((r) => r.id).filter((i) => ids === null || ids.includes(i)).indexOf(id)
    return at < 0 ? null : at
  }
  // What the page sends arrives as plain data, never as the page's own objects.
  override async commit(table: string, edits: RowEdit[]) {
    return super.commit(table, JSON.parse(JSON.stringify(edits)) as RowEdit[])
  }
  row(id: number): Row {
    return this.records.find((r) => r.id === id)!
  }
}

export interface World {
  grid: ReturnType<typeof useGridStore>
  pressing: ReturnType<typeof usePressingStore>
  table: FindingHost
  channel: FakeChannel
  macros: Macro[]
  forms: Form[]
  finds: SavedFind[]
  opened: string[]
}

export const form = (name: string, more: Partial<Form> = {}): Form => ({ name, width: 96, items: [], when_opened: null, when_new: null, ...more })
export const macro = (name: string, steps: Step[]): Macro => ({ name, steps })

export async function world(records = 5): Promise<World> {
  await speak('en')
  setActivePinia(createPinia())
  const table = new FindingHost(records)
  const w: World = { grid: useGridStore(), pressing: usePressingStore(), table, channel: new FakeChannel(), macros: [], forms: [], finds: [], opened: [] }
  const saved = <T>(list: T[], key: string) => list.map((item) => ({ [key]: item, created_at: '', updated_at: '' }))
  w.channel
    .on('list_macros', () => answer('macros', saved(w.macros, 'macro')))
    .on('list_forms', () => answer('forms', saved(w.forms, 'form')))
    .on('list_finds', () => answer('finds', w.finds))
    .on('list_queries', () => answer('queries', [{ name: 'By year', query: { table: 'books', group_by: [], summaries: [], find: null, sort: [] }, created_at: '', updated_at: '' }]))
    .on('list_relationships', () => answer('relationships', []))
    .on('list_reports', () => answer('reports', []))
    .on('list_pins', () => answer('pins', { reports: [], queries: [] }))
    .on('link_kinds', () => answer('link_kinds', { built_in: [], added: [], never: [], ignored: [] }))
    .install({ opener: { open: async () => undefined, openLink: async (url) => void w.opened.push(url) } })
  w.grid.bind(table)
  await w.grid.open('books')
  return w
}

/** Lets every reply that is due arrive. */
export const settle = () => flushPromises()
