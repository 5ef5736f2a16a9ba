// The sharing screen over a program in memory: what it reads when it opens, the host's
// section with a code counting down, the computers paired and nearby, and the dialog that
// pairs with one and signs in to it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { getActivePinia } from 'pinia'
import AppSidebar from '../src/frame/AppSidebar.vue'
import { install } from '../src/host/services'
import { makeI18n, setLanguage } from '../src/i18n'
import SharingScreen from '../src/sharing/SharingScreen.vue'
import { useConnectionStore } from '../src/stores/connection'
import { useNavigationStore } from '../src/stores/navigation'
import { screenPart, titleOf } from '../src/stores/window_title'
import { world, type World } from './links_fakes'
import { PeopleHost, user } from './people_fake_host'
import { nearbyRecord, printOf, SharingFake } from './sharing_fake'

let w: World
let fake: SharingFake
let people: PeopleHost
let keeper: string | null
let view: VueWrapper | null = null

beforeEach(() => {
  w = world(3)
  fake = new SharingFake()
  people = new PeopleHost()
  people.users = [user(1, 'Ann Lee', 'ann')]
  keeper = null
  Object.assign(w.channel.handlers, people.channel().handlers)
  install({
    sharing: fake.service(),
    update: { version: async () => '1.6.0', latest: async () => null, keeper: async () => keeper },
  })
})

afterEach(() => {
  view?.unmount()
  view = null
  vi.useRealTimers()
  document.body.innerHTML = ''
})

async function screen(language: 'en' | 'fr' = 'en') {
  const i18n = makeI18n('en')
  if (language !== 'en') await setLanguage(language, i18n)
  view = mount(SharingScreen, { global: { plugins: [getActivePinia()!, i18n] }, attachTo: document.body })
  await flushPromises()
  return view
}

const texts = (v: VueWrapper, test: string) => v.findAll(`[data-test=${test}]`).map((e) => e.text().replace(/\s+/g, ' ').trim())
const has = (v: VueWrapper, test: string) => v.find(`[data-test=${test}]`).exists()
const statusReads = () => fake.calls.filter((c) => c === 'status').length

