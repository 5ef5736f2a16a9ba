// Deleting a panel's line: asked first, then committed at once through the panels store. On
// success the focus goes to the line that followed (the new line after the last, else the
// first line); on failure the line keeps a note of why until Esc or another read.

import { computed, nextTick, ref, type ComputedRef, type Ref } from 'vue'
import type { Row } from '../generated/protocol'
import type { HostError } from '../host/host_error'
import { usePanelsStore, type PanelContext } from './panels_store'

export interface DeletingPanel {
  where: ComputedRef<PanelContext>
  rows: Ref<Row[]>
  newKey: ComputedRef<string>
  showsNew: ComputedRef<boolean>
  keyOf(row: Row): string
  nameOf(row: Row): string
  mayRemove(row: Row): boolean
  /** The line's element, and putting the focus on a line. */
  lineElement(key: string): HTMLElement | null
  focusLine(key: string): void
  /** Said once a line is deleted, with its name. */
  deleted(name: string): void
}

export function usePanelDeleting(panel: DeletingPanel) {
  const panels = usePanelsStore()
  /** The line the delete question is open for. */
  const asking = ref<Row | null>(null)
  /** The line whose deletion failed, and why. */
  const removal = ref<{ line: string; failure: HostError } | null>(null)
  const askingName = computed(() => (asking.value === null ? '' : panel.nameOf(asking.value)))

  function ask(row: Row) {
    if (panel.mayRemove(row)) asking.value = row
  }

  /** "Keep it" and Esc: the focus goes back to the line's ✕. */
  function keep() {
    const row = asking.value
    asking.value = null
    if (row !== null) void nextTick(() => panel.lineElement(panel.keyOf(row))?.querySelector<HTMLElement>('[data-test=related-remove]')?.focus())
  }

  async function confirm() {
    const row = asking.value
    const name = askingName.value
    asking.value = null
    if (row === null) return
    const rows = panel.rows.value
    const next = rows[rows.findIndex((r) => r.id === row.id) + 1] ?? null
    removal.value = null
    const failed = await panels.remove(panel.where.value, row.id, row.version)
    if (failed !== null) {
      removal.value = { line: panel.keyOf(row), failure: failed }
      return
    }
    panel.deleted(name)
    await nextTick()
    const first = panel.rows.value.find((r) => r.id !== row.id)
    if (next !== null) panel.focusLine(panel.keyOf(next))
    else if (panel.showsNew.value) panel.focusLine(panel.newKey.value)
    else if (first !== undefined) panel.focusLine(panel.keyOf(first))
  }

  /** Forgets the question and a failed delete, as a first read does. */
  function clear() {
    asking.value = null
    removal.value = null
  }

  return { asking, removal, askingName, ask, keep, confirm, clear }
}
