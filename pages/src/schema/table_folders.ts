// The designer's table list: the tables in no folder first, then one group per folder, the
// folders and the tables within each in name order of the interface language.

import type { TableSummary } from '../generated/protocol'
import { nameOrder } from '../i18n/languages'

export interface FolderGroup {
  folder: string | null
  tables: TableSummary[]
}

/** `tables` already in the order to show; a blank folder counts as none. */
export function folderGroups(tables: readonly TableSummary[], language: string): FolderGroup[] {
  const folderOf = (table: TableSummary) => (table.folder === null || table.folder.trim() === '' ? null : table.folder)
  const loose = tables.filter((table) => folderOf(table) === null)
  const groups: FolderGroup[] = loose.length > 0 ? [{ folder: null, tables: loose }] : []
  // Folders sort as table names do; the language's collator is only made when two folders
  // are compared.
  for (const folder of folderNames(tables).sort(nameOrder(language, (name: string) => name))) {
    groups.push({ folder, tables: tables.filter((table) => folderOf(table) === folder) })
  }
  return groups
}

/** Every folder a table is in, once each. */
export function folderNames(tables: readonly TableSummary[]): string[] {
  return [...new Set(tables.map((table) => table.folder).filter((f): f is string => f !== null && f.trim() !== ''))]
}
