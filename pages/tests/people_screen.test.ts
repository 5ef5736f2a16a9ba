import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import AppSidebar from '../src/frame/AppSidebar.vue'
import { member } from '../src/host/host_error'
import { makeI18n } from '../src/i18n'
import { languages, type Language } from '../src/i18n/languages'
import PeopleScreen from '../src/people/PeopleScreen.vue'
import { usePeopleStore } from '../src/people/people_store'
import { useConnectionStore } from '../src/stores/connection'
import { answer, type FakeChannel } from './page_fake_host'
import { PeopleHost, grantOf, othersRow, signIn, user } from './people_fake_host'
import { fieldDef, tableDef } from './records'

let pinia: Pinia
let people: PeopleHost
let channel: FakeChannel
let view: VueWrapper | null = null

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  localStorage.clear()
  people = new PeopleHost()
  people.users = [user(1, 'Ann Lee', 'ann'), user(2, 'Bo Berg', 'bo', { is_active: false }), user(3, 'Cy Nobody', 'cy', { role: '' })]
  channel = people.channel().install()
  channel.on('describe_table', () =>
    answer('table', tableDef('orders', 'Orders', [fieldDef('f_total', 'Total', { kind: 'integer' }), fieldDef('f_note', 'Note', { kind: 'text', max_len: null })])),
  )
})

afterEach(() => {
  view?.unmount()
  view = null
})

async function screen(language: Language = 'en') {
  view = mount(PeopleScreen, { global: { plugins: [pinia, makeI18n(language)] }, attachTo: document.body })
  await flushPromises()
  return view
}

const sentOf = (kind: string) => channel.sent.filter((c) => c.command === kind).map((c) => ('args' in c ? c.args : null))
const row = (v: VueWrapper, id: number) => v.get(`[data-test=user-row][data-user="${id}"]`)
const grantRow = (v: VueWrapper, table: string) => v.get(`[data-test=grant-row][data-table="${table}"]`)

