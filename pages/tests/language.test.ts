import { afterEach, describe, expect, it, vi } from 'vitest'
import { catalogueOf, currentLanguage, makeI18n, setLanguage, speak } from '../src/i18n'
import { languages, nameOrder, startLanguage, storageKey, systemLanguage } from '../src/i18n/languages'
import { pageFormattingLanguage, regionIs } from '../src/values/dates'
import { displayValue } from '../src/values/display'
import { entryText, readEntry } from '../src/values/entry'
import type { FieldType } from '../src/values/value'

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

// Numbers, dates and times follow the system's regional settings, not the interface
// language; only a system that names no region leaves them to the interface language's own.
describe('the language values are written and read in', () => {
  afterEach(() => {
    regionIs(undefined)
    vi.unstubAllGlobals()
    localStorage.removeItem(storageKey)
  })

  const decimal: FieldType = { kind: 'decimal', scale: 2 }
  const date: FieldType = { kind: 'date' }
  const stamp: FieldType = { kind: 'timestamp' }

  it.each([
    // system region, interface, formatting language, written, typed in and read back
    ['de_DE.UTF-8', 'en', 'de-DE', ['1.234,50', '25.03.2026', '25.03.2026 17:05', '17:05'], '25.03.2026'],
    ['de_DE.UTF-8', 'de', 'de-DE', ['1.234,50', '25.03.2026', '25.03.2026 17:05', '17:05'], '25.03.2026'],
    ['en_US.UTF-8', 'en', 'en-US', ['1,234.50', '03/25/2026', '03/25/2026 17:05', '5:05 PM'], '03/25/2026'],
    ['en_US.UTF-8', 'de', 'en-US', ['1,234.50', '03/25/2026', '03/25/2026 17:05', '5:05 PM'], '03/25/2026'],
    ['C.UTF-8', 'en', 'en-GB', ['1,234.50', '25/03/2026', '25/03/2026 17:05', '17:05'], '25/03/2026'],
    ['C.UTF-8', 'de', 'de-DE', ['1.234,50', '25.03.2026', '25.03.2026 17:05', '17:05'], '25.03.2026'],
    [null, 'de', 'de-DE', ['1.234,50', '25.03.2026', '25.03.2026 17:05', '17:05'], '25.03.2026'],
  ] as const)('a %s system with a %s interface writes in %s', async (system, language, formatting, written, typed) => {
    // What the browser context says is not the system's region once the program has told it.
    vi.stubGlobal('navigator', { ...navigator, language: 'ja-JP' })
    regionIs(system)
    await setLanguage(language, makeI18n('en'))
    expect(pageFormattingLanguage()).toBe(formatting)
    const showing = { language: pageFormattingLanguage(), shape: 'language' as const, yes: 'Yes', no: 'No' }
    const shown = [
      displayValue({ type: 'decimal', value: '1234.5' }, showing, decimal).text,
      entryText({ type: 'date', value: '2026-03-25' }, showing),
      entryText({ type: 'timestamp', value: '2026-03-25 17:05:00' }, showing),
      displayValue({ type: 'time', value: '17:05:00' }, showing, { kind: 'time' }).text.replace('\u202f', ' '),
    ]
    expect(shown).toEqual(written)
    // A typed date the system writes is read, and so is the iso form; the other order is not.
    expect(readEntry(typed, date, showing)).toEqual({ value: { type: 'date', value: '2026-03-25' } })
    expect(readEntry('2026-03-25', date, showing)).toEqual({ value: { type: 'date', value: '2026-03-25' } })
    expect(readEntry(typed === '03/25/2026' ? '25/03/2026' : '03/25/2026', date, showing)).toEqual({ problem: 'notDate' })
    expect(readEntry(`${typed} 17:05`, stamp, showing)).toEqual({ value: { type: 'timestamp', value: '2026-03-25 17:05:00' } })
  })

  it('outside the program, the browser context’s language is the system’s', async () => {
    vi.stubGlobal('navigator', { ...navigator, language: 'de-AT' })
    await setLanguage('en', makeI18n('en'))
    regionIs(undefined)
    expect(pageFormattingLanguage()).toBe('de-AT')
  })
})
