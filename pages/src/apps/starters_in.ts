// The starters in the page's language. Each language other than English has a word list
// mapping every English text of the starters (names, descriptions, tables, fields, choice
// values, the names inside formulas, joins and designs) to its own words. One English text
// has one translation wherever it stands, so a find's value still matches its choice, a
// formula still names its field and a report still names its find. A text a list lacks
// stays English; a starter's key never changes. The lists come with the language, like the
// catalogues, so the main bundle carries none of them.

import type { Json } from './strict_json'
import type { FindEntry, FormEntry, JoinEntry, QueryEntry, ReportEntry, TableEntry, Template } from './template'
import { starters } from './starters'
import type { Language } from '../i18n/languages'

/** English text → its translation. */
export type StarterWords = Readonly<Record<string, string>>

const lists: Record<Exclude<Language, 'en'>, () => Promise<{ default: StarterWords }>> = {
  de: () => import('./starter_words/de.json'),
  el: () => import('./starter_words/el.json'),
  es: () => import('./starter_words/es.json'),
  fr: () => import('./starter_words/fr.json'),
  it: () => import('./starter_words/it.json'),
  ja: () => import('./starter_words/ja.json'),
  pl: () => import('./starter_words/pl.json'),
  'pt-BR': () => import('./starter_words/pt-BR.json'),
}

/** The languages with a word list: all but English. */
export const starterLanguages = Object.keys(lists) as Exclude<Language, 'en'>[]

/** One language's word list; English has none. */
export async function starterWords(language: Language): Promise<StarterWords> {
  return language === 'en' ? {} : (await lists[language]()).default
}

type Word = (text: string) => string

// "_id" stands for the record id in a join's fields and is a name, not a word.
const fieldWord = (word: Word) => (name: string) => (name === '_id' ? name : word(name))

// Names in square brackets are fields or joins; brackets have no escape inside a name.
const formulaWords = (formula: string, word: Word) => formula.replace(/\[([^\]]*)\]/g, (_, name: string) => `[${word(name)}]`)

// An array entry whose first member is a field name: [field, summary], [field, descending].
function headWord(entry: Json, word: Word): Json {
  if (!Array.isArray(entry) || typeof entry[0] !== 'string') return entry
  return [word(entry[0]), ...entry.slice(1)]
}

function tableWords(t: TableEntry, word: Word): TableEntry {
  const f = fieldWord(word)
  return {
    ...t,
    name: word(t.name),
    ...(t.folder !== undefined ? { folder: word(t.folder) } : {}),
    fields: t.fields.map((field) => ({
      ...field,
      name: f(field.name),
      ...(field.oneOf ? { oneOf: field.oneOf.map(word) } : {}),
      ...(field.formula !== undefined ? { formula: formulaWords(field.formula, word) } : {}),
    })),
    ...(t.uniqueTogether ? { uniqueTogether: t.uniqueTogether.map((set) => set.map(f)) } : {}),
  }
}

function joinWords(j: JoinEntry, word: Word): JoinEntry {
  const end = ([table = '', ...fields]: string[]) => [word(table), ...fields.map(fieldWord(word))]
  return { name: word(j.name), from: end(j.from), to: end(j.to) }
}

// A criterion is [field, test] or [field, test, value]; only a text value is a word.
function findWords(e: FindEntry, word: Word): FindEntry {
  const criterion = (c: Json): Json => {
    if (!Array.isArray(c) || typeof c[0] !== 'string') return c
    const [field, test, ...value] = c
    return [word(field), test!, ...value.map((v) => (typeof v === 'string' ? word(v) : v))]
  }
  return { ...e, table: word(e.table), name: word(e.name), ...(e.where ? { where: e.where.map(criterion) } : {}) }
}

// A form row's entry is a field name or [field name, label].
function formWords(e: FormEntry, word: Word): FormEntry {
  const f = fieldWord(word)
  const entry = (x: Json): Json =>
    typeof x === 'string' ? f(x) : Array.isArray(x) ? x.map((y, i) => (typeof y !== 'string' ? y : i === 0 ? f(y) : word(y))) : x
  return {
    ...e,
    table: word(e.table),
    name: word(e.name),
    ...(e.heading !== undefined ? { heading: word(e.heading) } : {}),
    ...(e.rows ? { rows: e.rows.map((row) => (Array.isArray(row) ? row.map(entry) : row)) } : {}),
    ...(e.related ? { related: { join: word(e.related.join), columns: e.related.columns.map(f) } } : {}),
  }
}

function reportWords(e: ReportEntry, word: Word): ReportEntry {
  const f = fieldWord(word)
  return {
    ...e,
    table: word(e.table),
    name: word(e.name),
    ...(e.folder !== undefined ? { folder: word(e.folder) } : {}),
    ...(e.columns ? { columns: e.columns.map(f) } : {}),
    ...(e.groupBy !== undefined ? { groupBy: f(e.groupBy) } : {}),
    ...(e.totals ? { totals: e.totals.map((t) => headWord(t, f)) } : {}),
    ...(e.records !== undefined ? { records: word(e.records) } : {}),
    ...(e.sort ? { sort: e.sort.map((s) => headWord(s, f)) } : {}),
  }
}

function queryWords(e: QueryEntry, word: Word): QueryEntry {
  const f = fieldWord(word)
  return {
    ...e,
    table: word(e.table),
    name: word(e.name),
    ...(e.groupBy ? { groupBy: e.groupBy.map(f) } : {}),
    ...(e.summaries ? { summaries: e.summaries.map((s) => headWord(s, f)) } : {}),
  }
}

/** The template with every text a word list covers passed through `word`: the same walk
 *  translates a starter and gathers the texts a list must hold. */
export function starterWithWords(t: Template, word: Word): Template {
  return {
    ...t,
    name: word(t.name),
    description: word(t.description),
    tables: t.tables.map((x) => tableWords(x, word)),
    joins: t.joins.map((x) => joinWords(x, word)),
    ...(t.finds ? { finds: t.finds.map((x) => findWords(x, word)) } : {}),
    ...(t.forms ? { forms: t.forms.map((x) => formWords(x, word)) } : {}),
    ...(t.reports ? { reports: t.reports.map((x) => reportWords(x, word)) } : {}),
    ...(t.queries ? { queries: t.queries.map((x) => queryWords(x, word)) } : {}),
  }
}

/** Every English text of these starters that a word list translates, once each. */
export function starterTexts(list: readonly Template[] = starters): string[] {
  const texts = new Set<string>()
  for (const s of list)
    starterWithWords(s, (text) => {
      texts.add(text)
      return text
    })
  return [...texts]
}

/** A starter in the words of a list; a text the list lacks stays English. */
export function translatedStarter(t: Template, words: StarterWords): Template {
  return starterWithWords(t, (text) => (Object.hasOwn(words, text) ? words[text]! : text))
}

/** The ten starters as the gallery shows them in `language`. */
export async function startersIn(language: Language): Promise<readonly Template[]> {
  if (language === 'en') return starters
  const words = await starterWords(language)
  return starters.map((s) => translatedStarter(s, words))
}
