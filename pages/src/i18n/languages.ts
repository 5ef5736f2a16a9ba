// The nine interface languages and how the page picks one at start.

export const languages = ['en', 'de', 'el', 'es', 'fr', 'it', 'ja', 'pl', 'pt-BR'] as const
export type Language = (typeof languages)[number]

/** Each language's own name, as the picker shows it. */
export const nativeNames: Record<Language, string> = {
  en: 'English',
  de: 'Deutsch',
  el: 'Ελληνικά',
  es: 'Español',
  fr: 'Français',
  it: 'Italiano',
  ja: '日本語',
  pl: 'Polski',
  'pt-BR': 'Português (Brasil)',
}

export const storageKey = 'orvan.language'

export function isLanguage(code: unknown): code is Language {
  return typeof code === 'string' && languages.some((l) => l === code)
}

function primary(code: string): string {
  return code.split('-')[0]!.toLowerCase()
}

/** The first of the system's preferred languages that the pages speak, else English.
 *  "pt_BR.UTF-8" reads as pt-BR; a language matches by its primary subtag too. */
export function systemLanguage(preferred: readonly string[]): Language {
  for (const raw of preferred) {
    const candidate = raw.split(/[@.]/)[0]!.replaceAll('_', '-')
    const exact = languages.find((l) => l.toLowerCase() === candidate.toLowerCase())
    if (exact) return exact
    const near = languages.find((l) => primary(l) === primary(candidate))
    if (near) return near
  }
  return 'en'
}

/** The browser context's list of languages, else its one language. */
export function preferredLanguages(nav: Pick<Navigator, 'languages' | 'language'> = navigator): readonly string[] {
  if (nav.languages && nav.languages.length > 0) return nav.languages
  return nav.language ? [nav.language] : []
}

/** The stored choice when it is one of the nine, else the system's. */
export function startLanguage(stored: string | null, preferred: readonly string[]): Language {
  return isLanguage(stored) ? stored : systemLanguage(preferred)
}

// Making a collator loads the language's rules: one for each language, made when a list first
// has two names to compare, serves every list.
const collators = new Map<string, Intl.Collator>()

function collatorFor(language: string): Intl.Collator {
  let collator = collators.get(language)
  if (collator === undefined) {
    collator = new Intl.Collator(language, { numeric: true, sensitivity: 'base' })
    collators.set(language, collator)
  }
  return collator
}

/** Names in the interface language's order: numeric, ignoring case and accents; ties by a
 *  second key, then by code points. */
export function nameOrder<T>(language: string, name: (item: T) => string, second: (item: T) => string = () => '') {
  const plain = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)
  // Greek final sigma is the same letter as sigma.
  const fold = (text: string) => text.replaceAll('ς', 'σ')
  return (a: T, b: T) =>
    collatorFor(language).compare(fold(name(a)), fold(name(b))) || plain(second(a), second(b)) || plain(name(a), name(b))
}
