// The window's title: the product, the database and where the user is.

import { defineStore } from 'pinia'
import { windowService } from '../host/services'
import type { View } from './navigation'

export const product = 'Orvanta'

type T = (key: string) => string

const captions: Partial<Record<View['screen'], string>> = {
  home: 'sidebar.home',
  users: 'sidebar.users',
  settings: 'sidebar.settings',
  about: 'sidebar.about',
  restore: 'sidebar.restore',
  databases: 'databases.title',
  apps: 'apps.title',
  structure: 'structure.title',
  import: 'sidebar.import',
  sharing: 'sidebar.sharing',
}

const part = (caps: string, name: string | null | undefined) => (name ? `${caps} ${name}` : '')

/** The screen part of the title. `tableName` gives a table's display name; `findName` is
 *  the saved find the grid shows, if any, and `formName` the form open in the designer. */
export function screenPart(
  t: T,
  view: View,
  tableName: (table: string) => string,
  findName: string | null = null,
  formName: string | null = null,
): string {
  const table = view.table ? tableName(view.table) : ''
  switch (view.screen) {
    case 'table':
    case 'preview':
      if (view.form) return part(t('windowTitle.form'), view.form)
      if (findName && view.screen === 'table') return part(t('windowTitle.find'), findName)
      return part(t('windowTitle.table'), table)
    case 'find':
      return part(t('windowTitle.find'), t('sidebar.findIn'))
    case 'query':
      return view.query ? part(t('windowTitle.query'), view.query) : part(t('windowTitle.table'), table)
    case 'schema':
      if (view.creating) return part(t('windowTitle.schema'), t('sidebar.newTable'))
      return table ? part(t('windowTitle.schema'), table) : t('sidebar.schema')
    case 'forms':
      return formName ? part(t('windowTitle.form'), formName) : t('sidebar.designForms')
    case 'macros':
      return view.macro ? part(t('windowTitle.macro'), view.macro) : t('sidebar.designMacros')
    case 'reports':
      return t('sidebar.designReports')
    default: {
      const caption = captions[view.screen]
      return caption ? t(caption) : ''
    }
  }
}

export function titleOf(database: string | null, screen: string): string {
  if (!database) return product
  return [product, database, screen].filter((p) => p !== '').join(' | ')
}

export const useWindowTitleStore = defineStore('windowTitle', {
  state: () => ({ title: product }),
  actions: {
    set(title: string) {
      if (title === this.title && document.title === title) return
      this.title = title
      document.title = title
      windowService()?.setTitle(title).catch(() => undefined)
    },
  },
})
