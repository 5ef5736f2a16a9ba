// The grid store: the records of the one table being browsed, a page of 50 at a time, and the
// user's unsaved work on them (edited fields, deletion marks, new records), with the record
// leases that keep others off records being edited, the answers to saving (stale records to
// settle field by field, refusals) and the undo of deletes.
//
// Each concern lives in a module of its own (found_set, unsaved_work, saving, conflicts,
// leaving, grid_news, undo, filling, news_marks); this store joins them, and with the related
// panels, the news and the host. Every asynchronous step remembers the table (and reading) it
// was started for and drops its result when that has changed by the time it resumes.

import { defineStore } from 'pinia'
import { computed } from 'vue'
import type { Find } from '../generated/protocol'
import { usePanelsStore } from '../related/panels_store'
import { followNews, rank } from '../stores/news'
import { recordWork } from '../stores/leaving_work'
import { useSchemaStore } from '../stores/schema'
import { pageGridCommands } from '../records/grid_host'
import { useConflicts } from './conflicts'
import { useFilling } from './filling'
import { useFoundSet } from './found_set'
import type { GridCommands } from '../records/grid_commands'
import type { FieldLike } from '../values/value'
import { gridNews } from './grid_news'
import type { RelatedTo, StrandingAnswer } from './grid_types'
import { useLeaving } from './leaving'
import { useNewsMarks } from './news_marks'
import { useSaveAnswer } from './save_answer'
import { useSaving } from './saving'
import { useUndo } from './undo'
import { useUnsavedWork } from './unsaved_work'

export { leaseRenewal } from '../records/leases'
export { newsShown } from './news_marks'
export type { Filling } from './filling'
export { indexedFrom, pageSize } from './grid_types'
export type { Conflict, Draft, Leaving, PendingEdit, RelatedTo, Stranding, StrandingAnswer } from './grid_types'

