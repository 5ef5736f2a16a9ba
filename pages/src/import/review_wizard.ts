// The wizard as the folder import sees it while one of the folder's files is reviewed. The
// wizard keeps plans and checks in its read form (what the check read held as JSON text);
// a folder row keeps them as the program sent them, so they are turned over at this edge.

import { wordsOf } from '../i18n'
import { renderFailure } from '../i18n/render'
import type { ReviewWizard } from './folder_review'
import type * as Folder from './folder_rows'
import { matchUnaimed, needsMatch } from './import_plan'
import { readPlan, type ImportPlan, type ImportPreview, type UpdateCheck } from './import_records'
import type { useImportStore } from './import_store'

type Wizard = ReturnType<typeof useImportStore>

const parsed = (text: string | null): unknown => (text === null ? null : JSON.parse(text))

export function folderPlan(plan: ImportPlan): Folder.ImportPlan {
  const update = plan.update
  return {
    table_name: plan.table_name,
    fields: plan.fields.map((f) => ({ display_name: f.display_name, field_type: { ...f.field_type }, target: f.target })),
    into: plan.into,
    widen: plan.widen,
    update: update === null ? null : { ...update, match_on: [...update.match_on], read: parsed(update.read) },
  }
}

function folderPreview(found: ImportPreview): Folder.ImportPreview {
  return { ...found, plan: folderPlan(found.plan) }
}

function folderUpdate(check: UpdateCheck): Folder.UpdateCheck {
  return { ...check, reading: parsed(check.reading) }
}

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
      return wizard.found === null ? null : folderPreview(wizard.found)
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
      return wizard.widenings.map((w) => ({ ...w.sentence, display_name: w.display_name }))
    },
    get problem() {
      return wizard.problem === null ? null : renderFailure(wordsOf(), wizard.problem)
    },
    get stops() {
      return wizard.plan?.update ? (wizard.updating?.stops ?? []) : wizard.checkStops
    },
    get updating() {
      return wizard.updating === null ? null : folderUpdate(wizard.updating)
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
