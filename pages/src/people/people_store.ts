// The people side of the database: accounts, roles and their table grants, paired computers
// and the sign-in log. The host decides and refuses; this store sends, keeps what it read and
// the last failure, and reads again what each change touched.

import { defineStore, storeToRefs } from 'pinia'
import { computed, ref, watch } from 'vue'
import type { Device, FieldAccess, Role, RoleDef, SignIns, TableGrant, TablePermissions, User } from '../generated/protocol'
import { Latest } from '../host/latest'
import { host } from '../host/services'
import { member, toHostError, type HostError } from '../host/host_error'
import { currentLanguage } from '../i18n'
import { nameOrder } from '../i18n/languages'
import { followNews } from '../stores/news'
import { useRightsStore } from '../stores/rights'

export type { Device, FieldAccess, Role, RoleDef, SignIns, TableGrant, TablePermissions, User }

export type Right = keyof TablePermissions
export const rights: readonly Right[] = ['read', 'create', 'update', 'delete']

/** The four ways of granting a whole app, each a set of rights. */
export const levels = {
  see: { read: true, create: false, update: false, delete: false },
  work: { read: true, create: true, update: true, delete: false },
  everything: { read: true, create: true, update: true, delete: true },
  nothing: { read: false, create: false, update: false, delete: false },
} as const satisfies Record<string, TablePermissions>
export type Level = keyof typeof levels
export const levelNames: readonly Level[] = ['see', 'work', 'everything', 'nothing']

/** An app as granting one needs it: its name and how many tables it groups. */
export interface AppChoice {
  name: string
  tables: number
}

export function sortUsers(users: readonly User[], language: string): User[] {
  return [...users].sort(nameOrder(language, (u: User) => u.display_name, (u) => u.login))
}
export function sortRoles(roles: readonly Role[], language: string): Role[] {
  return [...roles].sort(nameOrder(language, (r: Role) => r.name))
}
export function sortDevices(devices: readonly Device[], language: string): Device[] {
  return [...devices].sort(nameOrder(language, (d: Device) => d.name, (d) => String(d.id)))
}
export interface FieldName {
  ident: string
  display_name: string
}
export function sortFields(fields: readonly FieldName[], language: string): FieldName[] {
  return [...fields].sort(nameOrder(language, (f: FieldName) => f.display_name, (f) => f.ident))
}
export function sortGrants(def: RoleDef, language: string): RoleDef {
  return { ...def, grants: [...def.grants].sort(nameOrder(language, (g: TableGrant) => g.display_name, (g) => g.table)) }
}

/** The rights with one flipped, made consistent: nothing may be done to records that cannot
 *  be seen, and doing anything to them means seeing them. */
export function flipped(permissions: TablePermissions, right: Right): TablePermissions {
  const on = !permissions[right]
  if (right === 'read') return on ? { ...permissions, read: true } : { ...levels.nothing }
  return { ...permissions, [right]: on, ...(on ? { read: true } : {}) }
}

/** The catalogue key a role is shown by, or its own name. */
export function roleLabel(role: Pick<Role, 'name' | 'is_admin'>): { key: string } | { name: string } {
  if (role.is_admin) return { key: 'people.administrator' }
  if (role.name === 'User') return { key: 'people.standard' }
  return { name: role.name }
}

/** The role a new account and the permissions section start on: the first one that is not
 *  an administrator role, else the first. */
export function firstChangeable(roles: readonly Role[]): Role | null {
  return roles.find((r) => !r.is_admin) ?? roles[0] ?? null
}

/** The apps as the host lists them, reading only their names and tables. */
export function readApps(listed: readonly unknown[]): AppChoice[] {
  const apps: AppChoice[] = []
  for (const app of listed) {
    const name = member(app, 'name')
    const tables = member(app, 'tables')
    if (typeof name === 'string') apps.push({ name, tables: Array.isArray(tables) ? tables.length : 0 })
  }
  return apps
}

