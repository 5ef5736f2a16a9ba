import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import App from '../src/App.vue'
import HostFailure from '../src/controls/HostFailure.vue'
import { makeI18n } from '../src/i18n'
import { install, uninstallAll } from '../src/host/services'
import { desktopServices } from '../src/host/adapters'
import { toHostError } from '../src/host/host_error'
import { IpcRefusal, type Json } from '../src/shell/invoke'
import { useNavigationStore } from '../src/stores/navigation'

// The desktop adapters over a scripted program: `answers` by IPC command, execute by kind.
function program(tables: Json[], sent: string[] = []) {
  return async (command: string, args?: Record<string, unknown>): Promise<Json> => {
    sent.push(command)
    if (command === 'execute') {
      const kind = (args?.command as { command: string }).command
      if (kind === 'list_tables') return { response: 'tables', data: tables }
      if (kind === 'describe_database') return { response: 'database', data: { display_name: 'Shop', format_version: 19, table_count: 1, maintenance: null, database_id: null } }
      if (kind === 'catch_up') return { response: 'news', data: { high: 0, start_over: false, notices: [] } }
      throw new IpcRefusal({ error: 'internal', data: { message: `unscripted ${kind}` } })
    }
    if (command === 'open_report') return { database: '/tmp/Shop.crv', display_name: 'Shop', restore: null }
    if (command === 'set_window_title') return null
    throw new IpcRefusal(`command ${command} not found`)
  }
}

// A hang bound: fetching a screen's module can take seconds on a loaded machine.
const arrival = { timeout: 20_000 }

// Until the window shows a screen of its own: a screen other than the first ones arrives
// from its own chunk, a moment after the start.
async function drawn(page: { find(selector: string): { exists(): boolean } }) {
  await vi.waitFor(() => expect(page.find('#screen h1').exists() && !page.find('[data-test=screen-loading]').exists()).toBe(true), arrival)
}

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => uninstallAll())

describe('App', () => {
  it('opens the first table by name and names it in the window title', async () => {
    const sent: string[] = []
    install(desktopServices(program([
      { ident: 'pets', display_name: 'Pets', field_count: 1, folder: null },
      { ident: 'animals', display_name: 'Animals', field_count: 1, folder: 'Zoo' },
    ], sent)))
    const page = mount(App, { global: { plugins: [makeI18n('en')] }, attachTo: document.body })
    await flushPromises()
    expect(useNavigationStore().view).toEqual({ screen: 'table', table: 'animals' })
    expect(document.title).toBe('Orvanta | Shop | TABLE Animals')
    expect(sent).toContain('set_window_title')
    expect(page.get('[data-test=sidebar-tables]').text()).toContain('Pets')
    page.unmount()
  })

  it('lands on the schema designer without tables, and Ctrl+D outside a text entry goes there too', async () => {
    install(desktopServices(program([])))
    const page = mount(App, { global: { plugins: [makeI18n('en')] }, attachTo: document.body })
    await flushPromises()
    const nav = useNavigationStore()
    expect(nav.view).toEqual({ screen: 'schema' })
    await drawn(page)
    nav.show({ screen: 'settings' })
    await drawn(page)
    const search = page.get('input[type=search]').element
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'd', ctrlKey: true, bubbles: true }))
    expect(nav.view.screen).toBe('settings')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'd', ctrlKey: true }))
    expect(nav.view).toEqual({ screen: 'schema' })
    page.unmount()
  })

  it('starts on the databases screen when no database is open, without a word about tables', async () => {
    install(desktopServices(async (command) => {
      if (command === 'open_report') return null
      throw new IpcRefusal({ error: 'invalid', data: { message: 'no database is open', said: null } })
    }))
    const page = mount(App, { global: { plugins: [makeI18n('en')] } })
    await flushPromises()
    expect(useNavigationStore().view).toEqual({ screen: 'databases' })
    expect(page.find('[data-test=databases-screen]').exists()).toBe(true)
    expect(page.get('[data-test=sidebar]').text()).not.toContain('The tables could not be read.')
    page.unmount()
  })
})

describe('HostFailure', () => {
  it.each([
    ['denied', { error: 'denied', data: { action: 'read Pets', said: null } }, false],
    ['invalid', { error: 'invalid', data: { message: 'bad', said: null } }, true],
  ])('offers Try again for a %s failure: %s', (_kind, record, retry) => {
    const page = mount(HostFailure, { props: { failure: toHostError(record) }, global: { plugins: [makeI18n('en')] } })
    expect(page.text()).toContain('That did not work')
    expect(page.find('button').exists()).toBe(retry)
  })

  it('shows record texts as text, never as markup', () => {
    const record = { error: 'invalid', data: { message: '<b>bold</b>', said: null, at: 0 } }
    const page = mount(HostFailure, { props: { failure: toHostError(record), retryable: false }, global: { plugins: [makeI18n('en')] } })
    expect(page.find('b').exists()).toBe(false)
    expect(page.text()).toContain('<b>bold</b>')
  })
})
