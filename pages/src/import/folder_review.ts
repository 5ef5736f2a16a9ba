// What the folder import needs of the wizard to review one of its files there: the wizard
// opens the file with the row's options, the user plans it, and the row takes the plan back.

import type { ImportPlan, ImportPreview, KeptWidening, ReadOptions, Sentence, UpdateCheck } from './folder_rows'

export interface ReviewWizard {
  reset(): void
  /** Previews the file; afterwards `plan` is set, or `problem` says why it could not be read. */
  open(path: string, options: ReadOptions): Promise<void>
  /** Plans the file as it was planned before, checking it again. */
  resume(plan: ImportPlan): Promise<void> | void
  renameTable(name: string): void
  readonly plan: ImportPlan | null
  readonly found: ImportPreview | null
  readonly options: ReadOptions
  readonly emptied: number[]
  readonly remarks: Sentence[]
  readonly widen: boolean
  readonly widenings: KeptWidening[]
  readonly problem: string | null
  /** What stops an adding import as planned, as sentences. */
  readonly stops: Sentence[]
  /** The update check, while the plan updates. */
  readonly updating: UpdateCheck | null
  /** The plan updates and matches on no field. */
  readonly needsMatch: boolean
  /** The fields matched on that the plan does not aim at, by name. */
  readonly matchUnaimed: string[]
  readonly canImport: boolean
}

let connected: (() => ReviewWizard) | null = null

/** The import screen connects its wizard; without one no file is offered for review. */
export function connectReviewWizard(wizard: (() => ReviewWizard) | null): void {
  connected = wizard
}

export function reviewWizard(): ReviewWizard | null {
  return connected === null ? null : connected()
}
