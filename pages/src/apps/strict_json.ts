// A JSON reader for text that comes from outside the program (template files): the grammar
// exactly, no member named twice in one object, nothing but white space after the value, and
// a limit on how deep arrays and objects may nest, so a hostile file can neither confuse a
// later check nor exhaust the stack. Objects come back without a prototype.

export type Json = null | boolean | number | string | Json[] | { [name: string]: Json }

export class StrictJsonError extends Error {
  constructor(
    message: string,
    readonly at: number,
  ) {
    super(`${message} at character ${at + 1}`)
  }
}

export const jsonDepthLimit = 64

const blank = new Set([' ', '\t', '\n', '\r'])
const escapes: Record<string, string> = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' }
const numberPattern = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y

export function readStrictJson(text: string, depthLimit = jsonDepthLimit): Json {
  let at = 0
  const fail = (message: string): never => {
    throw new StrictJsonError(message, at)
  }
  const skip = () => {
    while (at < text.length && blank.has(text[at]!)) at++
  }
  const expect = (word: string) => {
    if (text.startsWith(word, at)) at += word.length
    else fail(`expected ${word}`)
  }
  const string = (): string => {
    at++ // the opening quote
    let out = ''
    let start = at
    for (;;) {
      if (at >= text.length) fail('a string is not closed')
      const c = text.charCodeAt(at)
      if (c === 0x22) break
      if (c < 0x20) fail('a control character inside a string')
      if (c !== 0x5c) {
        at++
        continue
      }
      out += text.slice(start, at)
      const e = text[at + 1]
      if (e === 'u') {
        const hex = text.slice(at + 2, at + 6)
        if (!/^[0-9a-fA-F]{4}$/.test(hex)) fail('a \\u escape needs four hex digits')
        out += String.fromCharCode(parseInt(hex, 16))
        at += 6
      } else if (e !== undefined && e in escapes) {
        out += escapes[e]
        at += 2
      } else {
        fail('an unknown escape')
      }
      start = at
    }
    out += text.slice(start, at)
    at++
    return out
  }
  const value = (depth: number): Json => {
    skip()
    const c = text[at]
    if (c === '{' || c === '[') {
      if (depth >= depthLimit) fail(`nested deeper than ${depthLimit} levels`)
      at++
      skip()
      if (c === '[') {
        const list: Json[] = []
        if (text[at] === ']') {
          at++
          return list
        }
        for (;;) {
          list.push(value(depth + 1))
          skip()
          if (text[at] === ',') at++
          else if (text[at] === ']') {
            at++
            return list
          } else fail('expected , or ]')
        }
      }
      const object: { [name: string]: Json } = Object.create(null)
      if (text[at] === '}') {
        at++
        return object
      }
      for (;;) {
        skip()
        if (text[at] !== '"') fail('expected a member name')
        const name = string()
        if (Object.prototype.hasOwnProperty.call(object, name)) fail(`the member "${name}" is given twice`)
        skip()
        expect(':')
        object[name] = value(depth + 1)
        skip()
        if (text[at] === ',') at++
        else if (text[at] === '}') {
          at++
          return object
        } else fail('expected , or }')
      }
    }
    if (c === '"') return string()
    if (c === 't') return expect('true'), true
    if (c === 'f') return expect('false'), false
    if (c === 'n') return expect('null'), null
    numberPattern.lastIndex = at
    const m = numberPattern.exec(text)
    if (!m) return fail('expected a value')
    at += m[0].length
    return Number(m[0])
  }
  const out = value(0)
  skip()
  if (at < text.length) fail('more follows the value')
  return out
}