describe('opening the sharing screen', () => {
  it('reads the status, the desks and the paired computers in turn, then the people, then looks nearby', async () => {
    keeper = 'flathub'
    fake.nearby = [nearbyRecord('Stock', { instance: 'Stock (2)', fingerprint: printOf('c') }), nearbyRecord('Books'), nearbyRecord('Stock')]
    const v = await screen()
    expect(fake.calls).toEqual(['status', 'desks', 'known', 'nearby'])
    expect(w.channel.count('list_users')).toBe(1)
    expect(texts(v, 'sharing-host')[0]).toContain('Turn this on and other computers in the office can open this database.')
    expect([has(v, 'sharing-start'), has(v, 'sharing-stop'), has(v, 'sharing-add'), has(v, 'sharing-known')]).toEqual([true, false, false, false])
    expect(texts(v, 'sharing-nearby-host')).toEqual([
      'Books on till · Books · 10.0.0.5:4000Pair…',
      'Stock on till · Stock · 10.0.0.5:4000Pair…',
      'Stock on till · Stock (2) · 10.0.0.5:4000Pair…',
    ])
  })

  it('says nobody answered while no shared database is near, and Look again asks again, disabled while it looks', async () => {
    const v = await screen()
    expect(texts(v, 'sharing-nearby-none')).toEqual(['No shared databases answered just now. They appear here as soon as they are shared — and only from this network.'])
    let answer = () => undefined as void
    fake.held.nearby = new Promise((resolve) => (answer = resolve))
    fake.nearby = [nearbyRecord('Stock')]
    await v.get('[data-test=sharing-look-again]').trigger('click')
    expect(v.get('[data-test=sharing-look-again]').attributes('disabled')).toBeDefined()
    answer()
    await flushPromises()
    expect([v.get('[data-test=sharing-look-again]').attributes('disabled'), texts(v, 'sharing-nearby-host').length]).toEqual([undefined, 1])
  })

  it('keeps the nearby list as it was when a look fails, silently', async () => {
    fake.nearby = [nearbyRecord('Stock')]
    const v = await screen()
    fake.failing.nearby = 'browsing failed'
    await v.get('[data-test=sharing-look-again]').trigger('click')
    await flushPromises()
    expect([texts(v, 'sharing-nearby-host').length, has(v, 'sharing-host-problem')]).toEqual([1, false])
  })

  it('stops at the first failed read and shows its message; the next action clears it', async () => {
    fake.failing.desks = { error: 'invalid', data: { message: 'no database is open in this window', said: { key: 'file.nothingOpen', params: {} } } }
    const v = await screen()
    expect(fake.calls).toEqual(['status', 'desks', 'nearby'])
    expect(texts(v, 'sharing-host-problem')).toEqual(['No database is open.'])
    delete fake.failing.desks
    await v.get('[data-test=sharing-start]').trigger('click')
    await flushPromises()
    expect([has(v, 'sharing-host-problem'), has(v, 'sharing-stop')]).toEqual([false, true])
  })

  it('shows a refused host action by its key, in the user’s language, and keeps the status it had', async () => {
    const moved = 'the window turned to another database while sharing was starting. Start sharing again'
    for (const [language, words] of [
      ['en', 'The window turned to another database while sharing was starting. Start sharing again.'],
      ['fr', 'La fenêtre est passée à une autre base de données pendant le démarrage du partage. Relancez le partage.'],
    ] as const) {
      const v = await screen(language)
      fake.failing.start = { error: 'invalid', data: { message: moved, said: { key: 'sharing.movedOn', params: {} } } }
      await v.get('[data-test=sharing-start]').trigger('click')
      await flushPromises()
      expect([texts(v, 'sharing-host-problem'), has(v, 'sharing-start')]).toEqual([[words], true])
      v.unmount()
      delete fake.failing.start
    }
  })
})

describe('sharing this database', () => {
  it('shows where it answers, the fingerprint in groups of four and the desks in order with their addresses', async () => {
    fake.on = true
    fake.desks = [
      { person: 'Cy', device: 'Till 2', address: null },
      { person: 'Ann', device: 'Laptop', address: '10.0.0.7:51000' },
    ]
    const v = await screen()
    expect(v.get('[data-test=sharing-address]').text()).toBe('10.0.0.2:4100')
    expect(v.get('[data-test=sharing-fingerprint]').text()).toBe(Array(4).fill('0123 4567 89ab cdef').join(' '))
    expect(texts(v, 'sharing-desk')).toEqual(['Ann — Laptop · 10.0.0.7:51000', 'Cy — Till 2'])
    expect([has(v, 'sharing-start'), has(v, 'sharing-add'), has(v, 'sharing-stop'), has(v, 'sharing-not-announced')]).toEqual([false, true, true, false])
  })

  it('says when wrong codes were tried, in the words of the count', async () => {
    fake.on = true
    const v0 = await screen()
    expect(has(v0, 'sharing-wrong-codes')).toBe(false)
    v0.unmount()
    for (const [count, said] of [
      [1, 'A wrong code was typed once.'],
      [4, 'Wrong codes were typed 4 times.'],
    ] as const) {
      fake.wrongCodes = count
      const v = await screen()
      expect(texts(v, 'sharing-wrong-codes')[0]).toMatch(new RegExp(`^${said} If that was not the person you are adding`))
      v.unmount()
    }
    view = null
  })

  it('says when others will not find it by themselves, and that paired computers still can connect', async () => {
    fake.on = true
    fake.announced = false
    const v = await screen()
    expect(texts(v, 'sharing-not-announced')).toEqual([
      'Right now other computers on the network will not find this one by themselves. Computers already paired with it can still connect.',
    ])
    expect(texts(v, 'sharing-nobody')).toEqual(['Nobody is connected right now.'])
  })

  it('stopping reads the desks again and turns back to the start button', async () => {
    fake.on = true
    const v = await screen()
    fake.calls = []
    await v.get('[data-test=sharing-stop]').trigger('click')
    await flushPromises()
    expect([fake.calls, has(v, 'sharing-start')]).toEqual([['stop', 'desks'], true])
  })

  it.each([
    ['nobody has an account', [], false, true],
    ['only a suspended account', [user(1, 'Ann Lee', 'ann', { is_active: false })], false, true],
    ['an active account', [user(1, 'Ann Lee', 'ann')], false, false],
    ['the people cannot be listed by this role', [], true, false],
  ])('the notice about accounts when %s', async (_case, users, denied, shown) => {
    people.users = users
    people.denied = denied
    const v = await screen()
    expect(has(v, 'sharing-no-accounts')).toBe(shown)
    if (!shown) return
    await v.get('[data-test=sharing-make-account]').trigger('click')
    expect(useNavigationStore().view).toEqual({ screen: 'users' })
  })
})

