// The words of the native dialogs, in the page's language; the questions keep "{path}"
// for the program to fill in.

import type { Translator } from '../i18n'

export const shellWordNames = [
  'dataFiles', 'allFiles', 'csvFiles', 'textFiles', 'templateFiles', 'databaseFiles',
  'importTitle', 'importQuestion', 'importFolderQuestion', 'import', 'cancel', 'webPages',
] as const

export function shellWords(g: Translator): Record<(typeof shellWordNames)[number], string> {
  const words = {} as Record<(typeof shellWordNames)[number], string>
  for (const name of shellWordNames) words[name] = g.t(`shell.${name}`, { path: '{path}' })
  return words
}
