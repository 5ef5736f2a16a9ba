// What the apps screen works out beside the store: name clashes, orders, ticked tables and
// writing an app's template file.

import type { App } from '../generated/protocol'
import type { FilesService } from '../host/services'
import { buildTemplate, nameKey, writeTemplate, type TemplateSource } from './template'

/** The app a new name would clash with, ignoring letter case and blanks around it. */
export function clashWith(name: string, apps: readonly App[]): App | null {
  const key = nameKey(name)
  if (key === '') return null
  return apps.find((a) => nameKey(a.name) === key) ?? null
}

/** The names in order with the one at `index` moved one place up (-1) or down (1); null when
 *  it cannot move that way. */
export function swapped(names: readonly string[], index: number, step: -1 | 1): string[] | null {
  const other = index + step
  if (index < 0 || index >= names.length || other < 0 || other >= names.length) return null
  const order = [...names]
  ;[order[index], order[other]] = [order[other]!, order[index]!]
  return order
}

/** Ticking appends a table at the end of the list, unticking takes it out. */
export function toggled(tables: readonly string[], table: string): string[] {
  return tables.includes(table) ? tables.filter((t) => t !== table) : [...tables, table]
}

/** The file name offered for an app's template: characters no file system takes become hyphens. */
export function templateFileName(appName: string): string {
  return `${appName.replace(/[\\/:*?"<>|]/g, '-')}.crvt`
}

export type ExportOutcome = { outcome: 'cancelled' } | { outcome: 'written'; path: string }

/** Asks where to save the app's template, then builds and writes it there. The template is
 *  built only once a place is chosen, and nothing is written when building it is refused. */
export async function exportApp(
  source: TemplateSource,
  files: Pick<FilesService, 'chooseTemplateToSave' | 'writeText'>,
  appName: string,
): Promise<ExportOutcome> {
  const path = await files.chooseTemplateToSave(templateFileName(appName))
  if (path === null) return { outcome: 'cancelled' }
  const text = writeTemplate(await buildTemplate(source, appName))
  await files.writeText(path, text)
  return { outcome: 'written', path }
}
