// The catalogues' texts as written, by dotted key, read from the files (the build compiles
// the ones it imports into message functions).

import { readFileSync } from 'node:fs'
import { join } from 'node:path'

export type Tree = { [key: string]: string | Tree }

const root = join(__dirname, '../src')

/** A catalogue's texts by dotted key. */
export function flat(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>()
  for (const [key, value] of Object.entries(tree)) {
    if (typeof value === 'string') out.set(prefix + key, value)
    else for (const [k, v] of flat(value, `${prefix}${key}.`)) out.set(k, v)
  }
  return out
}

const readTree = (path: string) => JSON.parse(readFileSync(join(root, path), 'utf8')) as Tree

/** The interface catalogue's texts of a language. */
export const interfaceTexts = (language: string) => flat(readTree(`i18n/${language}.json`))

/** The values catalogue's texts of a language. */
export const valuesTexts = (language: string) => flat(readTree(`values/messages.${language}.json`))
