// Crosstab pages: the grid a crosstab run gives, its heading cells with their spans, and the
// cutting of a grid too wide or too long for the paper into bands of columns and of rows,
// each page a whole table with its own headings. Worked out before anything is drawn, from
// measured text widths, so the screen and the printout cut at the same places.

import type { RunReport, Value } from '../generated/protocol'
import type { FieldLike } from '../values/value'

export interface CrossLine {
  keys: Value[]
  cells: Value[]
  total: Value
}

export interface CrossModel {
  down: FieldLike[]
  across: FieldLike[]
  columns: Value[][]
  rows: CrossLine[]
  columnTotals: Value[]
  grandTotal: Value
}

/** The grid of a run, from its detailed levels or from its flat view; null when the run
 *  holds no crosstab or its flat view lacks a side's field. */
export function crosstabModel(run: Pick<RunReport, 'crosstab' | 'column_fields'>): CrossModel | null {
  const x = run.crosstab
  if (!x) return null
  if (x.levels) {
    const l = x.levels
    return { down: l.down_fields, across: l.across_fields, columns: l.across, rows: l.down, columnTotals: l.column_totals, grandTotal: x.grand_total }
  }
  const [down, across] = run.column_fields
  if (!down || !across) return null
  return {
    down: [down],
    across: [across],
    columns: x.across.map((key) => [key]),
    rows: x.down.map((line) => ({ keys: [line.key], cells: line.cells, total: line.total })),
    columnTotals: x.column_totals,
    grandTotal: x.grand_total,
  }
}

const textForm = (value: Value) => ('value' in value ? String(value.value) : '')
export const sameKey = (a: Value | undefined, b: Value | undefined) =>
  a !== undefined && b !== undefined && a.type === b.type && textForm(a) === textForm(b)

/** Both lists have at least n keys and their first n agree. */
export function agree(a: readonly Value[] | null, b: readonly Value[], n: number): boolean {
  if (!a || a.length < n || b.length < n) return false
  for (let i = 0; i < n; i++) if (!sameKey(a[i], b[i])) return false
  return true
}

export interface HeadCell {
  kind: 'value' | 'subtotal' | 'total'
  keys: Value[]
  level: number
  colspan: number
  rowspan: number
  /** Head cells only: the first column the cell covers. */
  column?: number
}

const isTotalColumn = (model: CrossModel, c: number) => c === model.columns.length
const isTotalRow = (model: CrossModel, r: number) => r === model.rows.length
export const isSubtotalColumn = (model: CrossModel, c: number) => !isTotalColumn(model, c) && (model.columns[c]?.length ?? 0) < model.across.length
export const isSubtotalRow = (model: CrossModel, r: number) => !isTotalRow(model, r) && (model.rows[r]?.keys.length ?? 0) < model.down.length

/** The head rows over the given columns, one list of cells per across level. Only
 *  neighbours in the list are merged, so an outer heading cut by a page edge comes again. */
export function acrossHeadings(model: CrossModel, columns: readonly number[]): HeadCell[][] {
  const depth = model.across.length
  const rows: HeadCell[][] = Array.from({ length: depth }, () => [])
  for (const c of columns) {
    if (isTotalColumn(model, c)) {
      rows[0]?.push({ kind: 'total', keys: [], level: 0, colspan: 1, rowspan: depth, column: c })
      continue
    }
    const k = model.columns[c] ?? []
    for (let j = 0; j < depth; j++) {
      const level = rows[j] as HeadCell[]
      if (k.length > j) {
        const last = level[level.length - 1]
        if (last && last.kind === 'value' && agree(last.keys, k, j + 1)) last.colspan++
        else level.push({ kind: 'value', keys: k.slice(0, j + 1), level: j, colspan: 1, rowspan: 1, column: c })
      } else {
        level.push({ kind: 'subtotal', keys: k, level: j, colspan: 1, rowspan: depth - j, column: c })
        break
      }
    }
  }
  return rows
}

