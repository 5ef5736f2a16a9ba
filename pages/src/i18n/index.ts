// The message catalogues, compiled at build time, and the interface language.

import { createI18n } from 'vue-i18n'
import { ref } from 'vue'
import de from './de.json'
import el from './el.json'
import en from './en.json'
import es from './es.json'
import fr from './fr.json'
import it from './it.json'
import ja from './ja.json'
import pl from './pl.json'
import ptBR from './pt-BR.json'
import valuesDe from '../values/messages.de.json'
import valuesEl from '../values/messages.el.json'
import valuesEn from '../values/messages.en.json'
import valuesEs from '../values/messages.es.json'
import valuesFr from '../values/messages.fr.json'
import valuesIt from '../values/messages.it.json'
import valuesJa from '../values/messages.ja.json'
import valuesPl from '../values/messages.pl.json'
import valuesPtBR from '../values/messages.pt-BR.json'
import { type Language, languages, preferredLanguages, startLanguage, storageKey, systemLanguage } from './languages'
import { pluralRules } from './plural'
import type { Params, Words } from './render'
import { readKey, writeKey } from '../settings/storage'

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

export const messages = {
  en: joined(en, valuesEn),
  de: joined(de, valuesDe),
  el: joined(el, valuesEl),
  es: joined(es, valuesEs),
  fr: joined(fr, valuesFr),
  it: joined(it, valuesIt),
  ja: joined(ja, valuesJa),
  pl: joined(pl, valuesPl),
  'pt-BR': joined(ptBR, valuesPtBR),
}

export type AppI18n = ReturnType<typeof createAppI18n>

function createAppI18n(language: Language) {
  return createI18n({
    legacy: false,
    locale: language,
    fallbackLocale: 'en',
    messages,
    pluralRules,
    missingWarn: false,
    fallbackWarn: false,
  })
}

/** The current interface language; stores that sort by name watch it. */
export const currentLanguage = ref<Language>('en')

let active: AppI18n | undefined

export function makeI18n(language: Language = 'en'): AppI18n {
  const i18n = createAppI18n(language)
  active = i18n
  currentLanguage.value = language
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
    t: (key: string, params: Params = {}) =>
      typeof params.count === 'number' ? g.t(key, params, params.count) : g.t(key, params),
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

/** Keeps a choice (null: follow the system) and switches the catalogue. */
export function setLanguage(code: Language | null, i18n: AppI18n = activeI18n()): void {
  writeKey(storageKey, code)
  const language = code ?? systemLanguage(preferredLanguages())
  i18n.global.locale.value = language
  currentLanguage.value = language
  setDocumentLanguage(language)
}

export { languages }
