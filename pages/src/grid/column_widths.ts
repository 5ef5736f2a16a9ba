// Column widths of the record grid. A column fits what it shows until the user sets a width;
// set widths are kept per database and table on this computer only, in local storage under
// "orvan.columnWidths.<database>.<table>" (both parts URI-encoded) as a JSON object from field
// identifier to whole pixels. An empty object is stored as no key at all.

import { defineStore } from 'pinia'
import { readKey, writeKey } from '../settings/storage'

export const narrowest = 64
export const widest = 640
export const widthStep = 16

export type Widths = Record<string, number>

/** A width inside the limits, in whole pixels. */
export function clampWidth(width: number): number {
  return Math.min(widest, Math.max(narrowest, Math.round(width)))
}

export function widthsKey(database: string, table: string): string {
  return `orvan.columnWidths.${encodeURIComponent(database)}.${encodeURIComponent(table)}`
}

/** The database's identity for the key: its id when it has one, else its display name. */
export function databaseIdentity(report: { database_id?: string | null; display_name?: string | null } | null): string | null {
  if (!report) return null
  return report.database_id || report.display_name || null
}

/** Widths read from their stored text: members that are not finite numbers are dropped, the
 *  others clamped; anything unreadable is no widths. */
export function readWidths(text: string | null): Widths {
  if (text === null) return {}
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return {}
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return {}
  const widths: Widths = {}
  for (const [field, width] of Object.entries(parsed)) {
    if (typeof width === 'number' && Number.isFinite(width)) widths[field] = clampWidth(width)
  }
  return widths
}

/** The width that fits a column: the widest of the heading's parts and of its cells, where a
 *  cell needs the sum of its parts; each part is given as its content width, and 4 px are
 *  added to every part. */
export function fittingWidth(headingParts: readonly number[], cellParts: readonly (readonly number[])[]): number {
  const heading = headingParts.map((part) => part + 4)
  const cells = cellParts.map((parts) => parts.reduce((sum, part) => sum + part + 4, 0))
  return clampWidth(Math.max(0, ...heading, ...cells))
}

/** The laid-out width of an element's content with its padding and borders, rounded up. */
export function contentWidth(element: Element): number {
  const style = getComputedStyle(element)
  const borders = (parseFloat(style.borderLeftWidth) || 0) + (parseFloat(style.borderRightWidth) || 0)
  return Math.ceil(element.scrollWidth + borders)
}

/** The width that fits a column, measured from the parts of its heading (its sort and
 *  speed-up buttons) and from the cells of the column on the page. */
export function measuredFit(headingParts: readonly Element[], cells: readonly Element[]): number {
  return fittingWidth(
    headingParts.map(contentWidth),
    cells.map((cell) => [...cell.children].map(contentWidth)),
  )
}

/** The width a heading key asks for, or null: Shift+Left and Shift+Right, without Ctrl, Alt
 *  or Cmd, make the column one step narrower or wider. */
export function keyedWidth(
  event: { key: string; shiftKey: boolean; ctrlKey: boolean; altKey: boolean; metaKey: boolean },
  current: number,
): number | null {
  if (!event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return null
  if (event.key === 'ArrowLeft') return clampWidth(current - widthStep)
  if (event.key === 'ArrowRight') return clampWidth(current + widthStep)
  return null
}

function writeStored(key: string, widths: Widths): void {
  writeKey(key, Object.keys(widths).length === 0 ? null : JSON.stringify(widths))
}

export const useColumnWidthsStore = defineStore('columnWidths', {
  state: () => ({
    key: null as string | null,
    widths: {} as Widths,
  }),
  getters: {
    anyKept: (state) => Object.keys(state.widths).length > 0,
  },
  actions: {
    /** Follows the open database and table; widths are read again when the key changes. */
    show(database: string | null | undefined, table: string | null | undefined) {
      const key = database && table ? widthsKey(database, table) : null
      if (key === this.key) return
      this.key = key
      this.widths = key === null ? {} : readWidths(readKey(key))
    },
    set(field: string, width: number, keep = true) {
      this.widths = { ...this.widths, [field]: clampWidth(width) }
      if (keep) this.keep()
    },
    keep() {
      if (this.key !== null) writeStored(this.key, this.widths)
    },
    reset() {
      this.widths = {}
      this.keep()
    },
  },
})
