// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { everyValuesCatalogue, valuesMessages } from './values_words'
import type { Language } from '../src/i18n/languages'
import { pluralLayouts } from '../src/i18n/plural'

type Tree = { [key: string]: string | Tree }

const en = valuesMessages('en') as unknown as Tree
const catalogues = everyValuesCatalogue() as Record<string, Tree>

function flat(tree: Tree, prefix = ''): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [key, value] of Object.entries(tree)) {
    if (typeof value === 'string') out[prefix + key] = value
    else Object.assign(out, flat(value, `${prefix}${key}.`))
  }
  return out
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()
const english = flat(en)
const languages = Object.keys(catalogues).map((path) => /messages\.(.+)\.json$/.exec(path)![1]!)

describe('value and calendar messages', () => {
  it('come in the nine languages', () => {
    expect(languages.sort()).toEqual(['de', 'el', 'en', 'es', 'fr', 'it', 'ja', 'pl', 'pt-BR'])
  })

  it.each(Object.entries(catalogues).filter(([path]) => !path.endsWith('.en.json')))(
    '%s has every English key with the same placeholders and plural forms',
    (path, catalogue) => {
      const words = flat(catalogue)
      expect(Object.keys(words).sort()).toEqual(Object.keys(english).sort())
      for (const [key, text] of Object.entries(english)) {
        const own = words[key]!
        expect(own.trim(), `${path} ${key}`).not.toBe('')
        expect(new Set(placeholders(own)), `${path} ${key}`).toEqual(new Set(placeholders(text)))
        // A plural message has as many forms as its language's rule uses (tests/plurals.test.ts
        // checks each one); the others stay one text.
        const language = /messages\.(.+)\.json$/.exec(path)![1] as Language
        if (!text.includes(' | ')) {
          if (language !== 'pl') expect(own, `${path} ${key}`).not.toContain(' | ')
        } else expect(Object.keys(pluralLayouts[language]), `${path} ${key}`).toContain(String(own.split(' | ').length))
      }
    },
  )
})
