// Whether the window works in a database that another computer shares, and the way out.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { host, sharing } from '../host/services'
import { member, toHostError, type HostError } from '../host/host_error'
import { useFilesStore } from './files'
import { followNews, rank } from './news'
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

export const useConnectionStore = defineStore('connection', () => {
  const remote = ref<Remote | null>(null)
  const problem = ref<HostError | null>(null)

  async function load() {
    try {
      remote.value = readRemote(await sharing().connection())
    } catch {
      remote.value = null
    }
  }

  function tookSeat(seat: Remote) {
    remote.value = seat
  }

  /** The shared database was renamed by its host. */
  function renamed(name: string) {
    if (remote.value) remote.value = { ...remote.value, database: name }
  }

  /** Leaves the shared database for the one this computer had open, once unsaved work was
   *  asked about. A failure keeps everything as it was, the unsaved work and its leases too. */
  async function disconnect(): Promise<boolean> {
    problem.value = null
    const files = useFilesStore()
    const left = await files.switchWith(() => sharing().disconnect())
    if (left) remote.value = null
    else if (files.problem !== null) problem.value = toHostError(files.problem, 'disconnect_from_host')
    return left
  }

  /** Changes the signed-in person's own password on the shared database; the failure, or null. */
  async function changeOwnPassword(current: string, next: string): Promise<unknown> {
    try {
      await host().setOwnPassword(current, next)
      return null
    } catch (failure) {
      return failure
    }
  }

  followNews(
    'connection',
    {
      caughtUp(batch) {
        for (const notice of batch.notices) if (notice.notice === 'database_renamed') renamed(notice.display_name)
      },
      reopen: load,
    },
    rank.database,
  )

  return { remote, problem, load, tookSeat, renamed, disconnect, changeOwnPassword }
})
