// The related-panel store: rows typed into a form's panels of related records. They belong to
// another table (the far table) and are sent one row at a time, when the user leaves the row
// or when the grid saves; until then they count as unsaved work of the grid, hold leases on
// the far records they edit, and keep the refusal of a send that failed.
//
// Every send remembers its row by key; the grid store joins this one in the count of unsaved
// changes, in Save, in Discard and in the leaving question, and gives it, through `join`,
// what it needs of the grid in turn: this store never reaches for the grid itself.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { Notice } from '../generated/protocol'
import { HostError, toHostError } from '../host/host_error'
import type { RowEdit } from '../generated/protocol'
import { farKey, leasesOver } from '../records/leases'
import { useNavigationStore } from '../stores/navigation'
import { sameValue, type Value } from '../values/value'
import { pageRelatedCommands, type RelatedCommands } from './related_commands'

export { farKey } from '../records/leases'

/** Where a panel stands: the near record it belongs to and the relationship to the far table. */
export interface PanelContext {
  near: string
  relationship: string
  parent: number
  far: string
}

/** A far record as the panel read it; a new row has no id and nothing stored. */
export interface FarRow {
  id: number | null
  version: number | null
  stored: Record<string, Value>
}

export interface HeldRow extends PanelContext {
  key: string
  id: number | null
  version: number | null
  values: Record<string, Value>
  fills: Record<string, Value>
  name: string
  form: string | null
  panel: string | null
  refusal: HostError | null
  saving: boolean
  /** The saved record's id once its commit went through (−1 when not known); null before. */
  landed: number | null
}

export interface StageOptions {
  key?: string
  name?: string
  panel?: string | null
  form?: string | null
  fills?: Record<string, Value>
}

export interface LostRow {
  holder: string
  key: string
  panel: string | null
}

export interface SavedNotDiscarded {
  name: string
  table: string
}

export function contextKey(context: PanelContext, id: number | null): string {
  return [context.near, context.relationship, context.parent, id ?? 'new'].join('|')
}

/** What the panels need of the grid they join, given by the grid store as it is made. */
export interface NearGrid {
  /** The table the grid shows, or null. */
  table(): string | null
  /** The grid's page is read again, keeping its unsaved work (near records may show totals). */
  refresh(): Promise<unknown>
  /** The undo of a far record deleted from a panel is offered where the grid offers its own. */
  offerUndo(table: string, ids: number[]): void
  /** Selects a record of the table shown: on the page, or wherever it is in the found set. */
  select(id: number): Promise<unknown>
}

const isStale = (refusal: HostError | null) => refusal !== null && refusal.kind === 'stale'

