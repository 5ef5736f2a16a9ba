// What a refused or working formula says, in every language: the page's own compiler and the
// program give each refusal a key, and the page words it, the kinds and lists inside included.
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { makeI18nSpeaking, wordsOf } from '../src/i18n'
import { languages, type Language } from '../src/i18n/languages'
import { renderFailure, renderSaid, type Words } from '../src/i18n/render'
import { toHostError } from '../src/host/host_error'
import { compileFormula, type CompileInput, type TableDef } from '../src/formulas/compile'
import { FormulaProblem } from '../src/formulas/pieces'
import MeaningLine from '../src/schema/MeaningLine.vue'
import type { Meaning } from '../src/schema/meaning'
import type { FieldType } from '../src/values/value'

const items: TableDef = {
  ident: 'items',
  display_name: 'Items',
  fields: [
    { ident: 'name', display_name: 'Name', field_type: { kind: 'text', max_len: null } },
    { ident: 'qty', display_name: 'Qty', field_type: { kind: 'integer' } },
    { ident: 'price', display_name: 'Price', field_type: { kind: 'decimal', scale: 2 } },
    { ident: 'due', display_name: 'Due', field_type: { kind: 'date' } },
    { ident: 'done', display_name: 'Done', field_type: { kind: 'boolean' } },
  ],
}
const around: CompileInput = { table: items, reachable: [{ name: 'Lines', near: ['_id'], far: items, far_fields: ['qty'] }] }

function refused(formula: string): FormulaProblem {
  try {
    compileFormula(formula, around)
  } catch (e) {
    if (e instanceof FormulaProblem) return e
    throw e
  }
  throw new Error(`${formula} compiled`)
}

// One formula for every refusal the compiler has words for.
const formulas = [
  "'abc", '[x', `0.${'0'.repeat(256)}`, '170141183460469231731687303715884105728', 'Qty ; 1', "'a\u0000b'", '',
  '9223372036854775808', '+5', '- Name', 'not Due', '(1', '(1 2)', '1 2', 'Nope', `${'('.repeat(101)}1${')'.repeat(101)}`,
  'Done or 1', 'Name = 5', 'Name + 1', '30 - Due', 'Price + 1', 'Price * Price', 'Price * (Qty * 1.5)', 'Price / Qty',
  'Price / 0', 'Name & Done', 'today()', 'foo(1)', 'IF()', 'TRIM(Name, Name)', 'LEFT(Name)', 'ROUND(Qty, 1, 2)',
  'ROUND(Qty, 10)', 'ROUND(Name)', 'LEFT(Name, 3', 'LEFT(Name Qty)', 'LEFT(Name, Due)', 'IF(Qty, 1, 2)',
  'IF(Done, Price, 0)', 'MIN(Price, Qty)', 'MAX(Price, 5)', 'YEAR(Qty)', 'SUMOF()', 'SUMOF(Lines, 2)',
  'COUNTOF(Nowhere)', 'SUMOF(Lines, Name)', 'AVERAGEOF(Lines, Due)', 'LEASTOF(Lines, Done)',
]

const wholeWord = (text: string) => new RegExp(`(?<!\\p{L})${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(?!\\p{L})`, 'u')

let words: Words
async function speak(language: Language): Promise<Words> {
  words = wordsOf((await makeI18nSpeaking(language)).global)
  return words
}

describe.each(languages)('formula refusals in %s', (language) => {
  it('words every one by its key, with nothing of the English inside', async () => {
    const english = await speak('en')
    const own = await speak(language)
    const faults: string[] = []
    for (const formula of formulas) {
      const said = refused(formula).said!
      const text = renderSaid(own, said)
      if (text === null) {
        faults.push(`${formula}: no words for ${said.key}`)
        continue
      }
      if (/\{\w+\}/.test(text)) faults.push(`${formula}: a placeholder left in “${text}”`)
      // A kind folded in is worded in the language, not left as the program's English word.
      for (const [name, value] of Object.entries(said.params)) {
        const kindKey = said.params[`${name}Key`]
        if (kindKey === undefined) continue
        const word = own.t(`engine.${kindKey}`)
        if (!text.includes(word)) faults.push(`${formula}: “${text}” does not say ${name} as “${word}”`)
        if (language !== 'en' && value !== word && wholeWord(value).test(text)) faults.push(`${formula}: English “${value}” in “${text}”`)
      }
      if (language !== 'en' && text === renderSaid(english, said)) faults.push(`${formula}: the English “${text}”`)
    }
    expect(faults).toEqual([])
  })
})