export const useGridStore = defineStore('grid', () => {
  let commands: GridCommands | null = null
  const panels = usePanelsStore()

  /** Binds the grid to other calls than the page's host (a test's). */
  function bind(to: GridCommands) {
    commands = to
  }

  function host(): GridCommands {
    return commands ?? pageGridCommands()
  }

  const found = useFoundSet({
    host,
    draftCount: () => work.drafts.value.length,
    readingAfresh: () => (work.lockedBy.value = {}),
    settle: (name, id) => Promise.resolve(panels.count === 0 || panels.settle(name, id)),
  })
  const { table, find, rows } = found
  const answer = useSaveAnswer()
  const work = useUnsavedWork(found, answer, host)
  const conflicts = useConflicts(found, work, answer)
  const marks = useNewsMarks()
  const saving = useSaving(found, work, answer, {
    commit: (name, batch) => host().commit(name, batch),
    related: () => panels.bound(),
    ownChanged: marks.ownChanged,
    deleted: (name, ids) => undo.offerUndo(name, ids),
  })
  const undo = useUndo({
    table,
    saving: saving.saving,
    restoreDeleted: (name, ids) => host().restoreDeleted(name, ids),
    async putBackHere(ids) {
      for (const id of ids) marks.ownChanged(id)
      await found.reload()
    },
    async putBackThere(name, ids) {
      panels.putBack(name, ids)
      await found.refreshKeepingEdits()
    },
  })
  const filling = useFilling({
    table,
    find,
    rows,
    fillField: (name, set, field, formula, expect) => host().fillField(name, set, field, formula, expect),
    reload: () => found.reload(),
    ownChanged: marks.ownChanged,
  })

  const changeCount = computed(() => work.ownCount.value + panels.count)
  const dirty = computed(() => changeCount.value > 0)
  /** The tables that hold unsaved work: this one first, then the far tables of unsent panel rows. */
  const heldTables = computed(() => {
    const shown = found.def.value?.display_name ?? table.value ?? ''
    const names = work.ownCount.value > 0 ? [shown] : []
    for (const row of panels.unsent) {
      const name = row.far === table.value ? (found.def.value?.display_name ?? row.far) : panels.farName(row.far)
      if (!names.includes(name)) names.push(name)
    }
    return names
  })

  const leaving = useLeaving({
    changeCount,
    sending: () => panels.sending(),
    settling: () => panels.settling(),
    save: () => save(),
    discard: () => discard(),
  })

  // Opening and showing

  let opening: Promise<void> | null = null

  // A run over every record found: told to stop before another table is opened or shown,
  // and waited for, so it ends between records with its counts.
  let currentRun: { table: string; left: () => void; ended: Promise<void>; before: { offset: number; formIndex: number } } | null = null

  /** Registers a run; the grid calls `left` before it leaves `name`. Gives back the end. */
  function beginRun(name: string, left: () => void): () => void {
    let end = () => {}
    const ended = new Promise<void>((resolve) => (end = resolve))
    const mine = { table: name, left, ended, before: { offset: found.offset.value, formIndex: found.formIndex.value } }
    currentRun = mine
    work.keepWorkWhenLost(true)
    return () => {
      if (currentRun === mine) {
        currentRun = null
        work.keepWorkWhenLost(false)
      }
      end()
    }
  }

  /** Asks a run under way to stop and waits until it has ended. */
  async function runStopped() {
    const current = currentRun
    if (current === null) return
    current.left()
    await current.ended
  }

  /** Asks about unsaved work before leaving; a run under way is stopped first. */
  function leaveThen(going: () => void, stayed: () => void) {
    if (currentRun === null) leaving.leaveThen(going, stayed)
    else void runStopped().then(() => leaving.leaveThen(going, stayed))
  }

  /** Shows the record `id` alone (read with `next`, for its title); false when it is gone. */
  function visit(name: string, id: number, next: number | null): Promise<boolean> {
    return name === table.value ? found.visit(id, next) : Promise.resolve(false)
  }

  /** Back from a run's visits: where the user was, or at the record `at` the run stopped on. */
  async function endVisits(at: number | null) {
    await found.endVisits(currentRun?.before ?? { offset: 0, formIndex: 0 }, at)
  }

  /** Drops the staged edits of a record and gives its lease back. */
  function letGoOf(id: number) {
    work.dropWork(id)
    work.release(id)
  }

  /** Waits for the answer about the lease of a record being edited. */
  async function leaseAnswered(id: number) {
    await work.takeLease(id)
  }

  function open(name: string): Promise<void> {
    if (currentRun !== null) return runStopped().then(() => open(name))
    const run = openAfresh(name)
    const mine = run.finally(() => {
      if (opening === mine) opening = null
    })
    opening = mine
    return mine
  }

  /** Resolves when no `open` is in progress. */
  async function opened(): Promise<void> {
    while (opening !== null) await opening
  }

  async function openAfresh(name: string) {
    discard()
    filling.clearFilling()
    found.startAt(name)
    undo.dismissUndo()
    marks.forgetOwnChanges()
    work.busy.value = {}
    marks.clearNews()
    await found.reload()
  }

  async function show(name: string, shownFind: Find | null, foundName: string | null, related: RelatedTo | null = null) {
    const switched = name !== table.value
    if (switched) await runStopped()
    if (switched) discard()
    await found.showFound(name, shownFind, foundName, related, switched)
  }

  /** "New record": the panel rows of the current record are sent first; false when one did not save. */
  async function newRecord(now = Date.now()): Promise<boolean> {
    if (!(await found.settleCurrent())) return false
    work.addDraft(now)
    return true
  }

  // Letting work go

  function clearWork() {
    // A question about work that is gone is answered for it: the save that asked stops.
    saving.answerStranding(false)
    work.clear()
    answer.clear()
  }

  /** Gives back every lease and drops all unsaved work; what the news says others edit stays. */
  function discard() {
    work.leases.releaseAll()
    clearWork()
    void panels.discardAll()
  }

  // The table shown when another database was opened, to be opened there when it has one.
  let shownBefore: string | null = null

  /** Used when another database is opened: its leases are not this page's to give back, and
   *  its found set, sort, undo and filling are not the new one's. */
  function forget() {
    shownBefore = table.value
    panels.forget()
    work.leases.forget()
    work.busy.value = {}
    leaving.leaving.value = null
    marks.clearNews()
    marks.forgetOwnChanges()
    clearWork()
    filling.clearFilling()
    undo.dismissUndo()
    found.forget()
  }

  /** Commits the unsaved work; false when the option names another table or the commit failed. */
  // One save at a time: one asked while another runs (a related panel saving its record as
  // the grid's own save is under way) waits for it and then saves what is left, never the
  // same edits twice, which the program would refuse as stale.
  let saveRunning: Promise<boolean> | null = null
  async function save(options: { table?: string; stranding?: StrandingAnswer } = {}): Promise<boolean> {
    // A save waiting on the stranding question is answered by the question alone.
    if (saving.stranding.value !== null) return false
    while (saveRunning !== null) await saveRunning.catch(() => false)
    const run = saveOnce(options)
    saveRunning = run
    try {
      return await run
    } finally {
      if (saveRunning === run) saveRunning = null
    }
  }

  async function saveOnce(options: { table?: string; stranding?: StrandingAnswer }): Promise<boolean> {
    const name = table.value
    if (options.table !== undefined && options.table !== name) return false
    if (name === null) return true
    if (work.ownCount.value > 0 && !(await saving.commitOwn(name, options.stranding))) return false
    return panels.count > 0 ? panels.saveAll() : true
  }

  // What the related panels need of the grid; they never reach for this store themselves.
  panels.join({
    table: () => table.value,
    refresh: found.refreshKeepingEdits,
    offerUndo: undo.offerUndo,
    async select(id) {
      const index = rows.value.findIndex((row) => row.id === id)
      if (index >= 0) found.showRecord(index)
      else await found.showSaved(id)
    },
  })

  followNews('grid', { caughtUp: gridNews(found, work, panels, marks), forget, reopen }, rank.records)

  /** The same table is read afresh from the database now open, when it has one of that name. */
  async function reopen() {
    const name = shownBefore
    shownBefore = null
    if (name === null || table.value !== null) return
    const schema = useSchemaStore()
    if (schema.tables.some((t) => t.ident === name)) await open(name)
  }

  // What the person's role lets them do with the table's records, as the engine checks it:
  // nothing until the table is described (nor when it may not be read).
  const rights = computed(() => {
    const granted = found.def.value?.rights
    return { add: granted?.create === true, change: granted?.update === true, remove: granted?.delete === true }
  })

  /** Whether a value of `field` may be typed into a record, or into a new one (`adding`):
   *  the role may change the record (or add it) and holds the field open, and the field is
   *  not worked out. */
  function mayType(field: FieldLike, adding: boolean): boolean {
    return (adding ? rights.value.add : rights.value.change) && !field.calculated && field.read_only !== true
  }

  return {
    table,
    def: found.def,
    rights,
    mayType,
    page: found.page,
    sort: found.sort,
    offset: found.offset,
    find,
    /** The find as it was asked, without the records kept in its found set since. */
    askedFind: found.askedFind,
    findName: found.findName,
    loading: found.loading,
    error: found.error,
    pending: work.pending,
    deleting: work.deleting,
    drafts: work.drafts,
    stale: answer.stale,
    lockedBy: work.lockedBy,
    busy: work.busy,
    formIndex: found.formIndex,
    formCount: found.formCount,
    held: work.held,
    saving: saving.saving,
    saveError: answer.saveError,
    lastInserted: saving.lastInserted,
    undoable: undo.undoable,
    restored: undo.restored,
    undoError: undo.undoError,
    toastTold: undo.told,
    indexError: found.indexError,
    filling: filling.filling,
    filled: filling.filled,
    relatedTo: found.relatedTo,
    isFound: found.isFound,
    leaving: leaving.leaving,
    stranding: saving.stranding,
    heldTables,
    justChanged: marks.justChanged,
    departed: marks.departed,
    fields: found.fields,
    rows,
    total: found.total,
    tableTotal: found.tableTotal,
    changeCount,
    dirty,
    hasPrevious: found.hasPrevious,
    hasNext: found.hasNext,
    firstShown: found.firstShown,
    lastShown: found.lastShown,
    conflicts: conflicts.conflicts,
    bind,
    open,
    opened,
    show,
    showAll: found.showAll,
    previousRecord: found.previousRecord,
    nextRecord: found.nextRecord,
    firstRecord: found.firstRecord,
    lastRecord: found.lastRecord,
    newRecord,
    dismissUndo: undo.dismissUndo,
    toastOver: undo.toastOver,
    askFill: filling.askFill,
    answerFilling: filling.answerFilling,
    fill: filling.fill,
    reload: found.reload,
    refreshKeepingEdits: found.refreshKeepingEdits,
    toggleSort: found.toggleSort,
    sortBy: found.sortBy,
    goTo: found.goTo,
    nextPage: found.nextPage,
    previousPage: found.previousPage,
    cell: work.cell,
    isChanged: work.isChanged,
    isDeleting: work.isDeleting,
    movesWith: work.movesWith,
    movedBy: work.movedBy,
    lookup: work.lookup,
    sortOn: found.sortOn,
    recordName: work.recordName,
    showRecord: found.showRecord,
    showSaved: found.showSaved,
    foundIds: found.foundIds,
    indexColumn: found.indexColumn,
    offersIndex: found.offersIndex,
    forget,
    edit: work.edit,
    toggleDelete: work.toggleDelete,
    addDraft: work.addDraft,
    editDraft: work.editDraft,
    removeDraft: work.removeDraft,
    discard,
    save,
    keepMine: conflicts.keepMine,
    takeTheirs: conflicts.takeTheirs,
    takeTheirsField: conflicts.takeTheirsField,
    undo: undo.undo,
    offerUndo: undo.offerUndo,
    answerStranding: saving.answerStranding,
    ownChange: marks.ownChange,
    markChanged: marks.markChanged,
    markDeparted: marks.markDeparted,
    markBusy: work.markBusy,
    markFreed: work.markFreed,
    leaveThen,
    runEnded: runStopped,
    beginRun,
    visit,
    endVisits,
    letGoOf,
    keepHeld: work.keepHeld,
    leaseAnswered,
    visiting: found.visiting,
    visitedNext: found.visitedNext,
    leaveSaving: leaving.leaveSaving,
    leaveDiscarding: leaving.leaveDiscarding,
    leaveStaying: leaving.leaveStaying,
  }
})

recordWork({
  leaveThen: (going, stayed) => useGridStore().leaveThen(going, stayed),
  runEnded: () => useGridStore().runEnded(),
})
