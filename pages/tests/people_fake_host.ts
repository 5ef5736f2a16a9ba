// The people side of a database in memory, answering the commands the people screen sends
// with the host's refusals for what the tests lean on.

import type { Device, Role, SignIn, TableGrant, User } from '../src/generated/protocol'
import { FakeChannel, answer } from './page_fake_host'

const refusal = (error: string, key: string, message: string, params: Record<string, string> = {}) => ({
  error,
  data: { message, said: { key, params } },
})

export const startingRoles = (): Role[] => [
  { id: 1, name: 'Administrator', is_admin: true },
  { id: 2, name: 'User', is_admin: false },
]

export const user = (id: number, display_name: string, login: string, more: Partial<User> = {}): User => ({
  id, login, display_name, is_active: true, is_admin: false, role: 'User', ...more,
})

export const grantOf = (table: string, display_name: string, more: Partial<TableGrant> = {}): TableGrant => ({
  table, display_name, permissions: { read: true, create: true, update: true, delete: false }, filter: null, field_access: {}, ...more,
})

export const signIn = (outcome: SignIn['outcome'], login: string, more: Partial<SignIn> = {}): SignIn => ({
  at: '2026-12-16 08:00:00', login, user_id: null, person: null, device_id: 1, device_name: 'Desk 2', outcome, address: '192.168.1.20', ...more,
})

/** The host's row counting the rest of the unpaired computers' refusals in a minute. */
export const othersRow = (outcome: SignIn['outcome'], more: Partial<SignIn> = {}): SignIn => ({
  at: '2026-12-16 08:00:00', login: '', user_id: null, person: null, device_id: null, device_name: null, outcome, address: null, count: 1, ...more,
})

export class PeopleHost {
  users: User[] = []
  roles: Role[] = startingRoles()
  grants: Record<string, TableGrant[]> = { User: [grantOf('orders', 'Orders'), grantOf('clients', 'Clients')], Administrator: [] }
  devices: Device[] = []
  signIns: SignIn[] = []
  more = false
  apps: unknown[] = []
  /** Commands to refuse as a role without the right to manage people is refused. */
  denied = false
  private next = 10

  channel(): FakeChannel {
    const guarded = (run: (args: never) => unknown) => (args: unknown) => {
      if (this.denied) throw refusal('denied', 'denied.administer', 'you may not manage people and devices')
      return run(args as never)
    }
    return new FakeChannel({
      list_users: guarded(() => answer('users', this.users)),
      list_roles: guarded(() => answer('roles', this.roles)),
      list_devices: guarded(() => answer('devices', this.devices)),
      list_apps: () => answer('apps', this.apps),
      describe_role: guarded(({ role }: { role: string }) => {
        const found = this.roles.find((r) => r.name === role)
        if (!found) throw refusal('invalid', 'people.noSuchRole', `no role called '${role}'`, { role })
        return answer('role', { role: found, grants: structuredClone(this.grants[role] ?? []) })
      }),
      create_user: guarded(({ login, display_name, password, role }: { login: string; display_name: string; password: string; role: string }) => {
        if ([...password].length < 8) throw refusal('invalid', 'people.shortPassword', 'a password needs at least 8 characters')
        if (this.users.some((u) => u.login.trim().toLowerCase() === login.trim().toLowerCase()))
          throw refusal('conflict', 'people.loginTaken', `a user with the login '${login.trim()}' already exists`, { login: login.trim() })
        const id = this.next++
        this.users.push(user(id, display_name.trim(), login.trim(), { role }))
        return answer('user_id', id)
      }),
      set_password: guarded(({ password }: { password: string }) => {
        if ([...password].length < 8) throw refusal('invalid', 'people.shortPassword', 'a password needs at least 8 characters')
        return answer('done')
      }),
      set_user_active: guarded(({ user_id, active }: { user_id: number; active: boolean }) => {
        this.account(user_id).is_active = active
        return answer('done')
      }),
      set_user_role: guarded(({ user_id, role }: { user_id: number; role: string }) => {
        this.account(user_id).role = role
        return answer('done')
      }),
      delete_user: guarded(({ user_id }: { user_id: number }) => {
        this.account(user_id)
        this.users = this.users.filter((u) => u.id !== user_id)
        return answer('done')
      }),
      grant: guarded(({ role, table, permissions, filter, field_access }: { role: string; table: string } & Pick<TableGrant, 'permissions' | 'filter' | 'field_access'>) => {
        const grant = (this.grants[role] ?? []).find((g) => g.table === table)
        if (!grant) throw refusal('invalid', 'people.noSuchRole', `no role called '${role}'`, { role })
        Object.assign(grant, { permissions, filter, field_access })
        return answer('done')
      }),
      grant_app: guarded(() => answer('done')),
      revoke_device: guarded(({ device_id }: { device_id: number }) => {
        const device = this.devices.find((d) => d.id === device_id)
        if (!device) throw refusal('invalid', 'people.noSuchDevice', `no device with id ${device_id}`, { id: String(device_id) })
        device.revoked = true
        return answer('done')
      }),
      sign_ins: guarded(() => answer('sign_ins', { entries: this.signIns, more: this.more })),
    })
  }

  private account(id: number): User {
    const found = this.users.find((u) => u.id === id)
    if (!found) throw refusal('invalid', 'people.noSuchUser', `no user with id ${id}`, { id: String(id) })
    return found
  }
}
