// Whether the window works in a database that another computer shares, and the way out.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { host, restore, sharing } from '../host/services'
import { member, sentenceRefusal, type HostError } from '../host/host_error'
import type { NearbyHost } from '../generated/shell_records'
import { useFilesStore } from './files'
import { dropImports, importsEnded, recordRunEnded } from './leaving_work'
import { followNews, rank } from './news'

/** What the window knows of the shared database it works in. */
export interface Remote {
  database: string
  server: string
  address: string
  signed_in_as: string
  database_id?: string | null
}

// What forgets a question it holds about the database the window leaves (the links store,
// which reads this store and so cannot be read from here).
const seatListeners = new Set<() => void>()

/** Runs `forget` whenever the window changes the database it works in; answers the way off. */
export function onSeatChange(forget: () => void): () => void {
  seatListeners.add(forget)
  return () => void seatListeners.delete(forget)
}

function seatChanged() {
  for (const forget of [...seatListeners]) forget()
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
  const id = member(value, 'database_id')
  return {
    database: found.database!,
    server: found.server!,
    address: found.address!,
    signed_in_as: found.signed_in_as!,
    database_id: typeof id === 'string' ? id : null,
  }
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
    seatChanged()
  }

  /** The window works in another database now: every store reads its own again, and the
   *  window shows that database's first table unless `stay` says it keeps its screen. */
  async function movedOver(stay: boolean) {
    const report = await restore().openReport().catch(() => null)
    await useFilesStore().landed(report, stay ? async () => true : undefined)
  }

  /** Connects the window to a shared database once a running step and a folder import have
   *  ended; the screen stays where it is. Rejects with what the connection failed with. */
  async function connect(to: NearbyHost, login: string, password: string): Promise<Remote> {
    await recordRunEnded()
    await importsEnded()
    const answer = await sharing().connect(to, login, password)
    const seat = readRemote(answer)
    if (seat === null) throw new Error(`an unreadable connection: ${JSON.stringify(answer)}`)
    dropImports()
    tookSeat(seat)
    await movedOver(true)
    return seat
  }

  /** Ends the wait of this window's command to the computer it is connected to. */
  async function stopWaiting(): Promise<void> {
    await sharing().stopWaiting()
  }

  /** The shared database was renamed by its host. */
  function renamed(name: string) {
    if (remote.value) remote.value = { ...remote.value, database: name }
  }

  /** Leaves the shared database for the one this computer had open, once unsaved work was
   *  asked about. A failure keeps everything as it was, the unsaved work and its leases too. */
  async function disconnect(): Promise<boolean> {
    problem.value = null
    if (!(await useFilesStore().mayLeave())) return false
    await recordRunEnded()
    await importsEnded()
    try {
      await sharing().disconnect()
    } catch (failure) {
      problem.value = sentenceRefusal(failure, 'disconnect_from_host')
      return false
    }
    remote.value = null
    seatChanged()
    dropImports()
    await movedOver(false)
    return true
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

  return { remote, problem, load, tookSeat, connect, renamed, disconnect, changeOwnPassword, stopWaiting }
})
