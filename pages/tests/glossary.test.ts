// One word per concept in each language: a glossary beside the catalogues names the word to
// use and the variants ruled out, and every text of both catalogue trees keeps to it.
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { languages } from '../src/i18n/languages'
import { interfaceTexts, valuesTexts } from './catalogue_texts'

type Entry = { use: string[]; avoid: string[]; except?: Record<string, string> }

const root = join(__dirname, '../src')
const concepts = ['record', 'field', 'table', 'find', 'report', 'form', 'join', 'summary', 'restore', 'defaultValue', 'save']
const translated = languages.filter((l) => l !== 'en')

const glossaryPath = (language: string) => join(root, 'i18n', 'glossary', `${language}.json`)

/** Where `word` stands in `text` as the start of a word (any ending follows), ignoring case;
 *  a language written without spaces matches anywhere. */
function finds(language: string, word: string, text: string): boolean {
  if (language === 'ja') return text.includes(word)
  const escaped = word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
  return new RegExp(`(?<!\\p{L})${escaped}`, 'iu').test(text)
}

describe('the two catalogue trees', () => {
  it.each(languages)('%s defines no key in both the interface and the values catalogue', (language) => {
    const values = valuesTexts(language)
    expect([...interfaceTexts(language).keys()].filter((key) => values.has(key))).toEqual([])
  })
})

describe('the glossary', () => {
  it('matches a ruled-out word at the start of a word only, in any case', () => {
    expect(finds('fr', 'enregistrement', 'Deux Enregistrements trouvés')).toBe(true)
    expect(finds('fr', 'fiche', 'Une affiche')).toBe(false)
    expect(finds('de', 'Satz', 'Datensatz')).toBe(false)
    expect(finds('el', 'εγγραφ', 'Νέα εγγραφή')).toBe(true)
    expect(finds('ja', '結合', 'テーブルの結合')).toBe(true)
  })

  const present = translated.filter((language) => existsSync(glossaryPath(language)))

  it('has a glossary for every language but English', () => {
    expect(present).toEqual(translated)
  })

  it.each(present)('%s names a word to use for every concept, and uses each somewhere', (language) => {
    const glossary = JSON.parse(readFileSync(glossaryPath(language), 'utf8')) as Record<string, Entry>
    expect(Object.keys(glossary).sort()).toEqual([...concepts].sort())
    const texts = [...interfaceTexts(language).values(), ...valuesTexts(language).values()]
    const unused = Object.entries(glossary).flatMap(([concept, entry]) => {
      expect(entry.use.length, concept).toBeGreaterThan(0)
      return entry.use.filter((word) => !texts.some((text) => finds(language, word, text))).map((word) => `${concept}: ${word}`)
    })
    expect(unused).toEqual([])
  })

  it.each(present)('%s uses none of the variants its glossary rules out', (language) => {
    const glossary = JSON.parse(readFileSync(glossaryPath(language), 'utf8')) as Record<string, Entry>
    const texts = [...interfaceTexts(language), ...valuesTexts(language)]
    const strays: string[] = []
    for (const [concept, entry] of Object.entries(glossary))
      for (const word of entry.avoid)
        for (const [key, text] of texts)
          if (!(key in (entry.except ?? {})) && finds(language, word, text)) strays.push(`${concept} “${word}” in ${key}: ${text}`)
    expect(strays).toEqual([])
  })
})
