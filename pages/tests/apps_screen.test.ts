import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import AppsScreen from '../src/apps/AppsScreen.vue'
import TableCreator from '../src/schema/TableCreator.vue'
import { useHomeStore } from '../src/home/home_store'
import { clashWith, exportApp, swapped, templateFileName, toggled } from '../src/apps/apps_screen'
import { currentAppKey, useAppsStore } from '../src/stores/apps'
import { makeI18n } from '../src/i18n'
import { useNavigationStore } from '../src/stores/navigation'
import { useSchemaStore } from '../src/stores/schema'
import { useRightsStore } from '../src/stores/rights'
import { shop, type AppsHost } from './apps_fake_host'
import { answer, type FakeChannel } from './page_fake_host'
import { tableDef } from './records'

let pinia: Pinia
let host: AppsHost
let channel: FakeChannel
let view: VueWrapper | null = null

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  localStorage.clear()
  host = shop()
  host.apps.push({ name: 'Empty', tables: [] })
  channel = host.channel().install()
})

afterEach(() => {
  view?.unmount()
  view = null
})

describe('the apps store', () => {
  it('forgets a remembered app the database does not have, and keeps one it has', async () => {
    localStorage.setItem(currentAppKey, 'Gone')
    const gone = useAppsStore()
    await gone.load()
    expect(gone.current).toBeNull()
    expect(localStorage.getItem(currentAppKey)).toBeNull()

    setActivePinia(createPinia())
    localStorage.setItem(currentAppKey, 'Stores')
    const kept = useAppsStore()
    await kept.load()
    expect(kept.current).toBe('Stores')
    expect(kept.shownTables).toEqual(['stock'])
  })

  it('leaves an empty list and the failure after a failed load, and no app current', async () => {
    localStorage.setItem(currentAppKey, 'Sales')
    channel.on('list_apps', () => {
      throw { error: 'internal', data: { message: 'disk gone' } }
    })
    const apps = useAppsStore()
    await apps.load()
    expect([apps.loaded, apps.all, apps.current]).toEqual([true, [], null])
    expect(apps.error?.message).toContain('disk gone')
  })

  it('answers which tables show, where a table lives and where to land', async () => {
    const apps = useAppsStore()
    await apps.load()
    const summaries = host.tables.map((t) => ({ ...t, field_count: 1, folder: null }))
    expect(apps.shows('stock')).toBe(true) // no app current: every table
    expect(apps.landing(summaries)).toBe('customers')
    apps.select('Sales')
    expect([apps.shows('orders'), apps.shows('stock')]).toEqual([true, false])
    expect(apps.landing(summaries)).toBe('orders') // the app's own order
    expect(apps.landing(summaries.filter((s) => s.ident !== 'orders'))).toBe('customers')
    expect(apps.appsHolding('stock').map((a) => a.name)).toEqual(['Stores'])
    apps.ensureVisible('stock')
    expect(apps.current).toBe('Stores')
    apps.ensureVisible('nowhere')
    expect(apps.current).toBeNull()
    apps.select('Empty')
    expect(apps.landing(summaries)).toBe('customers')
    expect(apps.landing([])).toBeNull()
  })

  it('follows the current app through a rename and a delete, and keeps the list when the host refuses', async () => {
    const apps = useAppsStore()
    await apps.load()
    apps.select('Sales')
    expect(await apps.save({ name: '  Selling ', tables: ['orders'] }, 'Sales')).toBe(true)
    expect(apps.current).toBe('Selling')
    expect(localStorage.getItem(currentAppKey)).toBe('Selling')

    const before = JSON.parse(JSON.stringify(apps.all))
    expect(await apps.save({ name: 'stores', tables: [] }, 'Selling')).toBe(false)
    expect(apps.all).toEqual(before)
    expect(apps.error?.said?.key).toBe('apps.nameTaken')
    expect([apps.busy, apps.current]).toEqual([false, 'Selling'])

    expect(await apps.remove('Selling')).toBe(true)
    expect(apps.current).toBeNull()
    expect(apps.error).toBeNull()
  })

  it('adds a table to an app once, and a new table joins only the current app', async () => {
    const apps = useAppsStore()
    await apps.load()
    expect(await apps.addTable('Stores', 'stock')).toBe(true)
    expect(await apps.adopt('orders')).toBe(true)
    expect(channel.count('save_app')).toBe(0)
    apps.select('Stores')
    await apps.adopt('orders')
    expect(apps.all.find((a) => a.name === 'Stores')?.tables).toEqual(['stock', 'orders'])
    await apps.addTable('No such app', 'orders')
    expect(channel.count('save_app')).toBe(1)
  })
})