export const usePanelsStore = defineStore('panels', () => {
  let commands: RelatedCommands | null = null
  let grid: NearGrid | null = null
  let sent = 0
  const inFlight = new Map<string, Promise<boolean>>()
  const leases = leasesOver(host, leaseLost)
  const echoes = new Set<string>()

  const held = ref<Record<string, HeldRow>>({})
  const lockedBy = ref<Record<string, string>>({})
  const busy = ref<Record<string, string>>({})
  const lost = ref<Record<string, LostRow>>({})
  const reveal = ref<string | null>(null)
  const savedNotDiscarded = ref<SavedNotDiscarded[]>([])
  const moved = ref<Record<string, number>>({})
  const focusNew = ref<string | null>(null)
  const watching = ref<Record<string, number>>({})
  const tableNames = ref<Record<string, string>>({})

  const unsent = computed(() => Object.values(held.value).filter((row) => row.landed === null))
  const count = computed(() => unsent.value.length)
  const refused = computed(() => unsent.value.filter((row) => row.refusal !== null))

  /** Binds the panels to other calls than the page's host (a test's). */
  function bind(to: RelatedCommands) {
    commands = to
  }

  function join(near: NearGrid) {
    grid = near
  }

  /** The calls the panels send, or null while the page has no host (nothing is sent then). */
  function bound(): RelatedCommands | null {
    if (commands) return commands
    try {
      return pageRelatedCommands()
    } catch {
      return null
    }
  }

  function host(): RelatedCommands {
    return commands ?? pageRelatedCommands()
  }

  function put(row: HeldRow) {
    held.value = { ...held.value, [row.key]: row }
  }

  function drop(key: string) {
    const { [key]: _gone, ...rest } = held.value
    held.value = rest
  }

  /** Tells the panels showing a far table to read their rows again. */
  function reread(table: string) {
    moved.value = { ...moved.value, [table]: (moved.value[table] ?? 0) + 1 }
  }

  // Leases

  /** Another person took the lease: the row is dropped and the panel can say who has it. */
  function leaseLost(table: string, id: number, holder: string | null) {
    const record = farKey(table, id)
    const name = holder ?? ''
    lockedBy.value = { ...lockedBy.value, [record]: name }
    for (const row of Object.values(held.value)) {
      if (row.far !== table || row.id !== id || row.saving) continue
      lost.value = { ...lost.value, [record]: { holder: name, key: row.key, panel: row.panel } }
      drop(row.key)
    }
  }

  function release(table: string, id: number | null) {
    if (id === null) return
    const stillHeld = Object.values(held.value).some((row) => row.far === table && row.id === id)
    if (!stillHeld) leases.release(table, id)
  }

  // Staging

  function stage(context: PanelContext, row: FarRow, field: string, value: Value, options: StageOptions = {}) {
    const key = options.key ?? contextKey(context, row.id)
    if (row.id !== null && holder(context.far, row.id) !== null) return
    const existing = held.value[key]
    if (existing && (existing.saving || existing.landed !== null)) return
    if (sameValue(value, row.stored[field] ?? { type: 'null' })) {
      if (!existing || existing.values[field] === undefined) return
      const { [field]: _back, ...values } = existing.values
      if (Object.keys(values).length === 0) abandon(key)
      else put({ ...existing, values })
      return
    }
    if (existing) {
      put({
        ...existing,
        values: { ...existing.values, [field]: value },
        name: options.name ?? existing.name,
        form: options.form !== undefined ? options.form : existing.form,
        panel: options.panel !== undefined ? options.panel : existing.panel,
        refusal: null,
        // Typing again after a stale refusal answers it: the row is now based on what the record holds.
        version: isStale(existing.refusal) ? row.version : existing.version,
      })
    } else {
      put({
        ...context,
        key,
        id: row.id,
        version: row.version,
        values: { [field]: value },
        fills: options.fills ?? {},
        name: options.name ?? '',
        form: options.form ?? null,
        panel: options.panel ?? null,
        refusal: null,
        saving: false,
        landed: null,
      })
    }
    if (row.id !== null) void leases.take(context.far, row.id)
  }

  // Sending

  function save(key: string): Promise<boolean> {
    const going = inFlight.get(key)
    if (going) return going
    const row = held.value[key]
    if (!row || row.landed !== null) return Promise.resolve(true)
    if (Object.keys(row.values).length === 0) {
      abandon(key)
      return Promise.resolve(true)
    }
    const sending = send(row).finally(() => inFlight.delete(key))
    inFlight.set(key, sending)
    return sending
  }

  async function send(row: HeldRow): Promise<boolean> {
    const edit: RowEdit =
      row.id === null
        ? { edit: 'insert', values: { ...row.fills, ...row.values } }
        : { edit: 'update', id: row.id, version: row.version ?? 0, values: row.values }
    put({ ...row, saving: true, refusal: null })
    try {
      const under = row.id === null ? { relationship: row.relationship, table: row.near, id: row.parent } : undefined
      const outcome = await host().commit(row.far, [edit], under)
      if (row.id !== null) echoes.add(farKey(row.far, row.id))
      for (const id of outcome.inserted) echoes.add(farKey(row.far, id))
      // The program let go of every lease of this page on that table with the commit.
      leases.letGo(row.far)
      for (const other of Object.values(held.value)) {
        if (other.key !== row.key && other.far === row.far && other.id !== null && other.landed === null) {
          void leases.take(other.far, other.id)
        }
      }
      const current = held.value[row.key]
      if (current) put({ ...current, saving: false, landed: outcome.inserted[0] ?? row.id ?? -1 })
      reread(row.far)
      await grid?.refresh()
      drop(row.key)
      return true
    } catch (failure) {
      const refusal = toHostError(failure, 'commit_edit')
      const current = held.value[row.key]
      if (current) put({ ...current, saving: false, refusal })
      if (isStale(refusal)) reread(row.far)
      return false
    }
  }

  async function saveAll(): Promise<boolean> {
    let all = true
    for (const row of unsent.value) {
      if (!(await save(row.key))) all = false
    }
    return all
  }

  async function settle(near: string, parent: number): Promise<boolean> {
    let all = true
    for (const row of unsent.value) {
      if (row.near === near && row.parent === parent && !(await save(row.key))) all = false
    }
    return all
  }

  function sending(): boolean {
    return inFlight.size > 0
  }

  async function settling(): Promise<void> {
    while (inFlight.size > 0) await Promise.allSettled([...inFlight.values()])
  }

  /** Sends a new row under a key of its own, so that the user can start the next new row at once. */
  function sendNew(key: string): { key: string; saved: Promise<boolean> } {
    const row = held.value[key]
    if (!row || row.id !== null || row.saving || row.landed !== null) return { key, saved: Promise.resolve(true) }
    sent += 1
    const renamed = `${key.slice(0, key.lastIndexOf('|'))}|sent-${sent}`
    drop(key)
    put({ ...row, key: renamed })
    return { key: renamed, saved: save(renamed) }
  }

  function keepMine(key: string, version: number): Promise<boolean> {
    const row = held.value[key]
    if (!row || row.saving || !isStale(row.refusal)) return Promise.resolve(false)
    put({ ...row, version, refusal: null })
    return save(key)
  }

  function abandon(key: string) {
    const row = held.value[key]
    if (!row || row.saving || row.landed !== null) return
    drop(key)
    release(row.far, row.id)
  }

  /** Deletes a far record at once, with the undo offered through the grid. */
  async function remove(context: PanelContext, id: number, version: number): Promise<HostError | null> {
    for (const row of Object.values(held.value)) {
      if (row.far === context.far && row.id === id && !row.saving) drop(row.key)
    }
    release(context.far, id)
    try {
      await host().commit(context.far, [{ edit: 'delete', id, version }])
      echoes.add(farKey(context.far, id))
      grid?.offerUndo(context.far, [id])
      reread(context.far)
      return null
    } catch (failure) {
      const refusal = toHostError(failure, 'commit_edit')
      if (isStale(refusal)) reread(context.far)
      return refusal
    }
  }

  /** Forgets every row not on its way; rows on their way are waited for, and those that were
   *  saved all the same are listed, so the page can say so. */
  async function discardAll(): Promise<SavedNotDiscarded[]> {
    for (const row of Object.values(held.value)) if (!row.saving && row.landed === null) abandon(row.key)
    if (inFlight.size === 0) return []
    const going = [...inFlight.entries()].map(([key, saved]) => {
      const row = held.value[key]
      return { key, saved, name: row?.name ?? '', table: row?.far ?? '' }
    })
    const landed: SavedNotDiscarded[] = []
    for (const { key, saved, name, table } of going) {
      if (await saved) landed.push({ name, table })
      else abandon(key)
    }
    savedNotDiscarded.value = [...savedNotDiscarded.value, ...landed]
    return landed
  }

  function putBack(table: string, ids: readonly number[]) {
    for (const id of ids) echoes.add(farKey(table, id))
    reread(table)
  }

  function watch(table: string) {
    watching.value = { ...watching.value, [table]: (watching.value[table] ?? 0) + 1 }
  }

  function unwatch(table: string) {
    const left = (watching.value[table] ?? 0) - 1
    const { [table]: _gone, ...rest } = watching.value
    watching.value = left > 0 ? { ...rest, [table]: left } : rest
  }

  /** Takes one change notice; answers whether a shown panel was touched by somebody else's change. */
  function noticed(notice: Notice): boolean {
    switch (notice.notice) {
      case 'row_changed':
      case 'row_deleted': {
        if (echoes.delete(farKey(notice.table, notice.id))) return false
        reread(notice.table)
        return (watching.value[notice.table] ?? 0) > 0
      }
      case 'record_busy': {
        const record = farKey(notice.table, notice.id)
        if (!leases.holds(notice.table, notice.id) && lockedBy.value[record] === undefined) {
          busy.value = { ...busy.value, [record]: notice.holder }
        }
        return false
      }
      case 'record_freed': {
        const record = farKey(notice.table, notice.id)
        const { [record]: _busy, ...restBusy } = busy.value
        const { [record]: _locked, ...restLocked } = lockedBy.value
        const { [record]: _lost, ...restLost } = lost.value
        busy.value = restBusy
        lockedBy.value = restLocked
        lost.value = restLost
        return false
      }
      default:
        return false
    }
  }

  function rereadAll() {
    for (const table of Object.keys(watching.value)) reread(table)
  }

  /** Remembers a far table's display name, as a panel read it, for messages. */
  function nameTable(table: string, displayName: string) {
    if (tableNames.value[table] !== displayName) tableNames.value = { ...tableNames.value, [table]: displayName }
  }

  function farName(table: string): string {
    return tableNames.value[table] ?? table
  }

  function holder(table: string, id: number): string | null {
    const record = farKey(table, id)
    return lockedBy.value[record] ?? busy.value[record] ?? null
  }

  /** Brings a held row into view: its near table on its form, its parent record selected. */
  async function show(key: string) {
    const row = held.value[key]
    if (!row) return
    const navigation = useNavigationStore()
    // The grid itself follows the navigation to another table, asking about its own work first.
    if (grid?.table() !== row.near || (row.form !== null && navigation.currentForm !== row.form)) {
      navigation.openTable(row.near, row.form ?? undefined)
    }
    if (grid !== null && grid.table() === row.near) await grid.select(row.parent)
    reveal.value = key
  }

  /** Used when another database is opened: its leases are not this page's to give back. */
  function forget() {
    leases.forget()
    echoes.clear()
    inFlight.clear()
    held.value = {}
    lockedBy.value = {}
    busy.value = {}
    lost.value = {}
    reveal.value = null
    savedNotDiscarded.value = []
    moved.value = {}
    focusNew.value = null
  }

  function forgetLost(table: string, id: number) {
    const { [farKey(table, id)]: _gone, ...rest } = lost.value
    lost.value = rest
  }

  function dismissSaved(index: number) {
    savedNotDiscarded.value = savedNotDiscarded.value.filter((_, i) => i !== index)
  }

  /** Whether the lease of a far record is held by this page (for tests and the panel's marks). */
  function holds(table: string, id: number): boolean {
    return leases.holds(table, id)
  }

  return {
    held,
    lockedBy,
    busy,
    lost,
    reveal,
    savedNotDiscarded,
    moved,
    focusNew,
    watching,
    unsent,
    count,
    refused,
    bind,
    join,
    bound,
    stage,
    save,
    saveAll,
    settle,
    sending,
    settling,
    sendNew,
    keepMine,
    abandon,
    remove,
    discardAll,
    putBack,
    watch,
    unwatch,
    noticed,
    rereadAll,
    holder,
    nameTable,
    farName,
    show,
    forget,
    forgetLost,
    dismissSaved,
    holds,
  }
})
