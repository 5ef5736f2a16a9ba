// Which plural form a count chooses, given the number of forms a message has.

import type { Language } from './languages'

export type PluralRule = (count: number, forms: number) => number

/** English, German, Greek, Spanish and Italian: one for 1, other for the rest, with an
 *  optional form for 0 in front. */
export const defaultRule: PluralRule = (count, forms) => {
  if (forms === 3) return count === 0 ? 0 : count === 1 ? 1 : 2
  return count === 1 ? 0 : 1
}

/** French and Brazilian Portuguese put 0 (and anything below 2) in the singular. */
export const frenchRule: PluralRule = (count, forms) => {
  if (forms === 2) return Math.abs(count) < 2 ? 0 : 1
  return defaultRule(count, forms)
}

// Polish has one, few (2–4 but not 12–14) and many; a fourth form in front is for zero.
export const polishRule: PluralRule = (count, forms) => {
  if (forms < 3) return count === 1 ? 0 : 1
  let offset = 0
  if (forms === 4) {
    if (count === 0) return 0
    offset = 1
  }
  const whole = Math.abs(Math.trunc(count))
  const last = whole % 10
  const lastTwo = whole % 100
  if (count === 1) return offset
  if (Number.isInteger(count) && last >= 2 && last <= 4 && !(lastTwo >= 12 && lastTwo <= 14)) return offset + 1
  return offset + 2
}

/** Japanese does not inflect for number: one form for every count, or a form for 0 in
 *  front of it. */
export const japaneseRule: PluralRule = (count, forms) => (forms === 2 && count !== 0 ? 1 : 0)

export const pluralRules: Record<Language, PluralRule> = {
  en: defaultRule,
  de: defaultRule,
  el: defaultRule,
  es: defaultRule,
  fr: frenchRule,
  it: defaultRule,
  ja: japaneseRule,
  pl: polishRule,
  'pt-BR': frenchRule,
}

/** A plural category of the language's own rule, or "zero" for the number 0 itself. */
export type PluralCategory = Intl.LDMLPluralRule

/** What each form stands for, by the number of forms a message has; the languages' rules
 *  above choose by these. A number of forms a language has no layout for cannot be right. */
export const pluralLayouts: Record<Language, Record<number, readonly PluralCategory[]>> = {
  en: { 2: ['one', 'other'], 3: ['zero', 'one', 'other'] },
  de: { 2: ['one', 'other'], 3: ['zero', 'one', 'other'] },
  el: { 2: ['one', 'other'], 3: ['zero', 'one', 'other'] },
  es: { 2: ['one', 'other'], 3: ['zero', 'one', 'other'] },
  fr: { 2: ['one', 'other'], 3: ['zero', 'one', 'other'] },
  it: { 2: ['one', 'other'], 3: ['zero', 'one', 'other'] },
  ja: { 1: ['other'], 2: ['zero', 'other'] },
  pl: { 3: ['one', 'few', 'many'], 4: ['zero', 'one', 'few', 'many'] },
  'pt-BR': { 2: ['one', 'other'], 3: ['zero', 'one', 'other'] },
}

/** The rule of a language. */
export function ruleOf(language: string): PluralRule {
  return (pluralRules as Record<string, PluralRule>)[language] ?? defaultRule
}
