// Sentences the program puts together from pieces: a frame (a message with a list or a nested
// message in it) and the fragments that fill it. Which frames take which fragments is read from
// the program's own sources, so a new frame or fragment is in this test as soon as it is made;
// every frame is rendered with every fragment it can take, in every language, through the
// page's own renderer, and what can be checked mechanically is: contractions a language always
// makes, cases a frame fixes, a plural frame given one item, a list slot that must stand after
// a colon, and Japanese reasons kept out of the sentence they explain.
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { beforeAll, describe, expect, it } from 'vitest'
import { makeI18nSpeaking, wordsOf } from '../src/i18n'
import { languages, type Language } from '../src/i18n/languages'
import { renderSaid, type Words } from '../src/i18n/render'
import type { Said } from '../src/generated/protocol'
import { interfaceTexts } from './catalogue_texts'

const root = join(__dirname, '../..')
const key = String.raw`[a-zA-Z][a-zA-Z0-9]*(?:\.[a-zA-Z][a-zA-Z0-9]*)+`

function sources(dirs: readonly string[]): Map<string, string> {
  const out = new Map<string, string>()
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name)
      if (entry.isDirectory()) walk(path)
      else if (/\.(cpp|hpp)$/.test(entry.name)) out.set(path, readFileSync(path, 'utf8'))
    }
  }
  for (const dir of dirs) walk(join(root, dir))
  return out
}

const core = sources(['orvan-core/src', 'orvan-core/include'])
const program = sources(['orvan-core/src', 'orvan-core/include', 'orvan-app/src', 'orvan-import/src', 'orvan-net/src'])
const english = interfaceTexts('en')

// A statement of C++: what stands between two semicolons, comments left out.
const statements = (text: string) => text.replace(/\/\/[^\n]*/g, '').split(';')
const madeKeys = (text: string) =>
  [...text.matchAll(new RegExp(String.raw`\b(?:Said|reader)\(\s*(?:"(?:[^"\\]|\\.)*",\s*)?((?:[^"();{}]*\?\s*)?"${key}"(?:\s*:\s*"${key}")?)`, 'g'))].flatMap((m) =>
    [...m[1]!.matchAll(new RegExp(String.raw`"(${key})"`, 'g'))].map((k) => k[1]!),
  )

