// The ways to the restore screen.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import App from '../src/App.vue'
import AppSidebar from '../src/frame/AppSidebar.vue'
import { desktopServices } from '../src/host/adapters'
import { install, uninstallAll, type RestoreService } from '../src/host/services'
import type { BackupStatus } from '../src/generated/shell_records'
import { makeI18n } from '../src/i18n'
import type { Json } from '../src/shell/invoke'
import { IpcRefusal } from '../src/shell/invoke'
import SettingsScreen from '../src/screens/SettingsScreen.vue'
import { useNavigationStore } from '../src/stores/navigation'
import { screenPart, titleOf } from '../src/stores/window_title'
import { world } from './links_fakes'
import { answer, FakeChannel } from './page_fake_host'
import { notAsked, restoreListOf } from './shell_answers_fixture'

const arrival = { timeout: 20_000 }

afterEach(() => {
  uninstallAll()
  document.body.innerHTML = ''
  localStorage.clear()
})

const restoreService = (backupStatus: () => Promise<BackupStatus | null>): RestoreService => ({
  openReport: async () => null,
  list: async () => restoreListOf(),
  examine: notAsked,
  stage: notAsked,
  stop: async () => false,
  cancel: async () => null,
  backupStatus,
})

describe('the way to the restore screen', () => {
  it('is an entry of the side panel’s settings group, after People and before About, with its shortcut', async () => {
    setActivePinia(createPinia())
    new FakeChannel({ list_tables: () => answer('tables', []) }).install()
    const panel = mount(AppSidebar, { global: { plugins: [makeI18n('en')] } })
    await flushPromises()
    const entries = panel.findAll('[data-test^=sidebar-]').map((e) => e.attributes('data-test'))
    expect(entries.slice(entries.indexOf('sidebar-settings'))).toEqual(['sidebar-settings', 'sidebar-users', 'sidebar-sharing', 'sidebar-restore', 'sidebar-about'])
    const entry = panel.get('[data-test=sidebar-restore]')
    expect([entry.text(), entry.attributes('title')]).toEqual(['Backup & restore', 'Backup & restore (Ctrl+B)'])
    await entry.trigger('click')
    expect(useNavigationStore().view).toEqual({ screen: 'restore' })
    expect(panel.get('[data-test=sidebar-restore]').attributes('aria-current')).toBe('page')
    panel.unmount()
  })

  it('is Ctrl+B (Cmd+B on a Mac), and the window title names it', () => {
    setActivePinia(createPinia())
    const nav = useNavigationStore()
    for (const keys of [{ ctrlKey: true, metaKey: false }, { ctrlKey: false, metaKey: true }]) {
      nav.show({ screen: 'home' })
      expect(nav.shortcut({ key: 'b', altKey: false, shiftKey: false, ...keys })).toBe(true)
      expect(nav.view).toEqual({ screen: 'restore' })
    }
    expect(nav.shortcut({ key: 'b', ctrlKey: true, metaKey: false, altKey: false, shiftKey: true })).toBe(false)
    const t = makeI18n('en').global.t
    expect(titleOf('Shop', screenPart(t, { screen: 'restore' }, (x) => x))).toBe('Orvanta | Shop | Backup & restore')
  })

  it('is the backup card’s link on the settings screen, which asks the status once', async () => {
    const w = world(1)
    const backupStatus = vi.fn(async (): Promise<BackupStatus | null> => null)
    w.channel.install({ restore: restoreService(backupStatus), sharing: w.sharing })
    const page = mount(SettingsScreen, { global: { plugins: [makeI18n('en')] }, attachTo: document.body })
    await flushPromises()
    expect([page.get('[data-test=backups-not-running]').text(), backupStatus.mock.calls.length]).toEqual(['Backups are not running for this database.', 1])
    await page.get('[data-test=settings-go-restore]').trigger('click')
    expect(useNavigationStore().view).toEqual({ screen: 'restore' })
    page.unmount()
  })

  it('is where a window starts whose database is open but whose tables cannot be read', async () => {
    setActivePinia(createPinia())
    install(
      desktopServices(async (command: string): Promise<Json> => {
        if (command === 'open_report') return { database: '/home/ann/Shop.crv', display_name: 'Shop' }
        if (command === 'restore_points') return { points: [], off_machine: null, off_machine_error: null, pending: null }
        throw new IpcRefusal({ error: 'io', data: { message: 'disk I/O error', said: null } })
      }),
    )
    const page = mount(App, { global: { plugins: [makeI18n('en')] }, attachTo: document.body })
    await vi.waitFor(() => expect(page.find('[data-test=restore-screen]').exists()).toBe(true), arrival)
    expect(useNavigationStore().view).toEqual({ screen: 'restore' })
    await vi.waitFor(() => expect(page.find('[data-test=restore-empty]').exists()).toBe(true), arrival)
    page.unmount()
  })
})