/** For each of the given rows, the side cells that begin on it; an outer heading spans its
 *  inner rows and its subtotal row, and is drawn again on the first row of a list. */
export function sideHeadings(model: CrossModel, rows: readonly number[]): HeadCell[][] {
  const depth = model.down.length
  return rows.map((r, at) => {
    if (isTotalRow(model, r)) return [{ kind: 'total', keys: [], level: 0, colspan: depth, rowspan: 1 }]
    const k = model.rows[r]?.keys ?? []
    const before = at > 0 ? rows[at - 1] : undefined
    const p = before === undefined || isTotalRow(model, before) ? null : (model.rows[before]?.keys ?? null)
    const cells: HeadCell[] = []
    for (let j = 0; j < depth; j++) {
      if (k.length > j) {
        if (j !== depth - 1 && agree(p, k, j + 1)) continue
        let span = 1
        for (let next = at + 1; next < rows.length; next++) {
          const n = rows[next] as number
          if (isTotalRow(model, n) || !agree(model.rows[n]?.keys ?? [], k, j + 1)) break
          span++
        }
        cells.push({ kind: 'value', keys: k.slice(0, j + 1), level: j, colspan: 1, rowspan: span })
      } else {
        cells.push({ kind: 'subtotal', keys: k, level: j, colspan: depth - j, rowspan: 1 })
        break
      }
    }
    return cells
  })
}

export interface CrossWording {
  key(field: FieldLike | undefined, value: Value): string
  subtotal(field: FieldLike | undefined, value: Value): string
  total(): string
  figure(value: Value | undefined): string
}

const none: Value = { type: 'null' }

/** What a heading cell reads. */
export function headingText(model: CrossModel, side: 'down' | 'across', cell: Pick<HeadCell, 'kind' | 'keys'>, words: CrossWording): string {
  if (cell.kind === 'total') return words.total()
  const fields = side === 'down' ? model.down : model.across
  const field = fields[cell.keys.length - 1]
  const value = cell.keys[cell.keys.length - 1] ?? none
  return cell.kind === 'subtotal' ? words.subtotal(field, value) : words.key(field, value)
}

/** A column's own heading: the total, else the wording of its last key. */
function columnHeading(model: CrossModel, c: number, words: CrossWording): string {
  if (isTotalColumn(model, c)) return words.total()
  const keys = model.columns[c] ?? []
  return headingText(model, 'across', { kind: isSubtotalColumn(model, c) ? 'subtotal' : 'value', keys }, words)
}

/** The figure at a row and column, the totals included. */
export function figureAt(model: CrossModel, r: number, c: number): Value {
  if (isTotalRow(model, r)) return (isTotalColumn(model, c) ? model.grandTotal : model.columnTotals[c]) ?? none
  const line = model.rows[r]
  if (!line) return none
  return (isTotalColumn(model, c) ? line.total : line.cells[c]) ?? none
}

export type Measure = (text: string, bold: boolean) => number

const wide = [
  [0x1100, 0x115f],
  [0x2e80, 0xa4cf],
  [0xac00, 0xd7a3],
  [0xf900, 0xfaff],
  [0xfe30, 0xfe4f],
  [0xff00, 0xff60],
  [0xffe0, 0xffe6],
] as const
const broad = new Set([...'ABCDEFGHIJKLMNOPQRSTUVWXYZ@MWmw%'])
const narrow = new Set([...".,:;'\u2019|!il"])

/** A text's width in px guessed from its characters, for where nothing can be measured. */
export function estimateWidth(text: string, fontPx: number, bold: boolean): number {
  let sum = 0
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0
    if (code >= 4352 && wide.some(([from, to]) => code >= from && code <= to)) sum += 1
    else if (broad.has(ch)) sum += 0.72
    else if (/\s/.test(ch) || narrow.has(ch)) sum += 0.3
    else sum += 0.58
  }
  return sum * fontPx * (bold ? 1.08 : 1)
}

