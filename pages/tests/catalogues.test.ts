import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { languages } from '../src/i18n/languages'
import { interfaceTexts } from './catalogue_texts'

const folder = join(__dirname, '../src/i18n')

const placeholders = (text: string) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort()
const english = interfaceTexts('en')

// Every Said key written literally in the program's sources, also where a helper makes the Said
// (the schema changes' holding and with_list fold the field in).
function saidKeys(): string[] {
  const root = join(__dirname, '../..')
  const keys = new Set<string>()
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name)
      if (entry.isDirectory()) walk(path)
      else if (/\.(cpp|hpp)$/.test(entry.name)) {
        for (const m of readFileSync(path, 'utf8').matchAll(/(?:\bSaid(?: \w+)?|\brefused|\bholding|\bwith_list)\(\s*"([a-zA-Z]+(?:\.[a-zA-Z]+)+)"/g)) keys.add(m[1]!)
        // A reader's words: reader("english", "key", …)
        for (const m of readFileSync(path, 'utf8').matchAll(/\breader\(\s*"(?:[^"\\]|\\.)*",\s*"([a-zA-Z]+(?:\.[a-zA-Z]+)+)"/g)) keys.add(m[1]!)
      }
    }
  }
  for (const pkg of ['orvan-core/src', 'orvan-app/src', 'orvan-shell/src', 'orvan-net/src']) walk(join(root, pkg))
  return [...keys].sort()
}

describe('message catalogues', () => {
  it('has one catalogue file per language and no other', () => {
    const files = readdirSync(folder).filter((f) => f.endsWith('.json')).map((f) => f.replace(/\.json$/, ''))
    expect(files.sort()).toEqual([...languages].sort())
  })

  it.each(languages.filter((l) => l !== 'en'))('%s has exactly the English keys, each translated text non-empty', (language) => {
    const catalogue = interfaceTexts(language)
    expect([...catalogue.keys()].filter((k) => !english.has(k))).toEqual([])
    expect([...english.keys()].filter((k) => !catalogue.has(k))).toEqual([])
    expect([...catalogue].filter(([, text]) => text.trim() === '').map(([k]) => k)).toEqual([])
  })

  it.each(languages.filter((l) => l !== 'en'))('%s keeps the placeholders of every English text', (language) => {
    const catalogue = interfaceTexts(language)
    const differing = [...english].filter(([key, text]) => {
      const other = catalogue.get(key)
      return other !== undefined && placeholders(other).join() !== placeholders(text).join()
    })
    expect(differing.map(([key]) => key)).toEqual([])
  })

  it.each(languages.filter((l) => l !== 'en'))('%s is not English left in place', (language) => {
    const catalogue = interfaceTexts(language)
    // Short texts may be the same word (Import, Apps, CSV); long sentences may not.
    const same = [...english].filter(([key, text]) => text.length > 30 && catalogue.get(key) === text)
    expect(same.map(([key]) => key)).toEqual([])
  })

  it('words every Said key the program can produce', () => {
    const found = saidKeys()
    expect(found.length).toBeGreaterThan(50)
    expect(found.filter((key) => !english.has(`engine.${key}`))).toEqual([])
  })

  it('uses no character the message compiler would read as syntax', () => {
    const bad = [...english].filter(([, text]) => /[@$]/.test(text)).map(([k]) => k)
    expect(bad).toEqual([])
  })
})
