// The value messages as written, read from the files: the build compiles the catalogues it
// imports into message functions, and these tests want the texts.

import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import type enShape from '../src/values/messages.en.json'

const folder = join(__dirname, '../src/values')

export function valuesMessages(language: string): typeof enShape {
  return JSON.parse(readFileSync(join(folder, `messages.${language}.json`), 'utf8')) as typeof enShape
}

/** Every catalogue by its file's path below src/values. */
export function everyValuesCatalogue(): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  for (const name of readdirSync(folder).filter((n) => /^messages\..+\.json$/.test(n)).sort()) {
    out[`../src/values/${name}`] = JSON.parse(readFileSync(join(folder, name), 'utf8'))
  }
  return out
}
