// @vitest-environment node
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { languages } from '../src/i18n/languages'
import { interfaceTexts, valuesTexts } from './catalogue_texts'

const folder = join(__dirname, '../src/i18n')

const placeholders = (text: string) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort()
const english = interfaceTexts('en')

const keyPattern = String.raw`[a-zA-Z][a-zA-Z0-9]*(?:\.[a-zA-Z][a-zA-Z0-9]*)+`
const keyText = String.raw`"(${keyPattern})"`
// What makes a Said from the key as its first string argument: the Said itself and the
// helpers that fold a field, list, table or count in (refused_batch takes two keys, plain
// and widened; a key may be chosen by a ternary between two literals).
const maker = String.raw`\b(?:Said(?: \w+)?|refused|holding|with_list|about_table|about_record|counted|refused_batch)\(`
const choices = String.raw`((?:[^"();{}]*\?\s*)?"${keyPattern}"(?:\s*[:,]\s*"${keyPattern}")*)`
const madeBy = new RegExp(maker + String.raw`\s*` + choices, 'g')
// A reader's words: reader("english", "key", …)
const readerKey = new RegExp(String.raw`\breader\(\s*"(?:[^"\\]|\\.)*",\s*` + keyText, 'g')
// A key built from a literal prefix and a word: Said("import.columnType." + word).
const prefixed = /\bSaid\(\s*"([a-zA-Z]+(?:\.[a-zA-Z]+)*\.)"\s*\+/g

const root = join(__dirname, '../..')
// The words each built key's prefix is completed with, read from the fixed list they come from.
const fieldKindWords = () => {
  const table = readFileSync(join(root, 'orvan-core/src/field_type_internal.hpp'), 'utf8')
  const variants = /variants\{\{([^;]*)\}\};/.exec(table)?.[1] ?? ''
  return [...variants.matchAll(/\{"(\w+)", "\w+", (?:true|false)\}/g)].map((m) => m[1]!)
}
const prefixWords: Readonly<Record<string, () => string[]>> = { 'import.columnType.': fieldKindWords }

// The Said keys a source makes, also where a helper makes the Said, and each key a prefix
// builds; a prefix whose words are not known here stands as itself, so it is never skipped.
function keysIn(source: string): string[] {
  const keys = new Set<string>()
  for (const m of source.matchAll(madeBy)) for (const k of m[1]!.matchAll(new RegExp(keyText, 'g'))) keys.add(k[1]!)
  for (const m of source.matchAll(readerKey)) keys.add(m[1]!)
  for (const m of source.matchAll(prefixed)) {
    const words = prefixWords[m[1]!]?.() ?? []
    if (words.length === 0) keys.add(`${m[1]!}<words unknown to this test>`)
    for (const word of words) keys.add(m[1]! + word)
  }
  return [...keys].sort()
}

function saidKeys(packages: readonly string[]): string[] {
  const keys = new Set<string>()
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name)
      if (entry.isDirectory()) walk(path)
      else if (/\.(cpp|hpp)$/.test(entry.name)) for (const key of keysIn(readFileSync(path, 'utf8'))) keys.add(key)
    }
  }
  // a package's own sources and its public headers
  for (const pkg of packages) for (const dir of ['src', 'include']) if (existsSync(join(root, pkg, dir))) walk(join(root, pkg, dir))
  return [...keys].sort()
}

const programPackages = ['orvan-core', 'orvan-app', 'orvan-shell', 'orvan-net', 'orvan-import', 'orvan-cloud']

