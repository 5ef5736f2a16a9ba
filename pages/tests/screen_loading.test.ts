import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import App from '../src/App.vue'
import { makeI18n } from '../src/i18n'
import { install, uninstallAll } from '../src/host/services'
import { desktopServices } from '../src/host/adapters'
import { IpcRefusal } from '../src/shell/invoke'
import { useNavigationStore } from '../src/stores/navigation'
import { useUpdateStore } from '../src/stores/update'

// The settings screen's chunk arrives when `arrive` is called; the about screen's fails to
// arrive while `gone` holds.
const chunk = vi.hoisted(() => {
  let arrive = () => {}
  const arrived = new Promise<void>((resolve) => (arrive = resolve))
  return { gone: true, arrived, arrive: () => arrive() }
})
vi.mock('../src/screens/SettingsScreen.vue', async (original) => {
  await chunk.arrived
  return original()
})
vi.mock('../src/screens/AboutScreen.vue', async (original) => {
  if (chunk.gone) throw new Error('the chunk did not arrive')
  return original()
})

// A window with no database open: it starts on the databases screen.
function program() {
  return async (command: string): Promise<null> => {
    if (command === 'open_report') return null
    throw new IpcRefusal({ error: 'invalid', data: { message: 'no database is open', said: null } })
  }
}

// A hang bound: fetching a screen's module can take seconds on a loaded machine.
const arrival = { timeout: 20_000 }

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => uninstallAll())

describe('a screen fetched on demand', () => {
  it('stands in under its heading while it comes, and its own heading takes the focus once there', async () => {
    install(desktopServices(program()))
    const page = mount(App, { global: { plugins: [makeI18n('en')] }, attachTo: document.body })
    await flushPromises()
    const nav = useNavigationStore()
    expect(page.find('[data-test=databases-screen]').exists()).toBe(true)
    nav.show({ screen: 'settings' })
    await flushPromises()
    expect(page.get('[data-test=screen-loading] [role=status]').text()).toBe('Loading…')
    expect(document.activeElement?.closest('[data-test=screen-loading]')).not.toBeNull()
    chunk.arrive()
    await vi.waitFor(() => expect(page.find('[data-test=screen-loading]').exists()).toBe(false), arrival)
    await flushPromises()
    const heading = page.get('#screen h1').element
    expect(document.activeElement).toBe(heading)
    page.unmount()
  })

  it('says when the screen could not be fetched, and Try again fetches it', async () => {
    install(desktopServices(program()))
    const page = mount(App, { global: { plugins: [makeI18n('en')] }, attachTo: document.body })
    await flushPromises()
    useNavigationStore().show({ screen: 'about' })
    await vi.waitFor(() => expect(page.find('[data-test=screen-retry]').exists()).toBe(true), arrival)
    expect(page.get('[data-test=screen-loading] [role=alert]').text()).toContain('Something went wrong')
    expect(page.get('#screen h1').text()).toBe('About')
    chunk.gone = false
    await page.get('[data-test=screen-retry]').trigger('click')
    await vi.waitFor(() => expect(page.find('[data-test=screen-loading]').exists()).toBe(false), arrival)
    page.unmount()
  })
})

describe('the first screen', () => {
  it('is the restore screen when a database is open but its tables cannot be read', async () => {
    install(
      desktopServices(async (command: string) => {
        if (command === 'open_report') return { database: '/home/ann/Shop.crv', display_name: 'Shop' }
        throw new IpcRefusal({ error: 'io', data: { message: 'disk I/O error', said: null } })
      }),
    )
    const page = mount(App, { global: { plugins: [makeI18n('en')] }, attachTo: document.body })
    await vi.waitFor(() => expect(page.find('[data-test=restore-screen]').exists()).toBe(true), arrival)
    expect(useNavigationStore().view).toEqual({ screen: 'restore' })
    expect(page.text()).toContain('The tables could not be read')
    page.unmount()
  })
})

describe('the work that can wait', () => {
  afterEach(() => vi.unstubAllGlobals())

  it.each([
    ['once the first screen is drawn', true],
    ['a second after the start when the window draws no frame', false],
  ])('starts %s', async (_case, drawn) => {
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback))
    install(desktopServices(program()))
    const checked = vi.spyOn(useUpdateStore(), 'checkAtLaunch').mockResolvedValue(undefined)
    const page = mount(App, { global: { plugins: [makeI18n('en')] }, attachTo: document.body })
    await vi.waitFor(() => expect(frames).toHaveLength(1), arrival)
    expect(checked).not.toHaveBeenCalled()
    // The boxes start to scroll with the rest.
    const scrolling = () => ['#screen', '[data-test=sidebar]'].map((box) => page.get(box).classes('overflow-y-auto'))
    expect(scrolling()).toEqual([false, false])
    if (drawn) {
      frames.shift()!(0)
      frames.shift()!(0)
      expect(checked).toHaveBeenCalledTimes(1)
    } else {
      await vi.waitFor(() => expect(checked).toHaveBeenCalledTimes(1), { timeout: 3000 })
    }
    await flushPromises()
    expect(scrolling()).toEqual([true, true])
    page.unmount()
  })
})
