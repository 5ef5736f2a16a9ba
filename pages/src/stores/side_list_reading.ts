// The saved designs the side panel lists for the current table: finds and forms of that
// table (its macros come from the macros list), and every report and saved query. A list
// the program cannot give (not built there, or refused) is shown as empty, without a word:
// the panel is no place for alarms.

import type { Find } from '../generated/protocol'
import { isFind } from '../host/find_shape'
import { member } from '../host/host_error'

export interface SideFind {
  name: string
  find: Find
}

export interface SideReport {
  name: string
  table: string | null
  folder: string | null
}

export interface SideLists {
  finds: SideFind[]
  forms: string[]
  reports: SideReport[]
  queries: string[]
}

/** What the lists are read from: the host client's listing calls. */
export interface ListSource {
  finds(table: string): Promise<unknown[]>
  forms(table: string): Promise<unknown[]>
  reports(): Promise<unknown[]>
  queries(): Promise<unknown[]>
}

export const noLists = (): SideLists => ({ finds: [], forms: [], reports: [], queries: [] })

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null
}

/** A design's name: its own `name`, or that of the design it carries under `inner`. */
export function designName(entry: unknown, inner: string): string | null {
  return text(member(entry, 'name')) ?? text(member(member(entry, inner), 'name'))
}

function names(entries: unknown[], inner: string): string[] {
  return entries.map((entry) => designName(entry, inner)).filter((name): name is string => name !== null)
}

async function quietly(read: () => Promise<unknown[]>): Promise<unknown[]> {
  try {
    const list = await read()
    return Array.isArray(list) ? list : []
  } catch {
    return []
  }
}

/** Reads every list side by side for `table` (none when no table is current). */
export async function readSideLists(source: ListSource, table: string | null): Promise<SideLists> {
  const none = async () => []
  const [finds, forms, reports, queries] = await Promise.all([
    quietly(table ? () => source.finds(table) : none),
    quietly(table ? () => source.forms(table) : none),
    quietly(() => source.reports()),
    quietly(() => source.queries()),
  ])
  return {
    finds: finds.flatMap((entry) => {
      const name = text(member(entry, 'name'))
      const find = member(entry, 'find')
      return name !== null && isFind(find) ? [{ name, find }] : []
    }),
    forms: names(forms, 'form'),
    reports: reports.flatMap((entry) => {
      const name = designName(entry, 'report')
      if (name === null) return []
      const table = text(member(entry, 'table')) ?? text(member(member(entry, 'report'), 'table'))
      return [{ name, table, folder: text(member(entry, 'folder')) }]
    }),
    queries: names(queries, 'query'),
  }
}

/** Reports grouped by folder: those without one first, then folders in name order. */
export function reportGroups(reports: readonly SideReport[], order: (a: string, b: string) => number) {
  const folders = [...new Set(reports.map((r) => r.folder).filter((f): f is string => f !== null))].sort(order)
  const groups: { folder: string | null; reports: SideReport[] }[] = []
  const loose = reports.filter((r) => r.folder === null)
  if (loose.length > 0) groups.push({ folder: null, reports: loose })
  for (const folder of folders) groups.push({ folder, reports: reports.filter((r) => r.folder === folder) })
  return groups
}

const foldedKey = 'orvAn.nav.foldedTableFolders'
const settingsKey = 'orvAn.nav.settingsExpanded'

export const panelKeys = { folded: foldedKey, settings: settingsKey } as const

/** The folded folder names as kept; anything unreadable counts as none folded. */
export function readFolded(stored: string | null): string[] {
  if (stored === null) return []
  try {
    const list: unknown = JSON.parse(stored)
    return Array.isArray(list) ? list.filter((name): name is string => typeof name === 'string') : []
  } catch {
    return []
  }
}

/** The settings group is open unless it was kept "closed". */
export const readSettingsOpen = (stored: string | null) => stored !== 'closed'
