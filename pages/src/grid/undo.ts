// The undo of the last deletes: offered after a save that deleted records (or a related
// record deleted from a panel), carried out by putting the records back.

import { ref, type Ref } from 'vue'
import { HostError, toHostError } from '../host/host_error'

/** What the undo needs of the grid store. */
export interface UndoGrid {
  table: Ref<string | null>
  saving: Ref<boolean>
  restoreDeleted(table: string, ids: number[]): Promise<unknown>
  /** Records put back into the table shown: marked as the page's own and the page read again. */
  putBackHere(ids: readonly number[]): Promise<unknown>
  /** Records put back into another table: the panels expect them. */
  putBackThere(table: string, ids: readonly number[]): Promise<unknown>
}

export function useUndo(grid: UndoGrid) {
  const undoable = ref<{ ids: number[]; table: string } | null>(null)
  const restored = ref(0)
  const undoError = ref<HostError | null>(null)
  // The toast has had its time: kept here, so that a toast drawn again (the sheet read again,
  // another screen and back) does not tell it once more. The undo itself stays offered.
  const told = ref(false)

  /** Puts back the records of the last deletes; false without them, without a table, while
   *  saving, or when the program refused. */
  async function undo(): Promise<boolean> {
    const offered = undoable.value
    if (!offered || grid.table.value === null || grid.saving.value) return false
    grid.saving.value = true
    undoError.value = null
    try {
      await grid.restoreDeleted(offered.table, offered.ids)
      undoable.value = null
      restored.value = offered.ids.length
      told.value = false
      // Ids name records of one table: the marks of another table's records are the panels'.
      if (offered.table === grid.table.value) await grid.putBackHere(offered.ids)
      else await grid.putBackThere(offered.table, offered.ids)
      return true
    } catch (failure) {
      undoError.value = toHostError(failure, 'restore_deleted')
      if (undoError.value.kind === 'not_found') undoable.value = null
      return false
    } finally {
      grid.saving.value = false
    }
  }

  /** Offers the undo of deletes: those of a save, or one made elsewhere such as a panel's. */
  function offerUndo(name: string, ids: number[]) {
    restored.value = 0
    undoError.value = null
    undoable.value = { ids, table: name }
    told.value = false
  }

  /** The toast's time is over: what was put back is not told again. */
  function toastOver() {
    told.value = true
    restored.value = 0
  }

  function dismissUndo() {
    undoable.value = null
    restored.value = 0
    undoError.value = null
  }

  return { undoable, restored, undoError, told, undo, offerUndo, dismissUndo, toastOver }
}
