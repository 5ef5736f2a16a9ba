// @vitest-environment node
// The program's English beside each Said key says what the English catalogue says for that
// key, so a person reads one sentence whether the page words the key or shows the program's
// own text (an older page, a peer). The shell's dialog defaults are the catalogue's too.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { interfaceTexts } from './catalogue_texts'
import { templateRefusalEnglish } from '../src/apps/template_refusal'
import { cppEnglish, pairsIn } from './cpp_english'

const root = join(__dirname, '../..')
const english = interfaceTexts('en')
const packages = ['orvan-core', 'orvan-app', 'orvan-shell', 'orvan-net', 'orvan-import', 'orvan-cloud']

// What may differ between the two and still be one sentence: a placeholder's name (the
// program's are by position, or named and escaped as "{{uses}}" for a later pass), quotes
// (the program writes straight ones, and a name the catalogue quotes through a nested part),
// the first letter's case and a closing full stop (the program's sentence is often set inside
// another). A piece a helper sets in its own frame need only be part of the sentence.
function sameSentence(program: string, catalogue: string, piece = false): boolean {
  const plain = (text: string) => {
    const s = text
      .replace(/\{\{\w*\}\}/g, '{}')
      .replace(/\{[^{}]*\}/g, '{}')
      .replace(/['"“”‘’]\{\}['"“”‘’]/g, '{}')
      .replace(/["“”‘’]/g, "'")
      .trim()
      .replace(/\.$/, '')
    return s.charAt(0).toLowerCase() + s.slice(1)
  }
  const wanted = plain(program)
  return catalogue.split(' | ').some((form) => plain(form) === wanted || (piece && plain(form).includes(wanted)))
}

describe('the English of a Said', () => {
  it.each([
    ["'{}' has to have a value", '“{field}” has to have a value.', true],
    ['there is no app named {}', 'There is no app called “{name}”.', false],
    ['that code is not right — {} attempts left', 'That code is not right — 1 attempt left. | That code is not right — {count} attempts left.', true],
    ['that code is not right — 1 attempt left', 'That code is not right — 1 attempt left. | That code is not right — {count} attempts left.', true],
    ['that code is not right — {} attempt(s) left', 'That code is not right — 1 attempt left. | That code is not right — {count} attempts left.', false],
    ['{} was sent', '{key} was sent: {why}', false],
    ['try again; or not', 'Try again. Or not.', false],
  ])('%s matches %s: %s', (program, catalogue, same) => {
    expect(sameSentence(program, catalogue)).toBe(same)
  })

  it.each([
    ['changes the records found', '“{name}” cannot run on every record: {which} changes the records found.', true],
    ['changes the record found', '“{name}” cannot run on every record: {which} changes the records found.', false],
  ])('takes %s as a piece of %s: %s', (program, catalogue, same) => {
    expect(sameSentence(program, catalogue, true)).toBe(same)
    expect(sameSentence(program, catalogue)).toBe(false)
  })

  it('pairs a key with the sentences of its statement, and ternary keys in order', () => {
    const source = `
      DbError a() { return DbError::invalid(fmt::format("no field '{}' in '{}'", f, t)).said(Said("schema.noSuchField", {{"field", f}})); }
      Said b(bool c) { std::string s = c ? "one thing" : "two things"; return Said(c ? "x.one" : "x.two"); }
      auto c = refuse(n == 1 ? "1 row stops it" : fmt::format("{} rows stop it", n), Said("x.rows", {{"count", "2"}}));
      auto d = Said("x.bare", {{"name", "a b"}});
      return refused("x.helped", fmt::format("no such thing as '{}'", name));`
    expect(pairsIn(source, 'f.cpp', new Set(['x.helped']))).toEqual([
      { key: 'schema.noSuchField', sentences: ["no field '{}' in '{}'"], where: 'f.cpp:2' },
      { key: 'x.rows', sentences: ['1 row stops it', '{} rows stop it'], where: 'f.cpp:4' },
      { key: 'x.bare', sentences: ['a b'], where: 'f.cpp:5' },
      { key: 'x.helped', sentences: ["no such thing as '{}'"], where: 'f.cpp:6', byHelper: true },
    ])
  })

  it('is the catalogue’s sentence for every key the program writes one for', () => {
    const keys = new Set([...english.keys()].filter((key) => key.startsWith('engine.')).map((key) => key.slice('engine.'.length)))
    const pairs = cppEnglish(root, packages, keys)
    expect(pairs.length).toBeGreaterThan(300)
    const differing: string[] = []
    for (const pair of pairs) {
      const catalogue = english.get(`engine.${pair.key}`)
      for (const sentence of pair.sentences) {
        if (catalogue === undefined) differing.push(`${pair.key} (${pair.where}) is not in en.json\n  C++:     ${sentence}`)
        else if (!sameSentence(sentence, catalogue, pair.byHelper))
          differing.push(`${pair.key} (${pair.where})\n  C++:     ${sentence}\n  en.json: ${catalogue}`)
      }
    }
    expect(differing.join('\n')).toBe('')
  })
})

describe('the shell’s dialog words', () => {
  it('default to the catalogue’s English', () => {
    const header = readFileSync(join(root, 'orvan-shell/include/orvan/shell/words.hpp'), 'utf8')
    const defaults = [...header.matchAll(/std::string (\w+) = "((?:[^"\\]|\\.)*)";/g)]
    expect(defaults.length).toBe(12)
    const differing: string[] = []
    for (const [, member, text] of defaults) {
      const name = member!.replace(/_(\w)/g, (_, c: string) => c.toUpperCase())
      const written = text!.replace(/\\n/g, '\n')
      const catalogue = english.get(`shell.${name}`)
      if (catalogue !== written) differing.push(`shell.${name}\n  C++:     ${JSON.stringify(written)}\n  en.json: ${JSON.stringify(catalogue)}`)
    }
    expect(differing.join('\n')).toBe('')
  })
})

describe('the template refusals’ own English', () => {
  it('is the catalogue’s', () => {
    const differing = Object.entries(templateRefusalEnglish).flatMap(([key, text]) => {
      const catalogue = english.get(`templateRefusal.${key}`)
      const same = catalogue !== undefined && text.split(' | ').every((form, n) => sameSentence(form, catalogue.split(' | ')[n] ?? ''))
      return same ? [] : [`templateRefusal.${key}\n  page:    ${text}\n  en.json: ${catalogue}`]
    })
    expect(differing.join('\n')).toBe('')
  })
})
