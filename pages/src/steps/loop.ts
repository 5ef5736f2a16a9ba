// A run of a macro over every record found: asked about first, then one record at a time,
// each saved as soon as its steps are done, with progress, a stop between records and the
// counts of what happened. A run that stops part way is remembered, so the next run over
// the same records can carry on where it stopped; records already done stay saved, the rest
// are never touched.

import { watch } from 'vue'
import type { Row, Step } from '../generated/protocol'
import { useGridStore } from '../grid/grid_store'
import type { StrandingAnswer } from '../grid/grid_types'
import { useNavigationStore } from '../stores/navigation'
import type { Value } from '../values/value'
import { recordTitle } from './current'
import { grouped } from './grouped'
import { useStepMacros } from './lookups'
import { deeper, type Press } from './press'
import { sameTableScreens, usePressingStore } from './pressing'
import { fitForEveryRecord, macroNamed, stepsReached } from '../stores/steps_reached'
import { PageList } from '../i18n/render'
import { failureNote, held, note, noteText, problem, stopText, StepProblem, StepsHeld, TestNotTrue, TestUnworkable } from './stops'


/** The macro's steps, refused when it is gone or holds a step that cannot run on every record. */
async function fitMacro(table: string, name: string, press: Press, fresh: boolean): Promise<Step[]> {
  const macros = useStepMacros()
  const steps = await macros.stepsOf(table, name, fresh)
  if (steps === null) throw problem('formView.steps.noMacro', { name })
  const loaded = (n: string) => macroNamed(macros.loaded(table), n)
  if (!fitForEveryRecord(stepsReached(steps, loaded))) throw problem('formView.loop.cannotRun', { name })
  return steps
}

interface Counts {
  changed: number
  passed: number
  gone: number
}

function outcome(counts: Counts): PageList {
  const parts = [note('formView.loop.changed', { count: counts.changed, n: grouped(counts.changed) })]
  if (counts.passed > 0) parts.push(note('formView.loop.passedOver', { count: counts.passed, n: grouped(counts.passed) }))
  if (counts.gone > 0) parts.push(note('formView.loop.gone', { count: counts.gone, n: grouped(counts.gone) }))
  return new PageList(parts)
}

function titleOf(row: Row): string {
  const grid = useGridStore()
  const values = Object.fromEntries((grid.def?.fields ?? []).map((f, i) => [f.ident, row.values[i] ?? ({ type: 'null' } as Value)]))
  return recordTitle(values, grid.def, [{ type: 'integer', value: row.id }])
}

