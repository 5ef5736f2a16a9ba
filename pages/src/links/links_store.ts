// The links store: what was handed to this window (links, files to open, folders to create a
// database in), and the following of links one at a time — to a record or table of the open
// database, to the window that has the link's database open, to a file or a host this
// computer knows the database from, or to a question when none of those fits.
//
// Every queued link and every dismissal moves the turn on; whatever an older turn was still
// waiting for is dropped when it returns, so only the newest link leads anywhere.

import { defineStore } from 'pinia'
import { markRaw, ref, toRaw, watch } from 'vue'
import { useFindStore } from '../finds/find_store'
import type { Find } from '../generated/protocol'
import { useGridStore } from '../grid/grid_store'
import { member, textMember, toHostError } from '../host/host_error'
import { arrivals, files as filesService, host, restore, sharing } from '../host/services'
import { useAppStore } from '../stores/app'
import { useClosingStore } from '../stores/closing'
import { onSeatChange, readRemote, useConnectionStore, type Remote } from '../stores/connection'
import { useFilesStore } from '../stores/files'
import { followNews } from '../stores/news'
import { useNavigationStore } from '../stores/navigation'
import { useSchemaStore } from '../stores/schema'
import { usePressingStore } from '../steps/pressing'
import { nearbyFromKnown, readKnown, readNearby, type KnownHost } from '../sharing/sharing_screen'
import type { NewDatabase, RecentDatabase } from '../generated/shell_records'
import { cleanName, isNewerLink, normaliseId, readLink, writeLink, type Link } from '../values/link_text'

export const copiedShown = 4_000
/** How long landing waits for the table screen to take up the grid before it gives up. */
export const gridWait = 10_000
const pageSize = 50

export type { KnownHost }

export type Target = { kind: 'file'; path: string; name: string } | { kind: 'host'; host: KnownHost; name: string }

export type Question =
  | { kind: 'malformed' }
  | { kind: 'newer' }
  | { kind: 'open'; link: string; name: string; to: Target }
  | { kind: 'which'; link: string; to: Target[] }
  | { kind: 'signIn'; link: string; name: string; host: KnownHost; failure: unknown }
  | { kind: 'missing'; link: string; name: string; path: string }
  | { kind: 'replaced'; link: string; path: string }
  | { kind: 'unknown'; link: string; name: string | null }

export type Note =
  | { kind: 'notTaken'; failure: unknown }
  | { kind: 'otherWindow' }
  | { kind: 'problem'; failure: unknown }
  | { kind: 'tableGone'; table: string }
  | { kind: 'refused'; failure: unknown }
  | { kind: 'formGone'; form: string }
  | { kind: 'findLeft' }
  | { kind: 'shownAll' }
  | { kind: 'deleted'; database: string; table: string; id: number; failure: unknown }
  | { kind: 'notOnPage' }

/** Notes that only inform; any other makes the strip a warning. */
export const informing: readonly Note['kind'][] = ['shownAll', 'formGone', 'findLeft', 'otherWindow']

export interface Place {
  database: string
  table: string
  id: number
}

export type CopyButton = 'form' | 'table' | 'row'
export type CopyProblem = { from: CopyButton; reason: 'noIdentity' | 'noIdentityHost' | 'clipboard' }

type RecentForLinks = Pick<RecentDatabase, 'path' | 'display_name' | 'exists' | 'database_id' | 'set_aside'>

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []
}


function recentOf(value: unknown): RecentForLinks[] {
  if (!Array.isArray(value)) return []
  return value.flatMap((entry: unknown) => {
    const path = textMember(entry, 'path')
    if (path === null) return []
    return [{
      path,
      display_name: textMember(entry, 'display_name') ?? path,
      exists: member(entry, 'exists') === true,
      database_id: textMember(entry, 'database_id'),
      set_aside: member(entry, 'set_aside') === true,
    }]
  })
}

