// What the table screen's controls ask of the page beyond the grid store: the found set
// exported as CSV, and the forms the table can be shown on, over the page's host client and
// export-file service; tests bind them to fakes.

import { ref, watch, type Ref } from 'vue'
import type { Find, SortKey } from '../generated/protocol'
import { designName } from '../stores/side_list_reading'
import type { HostClient } from '../host/host_client'
import { toHostError, type HostError } from '../host/host_error'
import { exportFiles, host, type ExportFilesService } from '../host/services'
import { useConnectionStore } from '../stores/connection'
import { findOf, sortOf } from '../records/grid_host'

/** What an export is made of: the table shown, its name for the file, and the found set. */
export interface ExportTarget {
  table: string
  displayName: string
  find: Find | null
  sort: readonly SortKey[]
}

export interface Exported {
  records: number
  path: string
}

export interface TableControls {
  /** Exports the found set to a file the user chooses; null when none was chosen. Rejects
   *  with the host's refusal. */
  exportCsv(target: ExportTarget): Promise<Exported | null>
  /** The names of the table's forms; empty when they cannot be read. */
  forms(table: string): Promise<string[]>
}

/** `remote` tells whether the window works in a database another computer shares: that
 *  computer cannot write a file here, so the page writes the text it answers. */
export function tableControlsOver(client: HostClient, files: ExportFilesService, remote: () => boolean): TableControls {
  return {
    async exportCsv({ table, displayName, find, sort }) {
      const path = await files.choose(`${displayName}.csv`)
      if (path === null) return null
      if (remote()) {
        const { text, records } = await client.exportCsvText(table, findOf(find), sortOf(sort))
        await files.write(path, text)
        return { records, path }
      }
      return { records: await client.exportCsv(table, findOf(find), sortOf(sort), path), path }
    },
    async forms(table) {
      try {
        const listed: unknown = await client.forms(table)
        if (!Array.isArray(listed)) return []
        return listed.map((entry: unknown) => designName(entry, 'form')).filter((name): name is string => name !== null)
      } catch {
        return []
      }
    },
  }
}

/** The export's state for one sheet: running, the last count exported and the last refusal.
 *  An export that ends after the table changed leaves no note. */
export function useTableExport(controls: () => TableControls | null, shown: () => string | null) {
  const exporting = ref(false)
  const exported = ref<number | null>(null)
  const failure = ref<HostError | null>(null)

  watch(shown, () => {
    exported.value = null
    failure.value = null
  })

  async function run(target: ExportTarget | null) {
    const bound = controls()
    if (bound === null || target === null || exporting.value) return
    exporting.value = true
    exported.value = null
    failure.value = null
    try {
      const done = await bound.exportCsv(target)
      if (done !== null && shown() === target.table) exported.value = done.records
    } catch (refusal) {
      if (shown() === target.table) failure.value = toHostError(refusal, 'export_csv')
    } finally {
      exporting.value = false
    }
  }

  return { exporting, exported, failure, run }
}

export type TableExport = ReturnType<typeof useTableExport>

/** The forms of the table shown, read again whenever it changes; `loaded` is false while
 *  they are read. A reading for a table left meanwhile is dropped. */
export function useTableForms(controls: () => TableControls | null, shown: Ref<string | null>) {
  const forms = ref<string[]>([])
  const loaded = ref(false)
  let reading = 0
  watch(
    shown,
    async (table) => {
      const mine = ++reading
      forms.value = []
      loaded.value = false
      const bound = controls()
      const read = table === null || bound === null ? [] : await bound.forms(table)
      if (mine !== reading) return
      forms.value = read
      loaded.value = true
    },
    { immediate: true },
  )
  return { forms, loaded }
}

/** The toolbar's calls over the page's own host, exporting the way the window's connection needs. */
export function pageTableControls(): TableControls {
  const connection = useConnectionStore()
  return tableControlsOver(host(), exportFiles(), () => connection.remote !== null)
}
