// Record leases that keep other people off records being edited: taken on the first edit of
// a record, renewed every 20 s while any is held, given back when the work on the record is
// saved or let go. The grid and the related panels each hold a set of their own.
//
// A lease is lost when an answer (the first or a renewal) names another holder: the owner of
// the set is told, and drops the work it held on that record.

import { reactive } from 'vue'
import type { Lock } from '../generated/protocol'

export const leaseRenewal = 20_000

export interface LeaseCalls {
  lockRecord(table: string, id: number): Promise<Lock>
  unlockRecord(table: string, id: number): Promise<void>
}

/** The key of a record in the lease and news maps. */
export function farKey(table: string, id: number): string {
  return `${table} ${id}`
}

function splitKey(key: string): { table: string; id: number } {
  const at = key.lastIndexOf(' ')
  return { table: key.slice(0, at), id: Number(key.slice(at + 1)) }
}

export interface Leases {
  holds(table: string, id: number): boolean
  /** The ids held in a table. */
  ids(table: string): number[]
  readonly size: number
  /** Takes a lease not held yet; a call that fails leaves it not held, and the work in place. */
  take(table: string, id: number): Promise<void>
  /** Gives a held lease back (the answer is not waited for). */
  release(table: string, id: number): void
  releaseAll(): void
  /** Drops the leases of a table without giving them back: a commit let go of them. */
  letGo(table: string): void
  /** Drops every lease without giving it back: they belong to a database no longer open. */
  forget(): void
}

/** A set of leases over the calls `calls` answers at the time; `lost` is told of each one lost. */
export function leasesOver(calls: () => LeaseCalls, lost: (table: string, id: number, holder: string | null) => void): Leases {
  const held = reactive(new Set<string>())
  // A lease being asked for: a second take waits for the same answer.
  const asking = new Map<string, Promise<void>>()
  let renewal: ReturnType<typeof setInterval> | null = null

  function stopWhenEmpty() {
    if (held.size > 0 || renewal === null) return
    clearInterval(renewal)
    renewal = null
  }

  function lose(table: string, id: number, holder: string | null) {
    held.delete(farKey(table, id))
    stopWhenEmpty()
    lost(table, id, holder)
  }

  async function renew() {
    for (const key of [...held]) {
      const { table, id } = splitKey(key)
      try {
        const lock = await calls().lockRecord(table, id)
        if (!lock.yours && held.has(key)) lose(table, id, lock.holder)
      } catch {
        // A renewal that does not reach the host is tried again next time.
      }
    }
  }

  return {
    holds: (table, id) => held.has(farKey(table, id)),
    ids: (table) => [...held].map(splitKey).filter((key) => key.table === table).map((key) => key.id),
    get size() {
      return held.size
    },
    take(table, id) {
      const key = farKey(table, id)
      const pending = asking.get(key)
      if (pending) return pending
      if (held.has(key)) return Promise.resolve()
      held.add(key)
      const answer = (async () => {
        try {
          const lock = await calls().lockRecord(table, id)
          if (!held.has(key)) return
          if (!lock.yours) lose(table, id, lock.holder)
          else renewal ??= setInterval(() => void renew(), leaseRenewal)
        } catch {
          held.delete(key)
          stopWhenEmpty()
        } finally {
          asking.delete(key)
        }
      })()
      asking.set(key, answer)
      return answer
    },
    release(table, id) {
      if (!held.delete(farKey(table, id))) return
      calls()
        .unlockRecord(table, id)
        .catch(() => undefined)
      stopWhenEmpty()
    },
    releaseAll() {
      for (const key of [...held]) {
        const { table, id } = splitKey(key)
        this.release(table, id)
      }
    },
    letGo(table) {
      for (const key of [...held]) if (splitKey(key).table === table) held.delete(key)
      stopWhenEmpty()
    },
    forget() {
      held.clear()
      stopWhenEmpty()
    },
  }
}
