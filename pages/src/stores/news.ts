// Change news: the page catches up when nudged and every 5 s, and hands each batch to the
// stores that follow it. It is also where "another database is open now" is told: the same
// followers forget what belonged to the last one.
//
// Stores register themselves with `followNews` when they are made; this store imports none
// of them. Followers run one after another by rank (the catalogue first, then the facts read
// through it), each awaited, so a grid re-reads over a catalogue already read again.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { Notice } from '../generated/protocol'
import { host } from '../host/services'

const every = 5000

let timer: ReturnType<typeof setInterval> | undefined

/** One answer of the news, as the followers are told it. */
export interface NewsBatch {
  /** The program could not say what changed: everything is read again, the notices are not. */
  startOver: boolean
  notices: readonly Notice[]
  /** Tables or fields changed (people news changes what a user may see, so it counts too). */
  schemaChanged: boolean
  peopleChanged: boolean
}

export interface NewsFollower {
  caughtUp?(batch: NewsBatch): Promise<unknown> | unknown
  /** Another database is open: drop what belonged to the last one, without giving it back. */
  forget?(): void
  /** After every follower forgot: read what the new database holds. */
  reopen?(): Promise<unknown> | unknown
}

/** Followers of a lower rank are told first. */
export const rank = { catalogue: 0, database: 1, records: 2, lists: 3 } as const

interface Entry {
  follower: NewsFollower
  rank: number
}

/** Registers a follower under a name; a later one of the same name replaces it. Answers a
 *  function that takes it off again. */
export function followNews(name: string, follower: NewsFollower, order: number = rank.lists): () => void {
  return useNewsStore().follow(name, follower, order)
}

export type RecordNotice = Extract<Notice, { table: string }>

export function concernsRecord(notice: Notice): notice is RecordNotice {
  return 'table' in notice
}

export function batchOf(startOver: boolean, notices: readonly Notice[]): NewsBatch {
  const has = (...kinds: Notice['notice'][]) => notices.some((notice) => kinds.includes(notice.notice))
  return {
    startOver,
    notices: startOver ? [] : notices,
    schemaChanged: !startOver && has('schema_changed', 'people_changed'),
    peopleChanged: !startOver && has('people_changed'),
  }
}

export const useNewsStore = defineStore('news', () => {
  const high = ref(0)
  // The followers of this page, out of reach of the store's reactive state.
  const followers = new Map<string, Entry>()

  function follow(name: string, follower: NewsFollower, order: number): () => void {
    const entry = { follower, rank: order }
    followers.set(name, entry)
    return () => {
      if (followers.get(name) === entry) followers.delete(name)
    }
  }

  function ranked(): NewsFollower[] {
    return [...followers.values()].sort((a, b) => a.rank - b.rank).map((entry) => entry.follower)
  }

  async function check() {
    let news
    try {
      news = await host().catchUp(high.value)
    } catch {
      return
    }
    high.value = news.high
    const batch = batchOf(news.start_over, news.notices)
    for (const follower of ranked()) await follower.caughtUp?.(batch)
  }

  async function nudge(n?: number) {
    if (n !== undefined && n <= high.value) return
    await check()
  }

  function start() {
    if (timer === undefined) timer = setInterval(() => void check(), every)
  }

  function stop() {
    clearInterval(timer)
    timer = undefined
  }

  async function restart() {
    high.value = 0
    try {
      high.value = (await host().catchUp(0)).high
    } catch {
      high.value = 0
    }
  }

  /** Another database is open: every follower forgets, then each reads its own again. */
  async function switched() {
    const all = ranked()
    for (const follower of all) follower.forget?.()
    for (const follower of all) await follower.reopen?.()
    await restart()
  }

  return { high, follow, check, nudge, start, stop, restart, switched }
})