describe('the people screen', () => {
  it('opens on the standard role, shows the owner note, the accounts with their badges and an empty picker for an account without a role', async () => {
    const v = await screen()
    expect(v.get('h1').text()).toContain('People')
    expect(v.get('[data-test=people-owner-note]').text()).toContain('anyone with a copy')
    expect(v.findAll('[data-test=user-row]').map((r) => r.get('td').text().replace(/\s+/g, ' '))).toEqual(['Ann Lee', 'Bo Berg Suspended', 'Cy Nobody'])
    expect(row(v, 2).get('[data-test=toggle-active]').text()).toBe('Restore access')
    expect(row(v, 1).get('[data-test=toggle-active]').text()).toBe('Suspend')
    expect((row(v, 3).get('[data-test=user-role]').element as HTMLSelectElement).value).toBe('')
    expect(row(v, 1).get('[data-test=user-role]').attributes('aria-label')).toBe('Role for Ann Lee')
    expect(v.findAll('[data-test=role-button]').map((b) => [b.text(), b.attributes('aria-pressed')])).toEqual([
      ['Administrator', 'false'],
      ['Standard', 'true'],
    ])
    expect(v.get('[data-test=may-read]').attributes('aria-label')).toBe('Clients — See')
  })

  it('says so when nobody else has an account, and when a role has no tables', async () => {
    people.users = []
    people.grants.User = []
    const v = await screen()
    expect(v.get('[data-test=no-users]').text()).toBe('Nobody else has an account on this database yet.')
    expect(v.get('[data-test=no-tables]').text()).toBe('There are no tables to grant permissions on yet.')
    expect(v.get('[data-test=no-devices]').text()).toBe('No other computer has paired with this database.')
  })

  const astral = (n: number) => '𝔸'.repeat(n)
  it.each([
    ['everything filled in', 'Dee', 'dee', 'long enough', true],
    ['a blank name', '   ', 'dee', 'long enough', false],
    ['a blank login', 'Dee', ' ', 'long enough', false],
    ['seven characters', 'Dee', 'dee', 'seven c', false],
    ['eight characters', 'Dee', 'dee', 'eight ch', true],
    ['eight characters outside the basic plane', 'Dee', 'dee', astral(8), true],
    ['seven characters outside the basic plane (the host refuses them)', 'Dee', 'dee', astral(7), true],
    ['four characters outside the basic plane', 'Dee', 'dee', astral(4), true],
    ['three characters outside the basic plane', 'Dee', 'dee', astral(3), false],
  ])('adding an account with %s: the add button enabled is %s', async (_case, name, login, password, enabled) => {
    const v = await screen()
    await v.get('[data-test=add-user]').trigger('click')
    await v.get('[data-test=new-name]').setValue(name)
    await v.get('[data-test=new-login]').setValue(login)
    await v.get('[data-test=new-password]').setValue(password)
    expect(v.get('[data-test=new-add]').attributes('disabled') === undefined).toBe(enabled)
  })

  it('sends a new account untrimmed, closes the form on success, and keeps it with what was typed on a refusal', async () => {
    const v = await screen()
    await v.get('[data-test=add-user]').trigger('click')
    expect((v.get('[data-test=new-role]').element as HTMLSelectElement).value).toBe('User')
    await v.get('[data-test=new-name]').setValue(' Dee ')
    await v.get('[data-test=new-login]').setValue(' ANN ')
    await v.get('[data-test=new-password]').setValue(astral(7))
    await v.get('[data-test=add-user-form]').trigger('submit')
    await flushPromises()
    expect(sentOf('create_user')).toEqual([{ login: ' ANN ', display_name: ' Dee ', password: astral(7), role: 'User' }])
    expect(v.get('[data-test=people-action-failure]').text()).toContain('A password needs at least 8 characters.')
    expect((v.get('[data-test=new-login]').element as HTMLInputElement).value).toBe(' ANN ')

    await v.get('[data-test=new-password]').setValue('long enough')
    await v.get('[data-test=add-user-form]').trigger('submit')
    await flushPromises()
    expect(v.get('[data-test=people-action-failure]').text()).toContain('A user with the login “ANN” already exists.')
    expect(v.find('[data-test=add-user-form]').exists()).toBe(true)

    await v.get('[data-test=new-login]').setValue(' dee ')
    await v.get('[data-test=add-user-form]').trigger('submit')
    await flushPromises()
    expect(v.find('[data-test=add-user-form]').exists()).toBe(false)
    expect(v.find('[data-test=people-action-failure]').exists()).toBe(false)
    expect(v.text()).toContain('Dee')
    expect(v.text()).not.toContain('long enough')
  })

  it('suspends at once and asks before deleting', async () => {
    const v = await screen()
    await row(v, 1).get('[data-test=toggle-active]').trigger('click')
    await flushPromises()
    expect(sentOf('set_user_active')).toEqual([{ user_id: 1, active: false }])
    expect(row(v, 1).find('[data-test=suspended-badge]').exists()).toBe(true)

    await row(v, 1).get('[data-test=delete-user]').trigger('click')
    expect(sentOf('delete_user')).toEqual([])
    expect(row(v, 1).get('[data-test=delete-question]').text()).toContain('Delete Ann Lee’s account?')
    await row(v, 1).get('[data-test=confirm-delete]').trigger('click')
    await flushPromises()
    expect(sentOf('delete_user')).toEqual([{ user_id: 1 }])
    expect(v.find('[data-test=user-row][data-user="1"]').exists()).toBe(false)
  })

  it('sets a password through a masked box that saves at eight code units and closes on success', async () => {
    const v = await screen()
    await row(v, 1).get('[data-test=set-password]').trigger('click')
    const box = row(v, 1).get('[data-test=password-box]')
    expect(box.attributes('type')).toBe('password')
    await box.setValue('seven c')
    expect(row(v, 1).get('[data-test=password-save]').attributes('disabled')).toBeDefined()
    await box.setValue('new secret')
    await row(v, 1).get('form').trigger('submit')
    await flushPromises()
    expect(sentOf('set_password')).toEqual([{ user_id: 1, password: 'new secret' }])
    expect(row(v, 1).find('[data-test=password-box]').exists()).toBe(false)
  })

  it('changes an account’s role when another is picked', async () => {
    const v = await screen()
    await row(v, 1).get('[data-test=user-role]').setValue('Administrator')
    await flushPromises()
    expect(sentOf('set_user_role')).toEqual([{ user_id: 1, role: 'Administrator' }])
  })

  it.each([
    ['clearing See on a table that may add and change', 'orders', { read: true, create: true, update: true, delete: true }, 'read', { read: false, create: false, update: false, delete: false }],
    ['ticking Delete on a table not even seen', 'orders', { read: false, create: false, update: false, delete: false }, 'delete', { read: true, create: false, update: false, delete: true }],
  ])('%s sends the rights made consistent, the filter and field access unchanged', async (_case, table, from, right, to) => {
    people.grants.User = [grantOf(table, 'Orders', { permissions: from, filter: 'Total > 0', field_access: { f_note: 'hidden' } })]
    const v = await screen()
    await grantRow(v, table).get(`[data-test=may-${right}]`).trigger('change')
    await flushPromises()
    expect(sentOf('grant')).toEqual([{ role: 'User', table, permissions: to, filter: 'Total > 0', field_access: { f_note: 'hidden' } }])
  })

  it.each([
    ['blanks typed into an empty filter send nothing', null, '   ', []],
    ['a filter typed is sent trimmed', null, '  Total > 0 ', ['Total > 0']],
    ['an unchanged filter sends nothing', 'Total > 0', ' Total > 0', []],
    ['clearing a filter sends null', 'Total > 0', '', [null]],
  ])('%s', async (_case, filter, typed, sent) => {
    people.grants.User = [grantOf('orders', 'Orders', { filter })]
    const v = await screen()
    const box = grantRow(v, 'orders').get('[data-test=grant-filter]')
    await box.setValue(typed)
    await box.trigger('change')
    await flushPromises()
    expect(sentOf('grant').map((g) => member(g, 'filter'))).toEqual(sent)
  })

  it('keeps a filter being typed while the role is read again, shows it as stored once sent, and as typed when refused', async () => {
    people.grants.User = [grantOf('orders', 'Orders', { filter: 'Total > 0' })]
    const v = await screen()
    const box = () => grantRow(v, 'orders').get('[data-test=grant-filter]').element as HTMLInputElement
    // Typed and not yet left (setValue would also send the change).
    box().value = '  Total > 5 '
    await grantRow(v, 'orders').get('[data-test=grant-filter]').trigger('input')
    // News of someone else's change reads the role again, with a right changed, mid-typing.
    people.grants.User[0]!.permissions.delete = true
    await usePeopleStore().load()
    await flushPromises()
    expect(grantRow(v, 'orders').get('[data-test=may-delete]').element).toHaveProperty('checked', true)
    expect(box().value).toBe('  Total > 5 ')
    await grantRow(v, 'orders').get('[data-test=grant-filter]').trigger('change')
    await flushPromises()
    expect(sentOf('grant').map((g) => member(g, 'filter'))).toEqual(['Total > 5'])
    expect(box().value).toBe('Total > 5')

    channel.on('grant', () => {
      throw { error: 'invalid', data: { message: 'there is no field called Totl in Orders', said: { key: 'formula.noSuchField', params: { field: 'Totl', table: 'Orders' } } } }
    })
    await grantRow(v, 'orders').get('[data-test=grant-filter]').setValue('Totl > 5')
    await grantRow(v, 'orders').get('[data-test=grant-filter]').trigger('change')
    await flushPromises()
    await usePeopleStore().load()
    await flushPromises()
    expect(v.get('[data-test=people-action-failure]').text()).toContain('there is no field called “Totl” in “Orders”')
    expect(box().value).toBe('Totl > 5')
  })

  it('holds a field back and gives it back through the table’s field row, which shows a dot while anything is held', async () => {
    people.grants.User = [grantOf('orders', 'Orders')]
    const v = await screen()
    expect(v.find('[data-test=fields-dot]').exists()).toBe(false)
    await v.get('[data-test=grant-fields]').trigger('click')
    await flushPromises()
    const choices = v.findAll('[data-test=field-access-choice]')
    expect(choices.map((c) => c.attributes('data-field'))).toEqual(['f_note', 'f_total'])
    await v.get('[data-test=field-access-choice][data-field=f_total]').setValue('hidden')
    await flushPromises()
    expect(v.find('[data-test=fields-dot]').exists()).toBe(true)
    await v.get('[data-test=field-access-choice][data-field=f_total]').setValue('')
    await flushPromises()
    expect(sentOf('grant').map((g) => member(g, 'field_access'))).toEqual([{ f_total: 'hidden' }, {}])
    await v.get('[data-test=grant-fields]').trigger('click')
    expect(v.find('[data-test=field-access]').exists()).toBe(false)
  })

  it('an administrator role says there is nothing to set and locks its controls', async () => {
    people.grants.Administrator = [grantOf('orders', 'Orders')]
    const v = await screen()
    await v.findAll('[data-test=role-button]')[0]!.trigger('click')
    await flushPromises()
    expect(v.get('[data-test=admin-note]').text()).toBe('Administrators can do everything, so there is nothing to set here.')
    expect(v.findAll('[data-test=grants-table] input').every((i) => i.attributes('disabled') !== undefined)).toBe(true)
  })

  it('grants a whole app at the chosen level', async () => {
    people.apps = [{ name: 'Shop', tables: ['orders', 'clients'] }, { name: 'Till', tables: ['orders'] }]
    const v = await screen()
    await v.get('[data-test=grant-app]').trigger('click')
    expect(v.findAll('[data-test=grant-app-choice] option').map((o) => o.text())).toEqual(['Shop (2 tables)', 'Till (1 table)'])
    await v.get('[data-test=grant-level-see]').setValue(true)
    await v.get('[data-test=grant-app-form]').trigger('submit')
    await flushPromises()
    expect(sentOf('grant_app')).toEqual([{ role: 'User', app: 'Shop', permissions: { read: true, create: false, update: false, delete: false } }])
    expect(v.find('[data-test=grant-app-form]').exists()).toBe(false)
  })

  it('lists paired computers, revoked ones greyed without a button, and revokes at once', async () => {
    people.devices = [
      { id: 1, name: 'Till', paired_at: '2026-12-01 09:00:00', last_seen: '2026-12-15 17:30:00', revoked: false },
      { id: 2, name: 'Old laptop', paired_at: '2026-11-01 09:00:00', last_seen: null, revoked: true },
    ]
    const v = await screen()
    const rows = v.findAll('[data-test=device-row]')
    expect(rows.map((r) => r.get('td').text())).toEqual(['Old laptop', 'Till'])
    expect(rows[0]!.text()).toContain('—')
    expect(rows[0]!.find('[data-test=revoke-device]').exists()).toBe(false)
    expect(rows[0]!.text()).toContain('Revoked')
    await rows[1]!.get('[data-test=revoke-device]').trigger('click')
    await flushPromises()
    expect(sentOf('revoke_device')).toEqual([{ device_id: 1 }])
    expect(v.findAll('[data-test=revoked-badge]')).toHaveLength(2)
  })

  it('reads the sign-ins each time the panel opens, groups runs of refusals and says when only the latest are shown', async () => {
    const v = await screen()
    await v.get('[data-test=signins-toggle]').trigger('click')
    await flushPromises()
    expect(v.get('[data-test=signins-none]').text()).toBe('Nobody has signed in from another computer yet.')
    people.signIns = [
      // A row the host folded two attempts into, then two rows of one attempt each.
      ...Array.from({ length: 3 }, (_, i) => signIn('wrong_password', 'ann', { at: 'not a time', ...(i === 0 ? { count: 2 } : {}) })),
      signIn('ok', 'ann', { person: 'Ann Lee', at: 'not a time' }),
      // Sign-ins folded as refusals are: one row of three, a line of its own.
      signIn('ok', 'ann', { person: 'Ann Lee', at: 'not a time', count: 3 }),
      ...Array.from({ length: 44 }, () => signIn('unknown_login', 'zed', { at: 'not a time', address: null, device_name: null })),
      signIn('device_revoked', 'eve', { at: 'not a time', device_name: null, count: 7 }),
    ]
    people.more = true
    await v.get('[data-test=signins-toggle]').trigger('click')
    await v.get('[data-test=signins-toggle]').trigger('click')
    await flushPromises()
    expect(v.findAll('[data-test=signin-line]').map((l) => l.text())).toEqual([
      'Wrong password for “ann” from 192.168.1.20, 4 times, not a time',
      'Ann Lee signed in from Desk 2, not a time',
      'Ann Lee signed in from Desk 2, 3 times, not a time',
      'Sign-in tried as “zed”, which is not an account, from an unknown address, 44 times, not a time',
      '“eve” tried from a computer that is not paired, whose pairing is revoked, 7 times, not a time',
    ])
    expect(v.get('[data-test=signins-more]').text()).toBe('Only the latest 50 are shown.')
    expect(channel.count('sign_ins')).toBe(2)
  })

  it('tells the rest of the unpaired computers’ refusals as other addresses with their count, in English', async () => {
    people.signIns = [
      othersRow('device_revoked', { at: 'not a time', count: 180 }),
      signIn('device_revoked', '', { at: 'not a time', device_name: null, device_id: null }),
      othersRow('throttled', { at: 'not a time', count: 1 }),
    ]
    const v = await screen()
    await v.get('[data-test=signins-toggle]').trigger('click')
    await flushPromises()
    const lines = v.findAll('[data-test=signin-line]')
    expect(lines.map((l) => l.text())).toEqual([
      'Other addresses: 180 more tries from computers that are not paired, not listed one by one, not a time',
      '“” tried from a computer that is not paired, whose pairing is revoked, not a time',
      'Other addresses: one more try refused without checking after too many tries, not a time',
    ])
    expect(lines.map((l) => l.attributes('data-others') ?? null)).toEqual(['true', null, 'true'])
  })

  it.each(languages)('words the rest of the unpaired computers’ refusals with its count and no empty login in %s', async (language) => {
    people.signIns = [othersRow('device_revoked', { at: 'not a time', count: 180 }), othersRow('throttled', { at: 'not a time', count: 23 }), othersRow('unknown_login', { at: 'not a time', count: 2 })]
    const v = await screen(language)
    await v.get('[data-test=signins-toggle]').trigger('click')
    await flushPromises()
    const lines = v.findAll('[data-test=signin-line]').map((l) => l.text())
    expect(lines).toHaveLength(3)
    for (const [i, count] of ['180', '23', '2'].entries()) {
      expect(lines[i]).toContain(count)
      expect(lines[i]).toContain('not a time')
      expect(lines[i]).not.toMatch(/[“„«「]\s*[”“»」]|\{/)
    }
    expect(new Set(lines).size).toBe(3)
  })

  it('a person who may not manage people gets the refusal, without a way to try again', async () => {
    people.denied = true
    const v = await screen()
    const failure = v.get('[data-test=people-failure]')
    expect(failure.text()).toContain('manage people and devices')
    expect(failure.find('button').exists()).toBe(false)
    expect(v.find('[data-test=people-users]').exists()).toBe(false)
  })
})

describe('the side panel’s people entry', () => {
  it.each([
    ['at the computer holding the file', false, false, true],
    ['to an administrator over the network', true, false, true],
    ['not to someone else over the network', true, true, false],
  ])('is offered %s', async (_case, remote, denied, offered) => {
    people.denied = denied
    channel.on('list_tables', () => answer('tables', []))
    if (remote) useConnectionStore().tookSeat({ database: 'Shop', server: 'Till', address: '127.0.0.1', signed_in_as: 'Ann' })
    view = mount(AppSidebar, { global: { plugins: [pinia, makeI18n('en')] } })
    await flushPromises()
    expect(view.find('[data-test=sidebar-users]').exists()).toBe(offered)
    expect(view.find('[data-test=sidebar-settings]').exists()).toBe(true)
  })
})