describe('the focus after a host action', () => {
  // Each action takes away its own button: the focus moves to the control that follows.
  it.each([
    ['Start sharing', { on: false, code: null }, 'sharing-start', 'sharing-add'],
    ['Add a computer', { on: true, code: null }, 'sharing-add', 'sharing-cancel-pairing'],
    ['Stop adding', { on: true, code: 'K7QW-M2PX' }, 'sharing-cancel-pairing', 'sharing-add'],
    ['Stop sharing', { on: true, code: 'K7QW-M2PX' }, 'sharing-stop', 'sharing-start'],
  ] as const)('%s', async (_, state, pressed, focused) => {
    Object.assign(fake, state)
    const v = await screen()
    const button = v.get<HTMLButtonElement>(`[data-test=${pressed}]`)
    button.element.focus()
    await button.trigger('click')
    await flushPromises()
    expect(has(v, pressed)).toBe(false)
    expect(document.activeElement?.getAttribute('data-test')).toBe(focused)
  })

  it('stays where the person moved it meanwhile, and on the button when the action failed', async () => {
    let answer!: () => void
    fake.held.start = new Promise((resolve) => (answer = resolve))
    const v = await screen()
    const start = v.get<HTMLButtonElement>('[data-test=sharing-start]')
    start.element.focus()
    await start.trigger('click')
    v.get<HTMLButtonElement>('[data-test=sharing-look-again]').element.focus()
    answer()
    await flushPromises()
    expect(document.activeElement?.getAttribute('data-test')).toBe('sharing-look-again')

    fake.failing.stop = 'the share could not stop'
    const stop = v.get<HTMLButtonElement>('[data-test=sharing-stop]')
    stop.element.focus()
    await stop.trigger('click')
    await flushPromises()
    expect(document.activeElement).toBe(stop.element)
  })
})

