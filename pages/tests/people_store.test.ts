// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { currentLanguage } from '../src/i18n'
import { flipped, levels, readApps, roleLabel, usePeopleStore, type Right } from '../src/people/people_store'
import { isOthersRow, runWording, signInRuns } from '../src/people/signins'
import { useNewsStore } from '../src/stores/news'
import { answer, type FakeChannel } from './page_fake_host'
import { PeopleHost, othersRow, signIn, user } from './people_fake_host'

let people: PeopleHost
let channel: FakeChannel

beforeEach(() => {
  setActivePinia(createPinia())
  currentLanguage.value = 'en'
  people = new PeopleHost()
  channel = people.channel().install()
})

describe('the people store', () => {
  it('reads accounts, roles and computers at once, in name order, and opens the first role that is not an administrator role', async () => {
    people.users = [user(3, 'zoë', 'z'), user(1, 'Ann 10', 'ann10'), user(2, 'ann 9', 'ann9'), user(4, 'Zoe', 'zoe2'), user(5, 'Zoe', 'zoe1')]
    people.devices = [
      { id: 12, name: 'Till', paired_at: '2026-12-01 09:00:00', last_seen: null, revoked: false },
      { id: 3, name: 'Till', paired_at: '2026-12-01 09:00:00', last_seen: null, revoked: true },
      { id: 7, name: 'back office', paired_at: '2026-12-01 09:00:00', last_seen: null, revoked: false },
    ]
    const store = usePeopleStore()
    await store.load()
    expect(store.users.map((u) => u.login)).toEqual(['ann9', 'ann10', 'z', 'zoe1', 'zoe2'])
    expect(store.devices.map((d) => d.id)).toEqual([7, 12, 3])
    expect(store.roles.map((r) => r.name)).toEqual(['Administrator', 'User'])
    expect(store.detail?.role.name).toBe('User')
    expect(store.detail?.grants.map((g) => g.table)).toEqual(['clients', 'orders'])
    expect(store.pairedDevices.map((d) => d.id)).toEqual([7, 12])
    expect(store.loaded).toBe(true)
    expect(store.loading).toBe(false)
    expect(channel.kinds().slice(0, 3).sort()).toEqual(['list_devices', 'list_roles', 'list_users'])
  })

  it('opens the first role when every role is an administrator role', async () => {
    people.roles = [{ id: 1, name: 'Administrator', is_admin: true }]
    const store = usePeopleStore()
    await store.load()
    expect(store.detail?.role.name).toBe('Administrator')
  })

  it('keeps a failed load, says it is loaded, and learns from a refusal that this person may not manage people', async () => {
    people.denied = true
    const store = usePeopleStore()
    await store.load()
    expect(store.error?.kind).toBe('denied')
    expect(store.loaded).toBe(true)
    expect(store.loading).toBe(false)
    expect(store.administers).toBe(false)
    people.denied = false
    await store.load()
    expect(store.error).toBeNull()
    expect(store.administers).toBe(true)
  })

  it.each([
    ['at the computer holding the file', false, false, true, 0],
    ['over the network, as an administrator', true, false, true, 1],
    ['over the network, as someone else', true, true, false, 1],
  ])('asks the host whether the people screen is offered %s', async (_where, remote, denied, offered, asked) => {
    people.denied = denied
    const store = usePeopleStore()
    await store.checkAdminister(remote)
    expect(store.administers).toBe(offered)
    expect(channel.count('list_roles')).toBe(asked)
  })

  it('a failed role opening goes to the action failure and keeps the role that was open', async () => {
    const store = usePeopleStore()
    await store.load()
    await store.openRole('Nobody')
    expect(store.actionError?.said?.key).toBe('people.noSuchRole')
    expect(store.detail?.role.name).toBe('User')
  })

  it.each([
    ['createUser', (s: ReturnType<typeof usePeopleStore>) => s.createUser(' bo ', ' Bo ', 'eight ch', 'User'), ['create_user', 'list_users']],
    ['setPassword', (s: ReturnType<typeof usePeopleStore>) => s.setPassword(1, 'long enough'), ['set_password', 'list_users']],
    ['setActive', (s: ReturnType<typeof usePeopleStore>) => s.setActive(1, false), ['set_user_active', 'list_users']],
    ['setRole', (s: ReturnType<typeof usePeopleStore>) => s.setRole(1, 'Administrator'), ['set_user_role', 'list_users']],
    ['remove', (s: ReturnType<typeof usePeopleStore>) => s.remove(1), ['delete_user', 'list_users']],
    ['grant', (s: ReturnType<typeof usePeopleStore>) => s.grant('User', 'orders', levels.see), ['grant', 'describe_role']],
    ['grantApp', (s: ReturnType<typeof usePeopleStore>) => s.grantApp('User', 'Shop', levels.work), ['grant_app', 'describe_role']],
    ['revokeDevice', (s: ReturnType<typeof usePeopleStore>) => s.revokeDevice(4), ['revoke_device', 'list_devices']],
  ])('%s sends its command and reads again what it touched', async (_name, run, sent) => {
    people.users = [user(1, 'Ann', 'ann')]
    people.devices = [{ id: 4, name: 'Till', paired_at: '2026-12-01 09:00:00', last_seen: null, revoked: false }]
    const store = usePeopleStore()
    await store.load()
    channel.sent = []
    expect(await run(store)).toBe(true)
    expect(channel.kinds()).toEqual(sent)
    expect(store.busy).toBe(false)
    expect(store.actionError).toBeNull()
  })

  it('sends a new account untrimmed, and a grant with its filter and field access as given', async () => {
    const store = usePeopleStore()
    await store.load()
    await store.createUser(' bo ', ' Bo ', 'eight ch', 'User')
    await store.grant('User', 'orders', levels.see, 'Total > 0', { f_total: 'hidden' })
    const args = channel.sent.filter((c) => c.command === 'create_user' || c.command === 'grant').map((c) => ('args' in c ? c.args : null))
    expect(args).toEqual([
      { login: ' bo ', display_name: ' Bo ', password: 'eight ch', role: 'User' },
      { role: 'User', table: 'orders', permissions: levels.see, filter: 'Total > 0', field_access: { f_total: 'hidden' } },
    ])
  })

  it('keeps no password it sent', async () => {
    const store = usePeopleStore()
    await store.load()
    await store.createUser('bo', 'Bo', 'secret words 1', 'User')
    await store.setPassword(10, 'secret words 2')
    expect(JSON.stringify(store.$state)).not.toContain('secret words')
  })

  it('answers false for a refusal, keeps it as the action failure and reads nothing again', async () => {
    people.users = [user(1, 'Ann', 'Ann')]
    const store = usePeopleStore()
    await store.load()
    channel.sent = []
    expect(await store.createUser('ANN', 'Another Ann', 'long enough', 'User')).toBe(false)
    expect(store.actionError?.kind).toBe('conflict')
    expect(store.actionError?.said).toEqual({ key: 'people.loginTaken', params: { login: 'ANN' } })
    expect(channel.kinds()).toEqual(['create_user'])
    expect(store.busy).toBe(false)
    expect(await store.setActive(1, false)).toBe(true)
    expect(store.actionError).toBeNull()
    expect(store.users[0]?.is_active).toBe(false)
    expect(store.activeUsers).toEqual([])
  })

  it('drops a change asked for while another runs', async () => {
    people.users = [user(1, 'Ann', 'ann')]
    const store = usePeopleStore()
    await store.load()
    channel.sent = []
    const first = store.setActive(1, false)
    expect(await store.setRole(1, 'Administrator')).toBe(false)
    expect(await first).toBe(true)
    expect(channel.kinds()).toEqual(['set_user_active', 'list_users'])
    expect(store.actionError).toBeNull()
  })

  it('loads again on people news once it has loaded, and not before', async () => {
    const store = usePeopleStore()
    const news = useNewsStore()
    let high = 0
    channel.on('catch_up', () => answer('news', { high: ++high, start_over: false, notices: [{ notice: 'people_changed' }] }))
    await news.check()
    expect(channel.count('list_users')).toBe(0)
    await store.load()
    channel.sent = []
    await news.check()
    expect(channel.kinds().filter((k) => k !== 'catch_up' && k !== 'list_apps').sort()).toEqual(['describe_role', 'list_devices', 'list_roles', 'list_users'])
  })

  it('keeps the answer read after a change when an older read of a load on news comes back later, and loads again for news that came during a load', async () => {
    const store = usePeopleStore()
    const news = useNewsStore()
    await store.load()
    const roleAnswer = channel.handlers.describe_role!
    const held: (() => void)[] = []
    // The next read of the role answers what the file held when it was asked, but only when let go.
    channel.on('describe_role', (args) => {
      const now = roleAnswer(args)
      return new Promise((resolve) => held.push(() => resolve(now)))
    })
    let high = 0
    channel.on('catch_up', () => answer('news', { high: ++high, start_over: false, notices: [{ notice: 'people_changed' }] }))
    const newsLoad = news.check()
    await vi.waitFor(() => expect(held).toHaveLength(1))
    channel.on('describe_role', roleAnswer)
    expect(await store.grant('User', 'orders', levels.see, 'Total > 0')).toBe(true)
    expect(store.detail?.grants.find((g) => g.table === 'orders')?.filter).toBe('Total > 0')
    // The change's own news arrives while the load is still waiting.
    await news.check()
    channel.sent = []
    held[0]!()
    await newsLoad
    await vi.waitFor(() => expect(store.loading).toBe(false))
    expect(store.detail?.grants.find((g) => g.table === 'orders')?.filter).toBe('Total > 0')
    expect(channel.count('describe_role')).toBe(1)
  })

  it('keeps a refusal the person has not read yet and the role they opened when news loads the lists again', async () => {
    people.users = [user(1, 'Ann', 'ann')]
    people.roles = [
      { id: 1, name: 'Administrator', is_admin: true },
      { id: 2, name: 'Clerks', is_admin: false },
      { id: 3, name: 'User', is_admin: false },
    ]
    const store = usePeopleStore()
    const news = useNewsStore()
    await store.load()
    expect(store.detail?.role.name).toBe('Clerks')
    await store.openRole('User')
    expect(await store.createUser('ANN', 'Another Ann', 'long enough', 'User')).toBe(false)
    let high = 0
    channel.on('catch_up', () => answer('news', { high: ++high, start_over: false, notices: [{ notice: 'people_changed' }] }))
    await news.check()
    await vi.waitFor(() => expect(store.loading).toBe(false))
    expect(channel.count('describe_role')).toBeGreaterThan(2)
    expect(store.actionError?.said?.key).toBe('people.loginTaken')
    expect(store.detail?.role.name).toBe('User')
  })

  it('sorts its lists again when the interface language changes', async () => {
    people.users = [user(1, 'Ängel', 'a'), user(2, 'Zed', 'z')]
    const store = usePeopleStore()
    await store.load()
    expect(store.users.map((u) => u.login)).toEqual(['a', 'z'])
    currentLanguage.value = 'de'
    await nextTick()
    expect(store.users.map((u) => u.login)).toEqual(['a', 'z'])
    store.users = [...store.users].reverse()
    currentLanguage.value = 'fr'
    await nextTick()
    expect(store.users.map((u) => u.login)).toEqual(['a', 'z'])
  })

  it('reads the apps it can offer, skipping what is not an app', () => {
    expect(readApps([{ name: 'Shop', tables: ['orders', 'clients'] }, { name: 'Empty' }, { tables: [] }, 'x'])).toEqual([
      { name: 'Shop', tables: 2 },
      { name: 'Empty', tables: 0 },
    ])
  })
})