function canvasContext(): CanvasRenderingContext2D | null {
  // A document that does no layout (a test's) has no canvas to measure with.
  if (typeof document === 'undefined' || /jsdom|happy-?dom/i.test(globalThis.navigator?.userAgent ?? '')) return null
  try {
    return document.createElement('canvas').getContext('2d')
  } catch {
    return null
  }
}

/** Measures texts in that font, each text and weight once. */
export function textMeasurer(fontPx: number, family: string, context: CanvasRenderingContext2D | null = canvasContext()): Measure {
  const known = new Map<string, number>()
  return (text, bold) => {
    const key = `${bold ? 'b' : 'r'}${text}`
    let width = known.get(key)
    if (width === undefined) {
      if (context) {
        context.font = `${bold ? 600 : 400} ${fontPx}px ${family}`
        width = context.measureText(text).width * 1.04 + 1
      } else {
        width = estimateWidth(text, fontPx, bold)
      }
      known.set(key, width)
    }
    return width
  }
}

export interface CrossBox {
  width: number
  height: number
  firstHeader: number
  laterHeader: number
  fontPx: number
}

export interface CrossPage {
  rows: number[]
  columns: number[]
  sideWidths: number[]
  widths: number[]
}

const allowance = 12
const sideShare = 0.45
const sum = (xs: readonly number[]) => xs.reduce((total, x) => total + x, 0)
const upTo = (n: number) => Array.from({ length: n + 1 }, (_, i) => i)

/** The column bands: columns that fit the room together, an outer group kept together
 *  where it can be, the total column joining the last band when it fits. */
export function columnBands(widths: readonly number[], room: number, breakAfter: (c: number) => boolean, totalColumn: number): number[][] {
  const groupWidth = (from: number) => {
    let w = 0
    for (let c = from; c < widths.length; c++) {
      w += widths[c] ?? 0
      if (breakAfter(c)) break
    }
    return w
  }
  const bands: number[][] = []
  let band: number[] = []
  let used = 0
  for (let c = 0; c < widths.length; c++) {
    const w = widths[c] ?? 0
    if (band.length > 0 && used + w > room) {
      let cut = band.length
      for (let at = band.length - 1; at >= 1; at--) {
        const b = band[at] as number
        if (b !== totalColumn && breakAfter(b)) {
          cut = at + 1
          break
        }
      }
      const moved = band.slice(cut)
      if (moved.length > 0 && (groupWidth(moved[0] as number) > room || sum(moved.map((m) => widths[m] ?? 0)) + w > room)) cut = band.length
      bands.push(band.slice(0, cut))
      band = [...band.slice(cut), c]
      used = sum(band.map((m) => widths[m] ?? 0))
    } else {
      band.push(c)
      used += w
    }
  }
  if (band.length > 0) bands.push(band)
  return bands
}

/** The row bands: rows that fit each page's room; a subtotal row never opens a page without
 *  a row of its group above it, where the page could carry one. */
export function rowBands(heights: readonly number[], firstRoom: number, laterRoom: number, isSubtotal: (r: number) => boolean): number[][] {
  const bands: number[][] = []
  let band: number[] = []
  let used = 0
  for (let r = 0; r < heights.length; r++) {
    const h = heights[r] ?? 0
    const room = bands.length === 0 ? firstRoom : laterRoom
    if (band.length > 0 && used + h > room) {
      let cut = band.length
      if (isSubtotal(r)) {
        for (let at = band.length - 1; at >= 0; at--) {
          if (!isSubtotal(band[at] as number)) {
            if (at > 0) cut = at
            break
          }
        }
      }
      bands.push(band.slice(0, cut))
      band = [...band.slice(cut), r]
      used = sum(band.map((m) => heights[m] ?? 0))
    } else {
      band.push(r)
      used += h
    }
  }
  if (band.length > 0) bands.push(band)
  return bands
}