describe('a code for adding a computer', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    fake.on = true
  })

  async function withCode() {
    const v = await screen()
    await v.get('[data-test=sharing-add]').trigger('click')
    await flushPromises()
    return v
  }

  it('shows the code with its time left in place of the button, and the companion program where the store keeps it', async () => {
    keeper = 'flathub'
    const v = await withCode()
    expect([v.get('[data-test=sharing-code]').text(), v.get('[data-test=sharing-time-left]').text()]).toEqual(['K7QW-M2PX', 'Time left: 15:00'])
    expect([has(v, 'sharing-add'), has(v, 'sharing-cancel-pairing'), has(v, 'sharing-companion')]).toEqual([false, true, true])
    expect(v.get('[data-test=sharing-companion]').text()).toContain('orvanta-cli')
    await vi.advanceTimersByTimeAsync(1000)
    expect(v.get('[data-test=sharing-time-left]').text()).toBe('Time left: 14:59')
  })

  it('reads the status and the desks every five seconds, so a desk that signs in shows', async () => {
    const v = await withCode()
    const before = statusReads()
    fake.desks = [{ person: 'Ann', device: 'Till 1', address: null }]
    await vi.advanceTimersByTimeAsync(4999)
    expect(statusReads()).toBe(before)
    await vi.advanceTimersByTimeAsync(1)
    expect([statusReads(), texts(v, 'sharing-desk')]).toEqual([before + 1, ['Ann — Till 1']])
  })

  it('reads again when the time is up; a spent code goes, the timers stop and the button comes back', async () => {
    fake.secondsLeft = 2
    const v = await screen()
    await v.get('[data-test=sharing-add]').trigger('click')
    await flushPromises()
    const before = statusReads()
    fake.code = null
    await vi.advanceTimersByTimeAsync(2000)
    expect([statusReads(), has(v, 'sharing-pairing'), has(v, 'sharing-add')]).toEqual([before + 1, false, true])
    await vi.advanceTimersByTimeAsync(30_000)
    expect(statusReads()).toBe(before + 1)
  })

  it('takes the time left from each read of the status', async () => {
    const v = await withCode()
    fake.secondsLeft = 400
    await vi.advanceTimersByTimeAsync(5000)
    expect(v.get('[data-test=sharing-time-left]').text()).toBe('Time left: 6:40')
  })

  it('stops reading once the code is cancelled, or the screen is closed', async () => {
    const v = await withCode()
    await v.get('[data-test=sharing-cancel-pairing]').trigger('click')
    await flushPromises()
    const afterCancel = statusReads()
    await vi.advanceTimersByTimeAsync(20_000)
    expect([statusReads(), has(v, 'sharing-pairing')]).toEqual([afterCancel, false])

    await v.get('[data-test=sharing-add]').trigger('click')
    await flushPromises()
    v.unmount()
    view = null
    const afterClose = statusReads()
    await vi.advanceTimersByTimeAsync(20_000)
    expect(statusReads()).toBe(afterClose)
  })
})

