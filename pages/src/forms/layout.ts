// The layout rules of a form, in squares of 8 pixels: where new items go, how places and
// sizes are held inside the form, which widths a form may take and how high a field's
// text wants its item. The store applies them; the canvas and the designer read them.

import type { FieldDef, Form, Item, Rect, Style } from '../generated/protocol'

export const square = 8
export const newWidth = 96
export const leastWidth = 24
export const mostWidth = 400
export const bigWidthStep = 10
export const smallestSide = 2
export const tallestItem = 400
export const firstRow = 2

export type ItemKind = Item['item']
export type WidthStop = { why: 'most' } | { why: 'least' } | { why: 'item'; index: number; edge: number }

const limit = (v: number, low: number, high: number) => Math.min(Math.max(v, low), high)
const whole = (v: number) => Math.floor(v + 0.5)

/** A new item's rectangle held across a form `width` squares wide; y and h as given. */
export function clampAcross(at: Rect, width: number): Rect {
  const w = limit(at.w, smallestSide, width)
  return { x: width - w < 0 ? 0 : limit(at.x, 0, width - w), y: at.y, w, h: at.h }
}

/** A placed rectangle: rounded to whole squares, then held inside the form's width. */
export function placeIn(at: Rect, width: number): Rect {
  const w = limit(whole(at.w), smallestSide, width)
  const h = limit(whole(at.h), smallestSide, tallestItem)
  const x = width - w < 0 ? 0 : limit(whole(at.x), 0, width - w)
  return { x, y: Math.max(whole(at.y), 0), w, h }
}

/** The row below every item: the first row of an empty form. */
export function nextRow(items: readonly Item[]): number {
  return Math.max(firstRow, ...items.map((i) => i.at.y + i.at.h + 1))
}

/** The narrowest width the items allow. */
export function narrowest(items: readonly Item[]): number {
  return Math.max(leastWidth, ...items.map((i) => i.at.x + i.at.w))
}

/** The height in squares the designer's sheet shows. */
export function sheetHeight(items: readonly Item[]): number {
  return Math.max(60, ...items.map((i) => i.at.y + i.at.h + 12))
}

/** The height, in squares, a form is shown at: room below its lowest item, at least 20, and,
 *  where a panel's notes need it, more when a panel ends near the bottom. */
export function shownHeight(items: readonly Item[], panelNotes: boolean): number {
  const lowest = Math.max(0, ...items.map((i) => i.at.y + i.at.h))
  const panelLow = panelNotes && items.some((i) => i.item === 'related' && i.at.y + i.at.h >= lowest - 4)
  return Math.max(20, lowest + 2 + (panelLow ? 6 : 0))
}

/** The width a form would take for `asked`, and the stop that held it, if any. */
export function widthRule(asked: number, items: readonly Item[]): { width: number; stop: WidthStop | null } {
  const v = whole(asked)
  if (v > mostWidth) return { width: mostWidth, stop: { why: 'most' } }
  let index = -1
  let edge = -Infinity
  items.forEach((item, i) => {
    if (item.at.x + item.at.w > edge) {
      edge = item.at.x + item.at.w
      index = i
    }
  })
  if (index >= 0 && edge > leastWidth && v < edge) return { width: edge, stop: { why: 'item', index, edge } }
  if (v < leastWidth) return { width: leastWidth, stop: { why: 'least' } }
  return { width: v, stop: null }
}

/** The size of a new field item of that field. */
export function fieldSize(field: FieldDef): { w: number; h: number } {
  return field.field_type.kind === 'memo' ? { w: 60, h: 18 } : { w: 30, h: 7 }
}

/** The value's text size in pixels for a style name, 14 for none or one not held. */
export function valuePixels(styleName: string | null, styles: ReadonlyMap<string, Style>): number {
  const style = styleName === null ? undefined : styles.get(styleName)
  return style === undefined ? 14 : (style.size_pt * 4) / 3
}

/** The line of a field's label for a value text of `v` pixels. */
export const labelLine = (v: number) => (v * 12) / 14 / 0.75
/** The value's line for a value text of `v` pixels. */
export const valueLine = (v: number) => (v * 1.25) / 0.875

/** The height in squares that fits a field item's label and one line of its value. */
export function fittingHeight(item: Extract<Item, { item: 'field' }>, styles: ReadonlyMap<string, Style>): number {
  const v = valuePixels(item.style_name, styles)
  const box = 14 + valueLine(v)
  const pixels = item.label_at === 'above' ? labelLine(v) + box : item.label_at === 'left' ? Math.max(labelLine(v), box) : box
  return Math.max(smallestSide, Math.ceil(pixels / square - 0.000001))
}

/** The lines a field item's value box shows at its height. */
export function valueLines(item: Extract<Item, { item: 'field' }>, styles: ReadonlyMap<string, Style>): number {
  const v = valuePixels(item.style_name, styles)
  const room = item.at.h * square - (item.label_at === 'above' ? labelLine(v) : 0) - 14
  return Math.max(1, Math.floor(room / valueLine(v) + 0.000001))
}

/** The keyboard order of a form's items: by row, then across, ties in item order. */
export function keyboardOrder(items: readonly Item[]): number[] {
  return items
    .map((item, index) => ({ index, y: item.at.y, x: item.at.x }))
    .sort((a, b) => a.y - b.y || a.x - b.x || a.index - b.index)
    .map((entry) => entry.index)
}

/** A form laid out from fields, one column, one square apart, in the order given. */
export function formFromFields(name: string, idents: readonly string[], fields: readonly FieldDef[]): Form {
  const items: Item[] = []
  let y = firstRow
  for (const ident of idents) {
    const field = fields.find((f) => f.ident === ident)
    if (!field) continue
    const at = clampAcross({ x: 3, y, ...fieldSize(field) }, newWidth)
    items.push({ item: 'field', field: ident, at, label: null, label_at: 'above', style_name: null })
    y = at.y + at.h + 1
  }
  return { name, width: newWidth, items, when_opened: null, when_new: null }
}

/** A deep copy through the JSON text, so that what is designed shares nothing with its source. */
export function copyForm(form: Form): Form {
  const copy: Form = JSON.parse(JSON.stringify(form))
  return copy
}