describe('the apps screen, worked out', () => {
  it.each([
    ['a/b:c', 'a-b-c.crvt'],
    ['Q1 <draft> | "final"?', 'Q1 -draft- - -final--.crvt'],
    ['back\\slash*', 'back-slash-.crvt'],
    ['Stock & Sales', 'Stock & Sales.crvt'],
  ])('offers the app %j as the file %j', (name, file) => {
    expect(templateFileName(name)).toBe(file)
  })

  it('finds a clash ignoring letter case and blanks, and none for a blank name', () => {
    const apps = [{ name: 'Straße', tables: [] }, { name: 'Ölmühle', tables: [] }]
    expect(clashWith('  STRASSE ', apps)).toBeNull()
    expect(clashWith(' straße ', apps)?.name).toBe('Straße')
    expect(clashWith('ÖLMÜHLE', apps)?.name).toBe('Ölmühle')
    expect(clashWith('   ', apps)).toBeNull()
  })

  it('moves an app within the list, and not past either end', () => {
    expect(swapped(['a', 'b', 'c'], 1, -1)).toEqual(['b', 'a', 'c'])
    expect(swapped(['a', 'b', 'c'], 1, 1)).toEqual(['a', 'c', 'b'])
    expect(swapped(['a', 'b', 'c'], 0, -1)).toBeNull()
    expect(swapped(['a', 'b', 'c'], 2, 1)).toBeNull()
    expect(swapped([], 0, 1)).toBeNull()
  })

  it('keeps the order of ticking', () => {
    expect(toggled(toggled(toggled([], 'b'), 'a'), 'c')).toEqual(['b', 'a', 'c'])
    expect(toggled(['b', 'a', 'c'], 'a')).toEqual(['b', 'c'])
  })

  it('builds the template only once a place is chosen, and writes nothing when building is refused', async () => {
    const files = { chooseTemplateToSave: vi.fn(async () => null as string | null), writeText: vi.fn(async () => undefined) }
    const source = { apps: vi.fn(async () => [] as never[]) } as unknown as Parameters<typeof exportApp>[0]
    expect(await exportApp(source, files, 'a/b')).toEqual({ outcome: 'cancelled' })
    expect(files.chooseTemplateToSave).toHaveBeenCalledWith('a-b.crvt')
    expect(source.apps).not.toHaveBeenCalled()

    files.chooseTemplateToSave.mockResolvedValue('/tmp/a-b.crvt')
    await expect(exportApp(source, files, 'a/b')).rejects.toMatchObject({ key: 'templateRefusal.noApp' })
    expect(files.writeText).not.toHaveBeenCalled()
  })
})

