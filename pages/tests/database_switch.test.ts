// @vitest-environment node
// Another database is opened: what the screens held of a table of the last one is gone, even
// when the new database has a table of the same name.

import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { SavedForm, TableSummary } from '../src/generated/protocol'
import { useFindStore } from '../src/finds/find_store'
import { useFormsStore } from '../src/forms/forms_store'
import { useGridStore } from '../src/grid/grid_store'
import { uninstallAll } from '../src/host/services'
import { useReportsStore } from '../src/reports/reports_store'
import { useDesignerStore } from '../src/schema/designer'
import { useRelationshipsStore } from '../src/schema/relationships'
import { usePressingStore } from '../src/steps/pressing'
import { useNewsStore } from '../src/stores/news'
import { useSchemaStore } from '../src/stores/schema'
import { FakeHost } from './grid_fake_host'
import { answer, FakeChannel } from './page_fake_host'
import { numbered } from './records'

const books: TableSummary = { ident: 'books', display_name: 'Books', field_count: 3, folder: null }

// The database opened next, holding the tables given.
function nextDatabase(tables: TableSummary[]) {
  return new FakeChannel({
    catch_up: () => answer('news', { high: 1, start_over: false, notices: [] }),
    list_tables: () => answer('tables', tables),
  }).install()
}

// Every store that keeps a table's screen state, each holding some of the books of the last database.
async function screensOnBooks() {
  const records = new FakeHost(3)
  const grid = useGridStore()
  grid.bind(records)
  await grid.open('books')
  await grid.show('books', numbered([2]), 'Cheap')
  const def = records.def
  const forms = useFormsStore()
  const saved: SavedForm = { form: { name: 'Card', width: 96, items: [], when_opened: null, when_new: null }, created_at: '', updated_at: '' }
  forms.table = def
  forms.saved = [saved]
  forms.open(saved)
  const find = useFindStore()
  find.begin(def)
  const reports = useReportsStore()
  reports.table = def
  const designer = useDesignerStore()
  designer.table = def
  const pressing = usePressingStore()
  pressing.hold('The steps stopped here.')
  const relationships = useRelationshipsStore()
  relationships.loaded = true
  return { grid, forms, find, reports, designer, pressing, relationships }
}

describe('opening another database', () => {
  beforeEach(() => setActivePinia(createPinia()))
  afterEach(() => uninstallAll())

  it('drops every screen state of the last database', async () => {
    const s = await screensOnBooks()
    nextDatabase([])
    await useNewsStore().switched()
    expect({
      grid: [s.grid.table, s.grid.find, s.grid.findName, s.grid.def, s.grid.rows.length],
      forms: [s.forms.table, s.forms.form, s.forms.openedAs, s.forms.saved, s.forms.dirty],
      find: [s.find.table, s.find.requests],
      reports: s.reports.table,
      designer: s.designer.table,
      pressing: s.pressing.held,
      relationships: s.relationships.loaded,
    }).toEqual({
      grid: [null, null, null, null, 0],
      forms: [null, null, null, [], false],
      find: [null, []],
      reports: null,
      designer: null,
      pressing: null,
      relationships: false,
    })
  })

  it('opens the table of the same name in the new database from all its records', async () => {
    const s = await screensOnBooks()
    useSchemaStore()
    nextDatabase([books])
    await useNewsStore().switched()
    await s.grid.opened()
    expect([s.grid.table, s.grid.find, s.grid.findName, s.grid.total]).toEqual(['books', null, null, 3])
  })
})
