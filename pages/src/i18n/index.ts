// The message catalogues, compiled at build time, and the interface language.

import { createI18n } from 'vue-i18n'
import { ref } from 'vue'
import en from './en.json'
import valuesEn from '../values/messages.en.json'
import { type Language, languages, preferredLanguages, startLanguage, storageKey, systemLanguage } from './languages'
import { pluralRules } from './plural'
import type { Params, Words } from './render'
import { readKey, writeKey } from '../settings/storage'
import { writeValuesIn } from '../values/dates'

type Tree = { [member: string]: unknown }

function isTree(value: unknown): value is Tree {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// The value texts live beside their modules; a namespace both hold (such as "dates") is
// joined member by member, never replaced.
function joined<T>(catalogue: T, more: Tree): T {
  const out: Tree = { ...(catalogue as Tree) }
  for (const [member, value] of Object.entries(more)) {
    const here = out[member]
    out[member] = isTree(here) && isTree(value) ? joined(here, value) : value
  }
  return out as T
}

/** English: always in the bundle, since every language falls back to it. */
export const english = joined(en, valuesEn)

export type Catalogue = typeof english

// The other eight are fetched when the page starts in one of them or switches to it, so
// the page does not carry nine catalogues it will not show.
const others: Record<Exclude<Language, 'en'>, () => Promise<[{ default: Tree }, { default: Tree }]>> = {
  de: () => Promise.all([import('./de.json'), import('../values/messages.de.json')]),
  el: () => Promise.all([import('./el.json'), import('../values/messages.el.json')]),
  es: () => Promise.all([import('./es.json'), import('../values/messages.es.json')]),
  fr: () => Promise.all([import('./fr.json'), import('../values/messages.fr.json')]),
  it: () => Promise.all([import('./it.json'), import('../values/messages.it.json')]),
  ja: () => Promise.all([import('./ja.json'), import('../values/messages.ja.json')]),
  pl: () => Promise.all([import('./pl.json'), import('../values/messages.pl.json')]),
  'pt-BR': () => Promise.all([import('./pt-BR.json'), import('../values/messages.pt-BR.json')]),
}

/** One language's whole catalogue. */
export async function catalogueOf(language: Language): Promise<Catalogue> {
  if (language === 'en') return english
  const [words, values] = await others[language]()
  return joined(words.default, values.default) as Catalogue
}

export type AppI18n = ReturnType<typeof createAppI18n>

function createAppI18n(language: Language) {
  return createI18n<[Catalogue], Language, false>({
    legacy: false,
    locale: language,
    fallbackLocale: 'en',
    messages: { en: english } as Record<Language, Catalogue>,
    pluralRules,
    missingWarn: false,
    fallbackWarn: false,
  })
}

/** The current interface language; stores that sort by name watch it. */
export const currentLanguage = ref<Language>('en')

let active: AppI18n | undefined

/** An i18n instance speaking `language`; until that language's catalogue has arrived
 *  (`speak`), its words are the English ones. */
export function makeI18n(language: Language = 'en'): AppI18n {
  const i18n = createAppI18n(language)
  active = i18n
  currentLanguage.value = language
  writeValuesIn(language)
  return i18n
}

/** Fetches a language's catalogue into the instance, once. */
export async function speak(language: Language, i18n: AppI18n = activeI18n()): Promise<void> {
  if (i18n.global.availableLocales.includes(language)) return
  i18n.global.setLocaleMessage(language, await catalogueOf(language))
}

/** An i18n instance with `language`'s catalogue in place. */
export async function makeI18nSpeaking(language: Language): Promise<AppI18n> {
  const i18n = makeI18n(language)
  await speak(language, i18n)
  return i18n
}

/** The translation services of an i18n instance, plurals following a numeric count. */
export interface Translator {
  t(key: string, named: Params, plural: number): string
  t(key: string, named: Params): string
  te(key: string, locale?: string): boolean
}

export function wordsOf(g: Translator = activeI18n().global): Words {
  return {
    t: (key: string, params: Params = {}, plural?: number) => {
      if (plural === undefined) return typeof params.count === 'number' ? g.t(key, params, params.count) : g.t(key, params)
      // vue-i18n would choose by a numeric count before the number given.
      const named = typeof params.count === 'number' ? { ...params, count: String(params.count) } : params
      return g.t(key, named, plural)
    },
    has: (key: string) => g.te(key, 'en'),
  }
}

export function activeI18n(): AppI18n {
  if (!active) active = makeI18n()
  return active
}

function setDocumentLanguage(language: Language): void {
  document.documentElement.setAttribute('lang', language)
}

/** The language the page starts in: the stored one, else the system's. */
export function chooseStartLanguage(): Language {
  const language = startLanguage(readKey(storageKey), preferredLanguages())
  setDocumentLanguage(language)
  return language
}

let switches = 0

/** Keeps a choice (null: follow the system) and switches the catalogue once it is there;
 *  of two quick choices the later one wins, whichever catalogue arrives first. */
export async function setLanguage(code: Language | null, i18n: AppI18n = activeI18n()): Promise<void> {
  writeKey(storageKey, code)
  const language = code ?? systemLanguage(preferredLanguages())
  const mine = ++switches
  await speak(language, i18n)
  if (mine !== switches) return
  i18n.global.locale.value = language
  currentLanguage.value = language
  writeValuesIn(language)
  setDocumentLanguage(language)
}

export { languages }