function newDatabasesOf(value: unknown): NewDatabase[] {
  if (!Array.isArray(value)) return []
  return value.flatMap((entry: unknown) => {
    const path = textMember(entry, 'path')
    return path === null ? [] : [{ path, display_name: textMember(entry, 'display_name') ?? '' }]
  })
}

/** The link written afresh from what was read of it. */
export function rewritten(link: Link): string {
  const { kind: _kind, ...parts } = link
  return writeLink(link.kind === 'record' ? { ...parts, record: link.record, made: link.made } : parts)
}

function isFind(value: unknown): value is Find {
  return Array.isArray(member(value, 'requests'))
}

/** The targets a link's database can be reached at, and the question they lead to. */
export function targetsFor(link: string, database: string, name: string | null, recent: RecentForLinks[], known: KnownHost[]): Question {
  const same = recent.filter((entry) => normaliseId(entry.database_id) === database)
  const present = same.filter((entry) => entry.exists)
  let newest: KnownHost | null = null
  for (const candidate of known) {
    if (normaliseId(candidate.database_id) !== database) continue
    if (newest === null || (candidate.last_connected ?? '') >= (newest.last_connected ?? '')) newest = candidate
  }
  const kept = present.filter((entry) => !entry.set_aside)
  const fileCandidates = kept.length === 0 && newest === null ? present : kept
  const to: Target[] = fileCandidates.map((entry) => ({ kind: 'file', path: entry.path, name: entry.display_name }))
  if (newest !== null) to.push({ kind: 'host', host: newest, name: newest.database })
  if (to.length === 1) return { kind: 'open', link, name: to[0]!.name, to: to[0]! }
  if (to.length > 1) return { kind: 'which', link, to }
  const gone = same.find((entry) => !entry.exists)
  if (gone) return { kind: 'missing', link, name: gone.display_name, path: gone.path }
  return { kind: 'unknown', link, name }
}

/** A lookup whose failure counts as nothing found. */
async function attempt(call: () => Promise<unknown>): Promise<unknown> {
  try {
    return await call()
  } catch {
    return null
  }
}

function until(test: () => boolean, limit?: number): Promise<boolean> {
  if (test()) return Promise.resolve(true)
  return new Promise((resolve) => {
    let timer: ReturnType<typeof setTimeout> | undefined
    const stop = watch(test, (ok) => {
      if (!ok) return
      stop()
      clearTimeout(timer)
      resolve(true)
    })
    if (limit !== undefined) {
      timer = setTimeout(() => {
        stop()
        resolve(false)
      }, limit)
    }
  })
}

