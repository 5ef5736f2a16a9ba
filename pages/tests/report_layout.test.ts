// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { LabelSheet, Value } from '../src/generated/protocol'
import {
  bars,
  columnShares,
  figureNumber,
  fillPlaceholders,
  fitScale,
  labelSheets,
  linePlot,
  pageRule,
  paperSize,
  pieSlices,
  sheetDepth,
  sizeOf,
  textFactor,
} from '../src/reports/page_layout'
import { labelSheetPresets } from '../src/reports/designs'

const list = { layout: 'list' as const, columns: [], group_by: null, totals: [] }
const labels = (sheet: LabelSheet) => ({ layout: 'labels' as const, text: '', sheet })
const sheet3x10 = { ...labelSheetPresets[0].sheet }

describe('paper and the print rule', () => {
  it.each([
    ['a4', 'portrait', 210, 297],
    ['a4', 'landscape', 297, 210],
    ['letter', 'portrait', 215.9, 279.4],
    ['legal', 'landscape', 355.6, 215.9],
    ['tabloid', 'portrait', 210, 297],
  ])('%s %s is %d × %d mm', (paper, orientation, width, height) => {
    expect(paperSize({ paper: paper as 'a4', orientation: orientation as 'portrait' })).toEqual({ width, height })
  })

  it.each([
    [{ paper: 'a4', orientation: 'portrait', margin_mm: 15 }, list, '@page { size: A4 portrait; margin: 15mm; }'],
    [{ paper: 'letter', orientation: 'landscape', margin_mm: 10 }, list, '@page { size: letter landscape; margin: 10mm; }'],
    [{ paper: 'odd', orientation: 'portrait', margin_mm: 5 }, list, '@page { size: A4 portrait; margin: 5mm; }'],
    // Labels are measured from the paper's edge whatever the margin says.
    [{ paper: 'letter', orientation: 'portrait', margin_mm: 12 }, labels(sheet3x10), '@page { size: letter portrait; margin: 0mm; }'],
  ])('%j with %j', (page, layout, rule) => {
    expect(pageRule({ page: page as never, layout })).toBe(rule)
  })
})

describe('text sizes', () => {
  it.each([
    [null, 'list', 18, undefined],
    [12, 'list', 18, '18pt'],
    [12, 'list', 12, '12pt'],
    [12, 'letter', 14, '12pt'],
    [7, 'list', 12, '7pt'],
    // A certificate keeps its form's own sizes.
    [12, 'certificate', 12, undefined],
  ])('text_pt %s on a %s: an element of %d px is %s', (pt, kind, px, css) => {
    const layout = kind === 'certificate' ? { layout: 'certificate' as const, form: { name: 'Certificate', width: 80, items: [], when_opened: null, when_new: null } } : kind === 'letter' ? { layout: 'letter' as const, text: '' } : list
    expect(sizeOf(px, textFactor({ text_pt: pt, layout }))).toBe(css)
  })
})

describe('list columns and fitting', () => {
  it.each([
    [[1, 1, 2], [25, 25, 50]],
    [[2], [100]],
    [[0, 0], [50, 50]],
  ])('widths %j share %j', (widths, shares) => {
    expect(columnShares(widths.map((width) => ({ width })))).toEqual(shares)
  })

  it.each([
    [400, 800, 0.5],
    [1000, 800, 1],
    [0, 800, 1],
  ])('a holder of %d px fits a page of %d px at %d', (holder, page, scale) => {
    expect(fitScale(holder, page)).toBe(scale)
  })
})

