// Saving the grid's own work: one commit of every edit, deletion and new record, asked about
// first when it would leave related records matching nothing, and its answer taken in (the
// records it made, the deletes it offers to undo, the records it found stale).

import { ref } from 'vue'
import { toHostError } from '../host/host_error'
import type { CommitOutcome, RowEdit } from '../generated/protocol'
import { strandedCases } from '../related/stranding'
import type { RelatedCommands } from '../related/related_commands'
import { madeDefaults } from '../records/defaults'
import type { FoundSet } from './found_set'
import type { Stranding, StrandingAnswer } from './grid_types'
import { isStale, type SaveAnswer } from './save_answer'
import type { UnsavedWork } from './unsaved_work'

/** What saving needs besides the found set and the work. */
export interface SavingNeeds {
  commit(table: string, edits: RowEdit[]): Promise<CommitOutcome>
  /** The related calls while panels are shown, for the stranding question; else null. */
  related(): RelatedCommands | null
  /** A record this page changed: the news of it is its own echo. */
  ownChanged(id: number): void
  /** A save deleted records: their undo is offered. */
  deleted(table: string, ids: number[]): void
}

export function useSaving(found: FoundSet, work: UnsavedWork, answer: SaveAnswer, needs: SavingNeeds) {
  const { table, def, fields } = found
  const { pending, deleting, drafts, isDeleting } = work
  const saving = ref(false)
  const lastInserted = ref<number[]>([])
  const stranding = ref<Stranding | null>(null)

  function edits(): RowEdit[] {
    const out: RowEdit[] = []
    for (const [id, entry] of Object.entries(pending.value)) {
      if (!isDeleting(Number(id))) out.push({ edit: 'update', id: Number(id), version: entry.version, values: entry.values })
    }
    for (const [id, version] of Object.entries(deleting.value)) out.push({ edit: 'delete', id: Number(id), version })
    for (const draft of drafts.value) {
      out.push({ edit: 'insert', values: { ...madeDefaults(fields.value, draft.made), ...draft.values } })
    }
    return out
  }

  /** Asks before a save that would leave related records matching nothing; true to go on. */
  async function strandingAllows(name: string, batch: RowEdit[], asked?: StrandingAnswer): Promise<boolean> {
    const related = needs.related()
    if (asked?.answer === true || related === null) return true
    const view = { table: name, def: def.value, recordName: work.recordName, movesWith: work.movesWith }
    const stranded = await strandedCases(related, view, batch)
    if (stranded.length === 0) return true
    const answer = await new Promise<boolean>((resolve) => {
      stranding.value = { stranded, answer: resolve }
    })
    if (asked) asked.answer = answer
    return answer
  }

  function answerStranding(saveAnyway: boolean) {
    const question = stranding.value
    if (!question) return
    stranding.value = null
    question.answer(saveAnyway)
  }

  /** Commits the grid's own work on the table `name`; false when it was not done. */
  async function commitOwn(name: string, asked?: StrandingAnswer): Promise<boolean> {
    if (stranding.value !== null) return false
    const batch = edits()
    if (!(await strandingAllows(name, batch, asked)) || name !== table.value) return false
    saving.value = true
    answer.saveError.value = null
    try {
      const outcome = await needs.commit(name, batch)
      if (name !== table.value) return false
      const deleted = Object.keys(deleting.value).map(Number)
      for (const change of batch) if (change.edit !== 'insert') needs.ownChanged(change.id)
      for (const id of outcome.inserted) needs.ownChanged(id)
      found.keep([...batch.flatMap((change) => (change.edit === 'update' ? [change.id] : [])), ...outcome.inserted])
      found.showStored(batch.flatMap((change) => (change.edit === 'update' ? [{ id: change.id, values: change.values }] : [])))
      work.leases.releaseAll()
      pending.value = {}
      deleting.value = {}
      drafts.value = []
      answer.stale.value = []
      lastInserted.value = outcome.inserted
      if (deleted.length > 0) needs.deleted(name, deleted)
      await found.reload()
      return true
    } catch (failure) {
      const refusal = toHostError(failure, 'commit_edit')
      if (isStale(refusal)) {
        // The merge sets this page's work against what the records hold now, and names who
        // saved them: read them before offering it, never the copy this page went stale on.
        await found.refreshKeepingEdits()
        if (name !== table.value) return false
        answer.stale.value = refusal.staleRows
      }
      answer.saveError.value = refusal
      return false
    } finally {
      saving.value = false
    }
  }

  return { saving, lastInserted, stranding, answerStranding, commitOwn }
}