export const usePeopleStore = defineStore('people', () => {
  const users = ref<User[]>([])
  const roles = ref<Role[]>([])
  const devices = ref<Device[]>([])
  const detail = ref<RoleDef | null>(null)
  const apps = ref<AppChoice[]>([])
  const loading = ref(false)
  const loaded = ref(false)
  const error = ref<HostError | null>(null)
  const busy = ref(false)
  const actionError = ref<HostError | null>(null)
  const signIns = ref<SignIns | null>(null)
  const readingSignIns = ref(false)
  const signInsError = ref<HostError | null>(null)
  // Whether this window's person may manage people (see stores/rights.ts).
  const { administers } = storeToRefs(useRightsStore())

  const activeUsers = computed(() => users.value.filter((u) => u.is_active))
  const pairedDevices = computed(() => devices.value.filter((d) => !d.revoked))

  watch(currentLanguage, (language) => {
    users.value = sortUsers(users.value, language)
    roles.value = sortRoles(roles.value, language)
    devices.value = sortDevices(devices.value, language)
    if (detail.value) detail.value = sortGrants(detail.value, language)
  })

  // A load on news can overlap a change's own read again: only the latest read of each list
  // is kept, so an answer that left before the change never replaces the one after it.
  const usersRead = new Latest()
  const devicesRead = new Latest()
  const roleRead = new Latest()
  async function readUsers() {
    const ticket = usersRead.next()
    const read = await host().users()
    if (usersRead.holds(ticket)) users.value = sortUsers(read, currentLanguage.value)
  }
  async function readDevices() {
    const ticket = devicesRead.next()
    const read = await host().devices()
    if (devicesRead.holds(ticket)) devices.value = sortDevices(read, currentLanguage.value)
  }
  async function readRole(name: string) {
    const ticket = roleRead.next()
    const read = await host().role(name)
    if (roleRead.holds(ticket)) detail.value = sortGrants(read, currentLanguage.value)
  }

  // Apps only offer a shortcut for granting; a file whose apps cannot be read has none to offer.
  async function readAppChoices() {
    try {
      apps.value = readApps(await host().apps())
    } catch {
      apps.value = []
    }
  }

  // News that arrives during a load may be about a change the load has not seen.
  let changedWhileLoading = false
  async function load(): Promise<void> {
    loading.value = true
    error.value = null
    try {
      const [listedRoles] = await Promise.all([host().roles(), readUsers(), readDevices()])
      roles.value = sortRoles(listedRoles, currentLanguage.value)
      administers.value = true
      // A load on news keeps the role the screen shows, and a failure the person has not
      // read yet: only their own next step clears it.
      const open = detail.value && roles.value.find((r) => r.name === detail.value?.role.name)
      const shown = open || firstChangeable(roles.value)
      if (shown) await showRole(shown.name)
      else detail.value = null
      await readAppChoices()
    } catch (failure) {
      error.value = toHostError(failure)
      if (error.value.kind === 'denied') administers.value = false
    } finally {
      loading.value = false
      loaded.value = true
    }
    if (changedWhileLoading) {
      changedWhileLoading = false
      await load()
    }
  }

  // A role that cannot be read is said as the failure of an action; the role shown stays.
  async function showRole(name: string): Promise<void> {
    try {
      await readRole(name)
    } catch (failure) {
      actionError.value = toHostError(failure)
    }
  }

  async function openRole(name: string): Promise<void> {
    actionError.value = null
    await showRole(name)
  }

  // Every change answers whether it was made, so a form closes only after success. One runs
  // at a time: the controls stay where the focus is while one runs, so a second is dropped.
  async function act(send: () => Promise<unknown>, refresh: () => Promise<unknown>): Promise<boolean> {
    if (busy.value) return false
    busy.value = true
    actionError.value = null
    try {
      await send()
      await refresh()
      return true
    } catch (failure) {
      actionError.value = toHostError(failure)
      return false
    } finally {
      busy.value = false
    }
  }

  const reopenRole = async () => {
    if (detail.value) await readRole(detail.value.role.name)
  }

  // The password goes straight to the host: it is kept nowhere here.
  const createUser = (login: string, name: string, password: string, role: string) =>
    act(() => host().createUser(login, name, password, role), readUsers)
  const setPassword = (id: number, password: string) => act(() => host().setPassword(id, password), readUsers)
  const setActive = (id: number, active: boolean) => act(() => host().setUserActive(id, active), readUsers)
  const setRole = (id: number, role: string) => act(() => host().setUserRole(id, role), readUsers)
  const remove = (id: number) => act(() => host().deleteUser(id), readUsers)
  // Plain copies go out: what the screen hands over may be the store's own reactive records.
  const grant = (role: string, table: string, permissions: TablePermissions, filter: string | null = null, fieldAccess: Record<string, FieldAccess> = {}) =>
    act(() => host().grant(role, table, { ...permissions }, filter, { ...fieldAccess }), reopenRole)
  const grantApp = (role: string, app: string, permissions: TablePermissions) => act(() => host().grantApp(role, app, { ...permissions }), reopenRole)
  const revokeDevice = (id: number) => act(() => host().revokeDevice(id), readDevices)

  /** The newest page of the sign-in log. */
  async function readSignIns(): Promise<void> {
    readingSignIns.value = true
    signInsError.value = null
    try {
      signIns.value = await host().signIns(null, 0)
    } catch (failure) {
      signInsError.value = toHostError(failure)
    } finally {
      readingSignIns.value = false
    }
  }

  /** Asks the host whether this window may manage people, for the side panel's entry. */
  async function checkAdminister(remote: boolean): Promise<void> {
    if (!remote) {
      administers.value = true
      return
    }
    try {
      await host().roles()
      administers.value = true
    } catch (failure) {
      administers.value = toHostError(failure).kind !== 'denied'
    }
  }

  function forget() {
    changedWhileLoading = false
    users.value = []
    roles.value = []
    devices.value = []
    detail.value = null
    apps.value = []
    signIns.value = null
    loaded.value = false
    error.value = null
    actionError.value = null
    signInsError.value = null
  }

  followNews('people', {
    forget,
    caughtUp(batch) {
      if (!batch.peopleChanged || !loaded.value) return
      if (loading.value) changedWhileLoading = true
      else return load()
    },
  })

  return {
    users, roles, devices, detail, apps, loading, loaded, error, busy, actionError, signIns, readingSignIns, signInsError, administers,
    activeUsers, pairedDevices,
    load, openRole, createUser, setPassword, setActive, setRole, remove, grant, grantApp, revokeDevice, readSignIns, checkAdminister, forget,
  }
})
