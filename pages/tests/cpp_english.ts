// The English sentences the program writes beside its Said keys, read from its C++ sources:
// each statement that makes one Said from a key literal pairs that key with the sentence
// literals of the same statement. A key chosen by a ternary between literals pairs with as
// many sentences, in order.

import { readdirSync, readFileSync } from 'node:fs'
import { join, relative } from 'node:path'

export interface CppEnglish {
  key: string
  sentences: string[]
  where: string
  /** Set when the key is handed to a helper that makes the Said: the sentences may then be
   *  pieces the helper sets in a frame of its own. */
  byHelper?: true
}

type Token = { kind: 'text' | 'name' | 'mark' | 'other'; text: string; line: number }

const keyForm = /^[a-zA-Z][a-zA-Z0-9]*(?:\.[a-zA-Z][a-zA-Z0-9]*)+$/

function unescape(body: string): string {
  return body.replace(/\\(.)/g, (_, c: string) => (c === 'n' ? '\n' : c === 't' ? '\t' : c))
}

function tokens(source: string): Token[] {
  const out: Token[] = []
  let line = 1
  let i = 0
  const push = (kind: Token['kind'], text: string, at: number) => {
    const last = out[out.length - 1]
    // adjacent literals are one
    if (kind === 'text' && last?.kind === 'text') last.text += text
    else out.push({ kind, text, line: at })
  }
  while (i < source.length) {
    const c = source[i]!
    const rest = source.slice(i, i + 3)
    if (c === '\n') {
      line++
      i++
    } else if (/\s/.test(c)) {
      i++
    } else if (rest.startsWith('//')) {
      const end = source.indexOf('\n', i)
      i = end < 0 ? source.length : end
    } else if (rest.startsWith('/*')) {
      const end = source.indexOf('*/', i) + 2
      line += source.slice(i, end).split('\n').length - 1
      i = end
    } else if (/^R"[^(]*\(/.test(source.slice(i, i + 20))) {
      const open = source.indexOf('(', i)
      const close = `)${source.slice(i + 2, open)}"`
      const end = source.indexOf(close, open)
      push('text', source.slice(open + 1, end), line)
      line += source.slice(i, end).split('\n').length - 1
      i = end + close.length
    } else if (c === '"') {
      let j = i + 1
      while (source[j] !== '"') j += source[j] === '\\' ? 2 : 1
      push('text', unescape(source.slice(i + 1, j)), line)
      i = j + 1
    } else if (/[0-9]/.test(c)) {
      const m = /^[0-9][0-9a-zA-Z'.]*/.exec(source.slice(i))!
      i += m[0].length
    } else if (c === "'") {
      let j = i + 1
      while (source[j] !== "'") j += source[j] === '\\' ? 2 : 1
      out.push({ kind: 'other', text: source.slice(i, j + 1), line })
      i = j + 1
    } else if (/[A-Za-z_]/.test(c)) {
      const m = /^[A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*/.exec(source.slice(i))!
      out.push({ kind: 'name', text: m[0], line })
      i += m[0].length
    } else {
      out.push({ kind: 'mark', text: c, line })
      i++
    }
  }
  return out
}

const blockAfter = new Set([')', 'else', 'do', 'try', 'mutable', 'const', 'noexcept', 'override'])

// A "{" that opens a body (of a function, lambda, if, loop) rather than a list of values.
function opensBody(run: Token[]): boolean {
  const before = run[run.length - 1]
  if (before === undefined || blockAfter.has(before.text)) return true
  // a lambda's or function's written result type: "-> T {"
  for (let j = run.length - 1; j >= 0 && j >= run.length - 8; j--) {
    const t = run[j]!
    if (t.kind === 'mark' && '(,={;'.includes(t.text)) return false
    if (t.kind === 'mark' && t.text === '-' && run[j + 1]?.text === '>') return true
  }
  return false
}

// Runs of tokens ended by ";" or a body's braces (outside a list of values, at any depth):
// one statement, or the head of a body.
function* statements(all: Token[]): Generator<Token[]> {
  let run: Token[] = []
  // for each open brace, whether it opened a body
  const braces: boolean[] = []
  let paren = 0
  const end = function* () {
    if (run.length > 0) yield run
    run = []
  }
  for (const t of all) {
    if (t.kind === 'mark' && '(['.includes(t.text)) paren++
    if (t.kind === 'mark' && ')]'.includes(t.text)) paren--
    const listDepth = braces.filter((body) => !body).length
    if (t.kind === 'mark' && t.text === '{') {
      const body = opensBody(run)
      braces.push(body)
      if (body) {
        yield* end()
        continue
      }
    } else if (t.kind === 'mark' && t.text === '}') {
      const body = braces.pop() ?? true
      if (body) {
        yield* end()
        continue
      }
    } else if (t.kind === 'mark' && t.text === ';' && (paren === 0 || listDepth === 0)) {
      yield* end()
      continue
    }
    run.push(t)
  }
  yield* end()
}

// A key literal opening a Said, or one of a ternary choosing it.
function isSaidKey(run: Token[], i: number): boolean {
  let j = i - 1
  while (j >= 0 && (run[j]!.kind === 'text' || (run[j]!.kind === 'mark' && '?:'.includes(run[j]!.text)))) j--
  for (; j >= 0 && j > i - 12; j--) {
    const t = run[j]!
    if (t.kind === 'mark' && t.text === '(') {
      const before = run[j - 1]
      return before?.kind === 'name' && /(^|::)Said$/.test(before.text)
    }
    if (t.kind === 'mark' && ',;{}'.includes(t.text)) return false
  }
  return false
}

// A sentence, or a piece of one: a literal of words, not a key, a joiner or a format alone.
const isSentence = (text: string) => /[A-Za-z]/.test(text) && /\s/.test(text.trim()) && !keyForm.test(text)

/** The pairs of one source. A key literal pairs when it opens a Said, or, when `known` is
 *  given, when it is one of the known keys (a key passed to a helper that makes the Said). */
export function pairsIn(source: string, where: string, known?: ReadonlySet<string>): CppEnglish[] {
  const out: CppEnglish[] = []
  for (const run of statements(tokens(source))) {
    const keys: string[] = []
    const sentences: string[] = []
    let byHelper = false
    run.forEach((t, i) => {
      if (t.kind !== 'text') return
      const opens = keyForm.test(t.text) && isSaidKey(run, i)
      if (opens || (keyForm.test(t.text) && known?.has(t.text) === true)) {
        keys.push(t.text)
        byHelper ||= !opens
      } else if (isSentence(t.text)) sentences.push(t.text)
    })
    if (sentences.length === 0) continue
    const at = `${where}:${run[0]!.line}`
    const mark = byHelper ? { byHelper: true as const } : {}
    if (keys.length === 1) out.push({ key: keys[0]!, sentences, where: at, ...mark })
    else if (keys.length > 1 && keys.length === sentences.length)
      keys.forEach((key, n) => out.push({ key, sentences: [sentences[n]!], where: at, ...mark }))
  }
  return out
}

/** Every key's English in the sources of the given packages under `root`. */
export function cppEnglish(root: string, packages: readonly string[], known?: ReadonlySet<string>): CppEnglish[] {
  const out: CppEnglish[] = []
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name)
      if (entry.isDirectory()) walk(path)
      else if (/\.(cpp|hpp)$/.test(entry.name)) out.push(...pairsIn(readFileSync(path, 'utf8'), relative(root, path), known))
    }
  }
  for (const pkg of packages) walk(join(root, pkg, 'src'))
  return out
}