/** The step that runs the macro `name` on every record found. */
export async function forEachRecord(name: string, press: Press): Promise<void> {
  const grid = useGridStore()
  const pressing = usePressingStore()
  const nav = useNavigationStore()
  const table = grid.table
  if (table === null) return
  if (grid.dirty) throw problem('formView.loop.heldEdits')
  if (press.path.includes(name)) throw problem('formView.steps.macroLoop', { name })
  const def = grid.def
  if (def !== null && !def.rights.update) {
    throw problem('host.denied', { action: noteText(note('engine.denied.changeRecords', { table: def.display_name })) })
  }
  await fitMacro(table, name, press, press.reads.first(table))

  // The records a run saves stay in the found set: the run is known by the find as asked.
  const key = JSON.stringify([table, name, grid.askedFind, grid.sort])
  let ids: number[]
  try {
    ids = await grid.foundIds()
  } catch (failure) {
    throw new StepProblem(failureNote(failure))
  }
  if (ids.length === 0) throw held('formView.loop.none', { name })
  const found = new Set(ids)
  const remembered = pressing.rememberedRun(key)
  const still = remembered?.remaining.filter((id) => found.has(id)) ?? []
  if (remembered !== null && still.length === 0) pressing.forgetRun(key)
  const resume = remembered !== null && still.length > 0 ? { done: remembered.done, remaining: still.length, total: remembered.total } : null

  const answer = await pressing.askLoop(name, ids.length, resume)
  if (answer === false) throw held('formView.loop.cancelled', { name })
  const carry = answer === true && resume !== null
  const records = carry ? still : ids
  const doneBefore = carry ? resume.done : 0
  const total = carry ? resume.total : ids.length
  // The macro may have changed while the question was open.
  const steps = await fitMacro(table, name, press, true)
  grid.dismissUndo()

  let left = false
  const end = grid.beginRun(table, () => (left = true))
  const unwatch = watch(
    () => nav.view,
    (view) => {
      if (!((sameTableScreens as readonly string[]).includes(view.screen) && view.table === table)) left = true
    },
  )
  const counts: Counts = { changed: 0, passed: 0, gone: 0 }
  let done = 0
  let stoppedAt: number | null = null
  const inRun = deeper(press, name)
  const shared: StrandingAnswer = {}
  pressing.loop = { name, at: 0, count: records.length, stopping: false }

  const tableChanged = () => left || grid.table !== table
  const byYou = () => {
    if (left) pressing.stoppedByLeaving(table)
    const params = { count: done, done: grouped(done), total: grouped(records.length), name, outcome: outcome(counts) }
    return held('formView.loop.stoppedByYou', params)
  }
  const failed = (kind: 'refused' | 'broke', record: string, reason: string, asHeld = false) => {
    const params = { count: done, done: grouped(done), total: grouped(records.length), name, record, reason }
    return asHeld ? held(`formView.loop.${kind}`, params) : problem(`formView.loop.${kind}`, params)
  }

  try {
    let nextTitle: string | null = null
    for (let i = 0; i < records.length; i++) {
      const id = records[i]!
      if (pressing.loop?.stopping || tableChanged()) throw byYou()
      pressing.loop = { ...pressing.loop!, at: done + 1 }
      const remembered: string | null = nextTitle
      const there = await grid.visit(table, id, records[i + 1] ?? null)
      nextTitle = grid.visitedNext ? titleOf(grid.visitedNext) : null
      if (tableChanged()) throw byYou()
      if (!there) {
        if (grid.error) throw failed('broke', remembered ?? String(id), stopText(grid.error))
        counts.gone += 1
        done += 1
        continue
      }
      const row = grid.rows[0]!
      const version = row.version
      const title = titleOf(row)
      let passedOver = false
      try {
        await press.runner.steps(steps, inRun)
      } catch (failure) {
        if (!(failure instanceof TestNotTrue)) {
          stoppedAt = id
          const reason = failure instanceof TestUnworkable ? noteText(failure.reason) : stopText(failure)
          throw failed('broke', title, reason)
        }
        passedOver = true
        grid.letGoOf(id)
      }
      // The lease asked for on the first staged edit answers who else edits the record; a
      // record somebody else holds is never saved over, and keeps what the steps staged.
      if (grid.held.has(id)) await grid.leaseAnswered(id)
      const holder = grid.lockedBy[id] ?? grid.busy[id]
      if (holder !== undefined && !passedOver) {
        stoppedAt = id
        throw failed('refused', title, noteText(note('engine.lock.held', { holder })))
      }
      const staged = grid.pending[id]
      // A saved edit raises the record's version: it changed, whatever page a news reading shows meanwhile.
      const edited = grid.pending[id] !== undefined
      if (grid.dirty && !(await grid.save({ table, stranding: shared }))) {
        if (grid.table !== table) throw byYou()
        stoppedAt = id
        if (grid.saveError) {
          // What the steps staged stays on the failing record for the person to save or let go.
          if (staged !== undefined) grid.keepHeld(id, staged)
          throw failed('refused', title, stopText(grid.saveError))
        }
        if (shared.answer === false) throw byYou()
        throw failed('broke', title, noteText(note('formView.steps.heldNotSaved')), true)
      }
      if (passedOver) counts.passed += 1
      else {
        const after = grid.rows.find((r) => r.id === id)
        if (edited || !after || after.version !== version) counts.changed += 1
      }
      done += 1
    }
    pressing.forgetRun(key)
  } catch (stop) {
    if (doneBefore + done === 0) pressing.forgetRun(key)
    else if (done < records.length) pressing.rememberRun(key, { remaining: records.slice(done), done: doneBefore + done, total })
    throw stop instanceof StepsHeld || stop instanceof StepProblem ? stop : new StepProblem(failureNote(stop))
  } finally {
    unwatch()
    pressing.loop = null
    await grid.endVisits(stoppedAt)
    end()
  }
  const line = carry ? 'formView.loop.doneCarriedOn' : 'formView.loop.done'
  pressing.sayRan(note(line, { count: records.length, total: grouped(records.length), name, outcome: outcome(counts) }))
}