/** The pages of a crosstab in print order: each band of rows across every band of columns. */
export function fitCrosstab(model: CrossModel, words: CrossWording, box: CrossBox, measure: Measure): CrossPage[] {
  const width = (text: string) => measure(text, true)
  const lines = (text: string, room: number) => Math.max(1, Math.ceil(width(text) / Math.max(room - allowance, 1)))
  const lineHeight = 1.35 * box.fontPx
  const downDepth = model.down.length
  const allRows = upTo(model.rows.length)
  const allColumns = upTo(model.columns.length)
  const totalColumn = model.columns.length

  // The side: each level as wide as its widest heading, within its share of the page.
  const side = sideHeadings(model, allRows)
  let sideWidths = model.down.map((f) => width(f.display_name) + allowance)
  const spanned = (cell: HeadCell) => sum(sideWidths.slice(cell.level, cell.level + cell.colspan))
  const widenLast = (cell: HeadCell, need: number) => {
    const last = Math.min(cell.level + cell.colspan, downDepth) - 1
    sideWidths[last] = (sideWidths[last] ?? 0) + need
  }
  for (const cell of side.flat()) {
    if (cell.colspan === 1) sideWidths[cell.level] = Math.max(sideWidths[cell.level] ?? 0, width(headingText(model, 'down', cell, words)) + allowance)
  }
  for (const cell of side.flat()) {
    if (cell.colspan <= 1) continue
    const need = width(headingText(model, 'down', cell, words)) + allowance - spanned(cell)
    if (need > 0) widenLast(cell, need)
  }
  for (const f of model.across) {
    const need = width(f.display_name) + allowance - sum(sideWidths)
    if (need > 0 && downDepth > 0) sideWidths[downDepth - 1] = (sideWidths[downDepth - 1] ?? 0) + need
  }
  const most = sideShare * box.width
  if (sum(sideWidths) > most) {
    const ratio = most / sum(sideWidths)
    sideWidths = sideWidths.map((w) => w * ratio)
  }
  const sideWidth = sum(sideWidths)

  // The columns: as wide as their widest figure, or their heading up to a cap.
  const cap = 12 * box.fontPx
  const widths = allColumns.map((c) => {
    let widest = 0
    for (const r of allRows) widest = Math.max(widest, width(words.figure(figureAt(model, r, c))))
    return Math.max(widest, Math.min(width(columnHeading(model, c, words)), cap)) + allowance
  })
  const room = Math.max(box.width - sideWidth, 1)
  const breakAfter = (c: number) =>
    c >= totalColumn - 1 || model.across.length === 1 || !sameKey(model.columns[c]?.[0], model.columns[c + 1]?.[0])
  const columnsCut = columnBands(widths, room, breakAfter, totalColumn)

  // The head over each band, the tallest reserved on every page.
  const namesRow = Math.max(...model.down.map((f, i) => lines(f.display_name, sideWidths[i] ?? 0)), 1) * lineHeight + 9
  let head = 0
  for (const band of columnsCut) {
    const heads = acrossHeadings(model, band)
    let h = namesRow
    heads.forEach((cells, j) => {
      let most = lines(model.across[j]?.display_name ?? '', sideWidth)
      for (const cell of cells) {
        if (cell.rowspan !== 1) continue
        const at = band.indexOf(cell.column ?? -1)
        const covered = sum(band.slice(at, at + cell.colspan).map((c) => widths[c] ?? 0))
        most = Math.max(most, lines(headingText(model, 'across', cell, words), covered))
      }
      h += most * lineHeight + 9
    })
    head = Math.max(head, h)
  }

  const heights = allRows.map((r, at) => {
    let most = 1
    for (const cell of side[at] ?? []) most = Math.max(most, lines(headingText(model, 'down', cell, words), spanned(cell)))
    return most * lineHeight + (isTotalRow(model, r) ? 9 : 5)
  })
  const rowsCut = rowBands(heights, box.height - box.firstHeader - head, box.height - box.laterHeader - head, (r) => isSubtotalRow(model, r))

  return rowsCut.flatMap((rows) => columnsCut.map((columns) => ({ rows, columns, sideWidths, widths: columns.map((c) => widths[c] ?? 0) })))
}
