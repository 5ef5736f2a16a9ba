import { afterEach, describe, expect, it, vi } from 'vitest'
import { catalogueOf, currentLanguage, makeI18n, setLanguage, speak } from '../src/i18n'
import { languages, nameOrder, startLanguage, storageKey, systemLanguage } from '../src/i18n/languages'
import { formatInteger } from '../src/values/display'
import { pageFormattingLanguage } from '../src/values/dates'

describe('language choice', () => {
  it.each([
    [['pt_BR.UTF-8'], 'pt-BR'],
    [['pt-PT'], 'pt-BR'],
    [['sv-SE'], 'en'],
    [['sv', 'de-AT'], 'de'],
    [['JA'], 'ja'],
    [['el_GR@euro'], 'el'],
    [[], 'en'],
  ])('the system list %j starts in %s', (preferred, language) => {
    expect(systemLanguage(preferred)).toBe(language)
  })

  it('prefers a stored language that is one of the nine', () => {
    expect(startLanguage('fr', ['de'])).toBe('fr')
    expect(startLanguage('sv', ['de'])).toBe('de')
    expect(startLanguage(null, ['pl-PL'])).toBe('pl')
  })
})

describe('name order', () => {
  const byName = (names: string[], language = 'en') => [...names].sort(nameOrder(language, (n: string) => n))

  it('sorts numerically, ignoring case and accents', () => {
    expect(byName(['Item 10', 'item 2', 'Éclair', 'eclair', 'Apple'])).toEqual(['Apple', 'eclair', 'Éclair', 'item 2', 'Item 10'])
  })

  it('orders equal names by their second key', () => {
    const tables = [{ n: 'Pets', id: 'pets_2' }, { n: 'pets', id: 'pets_1' }]
    expect(tables.sort(nameOrder('en', (t) => t.n, (t) => t.id)).map((t) => t.id)).toEqual(['pets_1', 'pets_2'])
  })

  it('treats the Greek final sigma as sigma', () => {
    const order = nameOrder('el', (n: string) => n)
    expect(order('Πελάτες', 'Πελάτεσ')).not.toBe(0)
    expect(Math.sign(order('Πελάτεςα', 'Πελάτεσβ'))).toBe(-1)
  })
})

describe('catalogues fetched on demand', () => {
  afterEach(() => localStorage.removeItem(storageKey))

  it('starts with English only and speaks another language once its catalogue is there', async () => {
    const i18n = makeI18n('de')
    expect(i18n.global.availableLocales).toEqual(['en'])
    expect(i18n.global.t('sidebar.tables')).toBe('Tables')
    await speak('de', i18n)
    expect([...i18n.global.availableLocales].sort()).toEqual(['de', 'en'])
    expect(i18n.global.t('sidebar.tables')).toBe('Tabellen')
  })

  it.each(languages.filter((l) => l !== 'en'))('joins the words and the value texts of %s', async (language) => {
    const catalogue = await catalogueOf(language)
    expect(Object.keys(catalogue).sort()).toEqual(Object.keys(await catalogueOf('en')).sort())
    expect(catalogue.grid).toHaveProperty('stranded')
    expect(catalogue.grid).toHaveProperty('yes')
  })

  it('of two quick choices the later one is spoken, whichever arrives first', async () => {
    const i18n = makeI18n('en')
    await speak('fr', i18n)
    const slow = setLanguage('ja', i18n)
    const quick = setLanguage('fr', i18n)
    await Promise.all([slow, quick])
    expect(i18n.global.locale.value).toBe('fr')
    expect(currentLanguage.value).toBe('fr')
    expect(document.documentElement.lang).toBe('fr')
    expect(localStorage.getItem(storageKey)).toBe('fr')
  })
})

// Numbers and dates are written in the interface language whatever the system speaks; the
// system gives only the region, and only when it speaks that language too.
describe('the language values are written in', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    localStorage.removeItem(storageKey)
  })

  it.each([
    ['de', 'C.UTF-8', 'de', '4.582'],
    ['de', 'en-US', 'de', '4.582'],
    ['de', 'de-AT', 'de-AT', '4\u00a0582'],
    ['fr', 'en-GB', 'fr', '4\u202f582'],
    ['en', 'en-GB', 'en-GB', '4,582'],
    ['pl', 'de-DE', 'pl', '4582'],
  ])('a %s interface on a %s system writes in %s: %s', async (language, system, formatting, written) => {
    vi.stubGlobal('navigator', { ...navigator, language: system })
    const i18n = makeI18n('en')
    await setLanguage(language as (typeof languages)[number], i18n)
    expect(pageFormattingLanguage()).toBe(formatting)
    expect(formatInteger(4582, pageFormattingLanguage())).toBe(written)
  })
})
