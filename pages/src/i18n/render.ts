// Wording what the pages show: the program's messages (a Said: a key and flat text
// parameters) in the user's language, messages made on the page, and every failure.

import type { Said } from '../generated/protocol'
import { HostError, isHostErrorRecord, member, toHostError } from '../host/host_error'
import { IpcRefusal } from '../shell/invoke'

export type Params = Record<string, unknown>

/** The translation services rendering needs; `has` asks the English catalogue. The plural
 *  form follows `plural` when given, else a numeric `count`. */
export interface Words {
  t(key: string, params?: Params, plural?: number): string
  has(key: string): boolean
}

export type ParamValue = string | number | PageMessage | PageList | PageMessage[]

/** A message made on the page: a catalogue key and its parameters. Its English rendering
 *  is its message, for logs and tests. */
export class PageMessage extends Error {
  readonly key: string
  readonly params: Record<string, ParamValue>

  constructor(key: string, params: Record<string, ParamValue> = {}, english?: Words) {
    super(english ? renderMessage(english, key, params) : key)
    this.name = 'PageMessage'
    this.key = key
    this.params = params
  }
}

/** Messages worded as one list, joined the way the language joins a list. */
export class PageList {
  constructor(readonly items: readonly PageMessage[]) {}
}

/** Translates `key`, choosing the plural form by a numeric `count`. */
export function say(words: Words, key: string, params: Params = {}): string {
  return words.t(key, params)
}

function renderMessage(words: Words, key: string, params: Record<string, ParamValue>): string {
  const ready: Params = {}
  for (const [name, value] of Object.entries(params)) {
    if (value instanceof PageMessage) ready[name] = renderMessage(words, value.key, value.params)
    else if (value instanceof PageList) ready[name] = joinList(words, value.items.map((m) => renderMessage(words, m.key, m.params)))
    else ready[name] = Array.isArray(value) ? value.map((m) => renderMessage(words, m.key, m.params)).join('; ') : value
  }
  return words.t(key, ready)
}

export function joinList(words: Words, texts: readonly string[]): string {
  return texts.join(words.t('host.listSeparator'))
}

const isoDate = /^(\d{4})-(\d{2})-(\d{2})$/

/** Undoes the flattening of a Said's parameters: nested messages, lists, dates, count. */
export function prepareParams(words: Words, flat: Record<string, string>): Params {
  const params: Record<string, string> = { ...flat }
  const out: Params = {}
  const keyNames = Object.keys(params)
    .filter((name) => name.endsWith('Key'))
    .sort((a, b) => b.length - a.length)
  for (const keyName of keyNames) {
    if (!(keyName in params)) continue
    const part = keyName.slice(0, -3)
    const nested: Record<string, string> = {}
    for (const name of Object.keys(params)) {
      if (name.startsWith(`${part}.`)) {
        nested[name.slice(part.length + 1)] = params[name]!
        delete params[name]
      }
    }
    const key = params[keyName]!
    delete params[keyName]
    if (words.has(`engine.${key}`)) params[part] = wordEngine(words, key, nested)
  }
  const lists = new Map<string, Map<number, string>>()
  for (const [name, value] of Object.entries(params)) {
    const item = /^(.+)\.(\d+)$/.exec(name)
    if (item) {
      const list = lists.get(item[1]!) ?? new Map<number, string>()
      list.set(Number(item[2]), value)
      lists.set(item[1]!, list)
      delete params[name]
    }
  }
  for (const [name, items] of lists) {
    const ordered = [...items.entries()].sort((a, b) => a[0] - b[0]).map((entry) => entry[1])
    params[name] = joinList(words, ordered)
  }
  for (const [name, value] of Object.entries(params)) {
    const date = isoDate.exec(value)
    if ((name === 'date' || name.endsWith('Date')) && date) {
      out[name] = words.t('host.dateFormat', { year: date[1], month: date[2], day: date[3] })
    } else if (name === 'count' && value.trim() !== '' && !Number.isNaN(Number(value))) {
      out[name] = Number(value)
    } else {
      out[name] = value
    }
  }
  return out
}

// Said keys whose words inflect for a number the program sends under another name than
// count (a limit, beside the count it was over).
const countedBy: Readonly<Record<string, string>> = {
  'apps.tooManyTables': 'max',
  'design.crosstabTooDeep': 'most',
  'design.tooManySteps': 'most',
  'join.tooMany': 'max',
  'rules.severalTooMany': 'max',
  'rules.tooMany': 'max',
  'unique.tooMany': 'max',
}

function wordEngine(words: Words, key: string, flat: Record<string, string>): string {
  const params = prepareParams(words, flat)
  const by = countedBy[key]
  const number = by === undefined || (flat[by] ?? '').trim() === '' ? Number.NaN : Number(flat[by])
  return Number.isNaN(number) ? words.t(`engine.${key}`, params) : words.t(`engine.${key}`, params, number)
}

/** The words of a Said, or null when there is none or its key is not known. */
export function renderSaid(words: Words, said: Said | null | undefined): string | null {
  if (!said || !words.has(`engine.${said.key}`)) return null
  return wordEngine(words, said.key, said.params)
}

// What the program says in a Said is worded in the user's language. A refusal without one
// the catalogues know is shown in the program's own sentence (a refused formula, say), a
// denial as not allowed and the records others changed by their count: only an internal
// failure, whose message is for the journal, gets the one general sentence.
function renderHost(words: Words, error: HostError): string {
  const said = renderSaid(words, error.said)
  if (said !== null) {
    if (error.kind === 'denied') return words.t('host.denied', { action: said })
    if (error.kind === 'not_found') return words.t('host.notFound', { what: said })
    return said
  }
  const data = error.cause.data
  if (error.kind === 'stale') return words.t('host.stale', { count: error.staleRows.length })
  if (error.kind === 'denied') return words.t('host.deniedAny')
  const own = (name: string) => {
    const sentence = member(data, name)
    return typeof sentence === 'string' && sentence.trim() !== '' ? sentence : null
  }
  if (error.kind === 'invalid') return own('message') ?? words.t('host.general')
  if (error.kind === 'conflict') return own('what') ?? words.t('host.general')
  if (error.kind === 'not_found') {
    const what = own('what')
    return what === null ? words.t('host.general') : words.t('host.notFound', { what })
  }
  return words.t('host.general')
}

/** The words of any failure a page shows: a page message or the program's Said in the
 *  user's language, else the general sentence; never a raw message. */
export function renderFailure(words: Words, failure: unknown): string {
  if (failure instanceof PageMessage) return renderMessage(words, failure.key, failure.params)
  if (failure instanceof HostError) return renderHost(words, failure)
  const record = failure instanceof IpcRefusal ? failure.value : failure
  if (isHostErrorRecord(record)) return renderHost(words, toHostError(record))
  return words.t('host.general')
}
