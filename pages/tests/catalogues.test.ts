import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { languages } from '../src/i18n/languages'
import { interfaceTexts, valuesTexts } from './catalogue_texts'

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
  for (const pkg of ['orvan-core/src', 'orvan-app/src', 'orvan-shell/src', 'orvan-net/src', 'orvan-import/src']) walk(join(root, pkg))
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

// What of a text is prose, for its punctuation: not the literal braces a text shows to be
// typed ({'{'}), not a formula's own strings ("Paid: "), and a placeholder, a link's scheme
// (https:, mailto:) or a time (10:30) stands as one word.
const prose = (text: string) =>
  text
    .replace(/\{'[^']*'\}/g, '')
    .replace(/"[^"]*"/g, '')
    .replace(/\{\w+\}|\b(?:https?|mailto|tel|file):|\d:\d/g, 'x')

const narrow = '\u202f'
/** Where a text breaks the typography of French or Italian: a straight apostrophe, and in
 *  French ; : ! ? without a narrow no-break space before them, or « » without one inside. */
function typographyFaults(language: string, text: string): string[] {
  const words = prose(text)
  const faults: string[] = []
  if (words.includes("'")) faults.push('straight apostrophe')
  if (language === 'fr') {
    for (const m of words.matchAll(/(.?)([;:!?])/gu)) if (m[1] !== narrow) faults.push(`${m[2]} after ${JSON.stringify(m[1])}`)
    if (/«(?!\u202f)|(?<!\u202f)»/u.test(words)) faults.push('guillemets without narrow spaces')
  }
  return faults
}

describe('typography', () => {
  it.each([
    ['fr', 'Supprimer la table\u202f?', []],
    ['fr', 'Supprimer la table ?', ['? after " "']],
    ['fr', 'Supprimer la table\u00a0?', ['? after "\u00a0"']],
    ['fr', 'Raison\u202f: {reason}\u202f; réessayez', []],
    ['fr', 'Raison: {reason}', [': after "n"']],
    ['fr', '{file} : {count} fiches', [': after " "']],
    ['fr', 'Un lien commence par https://, mailto:, tel: ou file:///.', []],
    ['fr', 'Sauvegarde à 10:30 (Ctrl+S)', []],
    ['fr', 'Mettez {\'{\'}field{\'}\'} dans le texte', []],
    ['fr', 'par exemple "Payé : " & [Name]', []],
    ['fr', 'Supprimer «\u202f{name}\u202f»\u202f?', []],
    ['fr', 'Supprimer «\u00a0{name}\u00a0»\u202f?', ['guillemets without narrow spaces']],
    ['fr', 'Créer l\'application', ['straight apostrophe']],
    ['it', 'Crea l’app', []],
    ['it', "Crea l'app", ['straight apostrophe']],
    ['it', 'Eliminare l’app «{name}»? Sì: subito', []],
  ])('%s “%s” has faults %j', (language, text, faults) => {
    expect(typographyFaults(language, text)).toEqual(faults)
  })

  // Each language's own quotation marks, and no other language's; a plural form opens and
  // closes its own quotations.
  const marks: Record<string, [string, string]> = {
    en: ['“', '”'], de: ['„', '“'], el: ['«', '»'], es: ['«', '»'], fr: ['«', '»'], it: ['«', '»'], ja: ['「', '」'], pl: ['„', '”'], 'pt-BR': ['“', '”'],
  }
  const quoteFaults = (language: string, text: string): string[] => {
    const [open, close] = marks[language]!
    const words = prose(text)
    const foreign = [...new Set([...words].filter((c) => '“”„«»「」'.includes(c) && c !== open && c !== close))].map((c) => `foreign ${c}`)
    const count = (form: string, mark: string) => form.split(mark).length - 1
    const unclosed = words.split(' | ').filter((form) => count(form, open) !== count(form, close)).map((form) => `unclosed in “${form}”`)
    return [...foreign, ...unclosed]
  }

  it.each([
    ['de', 'Die Tabelle „{name}“ löschen?', []],
    ['de', 'Die Tabelle “{name}” löschen?', ['foreign ”', 'unclosed in “Die Tabelle “x” löschen?”']],
    ['pl', 'Usunąć „{name}”? | Usunąć „{a}” i „{b}”?', []],
    ['pl', 'Usunąć „{name}“?', ['foreign “', 'unclosed in “Usunąć „x“?”']],
    ['es', '¿Eliminar «{name}»? | ¿Eliminar «{name}?', ['unclosed in “¿Eliminar «x?”']],
    ['ja', '「{name}」を削除しますか？ 例："北"', []],
  ])('%s “%s” has quotation faults %j', (language, text, faults) => {
    expect(quoteFaults(language, text)).toEqual(faults)
  })

  it.each(languages)('%s quotes with its own marks in every text', (language) => {
    const texts = [...interfaceTexts(language), ...valuesTexts(language)]
    expect(texts.flatMap(([key, text]) => quoteFaults(language, text).map((fault) => `${key}: ${fault}`))).toEqual([])
  })

  // A plural message is as many sentences as it has forms: where the English one ends with a
  // full stop, each form of a translation ends its sentence too.
  it.each(languages.filter((l) => l !== 'en'))('%s ends every form of a plural sentence', (language) => {
    const englishTexts = new Map([...interfaceTexts('en'), ...valuesTexts('en')])
    const unended = [...interfaceTexts(language), ...valuesTexts(language)].flatMap(([key, text]) => {
      const source = englishTexts.get(key) ?? ''
      if (!(text.includes(' | ') || source.includes(' | ')) || !source.split(' | ').at(-1)!.trimEnd().endsWith('.')) return []
      return text.split(' | ').filter((form) => !/[.。!?！？…:：]$/u.test(form.trimEnd())).map((form) => `${key}: ${form}`)
    })
    expect(unended).toEqual([])
  })

  it.each(['fr', 'it'])('%s keeps its typography in every text', (language) => {
    const texts = [...interfaceTexts(language), ...valuesTexts(language)]
    const faulty = texts.map(([key, text]) => [key, typographyFaults(language, text)] as const).filter(([, faults]) => faults.length > 0)
    expect(faulty.map(([key, faults]) => `${key}: ${faults.join(', ')}`)).toEqual([])
  })
})
