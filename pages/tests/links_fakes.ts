// The page around the links store in tests: an open database "Shop" with a table of books in
// the grid, and the desktop services a link may call on, each recording what it was asked.

import { createPinia, setActivePinia } from 'pinia'
import { vi } from 'vitest'
import { useGridStore } from '../src/grid/grid_store'
import type { FilesService, SharingService } from '../src/host/services'
import type { Arrivals, KnownHost, RecentDatabase } from '../src/generated/shell_records'
import { useAppStore } from '../src/stores/app'
import { FakeHost } from './grid_fake_host'
import { answer, FakeChannel } from './page_fake_host'
import { hostingOf, notAsked, openReportOf, restoreListOf } from './shell_answers_fixture'

export const id = '0123456789abcdef0123456789abcdef'
export const otherId = 'fedcba9876543210fedcba9876543210'
export const recordLink = (n: number, more = '') => `orvan://record/${id}/books/${n}${more}`

export const noSuchTable = (table: string) => ({
  error: 'not_found',
  data: { what: `table '${table}'`, said: { key: 'schema.noSuchTable', params: { table } } },
})

export function report(databaseId: string | null, name = 'Shop') {
  return openReportOf({ database: `/tmp/${name}.crv`, display_name: name, database_id: databaseId })
}

export interface World {
  books: FakeHost
  channel: FakeChannel
  files: FilesService & { opened: string[] }
  sharing: SharingService
  handOver: ReturnType<typeof vi.fn<(link: string) => Promise<boolean>>>
  take: ReturnType<typeof vi.fn<() => Promise<Arrivals>>>
  recent: RecentDatabase[]
  known: KnownHost[]
  forms: string[]
  /** What each database file holds, by path, for opening it. */
  paths: Record<string, string | null>
}

/** A fresh page on "Shop" with `count` books, the grid bound but showing no table yet. */
export function world(count = 120): World {
  setActivePinia(createPinia())
  const books = new FakeHost(count)
  const w = {} as World
  w.books = books
  w.recent = []
  w.known = []
  w.forms = []
  w.paths = {}
  w.channel = new FakeChannel({
    describe_table: (args) => {
      const table = (args as { table: string }).table
      if (table !== 'books') throw noSuchTable(table)
      return answer('table', books.def)
    },
    list_tables: () => answer('tables', [{ ident: 'books', display_name: 'Books', field_count: 3, folder: null }]),
    describe_database: () => answer('database', { display_name: 'Shop', format_version: 19, table_count: 1, maintenance: null, database_id: id }),
    catch_up: () => answer('news', { high: 0, start_over: false, notices: [] }),
    list_forms: () =>
      answer(
        'forms',
        w.forms.map((name) => ({ form: { name, width: 96, items: [], when_opened: null, when_new: null }, created_at: '', updated_at: '' })),
      ),
    locate_record: (args) => {
      const { id: wanted, find } = args as { id: number; find: unknown }
      const found = books.records.findIndex((r) => r.id === wanted)
      if (found < 0) throw { error: 'not_found', data: { what: 'record', said: { key: 'record.deleted', params: { id: String(wanted), table: 'Books' } } } }
      return answer('located', { position: find === null ? found : null })
    },
  })
  w.handOver = vi.fn(async () => false)
  w.take = vi.fn(async (): Promise<Arrivals> => ({ links: [], files: [], new_databases: [] }))
  const opened: string[] = []
  w.files = {
    opened,
    chooseToOpen: async () => null,
    chooseToCreate: async () => null,
    open: async (path) => {
      opened.push(path)
      return report(w.paths[path] ?? null, path)
    },
    create: async (path, name) => report(null, name),
    openInNewWindow: async (path) => report(w.paths[path] ?? null, path),
    recent: async () => [],
    recentForLinks: async () => w.recent,
    forget: async () => undefined,
    chooseTemplateToSave: async () => null,
    chooseTemplateToOpen: async () => null,
    writeText: async () => undefined,
    readText: async () => '',
  }
  const hosting = async () => hostingOf()
  w.sharing = {
    status: hosting, start: hosting, stop: hosting, beginPairing: hosting, cancelPairing: hosting,
    nearby: async () => [], pair: notAsked, connect: notAsked, connection: async () => null,
    disconnect: async () => null, known: async () => w.known, desks: async () => [], stopWaiting: async () => false,
  }
  w.channel.install({
    files: w.files,
    sharing: w.sharing,
    arrivals: { take: () => w.take(), handOver: (link) => w.handOver(link) },
    restore: { openReport: async () => null, list: async () => restoreListOf(), examine: notAsked, stage: notAsked, stop: async () => false, cancel: async () => null, backupStatus: async () => null },
  })
  useAppStore().report = report(id)
  useGridStore().bind(books)
  return w
}
