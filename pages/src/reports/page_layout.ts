// Where things stand on printed report pages: paper sizes, text sizes, list column widths,
// label cells, the print rule and the figures of charts. Everything here is worked out from
// the report and its run alone, so that the screen and the printout agree.

import type { Column, LabelSheet, Layout, Page, Report, Value } from '../generated/protocol'

export const pxPerMm = 96 / 25.4

const papers = { a4: [210, 297], letter: [215.9, 279.4], legal: [215.9, 355.6] } as const
type PaperName = keyof typeof papers

function knownPaper(paper: string): PaperName {
  return paper === 'letter' || paper === 'legal' ? paper : 'a4'
}

/** The paper's width and height in millimetres as it is turned; an unknown paper is A4. */
export function paperSize(page: Pick<Page, 'paper' | 'orientation'>): { width: number; height: number } {
  const [w, h] = papers[knownPaper(page.paper)]
  return page.orientation === 'landscape' ? { width: h, height: w } : { width: w, height: h }
}

/** The print rule that tells the printing which paper and margin to use. Labels are
 *  measured from the paper's edge, so their sheets print without a margin. */
export function pageRule(report: Pick<Report, 'page' | 'layout'>): string {
  const paper = knownPaper(report.page.paper)
  const name = paper === 'a4' ? 'A4' : paper
  const margin = report.layout.layout === 'labels' ? 0 : report.page.margin_mm
  return `@page { size: ${name} ${report.page.orientation}; margin: ${margin}mm; }`
}

const basePx = (layout: Layout['layout']) => (layout === 'letter' ? 14 : 12)

/** The standard text size of a layout, in points. */
export const standardPt = (layout: Layout['layout']) => basePx(layout) * 0.75

/** How much the report's own text size scales every element; null keeps their own sizes. */
export function textFactor(report: Pick<Report, 'text_pt' | 'layout'>): number | null {
  if (report.text_pt === null || report.text_pt === undefined || report.layout.layout === 'certificate') return null
  return report.text_pt / standardPt(report.layout.layout)
}

const twoPlaces = (n: number) => Math.round(n * 100) / 100

/** The CSS font size of an element whose own size is `px`, or none without a factor. */
export function sizeOf(px: number, factor: number | null): string | undefined {
  return factor === null ? undefined : `${twoPlaces(px * 0.75 * factor)}pt`
}

/** A size drawn into a chart's own units. */
export const chartSize = (s: number, factor: number | null) => (factor === null ? s : twoPlaces(s * factor))

/** Each column's share of the table's width, in percent. */
export function columnShares(columns: readonly Pick<Column, 'width'>[]): number[] {
  const sum = columns.reduce((total, column) => total + column.width, 0)
  return columns.map((column) => (sum > 0 ? (column.width / sum) * 100 : 100 / columns.length))
}

/** How far the pages are shrunk to fit a holder of that width. */
export function fitScale(holderPx: number, pagePx: number): number {
  return holderPx > 0 && pagePx > holderPx ? holderPx / pagePx : 1
}

export interface LabelCell {
  /** The record shown, or null for an empty place. */
  record: number | null
  left: number
  top: number
}

/** The label sheets for `count` records: each sheet's cells in row order, with the record
 *  each holds as the sheet's fill order places them, and its place in millimetres. */
export function labelSheets(sheet: LabelSheet, count: number): LabelCell[][] {
  const per = sheet.columns * sheet.rows
  if (per <= 0 || count <= 0) return []
  const sheets: LabelCell[][] = []
  for (let s = 0; s < Math.ceil(count / per); s++) {
    const cells: LabelCell[] = []
    for (let r = 0; r < sheet.rows; r++) {
      for (let c = 0; c < sheet.columns; c++) {
        const k = sheet.order === 'down' ? c * sheet.rows + r : r * sheet.columns + c
        const index = s * per + k
        cells.push({
          record: index < count ? index : null,
          left: sheet.margin_left_mm + c * (sheet.label_w_mm + sheet.gap_x_mm),
          top: sheet.margin_top_mm + r * (sheet.label_h_mm + sheet.gap_y_mm),
        })
      }
    }
    sheets.push(cells)
  }
  return sheets
}

/** How far down its paper a sheet's labels reach, in millimetres. A printed sheet ends
 *  there: one as tall as its paper can spill a sliver over the paper's edge, which prints
 *  as a blank page after it. */
export function sheetDepth(sheet: LabelSheet): number {
  if (sheet.rows <= 0) return 0
  return sheet.margin_top_mm + sheet.rows * sheet.label_h_mm + (sheet.rows - 1) * sheet.gap_y_mm
}

