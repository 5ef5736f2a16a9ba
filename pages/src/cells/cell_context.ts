// What a cell needs to know about this computer to show and read values: the languages, the
// date shape, today and the list separator. The grid hands one to every cell it draws.

import type { DateShape } from '../values/dates'
import type { Showing } from '../values/display'
import type { Typing } from '../values/entry'

export interface CellContext {
  interfaceLanguage: string
  formattingLanguage: string
  shape: DateShape
  /** Today as "YYYY-MM-DD", in local time. */
  today: string
  separator: string
  /** The link schemes added on this computer, opened like web addresses. */
  linkKinds?: readonly string[]
}

export function showingOf(context: CellContext, yes: string, no: string): Showing {
  return { language: context.formattingLanguage, shape: context.shape, yes, no }
}

export function typingOf(context: CellContext, yes: string, no: string): Typing {
  return { language: context.formattingLanguage, shape: context.shape, yes, no }
}

export function yearOf(context: CellContext): number {
  return Number(context.today.slice(0, 4)) || 2000
}
