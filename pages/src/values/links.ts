// Links a cell can open: web, mail and file addresses, telephone numbers, and the schemes
// the user added on this computer. Links of the program's own scheme are told apart elsewhere.

import type { Value } from './value'

const alwaysOpened = /^(?:https?:\/\/|mailto:|file:\/\/)./i

/** The address a value or text opens, or null when it is no link. `kinds` are the schemes
 *  added on this computer, in any case. */
export function openableLink(value: Value | string, kinds: readonly string[] = []): string | null {
  if (typeof value !== 'string' && value.type !== 'text') return null
  const text = (typeof value === 'string' ? value : value.value).trim()
  if (text === '') return null
  const phone = /^tel:\s*(\+?[\d\s().-]*\d[\d\s().-]*)$/i.exec(text)
  if (phone) return `tel:${phone[1]!.replace(/\s+/g, '')}`
  if (/\s/.test(text)) return null
  if (alwaysOpened.test(text)) return text
  const scheme = /^([a-z][a-z0-9+.-]*):./i.exec(text)
  if (!scheme) return null
  const added = new Set(kinds.map((kind) => kind.toLowerCase()))
  return added.has(scheme[1]!.toLowerCase()) ? text : null
}
