import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import AppSidebar from '../src/frame/AppSidebar.vue'
import { firstScreen } from '../src/controls/first_screen'
import { panelKeys, readFolded, readSettingsOpen, readSideLists, reportGroups, type ListSource } from '../src/stores/side_list_reading'
import { uninstallAll } from '../src/host/services'
import { setHidePanel } from '../src/settings/settings'
import { makeI18n } from '../src/i18n'
import { useConnectionStore } from '../src/stores/connection'
import { useNavigationStore } from '../src/stores/navigation'
import { answer, FakeChannel } from './page_fake_host'
import { openReportOf } from './shell_answers_fixture'

describe('side panel lists', () => {
  it.each([
    [null, []],
    ['["Stock","Sales"]', ['Stock', 'Sales']],
    ['["Stock", 4, null]', ['Stock']],
    ['{"Stock":true}', []],
    ['not json', []],
  ])('reads the folded folders kept as %s', (stored, folded) => {
    expect(readFolded(stored)).toEqual(folded)
  })

  it.each([
    [null, true],
    ['open', true],
    ['closed', false],
    ['shut', true],
  ])('reads the settings group kept as %s', (stored, open) => {
    expect(readSettingsOpen(stored)).toBe(open)
  })

  it('shows nothing of a list the program cannot give, and reads the others', async () => {
    const refused = async () => Promise.reject({ error: 'internal', data: { message: 'cannot carry out list_finds yet' } })
    const source: ListSource = {
      finds: refused,
      forms: async () => [{ name: 'Card' }, { form: { name: 'Sheet' } }, { nameless: true }],
      reports: async () => [{ report: { name: 'Takings', table: 'sales' }, folder: 'Money' }, { name: 'Loose', folder: null }],
      queries: async () => [{ name: 'By month' }],
    }
    const lists = await readSideLists(source, 'sales')
    expect(lists).toEqual({
      finds: [],
      forms: ['Card', 'Sheet'],
      reports: [
        { name: 'Takings', table: 'sales', folder: 'Money' },
        { name: 'Loose', table: null, folder: null },
      ],
      queries: ['By month'],
    })
    const called: string[] = []
    const counting: ListSource = {
      finds: async () => (called.push('finds'), []),
      forms: async () => (called.push('forms'), []),
      reports: async () => (called.push('reports'), []),
      queries: async () => (called.push('queries'), []),
    }
    await readSideLists(counting, null)
    expect(called).toEqual(['reports', 'queries'])
  })

  it('lists a saved find only when what it carries has a find\'s shape', async () => {
    const good = { requests: [{ criteria: [], omit: false }] }
    const none = async () => []
    const source: ListSource = {
      finds: async () => [
        { name: 'Open', find: good },
        { name: 'No requests', find: {} },
        { name: 'Bad request', find: { requests: [{ criteria: 'x', omit: false }] } },
        { name: 'Missing' },
      ],
      forms: none,
      reports: none,
      queries: none,
    }
    expect((await readSideLists(source, 'sales')).finds).toEqual([{ name: 'Open', find: good }])
  })

  it('groups reports: loose ones first, then folders in name order', () => {
    const groups = reportGroups(
      [
        { name: 'A', table: null, folder: 'Zoo' },
        { name: 'B', table: null, folder: null },
        { name: 'C', table: null, folder: 'Apples' },
      ],
      (a, b) => a.localeCompare(b),
    )
    expect(groups.map((g) => [g.folder, g.reports.map((r) => r.name)])).toEqual([
      [null, ['B']],
      ['Apples', ['C']],
      ['Zoo', ['A']],
    ])
  })
})