describe('message catalogues', () => {
  it('has one catalogue file per language and no other', () => {
    const files = readdirSync(folder).filter((f) => f.endsWith('.json')).map((f) => f.replace(/\.json$/, ''))
    expect(files.sort()).toEqual([...languages].sort())
  })

  // JSON.parse keeps the last of a key written twice, so a catalogue merged by lines can hide
  // a second text for a key; written out again, such a file is shorter than it was.
  it.each(languages)('%s holds no key twice', (language) => {
    const text = readFileSync(join(folder, `${language}.json`), 'utf8')
    expect(JSON.stringify(JSON.parse(text), null, 2) + '\n').toBe(text)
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

  it.each([
    ['Said("import.atRow", {{"row", row}})', ['import.atRow']],
    ['core::Said(version_ == 0 ? "import.access.notDecoded97" : "import.access.notDecoded",\n {{"count", n}}', ['import.access.notDecoded', 'import.access.notDecoded97']],
    ['return refused_batch("import.nothingAdded", "import.nothingAddedWidened", "nothing was added to",', ['import.nothingAdded', 'import.nothingAddedWidened']],
    ['about_table("import.update.unread",\n "The records in \'{}\' were not read", table)', ['import.update.unread']],
    ['about_record("import.update.gone", "Record {}", table, record, row)', ['import.update.gone']],
    ['counted("import.sheet.cellErrors", shape.faults)', ['import.sheet.cellErrors']],
    ['reader("the report \'{}\'", "change.use.report", "name", n)', ['change.use.report']],
    ['Said(std::string(key), {{"table", t}}); fmt::format("{} rows.", n); #include "words.hpp"', []],
    ['Said("other.kind." + word)', ['other.kind.<words unknown to this test>']],
  ])('finds the Said keys of %j', (source, keys) => {
    expect(keysIn(source)).toEqual(keys)
  })

  it('completes a key built from a prefix with every word of its list', () => {
    const keys = keysIn('return {word, Said("import.columnType." + word)};')
    expect(keys).toEqual(expect.arrayContaining(['import.columnType.memo', 'import.columnType.boolean', 'import.columnType.timestamp']))
    expect(keys.filter((key) => !/^import\.columnType\.[a-z]+$/.test(key))).toEqual([])
  })

  it('words every Said key the program can produce', () => {
    const found = saidKeys(programPackages)
    expect(found.length).toBeGreaterThan(50)
    const unworded = found.filter((key) => !english.has(`engine.${key}`))
    expect(unworded, `keys no catalogue words: ${unworded.join(', ')}`).toEqual([])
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
// A number and its counter stand apart by a no-break space, never a plain one (a line could
// end between "1" and "回") and never joined ("1回" beside "{count} 件" is two styles).
const countParted = /(?:\d|x)(?: |)(?=件|行|個|回|つ|文字|枚|台|秒|分|時間|日|週|年|か月|ページ|バイト|マス|インチ|列|階層|人)/u
/** Where a text breaks the typography of its language: a straight apostrophe or quotation
 *  mark, in French ; : ! ? without a narrow no-break space before them or « » without one
 *  inside, and in Japanese a colon, brackets or a sentence's ? and ! of the Latin script (a
 *  ? standing alone is the wildcard to type), or a number and its counter not held together
 *  by a no-break space. */
function typographyFaults(language: string, text: string): string[] {
  const words = prose(text)
  const faults: string[] = []
  if (words.includes("'")) faults.push('straight apostrophe')
  if (language === 'ja') {
    for (const mark of new Set(words.match(/[:()]|(?<=\S)[?!]/gu) ?? [])) faults.push(`Latin ${mark}`)
    if (/[ァ-ヶー] [ァ-ヶー]/u.test(words)) faults.push('space inside a katakana word')
    if (countParted.test(words)) faults.push('a number apart from its counter')
  }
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
    ['en', '\'{got}\' is out of range', ['straight apostrophe']],
    ['en', 'The report’s page: “{name}” at 10:30', []],
    ['ja', '保存場所：{folder}（{count}\u00a0件）', []],
    ['ja', '保存場所：{folder}（{count} 件）', ['a number apart from its counter']],
    ['ja', '使えるのは 1 回だけで、15\u00a0分で期限が切れます', ['a number apart from its counter']],
    ['ja', '{name} さんが 12\u00a0ページを印刷しました', []],
    ['ja', 'レコードごとに1回ずつ、{count}件まで', ['a number apart from its counter']],
    ['ja', '変更 {count}\u00a0件を破棄しますか?', ['Latin ?']],
    ['ja', '保存しました!', ['Latin !']],
    ['ja', '破棄しますか？ 完了しました！', []],
    ['ja', '* と ? をワイルドカードとして使います', []],
    ['ja', '保存場所: {folder}', ['Latin :']],
    ['ja', '別のコマンド ({command}) で', ['Latin (', 'Latin )']],
    ['ja', '{url} を開く（https://example.org、10:30）', []],
    ['ja', '{files} はインデックス ファイルです。', ['space inside a katakana word']],
    ['ja', '{files} はインデックスファイルです。Orvanta のファイル', []],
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
    // ’ is the apostrophe; the single opening mark quotes in no language here.
    const foreign = [...new Set([...words].filter((c) => '“”„«»「」‘'.includes(c) && c !== open && c !== close))].map((c) => `foreign ${c}`)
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
    ['en', 'Wrong password for ‘{login}’', ['foreign ‘']],
    ['en', 'Wrong password for “{login}”, the account’s own', []],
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

  it.each(['en', 'fr', 'it', 'ja'])('%s keeps its typography in every text', (language) => {
    const texts = [...interfaceTexts(language), ...valuesTexts(language)]
    const faulty = texts.map(([key, text]) => [key, typographyFaults(language, text)] as const).filter(([, faults]) => faults.length > 0)
    expect(faulty.map(([key, faults]) => `${key}: ${faults.join(', ')}`)).toEqual([])
  })
})
