// Where the code of each screen comes from. The databases screen comes with the page, since
// a window without a database starts on it; every other screen is fetched the first time it
// is shown. Nothing here needs the rest of the page, so the entry can fetch the first
// screen's code while the rest of the page is still arriving.

import type { Component } from 'vue'
import type { Screen } from '../stores/navigation'
import { openEnvelope } from '../shell/invoke'

export type Loader = () => Promise<{ default: Component }>

// Every fetched screen has its loader here, so the window offers no screen it cannot draw.
// 'start' has none: until the start chooses a screen the window shows the stand-in.
export const screenCode: Record<Exclude<Screen, 'databases' | 'start'>, Loader> = {
  home: () => import('../screens/HomeScreen.vue'),
  settings: () => import('../screens/SettingsScreen.vue'),
  schema: () => import('../schema/SchemaScreen.vue'),
  table: () => import('../screens/TableScreen.vue'),
  find: () => import('../finds/FindScreen.vue'),
  query: () => import('../finds/QueryScreen.vue'),
  about: () => import('../screens/AboutScreen.vue'),
  forms: () => import('../screens/FormDesigner.vue'),
  macros: () => import('../macros/MacrosScreen.vue'),
  reports: () => import('../screens/ReportsScreen.vue'),
  preview: () => import('../reports/PreviewScreen.vue'),
  users: () => import('../people/PeopleScreen.vue'),
  apps: () => import('../apps/AppsScreen.vue'),
  structure: () => import('../structure/StructureScreen.vue'),
  import: () => import('../import/ImportScreen.vue'),
  restore: () => import('../restore/RestorePicker.vue'),
  sharing: () => import('../sharing/SharingScreen.vue'),
}

/** The screen a start shows by its tables alone: the table screen when there are tables,
 *  the schema designer when there are none, nothing to fetch when they could not be read. */
export function screenByTables(tables: number, failed: boolean): 'table' | 'schema' | null {
  if (tables > 0) return 'table'
  return failed ? null : 'schema'
}

/** The same screen from the program's answer to the question for the tables, as it came. */
export function screenByTablesAnswer(text: string): 'table' | 'schema' | null {
  try {
    const envelope = openEnvelope(text)
    if ('err' in envelope) return screenByTables(0, true)
    const answer = envelope.ok
    const data = answer !== null && typeof answer === 'object' && !Array.isArray(answer) ? answer.data : undefined
    return screenByTables(Array.isArray(data) ? data.length : 0, !Array.isArray(data))
  } catch {
    return null
  }
}
