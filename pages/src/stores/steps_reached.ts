// Which steps a list of steps reaches through the macros it runs, and what those steps need:
// what decides whether a button can be pressed and whether a macro can run on every record.

import type { Step } from '../generated/protocol'

/** The steps of a macro by its exact name, or null when there is none. */
export type MacroSteps = (name: string) => readonly Step[] | null

function named(step: Step): string[] {
  if (step.step === 'run_macro' || step.step === 'for_each_record') return [step.name]
  if (step.step === 'run_macro_if') return step.otherwise === null ? [step.then] : [step.then, step.otherwise]
  return []
}

/** The steps of the macro `name` in a table's list of macros: names are matched exactly. */
export function macroNamed<M extends { name: string; steps: readonly Step[] }>(macros: readonly M[], name: string): M['steps'] | null {
  return macros.find((m) => m.name === name)?.steps ?? null
}

/** The macro a form event runs, as the runner names it: trimmed, none when blank. */
export const eventMacro = (name: string | null | undefined): string | null => name?.trim() || null

/** A step reached, with the macro it is in (null for the steps the walk began with). */
export interface Reached {
  step: Step
  macro: string | null
}

/** The steps followed, depth first, by those of every macro they run, each macro once, each
 *  with the macro that holds it. */
export function stepsReachedIn(steps: readonly Step[], macro: MacroSteps): Reached[] {
  const out: Reached[] = []
  const seen = new Set<string>()
  const walk = (list: readonly Step[], within: string | null) => {
    for (const step of list) {
      out.push({ step, macro: within })
      for (const name of named(step)) {
        if (seen.has(name)) continue
        seen.add(name)
        const inner = macro(name)
        if (inner) walk(inner, name)
      }
    }
  }
  walk(steps, null)
  return out
}

/** The steps followed, depth first, by those of every macro they run, each macro once. */
export function stepsReached(steps: readonly Step[], macro: MacroSteps): Step[] {
  return stepsReachedIn(steps, macro).map((r) => r.step)
}

/** The only kinds a macro run on every record may reach. */
const fitForRuns: ReadonlySet<Step['step']> = new Set(['set_field', 'only_if', 'save_record', 'run_macro', 'run_macro_if'])

export function fitForEveryRecord(reached: readonly Step[]): boolean {
  return reached.every((step) => fitForRuns.has(step.step))
}

/** Whether a step changes data (and so waits for a form that can be edited). */
export function changesData(step: Step): boolean {
  switch (step.step) {
    case 'set_field':
    case 'fill_field':
    case 'delete_record':
    case 'save_record':
    case 'duplicate_record':
    case 'for_each_record':
      return true
    case 'go_to_record':
      return step.which === 'new'
    default:
      return false
  }
}

export interface ButtonState {
  pressing: boolean
  editable: boolean
  /** The database is closed for maintenance. */
  closed: boolean
  /** Fields the role holds read-only. */
  readOnly: ReadonlySet<string>
  rights: { create: boolean; update: boolean; delete: boolean } | null
}

/** Whether a button whose steps reach `reached` is disabled. */
export function buttonDisabled(reached: readonly Step[], state: ButtonState): boolean {
  if (state.pressing) return true
  if ((!state.editable || state.closed) && reached.some(changesData)) return true
  const rights = state.rights
  return reached.some((step) => {
    if ((step.step === 'set_field' || step.step === 'fill_field') && state.readOnly.has(step.field)) return true
    if (rights === null) return false
    switch (step.step) {
      case 'set_field':
      case 'fill_field':
      case 'for_each_record':
        return !rights.update
      case 'delete_record':
        return !rights.delete
      case 'duplicate_record':
        return !rights.create
      case 'go_to_record':
        return step.which === 'new' && !rights.create
      case 'save_record':
        return !rights.create && !rights.update && !rights.delete
      default:
        return false
    }
  })
}
