// The apps' templates as the screens use them: a template read from a file the user picks,
// one applied to the open database, and an app written out as a template file.

import { defineStore } from 'pinia'
import { files, host } from '../host/services'
import { applyTemplate, type KeptStyle } from './apply'
import { exportApp } from './apps_screen'
import { readTemplate, type Template } from './template'

export const useTemplatesStore = defineStore('templates', () => {
  /** The template in the file the user picks; null when none is picked. */
  async function fromFile(): Promise<Template | null> {
    const path = await files().chooseTemplateToOpen()
    return path === null ? null : readTemplate(await files().readText(path))
  }

  /** Applies `template`, telling in `kept` the looks it kept as the database had them. */
  const apply = (template: Template, kept: KeptStyle[]) => applyTemplate(host(), template, kept)

  /** Asks where to write the app's template and writes it there. */
  const exportTemplate = (appName: string) => exportApp(host(), files(), appName)

  return { fromFile, apply, exportTemplate }
})