describe('the apps screen', () => {
  async function screen() {
    await useSchemaStore().load()
    view = mount(AppsScreen, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
    await flushPromises()
    return view
  }
  const rows = (v: VueWrapper) => v.findAll('[data-test=app-row]')

  it('lists the apps in order with their tables, and offers no move past either end', async () => {
    const v = await screen()
    expect(rows(v).map((r) => r.find('[data-test=app-tables]').text())).toEqual(['2 tables: Orders, Customers', '1 table: Stock', '0 tables'])
    expect(rows(v)[0]!.find('[data-test=app-move-up]').attributes('disabled')).toBeDefined()
    expect(rows(v)[0]!.find('[data-test=app-move-down]').attributes('disabled')).toBeUndefined()
    expect(rows(v)[2]!.find('[data-test=app-move-down]').attributes('disabled')).toBeDefined()
  })

  it('blocks a new app whose name differs from another only in letter case, and makes one in the order of ticking', async () => {
    const v = await screen()
    await v.get('[data-test=app-new]').trigger('click')
    await v.get('[data-test=app-new-name]').setValue(' SALES ')
    expect(v.get('[data-test=app-name-taken]').text()).toContain('“Sales”')
    expect(v.get('[data-test=app-make]').attributes('disabled')).toBeDefined()
    await v.get('[data-test=app-new-name]').setValue('Stocktake')
    expect(v.find('[data-test=app-name-taken]').exists()).toBe(false)
    await v.get('[data-table=stock]').setValue(true)
    await v.get('[data-table=customers]').setValue(true)
    await v.get('[data-test=app-new-form]').trigger('submit')
    await flushPromises()
    expect(host.apps.at(-1)).toEqual({ name: 'Stocktake', tables: ['stock', 'customers'] })
    expect(useAppsStore().current).toBe('Stocktake')
    expect(v.find('[data-test=app-new-form]').exists()).toBe(false)
  })

  it('sends an edit to a taken name and shows the host’s refusal, keeping the editing', async () => {
    const v = await screen()
    await rows(v)[0]!.get('[data-test=app-edit]').trigger('click')
    await v.get('[data-test=app-edit-name]').setValue('stores')
    await v.get('[data-test=app-edit-form]').trigger('submit')
    await flushPromises()
    expect(v.get('[data-test=apps-problem]').text()).toBe('That could not be done: There is already an app called “stores”. Choose another name.')
    expect(v.find('[data-test=app-edit-form]').exists()).toBe(true)
  })

  it('asks before deleting, and deletes only once confirmed', async () => {
    const v = await screen()
    await rows(v)[1]!.get('[data-test=app-edit]').trigger('click')
    await v.get('[data-test=app-delete]').trigger('click')
    expect(v.get('[data-test=app-delete-dialog]').text()).toContain('Delete the app “Stores”?')
    await v.get('[data-test=app-delete-cancel]').trigger('click')
    expect(host.apps).toHaveLength(3)
    await v.get('[data-test=app-delete]').trigger('click')
    await v.get('[data-test=app-delete-confirm]').trigger('click')
    await flushPromises()
    expect(host.apps.map((a) => a.name)).toEqual(['Sales', 'Empty'])
    expect(v.find('[data-test=app-edit-form]').exists()).toBe(false)
  })

  it('moves an app down with the whole order, and opens an app on its first table or, with none, at home', async () => {
    const v = await screen()
    await rows(v)[0]!.get('[data-test=app-move-down]').trigger('click')
    await flushPromises()
    expect(channel.sent.at(-1)).toEqual({ command: 'reorder_apps', args: { names: ['Stores', 'Sales', 'Empty'] } })
    expect(rows(v).map((r) => r.attributes('data-app'))).toEqual(['Stores', 'Sales', 'Empty'])
    const nav = useNavigationStore()
    await rows(v)[1]!.get('[data-test=app-open]').trigger('click')
    expect([useAppsStore().current, nav.view]).toEqual(['Sales', { screen: 'table', table: 'orders' }])
    await rows(v)[2]!.get('[data-test=app-open]').trigger('click')
    expect([useAppsStore().current, nav.view.screen]).toEqual(['Empty', 'home'])
  })
})

describe('the apps screen of a role that may not change the tables', () => {
  it('shows each app with the tables the role reads, offers no change, writes out only an app it reads whole, and opens on a table it reads', async () => {
    host.tables.find((t) => t.ident === 'orders')!.readable = false
    useRightsStore().administers = false
    await useSchemaStore().load()
    view = mount(AppsScreen, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
    await flushPromises()
    const rows = view.findAll('[data-test=app-row]')
    expect(rows.map((r) => r.get('[data-test=app-tables]').text())).toEqual(['1 table: Customers', '1 table: Stock', '0 tables'])
    for (const control of ['app-new', 'app-edit', 'app-move-up', 'app-move-down']) expect(view.find(`[data-test=${control}]`).exists(), control).toBe(false)
    expect(rows.map((r) => r.find('[data-test=app-export]').exists())).toEqual([false, true, true])
    await rows[0]!.get('[data-test=app-open]').trigger('click')
    expect(useNavigationStore().view).toEqual({ screen: 'table', table: 'customers' })
  })
})

describe('a table made in the schema designer', () => {
  it('joins the current app at the end of its list, and no app when none is current', async () => {
    channel.on('create_table', (args) => {
      const name = (args as { display_name: string }).display_name
      const ident = name.toLowerCase()
      host.tables.push({ ident, display_name: name })
      return answer('table', tableDef(ident, name, []))
    })
    const apps = useAppsStore()
    await apps.load()
    const make = async (name: string) => {
      view?.unmount()
      view = mount(TableCreator, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
      await view.get('[data-test=table-name]').setValue(name)
      await view.get('[data-test=row-name-0]').setValue('Note')
      await view.get('[data-test=create-table]').trigger('submit')
      await flushPromises()
    }
    await make('Loose')
    expect(channel.count('save_app')).toBe(0)
    apps.select('Sales')
    await make('Invoices')
    expect(host.apps.find((a) => a.name === 'Sales')?.tables).toEqual(['orders', 'customers', 'invoices'])
    expect(useNavigationStore().view).toEqual({ screen: 'schema', table: 'invoices' })
  })
})

describe('the home screen', () => {
  it('shows only the pins of the current app’s tables', async () => {
    const saved = (name: string, table: string) => ({
      name, query: { table, group_by: [], summaries: [], find: null, sort: [] }, created_at: '', updated_at: '',
    })
    channel
      .on('list_reports', () => answer('reports', []))
      .on('list_pins', () => answer('pins', { reports: [], queries: ['By shelf', 'By order'] }))
      .on('list_queries', () => answer('queries', [saved('By shelf', 'stock'), saved('By order', 'orders')]))
      .on('run_query', () => answer('tabulated', { columns: [], rows: [], truncated: false }))
    await useSchemaStore().load()
    const apps = useAppsStore()
    await apps.load()
    const home = useHomeStore()
    const shown = async () => {
      await home.load()
      return home.cards.queries.map((c) => c.entry.name)
    }
    expect(await shown()).toEqual(['By shelf', 'By order'])
    apps.select('Stores')
    expect(await shown()).toEqual(['By shelf'])
    apps.select('Empty')
    expect(await shown()).toEqual([])
  })
})
