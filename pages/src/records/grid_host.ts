// The grid's few command calls bound to a host client (the page's own unless a test binds
// another), and the history panel's calls bound to the client and the export-file service. Answers are read into the grid's
// forms here, so the grid store never sees the protocol's opaque records.

import type { HostClient } from '../host/host_client'
import { exportFiles, host, type ExportFilesService } from '../host/services'
import { useSchemaStore } from '../stores/schema'
import { toRaw } from 'vue'
import type { GridCommands } from './grid_commands'
import type { Find, RowEdit, SortKey } from '../generated/protocol'
import type { HistoryCommands } from './history'
import { isFind, readHistory, readRowPage, readTableDef } from './reading'

/** How the table description is fetched: through the schema store, so others see it too. */
export type Describe = (table: string) => Promise<unknown>

// The grid hands over its own reactive state; the channel carries plain copies (a desktop
// message handler cannot clone a reactive proxy).
export const findOf = (find: Find | null) => (isFind(find) ? structuredClone(toRaw(find)) : null)
export const sortOf = (sort: readonly SortKey[]) => sort.map(({ field, descending }) => ({ field, descending }))
const editsOf = (edits: readonly RowEdit[]): RowEdit[] => edits.map((edit): RowEdit => JSON.parse(JSON.stringify(edit)))

export function gridCommandsOver(client: HostClient, describe: Describe): GridCommands {
  return {
    table: async (table) => readTableDef(await describe(table)),
    rows: async (table, sort, offset, limit, find) => readRowPage(await client.rows(table, sortOf(sort), offset, limit, findOf(find))),
    commit: (table, edits, relatedTo) => client.commit(table, editsOf(edits), relatedTo === undefined ? null : { ...relatedTo }),
    restoreDeleted: (table, ids) => client.restoreDeleted(table, [...ids]),
    locateRecord: (table, id, find, sort) => client.locateRecord(table, id, findOf(find), sortOf(sort)),
    foundIds: (table, find, sort) => client.foundIds(table, findOf(find), sortOf(sort)),
    ensureSortIndex: (table, field) => client.ensureSortIndex(table, field),
    fillField: (table, find, field, formula, expect) => client.fillField(table, findOf(find), field, formula, expect),
    lockRecord: (table, id) => client.lockRecord(table, id),
    unlockRecord: (table, id) => client.unlockRecord(table, id),
  }
}

export function historyCommandsOver(client: HostClient, files: ExportFilesService): HistoryCommands {
  return {
    recordHistory: async (table, id) => readHistory(await client.recordHistory(table, id)),
    chooseFile: (suggested) => files.choose(suggested),
    writeFile: (path, text) => files.write(path, text),
  }
}

/** The grid's calls over the page's own host, its table descriptions through the schema store. */
export function pageGridCommands(): GridCommands {
  return gridCommandsOver(host(), (table) => useSchemaStore().describe(table, true))
}

/** The history panel's calls over the page's own host and export-file service. */
export function pageHistoryCommands(): HistoryCommands {
  return historyCommandsOver(host(), exportFiles())
}
