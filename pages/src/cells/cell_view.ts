// What a cell that is not being edited shows: its text, how the text is set, and the web
// link it opens. The grid works this out for every cell of a page, so it is plain code
// without any reactive state of its own.
import { opener } from '../host/services'
import type { Translator } from '../i18n'
import { shownValue } from '../values/choices'
import { openableLink } from '../values/links'
import type { FieldLike, Value } from '../values/value'
import { showingOf, type CellContext } from './cell_context'

/** How a highlight or a form item sets a cell's text. */
export interface Look {
  color?: string
  weight?: string
  style?: string
}

/** A look as a style; none when there is nothing to set. */
export function lookStyle(look: Look | null, width: number | null = null): Record<string, string | undefined> | undefined {
  if (width === null && look === null) return undefined
  return {
    width: width === null ? undefined : `${width}px`,
    color: look?.color,
    fontWeight: look?.weight,
    fontStyle: look?.style,
  }
}

export interface CellView {
  text: string
  /** The classes that set the text: numbers right, empty values grey, links underlined. */
  marks: string
  /** The value is empty: the text is the dash that marks it. */
  empty: boolean
  /** A web address the cell opens through the desktop; null when it has none. */
  link: string | null
}

/** What assistive technology reads for a cell: the field, the text, and whether the cell can
 *  be changed (a button carries no read-only state of its own). */
export function cellLabel(t: (key: string, params: Record<string, string>) => string, field: string, text: string, editable: boolean): string {
  return t(editable ? 'grid.cell' : 'grid.cellReadOnly', { field, text })
}

export function cellView(value: Value, field: FieldLike, context: CellContext, yes: string, no: string): CellView {
  const shown = shownValue(value, field, showingOf(context, yes, no), context.separator)
  // Links of the program's own scheme are followed inside the program, not by the desktop.
  const href = openableLink(value, context.linkKinds ?? [])
  const link = href === null || /^orvan:/i.test(href) ? null : href
  const marks = `${shown.numeric ? 'text-right tabular-nums' : 'text-left'}${shown.empty ? ' text-slate-400' : ''}${link ? ' pr-6 underline' : ''}`
  return { text: shown.text, marks, empty: shown.empty, link }
}

/** Opens a cell's web link; the refusal in the user's words when the desktop would not. */
export async function openCellLink(href: string, translator: Translator): Promise<string | null> {
  try {
    await opener().openLink(href)
    return null
  } catch {
    // The desktop's reasons are its own English; the user learns the link did not open.
    return translator.t('grid.linkNotOpened', {})
  }
}
