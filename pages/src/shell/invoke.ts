// The shell's invoke module: one way for the pages to call a named IPC command of the
// program and to be called back through the page globals.
//
// A call is a POST to the relative address ipc/<name> with the named arguments as its JSON
// body, answered with the text of an envelope {"ok": value} or {"err": value}: inside the
// desktop window through the program's own scheme the page is served from, under the test
// bridge over HTTP below /w/<label>/. Either way the window's label is the program's to
// know: the page never sends it.

import { markOnce } from './startup_marks'

export type Json = null | boolean | number | string | Json[] | { [member: string]: Json }

export type Envelope = { ok: Json } | { err: Json }

/** A failed call: `value` is the program's error value exactly as it came. */
export class IpcRefusal extends Error {
  readonly value: Json
  constructor(value: Json) {
    super(typeof value === 'string' ? value : JSON.stringify(value))
    this.name = 'IpcRefusal'
    this.value = value
  }
}

/** Named arguments of a call; anything JSON can write. */
export type Args = Record<string, unknown>

export type Channel = (command: string, args: Args) => Promise<string>

const postChannel: Channel = async (command, args) => {
  markOnce('orvan-ipc-call')
  const answer = await fetch(`ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  })
  const text = await answer.text()
  markOnce('orvan-ipc-answer')
  return text
}

/** The scheme the program's windows serve their pages from. */
export const programScheme = 'orvanta-app:'

function underBridge(): boolean {
  return /\/w\/[^/]+\//.test(window.location.pathname)
}

/** Whether the page runs where the program answers its commands. */
export function insideShell(): boolean {
  return window.location.protocol === programScheme || underBridge()
}

/** Reads an envelope's text; anything else is the program's fault, not the page's. */
export function openEnvelope(text: string): Envelope {
  const parsed: unknown = JSON.parse(text)
  if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
    if ('ok' in parsed) return { ok: (parsed as { ok: Json }).ok }
    if ('err' in parsed) return { err: (parsed as { err: Json }).err }
  }
  throw new Error(`the program answered with something that is not an envelope: ${text}`)
}

// Answers asked as the page starts, before the rest of its script has arrived: each is
// taken by the first call of its command with the same arguments, once.
const early = new Map<string, Promise<string>>()

const earlyKey = (command: string, args: Args) => `${command} ${JSON.stringify(args)}`

/** Sends `questions` now, so that their answers are in (or on their way) when the page asks
 *  them. A question nobody takes costs nothing more; the one who takes it gets its failure. */
export function askEarly(questions: readonly (readonly [string, Args])[], channel: Channel = postChannel): void {
  for (const [command, args] of questions) {
    const answer = channel(command, args)
    answer.catch(() => undefined)
    early.set(earlyKey(command, args), answer)
  }
}

/** Drops the early answers nobody took, so that no later call gets an old answer; says how
 *  many there were. */
export function forgetEarly(): number {
  const left = early.size
  early.clear()
  return left
}

/** The answer asked early for `command` with `args`, left for whoever takes it. */
export function earlyAnswer(command: string, args: Args): Promise<string> | undefined {
  return early.get(earlyKey(command, args))
}

function takeEarly(command: string, args: Args): Promise<string> | undefined {
  if (early.size === 0) return undefined
  const key = earlyKey(command, args)
  const answer = early.get(key)
  early.delete(key)
  return answer
}

/** Calls `command` with its named arguments; rejects with an IpcRefusal on failure. */
export async function invoke(
  command: string,
  args: Args = {},
  channel: Channel = postChannel,
): Promise<Json> {
  const envelope = openEnvelope(await (takeEarly(command, args) ?? channel(command, args)))
  if ('err' in envelope) throw new IpcRefusal(envelope.err)
  return envelope.ok
}

/** A call of a page global that the bridge pushes instead of evaluating a script. */
export interface PageCall {
  global: '__orvanNews' | '__orvanArrivals' | '__orvanClosing' | '__orvanImport' | '__orvanRestore'
  argument?: number
  /** An import's rows in all, when known; a restore's bytes in all. */
  total?: number
}

const pageGlobals: readonly PageCall['global'][] = ['__orvanNews', '__orvanArrivals', '__orvanClosing', '__orvanImport', '__orvanRestore']

/** A pushed page call read from its text, or undefined when it is not one. */
export function readPageCall(text: string): PageCall | undefined {
  const parsed: unknown = JSON.parse(text)
  if (parsed === null || typeof parsed !== 'object') return undefined
  const global = pageGlobals.find((name) => 'global' in parsed && parsed.global === name)
  if (global === undefined) return undefined
  const argument = 'argument' in parsed && typeof parsed.argument === 'number' ? parsed.argument : undefined
  const total = 'total' in parsed && typeof parsed.total === 'number' ? parsed.total : undefined
  return { global, ...(argument === undefined ? {} : { argument }), ...(total === undefined ? {} : { total }) }
}

type Globals = Partial<Record<PageCall['global'], (argument?: number, total?: number | null) => unknown>>

/** Runs a pushed page call as the window's script would: only when the global is there,
 *  and a close without a page answer closes the window. */
export function runPageCall(call: PageCall, globals: Globals, closeWindow: () => void): void {
  const target = globals[call.global]
  if (typeof target === 'function') {
    if (call.global === '__orvanImport') void target(call.argument ?? 0, call.total ?? null)
    else if (call.global === '__orvanRestore') void target(call.argument ?? 0, call.total ?? 0)
    else void target(call.argument)
  } else if (call.global === '__orvanClosing') {
    closeWindow()
  }
}

/** Under the bridge, listens for the page calls the program makes of this window. */
export function followPageCalls(): void {
  if (!underBridge()) return
  const events = new EventSource('events')
  events.onmessage = (event: MessageEvent<string>) => {
    const call = readPageCall(event.data)
    if (call === undefined) return
    runPageCall(call, window as unknown as Globals, () => {
      invoke('close_window').catch(() => undefined)
    })
  }
}