describe('rights and roles', () => {
  const all = { read: true, create: true, update: true, delete: true }
  const none = { read: false, create: false, update: false, delete: false }
  it.each<[string, typeof all, Right, typeof all]>([
    ['clearing See clears everything', all, 'read', none],
    ['ticking Delete on a table not even seen sees it too', none, 'delete', { ...none, read: true, delete: true }],
    ['ticking Add sees it too', none, 'create', { ...none, read: true, create: true }],
    ['clearing Change keeps the rest', all, 'update', { ...all, update: false }],
    ['ticking See alone sees only', none, 'read', { ...none, read: true }],
  ])('%s', (_case, from, right, to) => {
    expect(flipped(from, right)).toEqual(to)
  })

  it.each([
    [{ name: 'Administrator', is_admin: true }, { key: 'people.administrator' }],
    [{ name: 'Boss', is_admin: true }, { key: 'people.administrator' }],
    [{ name: 'User', is_admin: false }, { key: 'people.standard' }],
    [{ name: 'user', is_admin: false }, { name: 'user' }],
    [{ name: 'Clerks', is_admin: false }, { name: 'Clerks' }],
  ])('the role %o is shown as %o', (role, label) => {
    expect(roleLabel(role)).toEqual(label)
  })
})

describe('sign-in lines', () => {
  const at = (minute: number) => `2026-12-16 08:${String(minute).padStart(2, '0')}:00`
  it.each([
    ['four wrong passwords in a row for one login are one line of four', ['wrong_password:ann', 'wrong_password:ann', 'wrong_password:ann', 'wrong_password:ann'], [['wrong_password', 4, 0]]],
    ['a sign-in between them splits the run', ['wrong_password:ann', 'wrong_password:ann', 'ok:ann', 'wrong_password:ann'], [['wrong_password', 2, 0], ['ok', 1, 2], ['wrong_password', 1, 3]]],
    ['another login splits the run', ['unknown_login:bo', 'unknown_login:cy', 'unknown_login:cy'], [['unknown_login', 1, 0], ['unknown_login', 2, 1]]],
    ['another outcome splits the run', ['throttled:ann', 'wrong_password:ann'], [['throttled', 1, 0], ['wrong_password', 1, 1]]],
    ['sign-ins are never grouped', ['ok:ann', 'ok:ann'], [['ok', 1, 0], ['ok', 1, 1]]],
    ['nothing logged is no line', [], []],
    ['a row the host folded counts for its attempts', ['wrong_password:ann:5'], [['wrong_password', 5, 0]]],
    ['folded rows of one run add up', ['device_revoked:eve:5', 'device_revoked:eve', 'device_revoked:eve:12'], [['device_revoked', 18, 0]]],
    ['a folded row of another login stays apart', ['throttled:ann:3', 'throttled:bo:2'], [['throttled', 3, 0], ['throttled', 2, 1]]],
    // "rest" is the host's row of the rest of the unpaired computers' refusals in a minute.
    ['the rest of two minutes is one run', ['device_revoked:rest:180', 'device_revoked:rest:40'], [['device_revoked', 220, 0]]],
    ['the rest stays apart from a blank login tried from an address', ['device_revoked:rest:9', 'device_revoked::2', 'device_revoked:rest:3'], [['device_revoked', 9, 0], ['device_revoked', 2, 1], ['device_revoked', 3, 2]]],
    ['the rest of another kind stays apart', ['throttled:rest:30', 'device_revoked:rest:80'], [['throttled', 30, 0], ['device_revoked', 80, 1]]],
  ])('%s', (_case, logged, lines) => {
    const entries = logged.map((text, i) => {
      const [outcome, login, count] = text.split(':') as [Parameters<typeof signIn>[0], string, string | undefined]
      const when = { at: at(59 - i), ...(count === undefined ? {} : { count: Number(count) }) }
      return login === 'rest' ? othersRow(outcome, when) : signIn(outcome, login, when)
    })
    const runs = signInRuns(entries)
    // Each line is worded from its newest entry: the first of its run.
    expect(runs.map((r) => [r.entry.outcome, r.count, entries.indexOf(r.entry)])).toEqual(lines)
  })

  const unknown = { device: 'nowhere device', address: 'nowhere address' }
  it.each([
    ['a known person from a paired computer', { person: 'Ann Lee', user_id: 1 }, { name: 'Ann Lee', device: 'Desk 2', where: '192.168.1.20' }],
    ['a login that is not an account', { person: null }, { name: 'ann', device: 'Desk 2', where: '192.168.1.20' }],
    ['no address: the computer’s name', { address: null }, { name: 'ann', device: 'Desk 2', where: 'Desk 2' }],
    ['neither computer nor address', { address: null, device_name: null, device_id: null }, { name: 'ann', device: 'nowhere device', where: 'nowhere address' }],
  ])('words %s', (_case, more, params) => {
    const wording = runWording({ entry: signIn('wrong_password', 'ann', more), count: 3 }, 'today 08:00', unknown)
    expect(wording).toEqual({ key: 'signins.wrongPassword', params: { ...params, login: 'ann', when: 'today 08:00', count: 3 } })
  })

  it.each([
    ['refused as not paired', 'device_revoked', 'signins.othersNotPaired'],
    ['refused for their wait', 'throttled', 'signins.othersThrottled'],
    ['refused otherwise', 'unknown_login', 'signins.othersRefused'],
  ] as const)('words the rest of the unpaired computers %s as such, never as a login', (_case, outcome, key) => {
    const entry = othersRow(outcome)
    expect(isOthersRow(entry)).toBe(true)
    expect(runWording({ entry, count: 180 }, 'today 08:00', unknown)).toMatchObject({ key, params: { count: 180, when: 'today 08:00' } })
  })

  it.each([
    ['a login', { login: 'ann' }],
    ['an address', { address: '127.0.0.9' }],
    ['a computer', { device_id: 4 }],
    ['an account', { user_id: 2 }],
  ])('a blank-login row with %s is no rest row', (_case, more) => {
    const entry = { ...othersRow('device_revoked'), ...more }
    expect(isOthersRow(entry)).toBe(false)
    expect(runWording({ entry, count: 1 }, 'now', unknown).key).toBe('signins.deviceRevoked')
  })
})
