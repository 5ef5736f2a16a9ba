// A write refused because another program replaced or wrote over the open database file,
// or because SQLite found it damaged: whichever screen sent it, the window is told, so that
// it can offer to open what is at the path now (and, for a damaged file, its backups).

import type { Said } from '../generated/protocol'
import type { HostError } from './host_error'

const goneKeys: readonly string[] = ['file.replacedWhileOpen', 'file.rewrittenWhileOpen', 'file.damaged']

type Listener = (said: Said) => void
const listeners = new Set<Listener>()

/** Calls `listener` with each such refusal; the answer stops it. */
export function onFileGone(listener: Listener): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

/** Tells the listeners when `error` is such a refusal. */
export function noteFileGone(error: HostError): void {
  const said = error.said
  if (said === null || !goneKeys.includes(said.key)) return
  for (const listener of listeners) listener(said)
}
