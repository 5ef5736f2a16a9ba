import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import AppSidebar from '../src/frame/AppSidebar.vue'
import { currentAppKey, useAppsStore } from '../src/stores/apps'
import { makeI18n } from '../src/i18n'
import { useNavigationStore } from '../src/stores/navigation'
import { useSchemaStore } from '../src/stores/schema'
import { shop, type AppsHost } from './apps_fake_host'
import { answer } from './page_fake_host'

let pinia: Pinia
let host: AppsHost
let view: VueWrapper | null = null

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  localStorage.clear()
  host = shop()
})

afterEach(() => {
  view?.unmount()
  view = null
})

async function panel() {
  const channel = host.channel().install()
  channel.on('list_reports', () => answer('reports', [])).on('list_queries', () => answer('queries', []))
  channel.on('list_finds', () => answer('finds', [])).on('list_forms', () => answer('forms', [])).on('list_macros', () => answer('macros', []))
  await useSchemaStore().load()
  view = mount(AppSidebar, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
  await flushPromises()
  return view
}
const tablesShown = (v: VueWrapper) => v.findAll('[data-test=sidebar-tables] [data-table]').map((b) => b.text())
const choose = async (v: VueWrapper, label: string) => {
  await v.get('[data-test=app-switch]').trigger('click')
  await v.findAll('[data-test=app-choice]').find((b) => b.text().includes(label))!.trigger('click')
  await flushPromises()
}

describe('the app switcher', () => {
  it('lists the current app’s tables in its order, and marks the choice', async () => {
    localStorage.setItem(currentAppKey, 'Sales')
    const v = await panel()
    expect(v.get('[data-test=app-switch]').text()).toContain('Sales')
    expect(tablesShown(v)).toEqual(['Orders', 'Customers'])
    await v.get('[data-test=app-switch]').trigger('click')
    expect(v.findAll('[data-test=app-choice]').map((b) => [b.text(), b.attributes('aria-pressed')])).toEqual([
      ['All tables3 tables', 'false'],
      ['✓Sales2 tables', 'true'],
      ['Stores1 table', 'false'],
    ])
  })

  it('moves to the new app’s first table when the open one is outside it, and stays home when home is open', async () => {
    const v = await panel()
    const nav = useNavigationStore()
    nav.openTable('stock')
    await flushPromises()
    await choose(v, 'Sales')
    expect(nav.view).toEqual({ screen: 'table', table: 'orders' })
    await choose(v, 'All tables')
    expect(nav.view).toEqual({ screen: 'table', table: 'orders' })
    expect(tablesShown(v)).toEqual(['Customers', 'Orders', 'Stock'])
    nav.show({ screen: 'home' })
    await choose(v, 'Stores')
    expect([nav.view.screen, useAppsStore().current]).toEqual(['home', 'Stores'])
  })

  it('says when a search matches only outside the app, and that line shows all tables', async () => {
    localStorage.setItem(currentAppKey, 'Stores')
    const v = await panel()
    useNavigationStore().search = 'o'
    await flushPromises()
    expect(tablesShown(v)).toEqual(['Stock'])
    useNavigationStore().search = 'ord'
    await flushPromises()
    expect(v.get('[data-test=sidebar-match-elsewhere]').text()).toBe('1 table matches in another app — look in all tables')
    await v.get('[data-test=sidebar-match-elsewhere]').trigger('click')
    expect(tablesShown(v)).toEqual(['Orders'])
  })

  it('offers to group tables when there are none yet, and opening a table outside the app switches to one holding it', async () => {
    host.apps = []
    const v = await panel()
    expect(v.find('[data-test=app-switch]').exists()).toBe(false)
    expect(v.get('[data-test=sidebar-apps]').text()).toBe('Group tables into apps…')
    host.apps = [{ name: 'Stores', tables: ['stock'] }, { name: 'Sales', tables: ['orders'] }]
    await useAppsStore().load()
    useAppsStore().select('Sales')
    useNavigationStore().openTable('stock')
    await flushPromises()
    expect(useAppsStore().current).toBe('Stores')
  })
})