const placeholderName = /^[A-Za-z0-9_]+$/

/** The text with every {ident} of a known field replaced by its rendered value; anything
 *  else between braces stays as it stands, braces and all. */
export function fillPlaceholders(
  text: string,
  fields: readonly { ident: string }[],
  valueOf: (ident: string) => Value,
  render: (value: Value, ident: string) => string,
): string {
  let out = ''
  let at = 0
  for (;;) {
    const open = text.indexOf('{', at)
    if (open < 0) break
    const close = text.indexOf('}', open + 1)
    if (close < 0) break
    const name = text.slice(open + 1, close)
    out += text.slice(at, open)
    if (placeholderName.test(name) && fields.some((field) => field.ident === name)) out += render(valueOf(name), name)
    else out += text.slice(open, close + 1)
    at = close + 1
  }
  return out + text.slice(at)
}

/** A figure as a number to draw; anything that is not a number counts as 0. */
export function figureNumber(value: Value | undefined): number {
  if (value === undefined) return 0
  if (value.type === 'integer') return Number(value.value)
  if (value.type === 'number') return value.value
  if (value.type === 'decimal') {
    const n = Number(value.value)
    return Number.isFinite(n) ? n : 0
  }
  return 0
}

export const palette = ['#2563eb', '#d97706', '#059669', '#dc2626', '#7c3aed', '#0891b2', '#be185d', '#65a30d'] as const
export const colour = (i: number) => palette[i % palette.length]

export interface Bar {
  /** Where the bar starts and how wide it is, in percent of the track. */
  from: number
  width: number
}

/** The bars of a bar chart and where the zero line stands, in percent of the track. */
export function bars(numbers: readonly number[]): { zero: number; bars: Bar[] } {
  const low = Math.min(0, ...numbers)
  const high = Math.max(0, ...numbers)
  const span = high - low === 0 ? 1 : high - low
  return {
    zero: ((0 - low) / span) * 100,
    bars: numbers.map((v) => ({ from: ((Math.min(v, 0) - low) / span) * 100, width: Math.max((Math.abs(v) / span) * 100, 0.5) })),
  }
}

/** The width of a bar chart's figure column, in em. */
export function figureColumnEm(figureTexts: readonly string[]): number {
  const longest = Math.max(0, ...figureTexts.map((text) => [...text].length))
  return Math.max(8, twoPlaces(longest * 0.62 + 0.5))
}

export interface LinePlot {
  points: { x: number; y: number }[]
  viewBox: [number, number, number, number]
  labelY: number
}

/** A line chart's points on its 600 × 200 plotting area and the view box around it, wide
 *  enough for the longest figure or label text. */
export function linePlot(numbers: readonly number[], figureTexts: readonly string[], labelTexts: readonly string[], f: number, l: number): LinePlot {
  const low = Math.min(0, ...numbers)
  const range = Math.max(0, ...numbers) - low === 0 ? 1 : Math.max(0, ...numbers) - low
  const n = numbers.length
  const points = numbers.map((v, i) => ({ x: n > 1 ? (i * 600) / (n - 1) : 300, y: 200 - ((v - low) / range) * 200 }))
  const widest = Math.max(0, ...figureTexts.map((t) => [...t].length * 0.62 * f), ...labelTexts.map((t) => [...t].length * 0.6 * l))
  const side = Math.max(30, widest / 2 + 4)
  const top = Math.max(20, 8 + f + 2)
  const bottom = Math.max(40, 7 + l * 1.3 + 4)
  return { points, viewBox: [-side, -top, 600 + 2 * side, 200 + top + bottom], labelY: 200 + 7 + l }
}

/** The SVG paths of a pie's slices, clockwise from the top; none when the sum is not above 0. */
export function pieSlices(numbers: readonly number[]): string[] {
  const sum = numbers.reduce((total, v) => total + v, 0)
  if (sum <= 0) return []
  const at = (angle: number) => `${100 + 90 * Math.cos(angle)} ${100 + 90 * Math.sin(angle)}`
  let start = -Math.PI / 2
  return numbers.map((v) => {
    const a = (v / sum) * 2 * Math.PI
    const s = start
    start += a
    if (a >= 2 * Math.PI - 1e-9) return 'M 10 100 A 90 90 0 1 1 190 100 A 90 90 0 1 1 10 100 Z'
    return `M 100 100 L ${at(s)} A 90 90 0 ${a > Math.PI ? 1 : 0} 1 ${at(s + a)} Z`
  })
}
