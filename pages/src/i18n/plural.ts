// Which plural form a count chooses, given the number of forms a message has.

export type PluralRule = (count: number, forms: number) => number

/** Every language but French and Polish. */
export const defaultRule: PluralRule = (count, forms) => {
  if (forms === 3) return count === 0 ? 0 : count === 1 ? 1 : 2
  return count === 1 ? 0 : 1
}

export const frenchRule: PluralRule = (count, forms) => {
  if (forms === 2) return Math.abs(count) <= 1 ? 0 : 1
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

export const pluralRules: Record<string, PluralRule> = { fr: frenchRule, pl: polishRule }

/** The rule of a language. */
export function ruleOf(language: string): PluralRule {
  return pluralRules[language] ?? defaultRule
}