describe('formula refusals, worded', () => {
  it.each<[Language, string, string]>([
    ['de', 'Price + Due', '„+“ rechnet mit Zahlen, das hier sind aber ein Betrag und ein Datum'],
    ['de', 'Name = 5', 'diese beiden lassen sich nicht vergleichen: Text und eine ganze Zahl'],
    ['fr', 'LEFT(Name)', 'LEFT attend 2 éléments entre ses parenthèses, mais il y en a ici 1'],
    ['fr', 'TRIM(Name, Name)', 'TRIM attend 1 élément entre ses parenthèses, mais il y en a ici 2'],
    ['pl', 'IF()', 'IF przyjmuje w nawiasach 3 elementy, a tu jest ich 0'],
    ['pl', 'not Qty', '„not” wymaga warunku tak lub nie, a tu jest liczba całkowita'],
    ['ja', 'LEFT(Name Qty)', 'LEFT のここには「Qty」ではなく「,」か「)」が必要です'],
    ['el', 'Price / 0', 'τίποτα δεν διαιρείται με το μηδέν'],
  ])('in %s, %j is refused with %j', async (language, formula, text) => {
    await speak(language)
    expect(renderSaid(words, refused(formula).said)).toBe(text)
  })

  it('lists the functions there are joined the way the language joins a list', async () => {
    await speak('ja')
    const text = renderSaid(words, refused('foo(1)').said)!
    expect(text.startsWith('「FOO」という関数はありません。使える関数：IF、ISBLANK、UPPER、')).toBe(true)
    expect(text.endsWith('LEASTOF、GREATESTOF。')).toBe(true)
  })
})

describe('the meaning line of a formula', () => {
  let view: VueWrapper | null = null
  afterEach(() => view?.unmount())

  async function shown(language: Language, meaning: Meaning): Promise<string> {
    const i18n = await makeI18nSpeaking(language)
    view = mount(MeaningLine, { props: { meaning }, global: { plugins: [i18n] } })
    return view.get('[data-test=formula-meaning]').text()
  }
  const works = (field_type: FieldType): Meaning => ({
    state: 'works',
    meaning: { field_type, describes: 'an amount', uses: [], summarises: [] },
    fieldType: field_type,
  })

  it.each<[Language, FieldType, string]>([
    ['en', { kind: 'decimal', scale: 2 }, 'This works out to an amount.'],
    ['de', { kind: 'decimal', scale: 2 }, 'Das Ergebnis ist ein Betrag.'],
    ['de', { kind: 'text', max_len: null }, 'Das Ergebnis ist Text.'],
    ['ja', { kind: 'integer' }, '結果は整数になります。'],
    ['el', { kind: 'boolean' }, 'Το αποτέλεσμα είναι ναι ή όχι.'],
    ['pl', { kind: 'timestamp' }, 'Wynikiem jest data z godziną.'],
  ])('in %s says what %j works out to in its own words', async (language, type, text) => {
    expect(await shown(language, works(type))).toBe(text)
  })

  it('words the host’s refusal by its key, and its English sentence when it has none', async () => {
    const record = (said: unknown) => ({ error: 'invalid', data: { message: "there is no field called 'Nope' in 'Items'", said } })
    const keyed = toHostError(record({ key: 'formula.noSuchField', params: { field: 'Nope', table: 'Items' } }))
    expect(await shown('fr', { state: 'refused', failure: keyed })).toBe('il n’y a pas de champ nommé «\u202fNope\u202f» dans «\u202fItems\u202f»')
    view?.unmount()
    // An older host sends the sentence alone.
    const bare = toHostError(record(null))
    expect(await shown('fr', { state: 'refused', failure: bare })).toBe("there is no field called 'Nope' in 'Items'")
    expect(renderFailure(words, bare)).toBe("there is no field called 'Nope' in 'Items'")
  })
})
