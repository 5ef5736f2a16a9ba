// The step runner. A press runs a button's steps, a form event's macro or a named macro one
// step after another, each to its end, against the table and record the grid shows; steps
// reach the core only through the page's stores and host. One press runs at a time: a press
// asked for while one runs is dropped, not queued. A stop ends the whole press with one note;
// what earlier steps did stays done.

import type { Form, Step } from '../generated/protocol'
import { useGridStore } from '../grid/grid_store'
import { usePanelsStore } from '../related/panels_store'
import { useNavigationStore } from '../stores/navigation'
import type { Value } from '../values/value'
import { currentRecord } from './current'
import { recordSteps, matchedOn, type Handler } from './kinds'
import { formNamed, PressReads, useStepMacros } from './lookups'
import { forEachRecord } from './loop'
import { deeper, type Press, type Runner } from './press'
import { eventMacro } from '../stores/steps_reached'
import { usePressingStore } from './pressing'
import { note, problem, held, StepProblem, StepsHeld, TestNotTrue, TestUnworkable } from './stops'
import { namesHiddenField, workOut } from './work_out'

export { stepsReached, buttonDisabled } from '../stores/steps_reached'
export { recordTitle } from './current'

const shownKey = (table: string, form: string | null) => `${table}\u0000${form ?? ''}`

/** Works out a test; the failures as the steering steps word them. */
function test(when: string, hidden: () => Error, broken: () => Error): boolean {
  const grid = useGridStore()
  const current = currentRecord(grid)
  if (current === null || grid.def === null) throw new Error('no record')
  let value: Value
  try {
    value = workOut(when, grid, current, matchedOn)
  } catch (failure) {
    if (failure instanceof StepProblem) throw failure
    throw namesHiddenField(failure) ? hidden() : broken()
  }
  return value.type === 'boolean' && value.value === true
}

function hasRecord(): boolean {
  const grid = useGridStore()
  return grid.def !== null && currentRecord(grid) !== null
}

const steering: { [K in 'only_if' | 'run_macro' | 'run_macro_if' | 'for_each_record']: Handler<K> } = {
  async only_if(step) {
    if (!hasRecord()) throw held('formView.steps.heldNoRecord')
    const holds = test(
      step.when,
      () => new TestUnworkable(note('formView.steps.testHidden'), note('formView.steps.testHidden')),
      () => new TestUnworkable(note('formView.steps.held', { when: step.when }), note('formView.steps.testBroken', { when: step.when })),
    )
    if (!holds) throw new TestNotTrue(note('formView.steps.held', { when: step.when }))
  },
  async run_macro(step, press) {
    await press.runner.macro(step.name, press)
  },
  async run_macro_if(step, press) {
    if (!hasRecord()) throw problem('formView.steps.noRecord')
    const holds = test(
      step.when,
      () => problem('formView.steps.testHidden'),
      () => problem('formView.steps.ifBroken', { when: step.when }),
    )
    const name = holds ? step.then : step.otherwise
    if (name !== null) await press.runner.macro(name, press)
  },
  for_each_record: (step, press) => forEachRecord(step.name, press),
}

const handlers = { ...recordSteps, ...steering } as { [K in Step['step']]: Handler<K> }

async function runStep(step: Step, press: Press) {
  const handler = handlers[step.step] as Handler<Step['step']>
  await handler(step, press)
}

async function macroSteps(table: string, name: string, press: Press): Promise<Step[] | null> {
  return useStepMacros().stepsOf(table, name, press.reads.first(table))
}

/** Raises a form event: a macro that is gone is said once, and the press goes on. */
async function raise(event: 'opened' | 'new', table: string, form: Form, name: string, press: Press) {
  if ((await macroSteps(table, name, press)) === null) {
    const pressing = usePressingStore()
    if (pressing.firstTimeGone([table, form.name, event, name].join('\u0000'))) {
      pressing.hold(note(event === 'opened' ? 'formView.triggers.openedGone' : 'formView.triggers.newGone', { name }))
    }
    return
  }
  await runner.macro(name, press)
}

const runner: Runner = {
  async steps(list, press) {
    for (const step of list) {
      if (useGridStore().table === null) return
      await runStep(step, press)
    }
  },
  async macro(name, press) {
    const table = useGridStore().table
    if (table === null) return
    if (press.path.includes(name)) throw problem('formView.steps.macroLoop', { name })
    const steps = await macroSteps(table, name, press)
    if (steps === null) throw problem('formView.steps.noMacro', { name })
    await runner.steps(steps, deeper(press, name))
  },
  macroSteps,
  async newRecord(values, press) {
    const grid = useGridStore()
    const table = grid.table
    if (table === null) return
    const key = grid.addDraft()
    for (const [field, value] of Object.entries(values)) grid.editDraft(key, field, value)
    const nav = useNavigationStore()
    if (nav.view.screen !== 'table' || nav.currentForm === null || nav.currentTable !== table) return
    const form = await formNamed(table, nav.currentForm)
    const name = eventMacro(form?.when_new)
    if (form && name) await raise('new', table, form, name, press)
  },
  async formShown(table, formName, press) {
    const pressing = usePressingStore()
    const key = shownKey(table, formName)
    if (pressing.shown === key) return
    pressing.shown = key
    if (formName === null) return
    const form = await formNamed(table, formName)
    const name = eventMacro(form?.when_opened)
    if (form && name) await raise('opened', table, form, name, press)
  },
}

/** Runs `body` as one press; dropped when a press already runs. */
async function press(body: (press: Press) => Promise<void>): Promise<void> {
  const pressing = usePressingStore()
  if (pressing.pressing) return
  pressing.clear()
  pressing.pressing = true
  const reads = new PressReads()
  try {
    await body({ path: [], reads, runner })
  } catch (failure) {
    if (failure instanceof StepsHeld) pressing.hold(failure.note)
    else pressing.fail(failure)
  } finally {
    pressing.pressing = false
    pressing.ok()
  }
}

/** Sends the related-panel rows typed on the current record before a press acts on it. */
async function settlePanels() {
  const panels = usePanelsStore()
  if (panels.sending()) await panels.settling()
  if (panels.count === 0) return
  const grid = useGridStore()
  const current = currentRecord(grid)
  const settled = grid.table === null || current?.kind !== 'saved' || (await panels.settle(grid.table, current.row.id))
  if (!settled) throw problem('panel.pressHeld')
}

/** A button on a form was pressed. */
export function pressButton(steps: readonly Step[]): Promise<void> {
  return press(async (p) => {
    useGridStore().filled = null
    await settlePanels()
    await runner.steps(steps, p)
  })
}

/** Runs a table's named macro as a press of its own (as a button holding one "run macro"). */
export function runMacro(name: string): Promise<void> {
  return press(async (p) => {
    await settlePanels()
    await runner.macro(name, p)
  })
}

/** "New record": starts one, and the form's when-new macro with it. */
export function startNewRecord(): Promise<void> {
  return press(async (p) => {
    await settlePanels()
    await runner.newRecord({}, p)
  })
}

/** The grid's shown table has settled on a form (null for the grid view). */
export function formOpened(table: string, form: Form | null): Promise<void> {
  const pressing = usePressingStore()
  const key = shownKey(table, form?.name ?? null)
  if (pressing.shown === key) return Promise.resolve()
  if (form === null || !form.when_opened?.trim()) {
    if (!pressing.pressing) pressing.shown = key
    return Promise.resolve()
  }
  return press(async (p) => {
    pressing.shown = null
    await runner.formShown(table, form.name, p)
  })
}
