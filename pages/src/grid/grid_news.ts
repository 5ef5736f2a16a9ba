// What a batch of news of other people's work does to the grid: the page (and the panels)
// read again where it touched them, the marks of records changed, deleted, held and freed.

import { concernsRecord, type NewsBatch } from '../stores/news'
import type { usePanelsStore } from '../related/panels_store'
import type { FoundSet } from './found_set'
import type { UnsavedWork } from './unsaved_work'

type Panels = Pick<ReturnType<typeof usePanelsStore>, 'noticed' | 'rereadAll'>

/** The marks of records others changed or deleted, kept by the news marks. */
export interface MarkNews {
  markChanged(ids: readonly number[]): void
  markDeparted(ids: readonly number[]): void
}

export function gridNews(found: FoundSet, work: UnsavedWork, panels: Panels, marks: MarkNews) {
  const { table } = found

  /** Re-reads what a batch of news touched: the page, the panels, and the marks of others' work. */
  return async function caughtUp(batch: NewsBatch) {
    const shown = table.value
    if (batch.startOver) {
      if (shown !== null) await found.reload()
      panels.rereadAll()
      return
    }
    let touched = false
    const changed: number[] = []
    const gone: number[] = []
    for (const notice of batch.notices) {
      if (!concernsRecord(notice)) continue
      // Busy and freed marks are the panels' own business; only changes touch the page.
      const change = notice.notice === 'row_changed' || notice.notice === 'row_deleted'
      if (panels.noticed(notice) && change) touched = true
      if (notice.table !== shown) continue
      if (notice.notice === 'row_changed') changed.push(notice.id)
      else if (notice.notice === 'row_deleted') gone.push(notice.id)
      else if (notice.notice === 'record_busy') work.markBusy(notice.id, notice.holder)
      else work.markFreed(notice.id)
      if (change) touched = true
    }
    if (batch.schemaChanged) {
      if (shown !== null) await found.reload()
      panels.rereadAll()
    } else if (touched && shown !== null) {
      await found.refreshKeepingEdits()
    }
    if (shown === null || shown !== table.value) return
    if (changed.length > 0) marks.markChanged(changed)
    if (gone.length > 0) marks.markDeparted(gone)
  }
}
