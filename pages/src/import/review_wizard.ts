// The wizard as the folder import sees it while one of the folder's files is reviewed.

import { wordsOf } from '../i18n'
import { renderFailure } from '../i18n/render'
import type { ReviewWizard } from './folder_review'
import { matchUnaimed, needsMatch } from './import_plan'
import { planJson, readPlan, type ImportPlan } from './import_records'
import type { useImportStore } from './import_store'

type Wizard = ReturnType<typeof useImportStore>

/** A copy of the wizard's plan, away from its own. */
export const folderPlan = (plan: ImportPlan): ImportPlan => planJson(plan)

/** The wizard store behind the folder import's review: opening marks the wizard as reviewing,
 *  so that it offers the folder's buttons in place of its own run. */
export function reviewThrough(wizard: Wizard): ReviewWizard {
  return {
    reset: () => wizard.reset(),
    async open(path, options) {
      wizard.reviewing = true
      await wizard.open(path, { ...options })
    },
    resume: (plan) => wizard.resume(readPlan(plan)),
    renameTable: (name) => wizard.renameTable(name),
    get plan() {
      return wizard.plan === null ? null : folderPlan(wizard.plan)
    },
    get found() {
      return wizard.found === null ? null : { ...wizard.found, plan: folderPlan(wizard.found.plan) }
    },
    get options() {
      return { ...wizard.options }
    },
    get emptied() {
      return wizard.emptied
    },
    get remarks() {
      return wizard.remarks
    },
    get widen() {
      return wizard.plan?.widen ?? false
    },
    get widenings() {
      return wizard.widenings.map((w) => ({ message: w.message, said: w.said, display_name: w.display_name }))
    },
    get problem() {
      return wizard.problem === null ? null : renderFailure(wordsOf(), wizard.problem)
    },
    get stops() {
      return wizard.plan?.update ? (wizard.updating?.stops ?? []) : wizard.checkStops
    },
    get updating() {
      return wizard.updating
    },
    get needsMatch() {
      return needsMatch(wizard.plan)
    },
    get matchUnaimed() {
      return matchUnaimed(wizard.target, wizard.plan)
    },
    get canImport() {
      return wizard.canImport
    },
  }
}