// The functions of the core by their simple name, each with its body (outermost braces).
interface Defined {
  name: string
  body: string
  file: string
}
const definitions: Defined[] = []
for (const [file, text] of core) {
  const head = /^[A-Za-z_][\w:<>,*&\s]*?\b([A-Za-z_]\w*)\((?:[^;{}]|\{\})*\)\s*(?:const\s*)?(?:&&\s*|&\s*)?(?:->[^{;]*)?\{/gm
  for (let m = head.exec(text); m !== null; m = head.exec(text)) {
    let depth = 0
    for (let i = m.index + m[0].length - 1; i < text.length; i++) {
      if (text[i] === '{') depth++
      else if (text[i] === '}' && --depth === 0) {
        definitions.push({ name: m[1]!, body: text.slice(m.index, i + 1), file })
        head.lastIndex = i + 1
        break
      }
    }
  }
}
const byName = new Map<string, Defined[]>()
for (const d of definitions) byName.set(d.name, [...(byName.get(d.name) ?? []), d])

/** The body of the C++ function `name`. */
function body(name: string): string {
  const found = byName.get(name)
  if (!found) throw new Error(`no function ${name} in the program`)
  return found.map((d) => d.body).join('\n')
}

// The messages a function makes as items of a list or as parts nested in another, and those
// of the functions it calls, however deep, and of those in its file that call it: a reader, a SaidItem, an item put into a list of
// readers, and in such a statement what a function named for making one returns
// (TestUse::part, wearer_said). Said's own methods make nothing of their own.
const saidsOwn = new Set(['part', 'list', 'said'])
const itemStatement = /\bSaidItem\b|\bemplace_back\(|\bpush_back\(|\breader\(/
function itemsMadeBy(start: Defined): Set<string> {
  const out = new Set<string>()
  const seen = new Set<Defined>()
  const visit = (d: Defined) => {
    if (seen.has(d)) return
    seen.add(d)
    for (const statement of statements(d.body)) {
      if (!itemStatement.test(statement)) continue
      for (const made of madeKeys(statement)) out.add(made)
      for (const call of statement.matchAll(/\b(\w+_said)\(|\.(part)\(\)/g))
        for (const maker of byName.get(call[1] ?? call[2]!) ?? []) for (const made of madeKeys(maker.body)) out.add(made)
    }
    for (const call of d.body.matchAll(/(?<![\w])([A-Za-z_]\w*)\(/g)) {
      if (saidsOwn.has(call[1]!)) continue
      const called = byName.get(call[1]!) ?? []
      // A name defined many times over (run, each arm of a command) says nothing of a flow.
      if (called.length <= 3) for (const c of called) visit(c)
    }
  }
  visit(start)
  // What the frame's function is handed comes from the functions of its own file that call it.
  for (const caller of definitions) if (caller.file === start.file && new RegExp(String.raw`\b${start.name}\(`).test(caller.body)) visit(caller)
  return out
}

// A frame with a list: the Said made in the statement that lists items into it, or the key a
// helper (with_list, holding) is given there; read_by_test lists the tests under "uses". It
// takes the items its function and those it calls make.
interface Frame {
  key: string
  slot: string
  fragments: string[]
}
function listFrames(): Frame[] {
  const out = new Map<string, Frame>()
  for (const d of definitions) {
    for (const statement of statements(d.body)) {
      const slots = [...statement.matchAll(/\.list\(\s*"(\w+)"/g)].map((m) => m[1]!)
      const helper = new RegExp(String.raw`\bwith_list\(\s*"(${key})",[^,]*,\s*"(\w+)"`).exec(statement)
      if (helper) slots.push(helper[2]!)
      if (/\bread_by_test\(/.test(statement)) slots.push('uses')
      const made = helper?.[1] ?? new RegExp(String.raw`\b(?:Said|holding)\(\s*(?:std::move\()?\s*"(${key})"`).exec(statement)?.[1]
      if (made === undefined || !english.has(`engine.${made}`) || slots.length === 0) continue
      const fragments = [...itemsMadeBy(d)].filter((k) => k !== made && english.has(`engine.${k}`)).sort()
      for (const slot of slots) {
        const before = out.get(`${made} ${slot}`)?.fragments ?? []
        if (fragments.length + before.length > 0) out.set(`${made} ${slot}`, { key: made, slot, fragments: [...new Set([...before, ...fragments])].sort() })
      }
    }
  }
  return [...out.values()].sort((a, b) => a.key.localeCompare(b.key))
}

// A message nested under a name in another: the frame made in the statement, and the function
// whose message fills it (holds_said: what a type holds).
interface Part {
  key: string
  slot: string
  maker: string
}
function partFrames(): Part[] {
  const out = new Map<string, Part>()
  for (const text of core.values()) {
    for (const statement of statements(text)) {
      for (const m of statement.matchAll(/\.part\(\s*"(\w+)",[^;]*?\b(\w+_said)\(/g)) {
        const made = new RegExp(String.raw`\b(?:Said|holding)\(\s*(?:std::move\()?\s*"(${key})"`).exec(statement)?.[1]
        if (made === undefined || !english.has(`engine.${made}`)) continue
        out.set(`${made} ${m[1]}`, { key: made, slot: m[1]!, maker: m[2]! })
      }
    }
  }
  // A helper that is handed the key and folds the part in (holding: what a field would hold).
  for (const helper of definitions) {
    if (!/^[^(]*\(\s*std::string key\b/.test(helper.body)) continue
    const part = /\.part\(\s*"(\w+)",[^;]*?\b(\w+_said)\(/.exec(helper.body)
    if (!part) continue
    for (const text of core.values())
      for (const m of text.matchAll(new RegExp(String.raw`\b${helper.name}\(\s*"(${key})"`, 'g')))
        if (english.has(`engine.${m[1]}`)) out.set(`${m[1]} ${part[1]}`, { key: m[1]!, slot: part[1]!, maker: part[2]! })
  }
  return [...out.values()]
}

// The page's own frames around a refusal's message, by the kind of refusal they word.
function pageFrames(): { key: string; slot: string; kind: string }[] {
  const render = readFileSync(join(root, 'pages/src/i18n/render.ts'), 'utf8')
  return [...render.matchAll(/error\.kind === '(\w+)'\) return words\.t\('([\w.]+)', \{ (\w+): said \}\)/g)].map((m) => ({
    key: m[2]!,
    slot: m[3]!,
    kind: m[1]!,
  }))
}

// The messages the program sends with a refusal of a kind: the Saids made in the statements
// that make such a refusal, and for a denial every key of its family ("denied.…"), which the
// engine also names in tables of permissions.
function refusalsOf(kind: string): string[] {
  const out = new Set<string>()
  for (const text of program.values()) {
    for (const m of text.matchAll(new RegExp(String.raw`"(${kind}\.\w+)"`, 'g'))) out.add(m[1]!)
    for (const statement of statements(text)) if (new RegExp(String.raw`\b${kind}\(`).test(statement)) for (const made of madeKeys(statement)) out.add(made)
  }
  return [...out].sort()
}

// Parameters of a message filled with names a user could give; a count with the number asked.
const samples: Record<string, string> = {
  field: 'Price', form: 'Orders', label: 'Check', name: 'Prices', table: 'Items', role: 'Clerks', function: 'SUMOF',
  value: 'Ann', inside: 'Start', from: 'Orders', to: 'Lines', path: '/home/ann/Books.crv', column: 'C', record: '7',
}
const placeholders = (text: string) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!))]
function filled(language: Language, fragment: string, count = 2): Record<string, string> {
  const params: Record<string, string> = {}
  const texts = [english.get(`engine.${fragment}`) ?? '', interfaceTexts(language).get(`engine.${fragment}`) ?? '']
  for (const name of texts.flatMap(placeholders)) params[name] = name === 'count' ? String(count) : (samples[name] ?? 'Ann')
  return params
}

/** A frame's Said with `fragments` as its list under `slot`, as Said::list builds it. */
function listed(language: Language, frame: string, slot: string, fragments: readonly string[], holds: string): Said {
  const params: Record<string, string> = filled(language, frame)
  params.count = String(fragments.length)
  fragments.forEach((fragment, i) => {
    const item = `${slot}.${i + 1}`
    params[item] = fragment
    params[`${item}Key`] = fragment
    for (const [name, value] of Object.entries(filled(language, fragment))) params[`${item}.${name}`] = value
  })
  if (placeholders(english.get(`engine.${frame}`) ?? '').includes('holds')) {
    params.holds = holds
    params.holdsKey = holds
    for (const [name, value] of Object.entries(filled(language, holds, 1))) params[`holds.${name}`] = value
  }
  return { key: frame, params }
}

// What a language always writes as one word, or a case a preposition asks for, left undone.
const undone: Partial<Record<Language, RegExp[]>> = {
  fr: [/(?<!\p{L})(?:de|à) (?:le|les)(?!\p{L})/iu, /(?<!\p{L})(?:de|que|ne) (?=[aeiouyéèêëàâîïôû])/iu],
  es: [/(?<!\p{L})(?:de|a) el(?!\p{L})/iu],
  it: [/(?<!\p{L})(?:in|di|a|da|su) (?:il|lo|la|i|gli|le)(?!\p{L})/iu, /(?<!\p{L})(?:dalla|della|nella) condizione in il(?!\p{L})/iu],
  'pt-BR': [/(?<!\p{L})(?:em|de|por) (?:o|a|os|as)(?!\p{L})/iu],
  el: [/(?<!\p{L})σε (?:το|τον|την|τη|τα|τους|τις|ο|η|οι)(?!\p{L})/iu],
  de: [/(?<!\p{L})(?:von|mit|aus|bei|nach|zu|seit) (?:die|das|ein|eine)(?!\p{L})/u, /(?<!\p{L})von der (?:Bericht|Filter|Datensatzfilter|Stil)(?!\p{L})/u],
}
// What speaks of the items of a list as several, wrong beside a single item.
const plural: Partial<Record<Language, RegExp>> = {
  en: /(?<!\p{L})(?:restyle those|delete those|change those summaries|those joins|take them)(?!\p{L})/iu,
  de: /(?<!\p{L})(?:Löschen Sie diese|nehmen Sie sie mit|diese Zusammenfassungen|die Verknüpfungen)(?!\p{L})/u,
  fr: /(?<!\p{L})(?:leur style|ces éléments|les supprimera|ces synthèses|ces relations)(?!\p{L})/iu,
  es: /(?<!\p{L})(?:esos elementos|lléveselos|esos resúmenes|esas relaciones)(?!\p{L})/iu,
  it: /(?<!\p{L})(?:il loro stile|questi elementi|portandoli|quei riepiloghi|quelle relazioni)(?!\p{L})/iu,
  'pt-BR': /(?<!\p{L})(?:deles|esses itens|levando-os|esses resumos|esses relacionamentos)(?!\p{L})/iu,
  el: /(?<!\p{L})(?:αυτά ή|μαζί τους|αυτές τις συνόψεις|αυτές τις σχέσεις)(?!\p{L})/iu,
  pl: /(?<!\p{L})(?:te elementy|razem z nimi|te podsumowania|te powiązania)(?!\p{L})/iu,
}

function faultsOf(language: Language, text: string): string[] {
  const faults = (undone[language] ?? []).filter((pattern) => pattern.test(text)).map((p) => `${p.source} in “${text}”`)
  if (/\{\w+\}/.test(text)) faults.push(`a placeholder left in “${text}”`)
  if (language === 'ja') {
    if (/）\s*権限/.test(text)) faults.push(`a bracketed reason before 権限 in “${text}”`)
    if (/（[^（）]*。[^（）]*）/.test(text)) faults.push(`a sentence inside brackets in “${text}”`)
  }
  return faults
}

const frames = listFrames()
const fragments = [...new Set(frames.flatMap((f) => f.fragments))].sort()
const parts = partFrames()
const refusalFrames = pageFrames()
const holdsFragments = madeKeys(body('holds_said'))

describe('what the program composes, read from its sources', () => {
  it('finds the frames and fragments the issue of composed sentences is about', () => {
    expect(frames.map((f) => `${f.key} ${f.slot}`)).toEqual(
      expect.arrayContaining(['drop.readByTest uses', 'change.readByTest uses', 'change.usedBy uses', 'change.usedByRetyped uses', 'join.inUse uses', 'style.inUse wearers', 'style.inUseMore wearers']),
    )
    expect(fragments).toEqual(
      expect.arrayContaining(['drop.testOnButton', 'drop.testInMacro', 'change.use.report', 'change.use.highlight', 'change.use.filter', 'join.use.report', 'style.fieldWearer', 'style.highlightWearer']),
    )
    expect(parts.map((p) => `${p.key} ${p.slot}`)).toEqual(expect.arrayContaining(['change.readByTest holds', 'change.usedByRetyped holds']))
    expect(refusalFrames.map((f) => `${f.key} ${f.kind}`)).toEqual(['host.denied denied', 'host.notFound not_found'])
    expect(refusalsOf('denied')).toEqual(expect.arrayContaining(['denied.accountGone', 'denied.deviceRevoked', 'denied.exportAtHost', 'denied.addRecords']))
    expect(refusalsOf('not_found')).toEqual(expect.arrayContaining(['record.deleted', 'schema.noSuchTable']))
    expect(holdsFragments).toEqual(expect.arrayContaining(['holds.text', 'holds.decimal', 'holds.timestamp']))
  })
})

describe.each(languages)('composed sentences in %s', (language) => {
  let words: Words
  let catalogue: Map<string, string>
  beforeAll(async () => {
    words = wordsOf((await makeI18nSpeaking(language)).global)
    catalogue = interfaceTexts(language)
  })

  it('puts every list of phrases after a colon, where the language inflects', () => {
    if (language === 'en' || language === 'ja') return
    // A fragment that opens with a word (an article, a relative pronoun), not a quoted name,
    // takes the case and article of the slot it stands in.
    const phrases = (fragments: readonly string[]) => fragments.some((f) => /^\p{Ll}/u.test(english.get(`engine.${f}`) ?? ''))
    const faults = frames.filter((f) => phrases(f.fragments)).flatMap(({ key, slot }) =>
      (catalogue.get(`engine.${key}`) ?? '').split(' | ').filter((form) => form.includes(`{${slot}}`) && !new RegExp(String.raw`:\s*\{${slot}\}`).test(form)).map((form) => `${key}: ${form}`),
    )
    expect(faults).toEqual([])
  })

  it('renders every list frame with every fragment, one item and two, and leaves nothing undone', () => {
    const faults: string[] = []
    for (const { key, slot, fragments } of frames) {
      const english = interfaceTexts('en').get(`engine.${key}`) ?? ''
      for (const [i, fragment] of fragments.entries()) {
        const other = fragments[(i + 1) % fragments.length]!
        for (const items of [[fragment], [fragment, other]]) {
          // Each type it would hold is tried beside the first fragment; one type beside the rest.
          for (const holds of placeholders(english).includes('holds') && i === 0 ? holdsFragments : [holdsFragments[0]!]) {
            const text = renderSaid(words, listed(language, key, slot, items, holds))
            if (text === null) {
              faults.push(`${key}: no words`)
              continue
            }
            faults.push(...faultsOf(language, text).map((f) => `${key} with ${items.join(', ')}: ${f}`))
            const several = plural[language]
            // A frame that names some items and counts the rest always speaks of several.
            if (items.length === 1 && !english.includes('{rest}') && several?.test(text)) faults.push(`${key} with one ${fragment} speaks of several: “${text}”`)
          }
        }
      }
    }
    expect([...new Set(faults)]).toEqual([])
  })

  it('inflects a list frame for one item wherever English does', () => {
    if (language === 'ja') return
    const faults = frames
      .filter(({ key }) => {
        const text = english.get(`engine.${key}`) ?? ''
        return text.includes(' | ') || (plural.en!.test(text) && !text.includes('{rest}'))
      })
      .filter(({ key }) => !(catalogue.get(`engine.${key}`) ?? '').includes(' | '))
      .map(({ key }) => `${key}: ${catalogue.get(`engine.${key}`)}`)
    expect(faults).toEqual([])
  })

  it('words every refusal inside the page’s frame around it, and every type a nested part holds', () => {
    const faults: string[] = []
    for (const { key, slot, kind } of refusalFrames) {
      for (const refusal of refusalsOf(kind)) {
        const inner = renderSaid(words, { key: refusal, params: filled(language, refusal) })
        if (inner === null) {
          faults.push(`${key} with ${refusal}: no words for ${refusal}`)
          continue
        }
        const text = words.t(key, { [slot]: inner })
        faults.push(...faultsOf(language, text).map((f) => `${key} with ${refusal}: ${f}`))
      }
    }
    for (const { key, slot, maker } of parts) {
      for (const fragment of madeKeys(body(maker))) {
        const params: Record<string, string> = { ...filled(language, key), [slot]: fragment, [`${slot}Key`]: fragment }
        for (const [name, value] of Object.entries(filled(language, fragment, 1))) params[`${slot}.${name}`] = value
        const text = renderSaid(words, { key, params })
        if (text !== null) faults.push(...faultsOf(language, text).map((f) => `${key} with ${fragment}: ${f}`))
      }
    }
    expect([...new Set(faults)]).toEqual([])
  })
})