export const useLinksStore = defineStore('links', () => {
  const question = ref<Question | null>(null)
  const notes = ref<Note[]>([])
  const landedOn = ref<Place | null>(null)
  const historyOf = ref<Place | null>(null)
  const busy = ref(false)
  const copied = ref<CopyButton | null>(null)
  const copyProblem = ref<CopyProblem | null>(null)

  const queue: { text: string; turn: number }[] = []
  let turn = 0
  let queued = 0
  let started = false
  let heldFiles: string[] = []
  let heldNew: NewDatabase[] = []
  let running: Promise<void> | null = null
  let ownLeave: object | null = null
  let copyTimer: ReturnType<typeof setTimeout> | undefined

  const grid = () => useGridStore()
  // A copy problem belongs to the table it was met on.
  watch(
    () => grid().table,
    () => (copyProblem.value = null),
  )

  function note(...more: Note[]) {
    notes.value = more.map((n) => markRaw(n))
  }

  function enqueue(text: string) {
    turn += 1
    queued += 1
    queue.push({ text, turn })
  }

  function current(mine: number): boolean {
    return mine === turn
  }

  // Something else asks the user: the link waits until it has been answered. A button's
  // step message and the question before a run over every record count too.
  function othersAsking(): boolean {
    const g = grid()
    const leaving = g.leaving
    const pressing = usePressingStore()
    return (
      (leaving !== null && toRaw(leaving) !== ownLeave) ||
      g.stranding !== null ||
      useClosingStore().asking !== null ||
      pressing.message !== null ||
      pressing.asking !== null
    )
  }

  function process(): Promise<void> {
    if (!started) return Promise.resolve()
    if (running) return running
    running = (async () => {
      while (queue.length > 0) {
        await until(() => !othersAsking())
        const next = queue.shift()!
        await follow(next.text, next.turn)
      }
    })().finally(() => {
      running = null
    })
    return running
  }

  async function follow(text: string, mine: number) {
    if (!current(mine)) return
    question.value = null
    notes.value = []
    const link = readLink(text)
    if (link === null) {
      question.value = { kind: isNewerLink(text) ? 'newer' : 'malformed' }
      return
    }
    if (link.database === normaliseId(useAppStore().databaseId)) {
      await land(link, mine)
      return
    }
    const handed = (await attempt(() => arrivals().handOver(text))) === true
    if (!current(mine)) return
    if (handed) {
      note({ kind: 'otherWindow' })
      return
    }
    const [recent, known] = await Promise.all([
      attempt(() => filesService().recentForLinks()).then(recentOf),
      attempt(() => sharing().known()).then(readKnown),
    ])
    if (!current(mine)) return
    const named = link.databaseName === null ? null : cleanName(link.databaseName)
    question.value = targetsFor(text, link.database, named === '' ? null : named, recent, known)
  }

  // Landing

  async function land(link: Link, mine: number) {
    busy.value = true
    notes.value = []
    landedOn.value = null
    // The find screen is left for the link's table: what was typed there stays for later.
    const findLeft = useNavigationStore().view.screen === 'find' && useFindStore().unfinished
    try {
      await until(() => !grid().loading)
      if (!current(mine)) return
      try {
        await useSchemaStore().describe(link.table, true)
      } catch (failure) {
        if (!current(mine)) return
        const refusal = toHostError(failure, 'describe_table')
        if (refusal.kind === 'not_found' && refusal.said?.key === 'schema.noSuchTable') {
          note({ kind: 'tableGone', table: cleanName(link.tableName ?? link.table) })
        } else {
          note({ kind: 'refused', failure: refusal })
        }
        return
      }
      if (!current(mine)) return
      const gathered: Note[] = findLeft ? [{ kind: 'findLeft' }] : []
      let form: string | null = null
      if (link.form !== null) {
        try {
          const forms = await host().forms(link.table)
          if (!current(mine)) return
          if (forms.some((f) => f.form.name === link.form)) form = link.form
          else gathered.push({ kind: 'formGone', form: cleanName(link.form) })
        } catch (failure) {
          if (current(mine)) note({ kind: 'refused', failure: toHostError(failure, 'list_forms') })
          return
        }
      }
      const go = () => show(link, form, gathered, mine)
      if (grid().dirty && grid().table !== link.table) {
        await new Promise<void>((resolve) => {
          grid().leaveThen(
            () => void go().finally(resolve),
            () => resolve(),
          )
          const asked = grid().leaving
          ownLeave = asked === null ? null : toRaw(asked)
        })
        ownLeave = null
      } else {
        await go()
      }
    } finally {
      busy.value = false
    }
  }

  async function show(link: Link, form: string | null, gathered: Note[], mine: number) {
    const g = grid()
    const nav = useNavigationStore()
    if (g.table !== link.table) await g.open(link.table)
    if (!current(mine)) return
    nav.openTable(link.table, form ?? undefined)
    const ready = await until(() => g.table === link.table && !g.loading, gridWait)
    if (!ready || !current(mine)) return
    if (link.kind === 'record') {
      const more = await locate(link, mine)
      if (more === null) return
      gathered.push(...more)
    }
    if (current(mine)) note(...gathered)
  }

  /** Shows the linked record's page; the notes it adds, or null when the turn moved on. */
  async function locate(link: Extract<Link, { kind: 'record' }>, mine: number): Promise<Note[] | null> {
    const g = grid()
    const out: Note[] = []
    const ask = (find: unknown) =>
      host().locateRecord(
        link.table,
        link.record,
        isFind(find) ? toRaw(find) : null,
        g.sort.map((key) => ({ field: key.field, descending: key.descending })),
        link.made,
      )
    let place: number | null
    try {
      place = await ask(g.find)
      if (!current(mine)) return null
      if (place === null) {
        await g.show(link.table, null, null)
        if (!current(mine)) return null
        out.push({ kind: 'shownAll' })
        place = await ask(null)
        if (!current(mine)) return null
      }
    } catch (failure) {
      if (!current(mine)) return null
      const refusal = toHostError(failure, 'locate_record')
      if (refusal.kind === 'not_found' && refusal.said?.key === 'record.deleted') {
        out.push({ kind: 'deleted', database: link.database, table: link.table, id: link.record, failure: refusal })
      } else {
        out.push({ kind: 'refused', failure: refusal })
      }
      return out
    }
    if (place === null) return out
    const start = place - (place % pageSize)
    if (g.offset !== start || !g.rows.some((row) => row.id === link.record)) await g.goTo(start)
    if (!current(mine)) return null
    const index = g.rows.findIndex((row) => row.id === link.record)
    if (index < 0) {
      out.push({ kind: 'notOnPage' })
      return out
    }
    g.showRecord(index)
    landedOn.value = { database: link.database, table: link.table, id: link.record }
    return out
  }

  // Arrivals

  async function openHeld(paths: string[], made: NewDatabase[]) {
    const store = useFilesStore()
    for (const path of paths) await store.openPath(path)
    for (const database of made) await store.createAt(database.path, database.display_name)
  }

  async function collect() {
    const before = queued
    let taken: unknown
    try {
      taken = await arrivals().take()
    } catch (failure) {
      note({ kind: 'notTaken', failure: toHostError(failure, 'take_arrivals') })
      return
    }
    if (queued === before) for (const text of texts(member(taken, 'links'))) enqueue(text)
    const paths = texts(member(taken, 'files'))
    const made = newDatabasesOf(member(taken, 'new_databases'))
    if (!started) {
      heldFiles = [...heldFiles, ...paths]
      heldNew = [...heldNew, ...made]
      return
    }
    await openHeld(paths, made)
    await process()
  }

  async function start() {
    started = true
    const paths = heldFiles
    const made = heldNew
    heldFiles = []
    heldNew = []
    await openHeld(paths, made)
    await collect()
  }

  function open(text: string): Promise<void> {
    enqueue(text)
    return process()
  }

  // Answers

  function stillAsked(asked: Question, mine: number): boolean {
    return current(mine) && question.value !== null && toRaw(question.value) === toRaw(asked)
  }

  function problemFromFiles() {
    const problem = useFilesStore().problem
    if (problem !== null) note({ kind: 'problem', failure: problem })
  }

  async function openAt(target: Target) {
    const asked = question.value
    if (asked === null || !('link' in asked)) return
    const mine = turn
    if (target.kind === 'host') {
      question.value = { kind: 'signIn', link: asked.link, name: target.name, host: target.host, failure: null }
      return
    }
    question.value = null
    const link = readLink(asked.link)
    const app = useAppStore()
    const opened = await useFilesStore().openPath(target.path, async () => {
      if (link !== null && normaliseId(app.databaseId) === link.database && current(mine)) {
        await land(link, mine)
        return true
      }
      if (current(mine)) question.value = { kind: 'replaced', link: asked.link, path: target.path }
      return false
    })
    if (!opened && current(mine)) problemFromFiles()
  }

  async function openInNewWindow(target: Target) {
    const asked = question.value
    if (asked === null || !('link' in asked) || target.kind !== 'file') return
    const mine = turn
    question.value = null
    const opened = await useFilesStore().openInNewWindow(target.path)
    if (!current(mine)) return
    if (!opened) {
      problemFromFiles()
      return
    }
    const link = readLink(asked.link)
    const handed = (await attempt(() => arrivals().handOver(link === null ? asked.link : rewritten(link)))) === true
    if (!current(mine)) return
    if (handed) note({ kind: 'otherWindow' })
    else question.value = { kind: 'replaced', link: asked.link, path: target.path }
  }

  async function signIn(login: string, password: string) {
    const asked = question.value
    if (busy.value || asked === null || asked.kind !== 'signIn') return
    const mine = turn
    busy.value = true
    try {
      const g = grid()
      const going = await new Promise<boolean>((resolve) => {
        const stayed = () => resolve(false)
        g.leaveThen(() => useClosingStore().designsThen(() => resolve(true), stayed), stayed)
      })
      if (!going) return
      // The host as it answers nearby, else where it was when this computer paired with it.
      const target = nearbyFromKnown(asked.host, readNearby(await attempt(() => sharing().nearby())))
      let remote: Remote | null
      try {
        remote = readRemote(await sharing().connect(target, login, password))
      } catch (failure) {
        if (stillAsked(asked, mine)) question.value = { ...asked, failure: markRaw(toHostError(failure, 'connect_to_host')) }
        return
      }
      if (!current(mine)) {
        await sharing().disconnect().catch(() => undefined)
        return
      }
      question.value = null
      if (remote !== null) useConnectionStore().tookSeat(remote)
      const link = readLink(asked.link)
      const report = await restore().openReport().catch(() => null)
      const app = useAppStore()
      await useFilesStore().landed(report, async () => {
        if (link !== null && normaliseId(app.databaseId) === link.database) {
          await land(link, mine)
        } else if (current(mine)) {
          question.value = { kind: 'unknown', link: asked.link, name: null }
        }
        return true
      })
    } finally {
      busy.value = false
    }
  }

  function dismiss() {
    turn += 1
    question.value = null
  }

  function dismissNotes() {
    notes.value = []
  }

  function dismissCopyProblem() {
    copyProblem.value = null
  }

  followNews('links', { forget })
  onSeatChange(forget)

  /** Another database is open: what was noted or asked about the last one goes. */
  function forget() {
    const was = question.value
    question.value = null
    notes.value = []
    landedOn.value = null
    historyOf.value = null
    copied.value = null
    copyProblem.value = null
    if (was !== null && 'link' in was && was.kind !== 'signIn') {
      enqueue(was.link)
      void process()
    }
  }

  function showHistory(table: string, id: number) {
    const database = normaliseId(useAppStore().databaseId)
    if (database !== null) historyOf.value = { database, table, id }
  }

  /** The link to the shown table, or to one of its records; null without an identity or a table. */
  function linkTo(record: { id: number; made?: string | null } | null): string | null {
    const app = useAppStore()
    const database = normaliseId(app.databaseId)
    const table = grid().table
    if (database === null || table === null) return null
    const schema = useSchemaStore()
    const known = schema.tables.some((t) => t.ident === table)
    return writeLink({
      database,
      table,
      record: record?.id,
      made: record?.made ?? null,
      form: useNavigationStore().currentForm,
      databaseName: app.databaseName,
      tableName: known ? schema.nameOf(table) : null,
    })
  }

  async function copy(record: { id: number; made?: string | null } | null, from: CopyButton) {
    copied.value = null
    copyProblem.value = null
    const text = linkTo(record)
    if (text === null) {
      copyProblem.value = { from, reason: useConnectionStore().remote !== null ? 'noIdentityHost' : 'noIdentity' }
      return
    }
    try {
      await navigator.clipboard.writeText(text)
    } catch {
      copyProblem.value = { from, reason: 'clipboard' }
      return
    }
    copied.value = from
    clearTimeout(copyTimer)
    copyTimer = setTimeout(() => (copied.value = null), copiedShown)
  }

  return {
    question,
    notes,
    landedOn,
    historyOf,
    busy,
    copied,
    copyProblem,
    start,
    collect,
    open,
    openAt,
    openInNewWindow,
    signIn,
    dismiss,
    dismissNotes,
    dismissCopyProblem,
    forget,
    showHistory,
    linkTo,
    copy,
  }
})
