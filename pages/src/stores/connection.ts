// Whether the window works in a database that another computer shares, and the way out.

import { defineStore } from 'pinia'
import { useGridStore } from '../grid/grid_store'
import { sharing } from '../host/services'
import { member, toHostError, type HostError } from '../host/host_error'
import { useAppStore } from './app'
import { useNavigationStore } from './navigation'
import { useSchemaStore } from './schema'

/** What the window knows of the shared database it works in. */
export interface Remote {
  database: string
  server: string
  address: string
  signed_in_as: string
}

const texts = ['database', 'server', 'address', 'signed_in_as'] as const

/** The connection record as the sharing service answers it, or null for anything else. */
export function readRemote(value: unknown): Remote | null {
  if (value === null || typeof value !== 'object') return null
  const found: Record<string, string> = {}
  for (const name of texts) {
    const text = member(value, name)
    if (typeof text !== 'string') return null
    found[name] = text
  }
  return { database: found.database!, server: found.server!, address: found.address!, signed_in_as: found.signed_in_as! }
}

export const useConnectionStore = defineStore('connection', {
  state: () => ({
    remote: null as Remote | null,
    problem: null as HostError | null,
  }),
  actions: {
    async load() {
      try {
        this.remote = readRemote(await sharing().connection())
      } catch {
        this.remote = null
      }
    },
    tookSeat(remote: Remote) {
      this.remote = remote
    },
    /** The shared database was renamed by its host. */
    renamed(name: string) {
      if (this.remote) this.remote = { ...this.remote, database: name }
    },
    async disconnect() {
      this.problem = null
      useGridStore().forget()
      try {
        await sharing().disconnect()
      } catch (failure) {
        this.problem = toHostError(failure, 'disconnect_from_host')
        return
      }
      this.remote = null
      const schema = useSchemaStore()
      await Promise.all([schema.load(), useAppStore().load()])
      const navigation = useNavigationStore()
      navigation.forgetTable()
      const first = schema.sorted[0]
      if (first) navigation.openTable(first.ident)
      else navigation.design()
    },
  },
})