describe('pairing with a shared database and signing in', () => {
  async function dialogFor(v: VueWrapper, index = 0) {
    await v.findAll('[data-test=sharing-pair]')[index]!.trigger('click')
    await flushPromises()
    return v
  }

  it('shows the host’s fingerprint in groups, sends it with the code, and goes on to signing in', async () => {
    fake.nearby = [nearbyRecord('Stock', { fingerprint: '89abcdef'.repeat(8) })]
    const v = await dialogFor(await screen())
    expect(v.get('[data-test=sharing-join-title]').text()).toContain('Pair with “Stock”')
    expect(v.get('[data-test=sharing-join-fingerprint]').text()).toBe(Array(8).fill('89ab cdef').join(' '))
    const field = v.get('[data-test=sharing-join-code]')
    expect(document.activeElement).toBe(field.element)
    expect(v.get('[data-test=sharing-join-confirm]').attributes('disabled')).toBeDefined()
    await field.setValue('  ')
    expect(v.get('[data-test=sharing-join-confirm]').attributes('disabled')).toBeDefined()
    await field.setValue('k7qw-m2px')
    fake.calls = []
    await field.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(fake.paired).toEqual([])
    expect(v.get('[data-test=sharing-join-confirm]').attributes('disabled')).toBeDefined()
    await v.get('[data-test=sharing-join-fingerprint-matches]').setValue(true)
    await field.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(fake.paired).toEqual([{ host: nearbyRecord('Stock', { fingerprint: '89abcdef'.repeat(8) }), code: 'k7qw-m2px', fingerprint: '89abcdef'.repeat(8) }])
    expect(fake.calls).toEqual(['pair', 'known'])
    expect(v.get('[data-test=sharing-join-step]').attributes('data-step')).toBe('signIn')
    expect(v.get('[data-test=sharing-join-step]').text()).toContain('Paired with “Stock”. This computer now recognises its host, and no other computer in its place.')
    expect(document.activeElement).toBe(v.get('[data-test=sharing-join-login]').element)
  })

  it('shows a refused pairing in the dialog, keeping the step and the code typed', async () => {
    fake.nearby = [nearbyRecord('Stock')]
    fake.failing.pair = { error: 'invalid', data: { message: 'that code has expired — ask the host for a new one', said: null } }
    const v = await dialogFor(await screen())
    await v.get('[data-test=sharing-join-code]').setValue('AAAA-BBBB')
    await v.get('[data-test=sharing-join-fingerprint-matches]').setValue(true)
    await v.get('[data-test=sharing-join-confirm]').trigger('click')
    await flushPromises()
    expect(v.get('[data-test=sharing-join-problem]').text()).toBe('that code has expired — ask the host for a new one')
    expect(v.get('[data-test=sharing-join-step]').attributes('data-step')).toBe('code')
    expect((v.get('[data-test=sharing-join-code]').element as HTMLInputElement).value).toBe('AAAA-BBBB')
  })

  it('words the host’s pairing refusals by their key, with the count', async () => {
    fake.nearby = [nearbyRecord('Stock')]
    const cases = [
      [{ key: 'pairing.wrongCode', params: { count: '2' } }, 'That code is not right — 2 attempts left.'],
      [{ key: 'pairing.wrongCode', params: { count: '1' } }, 'That code is not right — 1 attempt left.'],
      [{ key: 'pairing.closedAfterWrongCodes', params: {} }, 'The host cancelled that code because wrong codes were typed too many times. Ask the host for a new one.'],
    ] as const
    for (const [said, words] of cases) {
      fake.failing.pair = { error: 'invalid', data: { message: 'in English', said } }
      const v = await dialogFor(await screen())
      await v.get('[data-test=sharing-join-code]').setValue('AAAA-BBBB')
      await v.get('[data-test=sharing-join-fingerprint-matches]').setValue(true)
      await v.get('[data-test=sharing-join-confirm]').trigger('click')
      await flushPromises()
      expect(v.get('[data-test=sharing-join-problem]').text()).toBe(words)
      v.unmount()
      document.body.innerHTML = ''
    }
    view = null
  })

  it('signs in and the window works in the shared database; the dialog ends on its connected step', async () => {
    fake.nearby = [nearbyRecord('Stock')]
    const v = await dialogFor(await screen())
    await v.get('[data-test=sharing-join-code]').setValue('K7QW-M2PX')
    await v.get('[data-test=sharing-join-fingerprint-matches]').setValue(true)
    await v.get('[data-test=sharing-join-confirm]').trigger('click')
    await flushPromises()
    expect(v.get('[data-test=sharing-join-connect]').attributes('disabled')).toBeDefined()
    await v.get('[data-test=sharing-join-login]').setValue('ann')
    await v.get('[data-test=sharing-join-password]').setValue('correct horse')
    await v.get('[data-test=sharing-join-password]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(fake.paired[1]).toEqual({ host: nearbyRecord('Stock'), login: 'ann', password: 'correct horse' })
    expect(texts(v, 'sharing-join-problem')).toEqual([])
    expect(useConnectionStore().remote).toMatchObject({ database: 'Stock', server: 'till', signed_in_as: 'Ann' })
    expect(v.get('[data-test=sharing-join-connected]').text()).toBe(
      'Connected to “Stock” as Ann. This window is now working in it — what every screen shows is that database, live.',
    )
    expect(useNavigationStore().view.screen).not.toBe('table')
    await v.get('[data-test=sharing-join-close]').trigger('click')
    expect(has(v, 'sharing-join-dialog')).toBe(false)
  })

  it('keeps the dialog on signing in with what was typed when the sign-in is refused', async () => {
    fake.nearby = [nearbyRecord('Stock')]
    fake.failing.connect = { error: 'invalid', data: { message: 'that name and password do not match an active account', said: { key: 'signIn.wrongPassword', params: {} } } }
    const v = await dialogFor(await screen())
    await v.get('[data-test=sharing-join-code]').setValue('K7QW-M2PX')
    await v.get('[data-test=sharing-join-fingerprint-matches]').setValue(true)
    await v.get('[data-test=sharing-join-confirm]').trigger('click')
    await flushPromises()
    await v.get('[data-test=sharing-join-login]').setValue('ann')
    await v.get('[data-test=sharing-join-connect]').trigger('click')
    await flushPromises()
    expect(v.get('[data-test=sharing-join-problem]').text()).toBe('That name and password do not match an active account.')
    expect([v.get('[data-test=sharing-join-step]').attributes('data-step'), useConnectionStore().remote]).toEqual(['signIn', null])
    expect((v.get('[data-test=sharing-join-login]').element as HTMLInputElement).value).toBe('ann')
  })

  it('starts at signing in for a computer paired before, dialling its stored address when it does not answer nearby', async () => {
    fake.known = [{ database: 'Ledger', server: 'office', fingerprint: printOf('d'), address: '10.0.0.9:4100', database_id: null, last_connected: null }]
    const v = await screen()
    expect(texts(v, 'sharing-known-host')).toEqual(['Ledger on office · 10.0.0.9:4100Connect…'])
    await v.get('[data-test=sharing-known-connect]').trigger('click')
    await flushPromises()
    expect(v.get('[data-test=sharing-join-title]').text()).toContain('Connect to “Ledger”')
    expect(v.get('[data-test=sharing-join-step]').text()).toContain('This computer is already paired with office — just sign in.')
    expect(document.activeElement).toBe(v.get('[data-test=sharing-join-login]').element)
    await v.get('[data-test=sharing-join-login]').setValue('bo')
    await v.get('[data-test=sharing-join-connect]').trigger('click')
    await flushPromises()
    expect(fake.paired[0]).toEqual({
      host: { instance: 'office', database: 'Ledger', server: 'office', address: '10.0.0.9:4100', addresses: ['10.0.0.9:4100'], fingerprint: printOf('d'), protocol: 1 },
      login: 'bo',
      password: '',
    })
  })

  it('closes on Cancel and on Escape, and a new opening starts afresh', async () => {
    fake.nearby = [nearbyRecord('Stock')]
    const v = await dialogFor(await screen())
    await v.get('[data-test=sharing-join-code]').setValue('K7QW')
    await v.get('[data-test=sharing-join-cancel]').trigger('click')
    expect(has(v, 'sharing-join-dialog')).toBe(false)
    await dialogFor(v)
    expect((v.get('[data-test=sharing-join-code]').element as HTMLInputElement).value).toBe('')
    await v.get('[role=dialog]').trigger('keydown', { key: 'Escape' })
    expect(has(v, 'sharing-join-dialog')).toBe(false)
  })
})

describe('the way to the sharing screen', () => {
  it('is an entry of the side panel’s settings group with its shortcut, and the window title names it', async () => {
    const panel = mount(AppSidebar, { global: { plugins: [getActivePinia()!, makeI18n('en')] } })
    await flushPromises()
    const entry = panel.get('[data-test=sidebar-sharing]')
    expect([entry.text(), entry.attributes('title')]).toEqual(['Sharing', 'Sharing (Ctrl+Shift+S, or ⌘⇧S on a Mac)'])
    await entry.trigger('click')
    expect(useNavigationStore().view).toEqual({ screen: 'sharing' })
    expect(panel.get('[data-test=sidebar-sharing]').attributes('aria-current')).toBe('page')
    const t = makeI18n('en').global.t
    expect(titleOf('Shop', screenPart(t, { screen: 'sharing' }, (x) => x))).toBe('Orvanta | Shop | Sharing')
    panel.unmount()
  })
})
