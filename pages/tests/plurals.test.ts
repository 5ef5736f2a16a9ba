// @vitest-environment node
// Every plural message of both catalogue trees, rendered in every language at a spread of
// counts: the form chosen must be the one the language's own plural rule (as Intl knows it)
// asks for, and a form that stands for several counts must show the count it was given.
import { beforeAll, describe, expect, it } from 'vitest'
import { makeI18nSpeaking, wordsOf } from '../src/i18n'
import { languages, type Language } from '../src/i18n/languages'
import { pluralLayouts, type PluralCategory } from '../src/i18n/plural'
import { renderSaid, type Words } from '../src/i18n/render'
import { interfaceTexts, valuesTexts } from './catalogue_texts'

const samples = [0, 1, 2, 5, 12, 22, 101]

// Messages whose number goes under another name than count: the program sends a limit as
// max (beside the count it was over), and the pages pass grouped numbers by their own names
// with the plain number as count.
const countedAs: Record<string, string> = {
  'engine.apps.tooManyTables': 'max',
  'engine.design.crosstabTooDeep': 'most',
  'engine.design.tooManySteps': 'most',
  'engine.join.tooMany': 'max',
  'engine.rules.severalTooMany': 'max',
  'engine.rules.tooMany': 'max',
  'engine.unique.tooMany': 'max',
  'designer.highlights.limit': 'max',
  'designer.retype.someLost': 'lost',
  'designer.rules.limit': 'max',
  'formView.loop.broke': 'done',
  'formView.loop.carryOn': 'n',
  'formView.loop.changed': 'n',
  'formView.loop.done': 'total',
  'formView.loop.doneCarriedOn': 'total',
  'formView.loop.gone': 'n',
  'formView.loop.passedOver': 'n',
  'formView.loop.progress': 'total',
  'formView.loop.refused': 'done',
  'formView.loop.resumeBody': 'done',
  'formView.loop.startAgain': 'total',
  'formView.loop.stoppedByYou': 'done',
  'formView.loop.title': 'total',
  'grid.found': 'total',
  'grid.foundNothing.body': 'total',
  'grid.problem.tooManyPlaces': 'scale',
  'grid.showing': 'total',
  'reports.truncated': 'total',
  'templateRefusal.file.longName': 'limit',
  'templateRefusal.file.tooDeep': 'limit',
}

const catalogue = (language: string) => new Map([...interfaceTexts(language), ...valuesTexts(language)])
const english = catalogue('en')
const forms = (text: string) => text.split(' | ')
const placeholders = (text: string) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!))]
const fill = (form: string, params: Record<string, string>) => form.replace(/\{(\w+)\}/g, (whole, name: string) => params[name] ?? whole)
const literalNumbers = (form: string) => form.replace(/\{\w+\}/g, '').match(/\d+/g) ?? []

/** The messages that inflect in `language`: plural in English or in its own text. */
function pluralMessages(language: Language): [string, string][] {
  return [...catalogue(language)].filter(([key, text]) => forms(text).length > 1 || forms(english.get(key) ?? '').length > 1)
}

/** The form the language's rule asks for at `n`, by what each form of the message stands for. */
function expectedForm(language: Language, layout: readonly PluralCategory[], n: number): number {
  const category: PluralCategory = n === 0 && layout.includes('zero') ? 'zero' : new Intl.PluralRules(language).select(n)
  return layout.indexOf(category)
}

function render(words: Words, key: string, text: string, counted: string | null, n: number): string {
  const params: Record<string, string> = {}
  for (const name of placeholders(text)) params[name] = `‹${name}›`
  if (counted !== null) params[counted] = String(n)
  if (key.startsWith('engine.')) {
    // As the program sends it: flat text parameters, the count among them.
    const said = renderSaid(words, { key: key.slice('engine.'.length), params: { ...params, ...(counted === null ? { count: String(n) } : {}) } })
    return said ?? ''
  }
  // As the pages pass it: the plain number as count, beside the name it is shown by.
  return words.t(key, { ...params, count: n })
}

describe.each(languages)('plural messages in %s', (language) => {
  let words: Words
  beforeAll(async () => {
    words = wordsOf((await makeI18nSpeaking(language)).global)
  })
  const messages = pluralMessages(language)

  it('has some, each with a number of forms the language can use', () => {
    expect(messages.length).toBeGreaterThan(50)
    const unusable = messages
      .filter(([, text]) => pluralLayouts[language][forms(text).length] === undefined)
      .map(([key, text]) => `${key}: ${forms(text).length} forms`)
    expect(unusable.join('\n')).toBe('')
  })

  it('chooses the form the language’s rule asks for, and shows the count it stands for', () => {
    const faults: string[] = []
    for (const [key, text] of messages) {
      const own = forms(text)
      const layout = pluralLayouts[language][own.length]
      if (layout === undefined) continue
      const counted = countedAs[key] ?? (placeholders(english.get(key)!).includes('count') ? 'count' : null)
      const chosen = samples.map((n) => expectedForm(language, layout, n))
      for (const [i, n] of samples.entries()) {
        const index = chosen[i]!
        if (index < 0) {
          faults.push(`${key} at ${n}: no form for “${new Intl.PluralRules(language).select(n)}”`)
          continue
        }
        const params: Record<string, string> = {}
        for (const name of placeholders(text)) params[name] = `‹${name}›`
        if (counted !== null) params[counted] = String(n)
        const shown = render(words, key, text, counted, n)
        if (shown !== fill(own[index]!, params)) faults.push(`${key} at ${n}: “${shown}”, not form ${index}`)
        // A number written into a form is only right for the counts that choose it.
        if (literalNumbers(own[index]!).some((digits) => digits !== String(n))) faults.push(`${key} at ${n} says “${own[index]}”`)
        // A form standing for several counts cannot word the number; the explicit zero form may.
        const several = chosen.filter((c) => c === index).length > 1
        if (counted !== null && several && layout[index] !== 'zero' && !new RegExp(`(?<!\\d)${n}(?!\\d)`).test(shown))
          faults.push(`${key} at ${n} does not show ${n}: “${shown}”`)
      }
    }
    expect(faults.join('\n')).toBe('')
  })
})
