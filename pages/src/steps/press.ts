// What every step handler is given: the path of macros being run (outermost first), the
// press's own bookkeeping and the runner's entry points that steps call back into.

import type { Step } from '../generated/protocol'
import type { Value } from '../values/value'
import type { PressReads } from './lookups'

export interface Runner {
  /** Runs a list of steps, one after another, each to its end. */
  steps(list: readonly Step[], press: Press): Promise<void>
  /** Runs the named macro of the table with the path extended by its name. */
  macro(name: string, press: Press): Promise<void>
  /** The steps of a named macro, read as a press reads them; null when there is none. */
  macroSteps(table: string, name: string, press: Press): Promise<Step[] | null>
  /** Starts a new record with these values, and its form's when-new macro. */
  newRecord(values: Record<string, Value>, press: Press): Promise<void>
  /** The form (or the grid view, for null) has been shown: its when-opened macro is due. */
  formShown(table: string, form: string | null, press: Press): Promise<void>
}

export interface Press {
  path: readonly string[]
  reads: PressReads
  runner: Runner
}

export const deeper = (press: Press, name: string): Press => ({ ...press, path: [...press.path, name] })