describe('side panel', () => {
  let pinia: Pinia
  beforeEach(() => {
    pinia = createPinia()
    setActivePinia(pinia)
    localStorage.clear()
  })
  let mounted: { unmount(): void } | null = null
  afterEach(() => {
    mounted?.unmount()
    mounted = null
    uninstallAll()
  })

  const tables = [
    { ident: 'invoices', display_name: 'Invoices', field_count: 2, folder: 'Money' },
    { ident: 'payments', display_name: 'Payments', field_count: 2, folder: 'Money' },
    { ident: 'stock', display_name: 'Stock', field_count: 2, folder: null },
  ]

  async function panel(listed: readonly object[] = tables) {
    const channel = new FakeChannel({ list_tables: () => answer('tables', listed) }).install()
    const { useSchemaStore } = await import('../src/stores/schema')
    await useSchemaStore().load()
    const wrapper = mount(AppSidebar, { global: { plugins: [pinia, makeI18n('en')] } })
    mounted = wrapper
    await flushPromises()
    return { wrapper, channel }
  }

  const folder = (wrapper: Awaited<ReturnType<typeof panel>>['wrapper']) => wrapper.get('[data-test=sidebar-folder]')

  it('a folded folder that holds the current table shows its dot, and searching opens every folder', async () => {
    const { wrapper } = await panel()
    const nav = useNavigationStore()
    nav.openTable('payments')
    await folder(wrapper).get('button').trigger('click')
    expect(localStorage.getItem(panelKeys.folded)).toBe('["Money"]')
    expect(folder(wrapper).text()).not.toContain('Payments')
    expect(folder(wrapper).find('[data-test=folder-dot]').exists()).toBe(true)

    nav.openTable('stock')
    await flushPromises()
    expect(folder(wrapper).find('[data-test=folder-dot]').exists()).toBe(false)

    nav.search = 'pay'
    await flushPromises()
    expect(folder(wrapper).text()).toContain('Payments')
    expect(folder(wrapper).text()).not.toContain('Invoices')
    expect(wrapper.get('[data-test=sidebar-tables]').text()).not.toContain('Stock')
  })

  it('offers no table the role may not read, and no new table in a backup opened for reading', async () => {
    const { wrapper } = await panel([...tables, { ident: 'salaries', display_name: 'Salaries', field_count: 1, folder: null, readable: false }])
    const listed = wrapper.get('[data-test=sidebar-tables]').text()
    expect(listed).toContain('Stock')
    expect(listed).not.toContain('Salaries')
    expect(wrapper.find('[data-test=sidebar-new-table]').exists()).toBe(true)
    const { useAppStore } = await import('../src/stores/app')
    await useAppStore().switched({ ...openReportOf({ database: '/tmp/Shop.crv', display_name: 'Shop' }), backup_of: '/tmp/Shop.crv', backup_taken_at: '2026-03-01' })
    await flushPromises()
    expect(wrapper.find('[data-test=sidebar-new-table]').exists()).toBe(false)
  })

  it('keeps the folding across pages', async () => {
    localStorage.setItem(panelKeys.folded, '["Money"]')
    const { wrapper } = await panel()
    expect(folder(wrapper).text()).not.toContain('Invoices')
  })

  it('the settings group, kept closed, opens by itself when one of its screens is shown', async () => {
    localStorage.setItem(panelKeys.settings, 'closed')
    useNavigationStore().show({ screen: 'home' })
    const { wrapper } = await panel()
    expect(wrapper.find('[data-test=sidebar-about]').exists()).toBe(false)
    useNavigationStore().show({ screen: 'about' })
    await flushPromises()
    expect(wrapper.get('[data-test=sidebar-about]').attributes('aria-current')).toBe('page')
    expect(localStorage.getItem(panelKeys.settings)).toBe('open')
  })

  it('reads the lists of the current table when it changes, quietly without them', async () => {
    const { wrapper, channel } = await panel()
    expect(channel.kinds().filter((k) => k.startsWith('list_') && k !== 'list_tables' && k !== 'list_apps')).toEqual(['list_reports', 'list_queries'])
    useNavigationStore().openTable('stock')
    await flushPromises()
    expect(channel.sent.filter((c) => c.command === 'list_finds')).toEqual([{ command: 'list_finds', args: { table: 'stock' } }])
    expect(wrapper.get('[data-test=sidebar-table-designs]').text()).toContain('All records')
    expect(wrapper.find('[data-test=sidebar-queries]').exists()).toBe(false)
    expect(wrapper.find('[role=alert]').exists()).toBe(false)
  })

  it('asks for the lists only once the first screen is drawn', async () => {
    firstScreen.value = 'drawing'
    try {
      useNavigationStore().openTable('stock')
      const { channel } = await panel()
      const lists = () => channel.kinds().filter((k) => k.startsWith('list_') && !['list_tables', 'list_apps'].includes(k))
      expect(lists()).toEqual([])
      firstScreen.value = 'drawn'
      await flushPromises()
      expect(lists().sort()).toEqual(['list_finds', 'list_forms', 'list_macros', 'list_queries', 'list_reports'])
    } finally {
      firstScreen.value = 'drawn'
    }
  })

  it('while connected names the other computer and offers to disconnect', async () => {
    const { wrapper } = await panel()
    expect(wrapper.get('[data-test=sidebar-where]').text()).toBe('On this computer')
    useConnectionStore().tookSeat({ database: 'Shop', server: 'Till', address: '10.0.0.2:4040', signed_in_as: 'Ann' })
    await flushPromises()
    expect(wrapper.get('[data-test=sidebar-where]').text()).toBe('On Till')
    expect(wrapper.get('[data-test=sidebar-database]').attributes('title')).toBe('No database open\nOn Till\nOpen or create a database (Ctrl+O)')
    expect(wrapper.get('[data-test=sidebar-connection]').text()).toContain('Working in “Shop” at 10.0.0.2:4040, as Ann.')
  })
})

describe('hiding side panel', () => {
  let pinia: Pinia
  beforeEach(() => {
    pinia = createPinia()
    setActivePinia(pinia)
    localStorage.clear()
  })
  afterEach(() => {
    setHidePanel(false)
    uninstallAll()
    document.body.innerHTML = ''
  })

  it('slides out focusing the current entry, and Esc slides it back returning the focus', async () => {
    const widths: number[] = []
    new FakeChannel({ list_tables: () => answer('tables', []) }).install({
      window: { setTitle: async () => undefined, setMinWidth: async (width) => void widths.push(width) },
    })
    setHidePanel(true)
    useNavigationStore().show({ screen: 'settings' })
    const outside = document.createElement('button')
    document.body.append(outside)
    const wrapper = mount(AppSidebar, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
    await flushPromises()
    expect(widths).toEqual([720])
    expect(wrapper.get('[data-test=sidebar]').isVisible()).toBe(false)

    outside.focus()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'L', ctrlKey: true, shiftKey: true }))
    await flushPromises()
    expect(wrapper.get('[data-test=sidebar]').isVisible()).toBe(true)
    expect(document.activeElement?.getAttribute('data-test')).toBe('sidebar-settings')

    await wrapper.get('[data-test=sidebar-settings]').trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(wrapper.get('[data-test=sidebar]').isVisible()).toBe(false)
    expect(document.activeElement).toBe(outside)

    // A change of view slides it back too.
    await wrapper.get('[data-test=side-strip-show]').trigger('click')
    await flushPromises()
    useNavigationStore().show({ screen: 'home' })
    await flushPromises()
    expect(wrapper.get('[data-test=sidebar]').isVisible()).toBe(false)
    wrapper.unmount()
  })
})