describe('label sheets', () => {
  it('31 records on 3 × 10 filled across give two sheets, the second with one label at the top left', () => {
    const sheets = labelSheets(sheet3x10, 31)
    expect(sheets).toHaveLength(2)
    expect(sheets[1]!.filter((c) => c.record !== null)).toEqual([{ record: 30, left: 4.8, top: 12.7 }])
    // Across: the second record stands beside the first.
    expect(sheets[0]![1]).toEqual({ record: 1, left: 4.8 + 66.7 + 3.2, top: 12.7 })
  })

  it('filled down on 2 × 5, record 1 is in the first column, second row', () => {
    const sheet = { ...labelSheetPresets[1].sheet, order: 'down' as const }
    const cells = labelSheets(sheet, 10)[0]!
    const second = cells.find((c) => c.record === 1)!
    expect(second).toEqual({ record: 1, left: 4.8, top: 12.7 + 50.8 })
    expect(cells.find((c) => c.record === 5)).toEqual({ record: 5, left: 4.8 + 101.6 + 4.8, top: 12.7 })
  })

  it.each([
    [{ ...sheet3x10, columns: 0 }, 5],
    [{ ...sheet3x10, rows: 0 }, 5],
    [sheet3x10, 0],
  ])('%j with %d records draws no sheet', (sheet, count) => {
    expect(labelSheets(sheet, count)).toEqual([])
  })

  it.each([
    ['3 × 7 on A4', labelSheetPresets[2].sheet, 15.1 + 7 * 38.1],
    ['3 × 10 on letter', sheet3x10, 12.7 + 10 * 25.4],
    ['gaps between rows, none below the last', { ...sheet3x10, rows: 2, gap_y_mm: 3 }, 12.7 + 2 * 25.4 + 3],
    ['no rows', { ...sheet3x10, rows: 0 }, 0],
  ])('the labels of %s reach %d mm down the paper', (_, sheet, depth) => {
    expect(sheetDepth(sheet)).toBeCloseTo(depth, 9)
  })

  // A printed sheet as tall as its paper spills over onto a blank page.
  it.each(labelSheetPresets.map((p) => [p.key, p] as const))('a printed sheet of %s ends above its paper\'s bottom edge', (_, preset) => {
    expect(sheetDepth(preset.sheet)).toBeLessThan(paperSize({ paper: preset.paper, orientation: 'portrait' }).height)
  })
})

describe('filling placeholders', () => {
  const fields = [{ ident: 'name' }, { ident: 'city' }]
  const values: Record<string, Value> = { name: { type: 'text', value: 'Ann' }, city: { type: 'null' } }
  const fill = (text: string) => fillPlaceholders(text, fields, (ident) => values[ident]!, (v) => (v.type === 'text' ? v.value : ''))

  it.each([
    ['Dear {name},', 'Dear Ann,'],
    ['{name} of {city}.', 'Ann of .'],
    ['{nobody} stays', '{nobody} stays'],
    ['{na me} stays', '{na me} stays'],
    ['an open { never closed', 'an open { never closed'],
    // A brace inside another pair leaves the whole piece literal.
    ['{a{name}}', '{a{name}}'],
    ['{}{name}', '{}Ann'],
    ['<b>{name}</b>', '<b>Ann</b>'],
  ])('%j → %j', (text, filled) => {
    expect(fill(text)).toBe(filled)
  })
})

describe('chart figures', () => {
  it.each<[Value | undefined, number]>([
    [{ type: 'integer', value: 12 }, 12],
    [{ type: 'integer', value: '9007199254740993' }, 9007199254740992],
    [{ type: 'number', value: 2.5 }, 2.5],
    [{ type: 'decimal', value: '-3.25' }, -3.25],
    [{ type: 'null' }, 0],
    [undefined, 0],
    [{ type: 'text', value: '7' }, 0],
  ])('%j draws as %d', (value, n) => {
    expect(figureNumber(value)).toBe(n)
  })

  it('bars of 3, −1 and 0 stand about a zero line at 25 %', () => {
    expect(bars([3, -1, 0])).toEqual({ zero: 25, bars: [{ from: 25, width: 75 }, { from: 0, width: 25 }, { from: 25, width: 0.5 }] })
  })

  it('bars that are all 0 are slivers at the left edge', () => {
    expect(bars([0, 0])).toEqual({ zero: 0, bars: [{ from: 0, width: 0.5 }, { from: 0, width: 0.5 }] })
  })

  it('a single point of a line stands in the middle; margins grow with long labels', () => {
    const one = linePlot([5], ['5'], ['A'], 10, 9)
    expect(one.points).toEqual([{ x: 300, y: 0 }])
    const long = linePlot([1, 2], ['1', '2'], ['A much longer label than the margin allows'], 10, 9)
    expect(long.viewBox[0]).toBeLessThan(one.viewBox[0])
    expect(linePlot([0, 10], ['0', '10'], ['a', 'b'], 10, 9).points).toEqual([{ x: 0, y: 200 }, { x: 600, y: 0 }])
  })

  it('a pie of one whole figure is a full circle; one adding up to 0 has no slice', () => {
    expect(pieSlices([0, 5, 0])[1]).toBe('M 10 100 A 90 90 0 1 1 190 100 A 90 90 0 1 1 10 100 Z')
    expect(pieSlices([0, 0])).toEqual([])
    const [first, second] = pieSlices([3, 1])
    // The larger slice takes the large arc, and starts at the top.
    expect(first).toMatch(/^M 100 100 L 100 10 A 90 90 0 1 1 /)
    expect(second).toMatch(/ A 90 90 0 0 1 /)
  })
})
