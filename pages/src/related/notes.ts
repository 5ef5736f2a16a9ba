// The one note a related panel shows, and the line it is placed under: the record that could
// not be saved first, a refused line, a failed delete, or a change lost to another person's
// lease, in that order. While the delete question is open it is the only note.

import type { HostError } from '../host/host_error'
import type { HeldRow, LostRow } from './panels_store'

export type PanelNote =
  | { kind: 'parent'; line: string; text: string }
  | { kind: 'refused'; line: string; row: HeldRow }
  | { kind: 'removal'; line: string; failure: HostError }
  | { kind: 'lost'; line: string; holder: string }

export interface NoteFacts {
  asking: boolean
  /** Why the record could not be saved before a line was added to it. */
  parentNote: string | null
  /** The key of the panel's new line. */
  newKey: string
  /** The held rows of the panel's place; the line the user is in; the panel's identity. */
  held: readonly HeldRow[]
  active: string | null
  panel: string | null
  /** The line whose deletion failed, and why. */
  removal: { line: string; failure: HostError } | null
  lost: readonly LostRow[]
}

export function panelNote(facts: NoteFacts): PanelNote | null {
  if (facts.asking) return null
  if (facts.parentNote !== null) return { kind: 'parent', line: facts.newKey, text: facts.parentNote }
  // A row typed into another panel of the same place says so only there.
  const ours = (panel: string | null) => panel === null || panel === facts.panel
  const refused = facts.held.filter((row) => row.refusal !== null && row.landed === null && ours(row.panel))
  const row = refused.find((r) => r.key === facts.active) ?? refused[0]
  if (row !== undefined) return { kind: 'refused', line: row.key, row }
  if (facts.removal !== null) return { kind: 'removal', ...facts.removal }
  const lost = facts.lost.find((l) => ours(l.panel))
  return lost === undefined ? null : { kind: 'lost', line: lost.key, holder: lost.holder }
}
