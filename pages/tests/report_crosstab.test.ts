// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { CrosstabRun, Value } from '../src/generated/protocol'
import {
  acrossHeadings,
  columnBands,
  crosstabModel,
  estimateWidth,
  fitCrosstab,
  headingText,
  rowBands,
  sideHeadings,
  textMeasurer,
  type CrossModel,
  type CrossWording,
} from '../src/reports/crosstab'
import type { FieldLike } from '../src/values/value'

const text = (value: string): Value => ({ type: 'text', value })
const int = (value: number): Value => ({ type: 'integer', value })
const nul: Value = { type: 'null' }
const field = (ident: string, display_name = ident): FieldLike => ({ ident, display_name, field_type: { kind: 'text' } as FieldLike['field_type'] })

const words: CrossWording = {
  key: (f, v) => (v.type === 'null' ? 'Not filled in' : 'value' in v ? String(v.value) : ''),
  subtotal: (f, v) => (v.type === 'null' ? `Total where ${f?.display_name} is not filled in` : v.type === 'text' ? `Total for ${v.value}` : `Total for ${f?.display_name} ${'value' in v ? v.value : ''}`),
  total: () => 'Total',
  figure: (v) => (v === undefined || v.type === 'null' ? '' : 'value' in v ? String(v.value) : ''),
}

// Two levels each way with subtotals: regions North and South, each with two people down;
// years across, each with two quarters.
const keys = (...k: string[]) => k.map(text)
const twoByTwo: CrossModel = {
  down: [field('region', 'Region'), field('who', 'Salesperson')],
  across: [field('year', 'Year'), field('q', 'Quarter')],
  columns: [keys('2025', 'Q1'), keys('2025', 'Q2'), keys('2025'), keys('2026', 'Q1'), keys('2026', 'Q2'), keys('2026')],
  rows: [
    { keys: keys('North', 'Ann'), cells: [1, 2, 3, 4, 5, 9].map(int), total: int(12) },
    { keys: keys('North', 'Bob'), cells: [1, 1, 2, 1, 1, 2].map(int), total: int(4) },
    { keys: keys('North'), cells: [2, 3, 5, 5, 6, 11].map(int), total: int(16) },
    { keys: keys('South', 'Cy'), cells: [7, 0, 7, 0, 0, 0].map(int), total: int(7) },
    { keys: keys('South'), cells: [7, 0, 7, 0, 0, 0].map(int), total: int(7) },
  ],
  columnTotals: [9, 3, 12, 5, 6, 11].map(int),
  grandTotal: int(23),
}

describe('the crosstab model of a run', () => {
  const flat: CrosstabRun = {
    across: [text('East'), text('West')],
    down: [{ key: int(2025), cells: [int(1), int(2)], total: int(3) }],
    column_totals: [int(1), int(2)],
    grand_total: int(3),
    levels: null,
  }
  it('reads the flat view as one level on each side', () => {
    const model = crosstabModel({ crosstab: flat, column_fields: [field('y'), field('area'), field('n')] as never })
    expect(model?.columns).toEqual([[text('East')], [text('West')]])
    expect(model?.rows).toEqual([{ keys: [int(2025)], cells: [int(1), int(2)], total: int(3) }])
    expect(model?.down.map((f) => f.ident)).toEqual(['y'])
    expect(model?.across.map((f) => f.ident)).toEqual(['area'])
  })
  it.each([
    ['no crosstab', null, [field('a'), field('b')]],
    ['a flat view without its across field', flat, [field('a')]],
  ])('gives none for %s', (_, crosstab, fields) => {
    expect(crosstabModel({ crosstab, column_fields: fields as never })).toBeNull()
  })
  it('takes the detailed levels when the run has them', () => {
    const levels = { down_fields: twoByTwo.down, across_fields: twoByTwo.across, across: twoByTwo.columns, down: twoByTwo.rows, column_totals: twoByTwo.columnTotals }
    const model = crosstabModel({ crosstab: { ...flat, levels: levels as never, grand_total: int(23) }, column_fields: [] })
    expect(model?.rows).toHaveLength(5)
    expect(model?.columns).toHaveLength(6)
    expect(model?.grandTotal).toEqual(int(23))
  })
})

describe('heading cells', () => {
  const brief = (cells: ReturnType<typeof acrossHeadings>[number]) =>
    cells.map((c) => `${c.kind}:${headingText(twoByTwo, 'across', c, words)}:${c.colspan}x${c.rowspan}`)

  it('merges an outer heading over its columns and its subtotal column, and ends with the total', () => {
    const heads = acrossHeadings(twoByTwo, [0, 1, 2, 3, 4, 5, 6])
    expect(brief(heads[0]!)).toEqual(['value:2025:3x1', 'value:2026:3x1', 'total:Total:1x2'])
    expect(brief(heads[1]!)).toEqual(['value:Q1:1x1', 'value:Q2:1x1', 'subtotal:Total for 2025:1x1', 'value:Q1:1x1', 'value:Q2:1x1', 'subtotal:Total for 2026:1x1'])
  })

  it('draws an outer heading cut by a page edge again on the next page', () => {
    expect(brief(acrossHeadings(twoByTwo, [0])[0]!)).toEqual(['value:2025:1x1'])
    expect(brief(acrossHeadings(twoByTwo, [1, 2, 3])[0]!)).toEqual(['value:2025:2x1', 'value:2026:1x1'])
  })

  const side = (rows: number[]) =>
    sideHeadings(twoByTwo, rows).map((cells) => cells.map((c) => `${headingText(twoByTwo, 'down', c, words)}:${c.colspan}x${c.rowspan}`))

  it.each([
    ['all rows', [0, 1, 2, 3, 4, 5], [['North:1x3', 'Ann:1x1'], ['Bob:1x1'], ['Total for North:1x1'], ['South:1x2', 'Cy:1x1'], ['Total for South:1x1'], ['Total:2x1']]],
    // A page that starts inside North names North again on its first row.
    ['a band from the middle of a group', [1, 2, 3], [['North:1x2', 'Bob:1x1'], ['Total for North:1x1'], ['South:1x1', 'Cy:1x1']]],
    ['the total row alone', [5], [['Total:2x1']]],
  ])('side cells of %s', (_, rows, want) => {
    expect(side(rows)).toEqual(want)
  })

  it.each([
    [{ kind: 'value' as const, keys: [nul] }, 'Not filled in'],
    [{ kind: 'subtotal' as const, keys: [nul] }, 'Total where Year is not filled in'],
    [{ kind: 'subtotal' as const, keys: [int(2025)] }, 'Total for Year 2025'],
    [{ kind: 'subtotal' as const, keys: [text('North')] }, 'Total for North'],
  ])('%j reads “%s”', (cell, want) => {
    expect(headingText(twoByTwo, 'across', cell, words)).toBe(want)
  })
})

describe('column bands', () => {
  // Columns 0–5 as in the two-by-two grid (breaks allowed after 2 and 5), then the total 6.
  const breakAfter = (c: number) => c === 2 || c >= 5
  it.each([
    ['everything fits: one band', [10, 10, 10, 10, 10, 10, 10], 100, [[0, 1, 2, 3, 4, 5, 6]]],
    ['the total joins the last band when it fits', [30, 30, 30, 30, 30, 30, 10], 100, [[0, 1, 2], [3, 4, 5, 6]]],
    ['the total starts a band of its own when it does not', [30, 30, 30, 30, 30, 30, 50], 100, [[0, 1, 2], [3, 4, 5], [6]]],
    // 2026's columns would straddle the edge: they move to the next page together.
    ['a group that would straddle the edge moves whole', [20, 20, 20, 20, 20, 20, 10], 100, [[0, 1, 2], [3, 4, 5, 6]]],
    // 0 + 1 + 2 + 3 is 100, 4 does not fit; 3 alone (its group is 3, 4, 5) goes on with 4.
    ['the columns after the last allowed break go on with the new one', [25, 25, 25, 25, 25, 25, 25], 100, [[0, 1, 2], [3, 4, 5, 6]]],
    // A group wider than a page by itself is cut where it must be.
    ['a group wider than the page is cut anywhere', [20, 20, 10, 60, 60, 60, 10], 100, [[0, 1, 2], [3], [4], [5, 6]]],
    ['a single column wider than the page gets a band of its own', [50, 150, 50, 10, 10, 10, 10], 100, [[0], [1], [2, 3, 4, 5, 6]]],
  ])('%s', (_, widths, room, want) => {
    expect(columnBands(widths, room, breakAfter, 6)).toEqual(want)
  })
})

describe('row bands', () => {
  // Rows as in the two-by-two grid: 2 and 4 are subtotals, 5 the total row.
  const isSubtotal = (r: number) => r === 2 || r === 4
  it.each([
    ['everything fits', [10, 10, 10, 10, 10, 14], 100, 100, [[0, 1, 2, 3, 4, 5]]],
    // North's subtotal would open page 2: Bob goes with it.
    ['a subtotal row takes the last detail row of its group along', [10, 10, 10, 10, 10, 14], 20, 40, [[0], [1, 2, 3, 4], [5]]],
    ['the total row may begin a page by itself', [10, 10, 10, 10, 10, 14], 50, 50, [[0, 1, 2, 3, 4], [5]]],
    // A band of one detail row keeps it: the subtotal begins the next page.
    ['a subtotal row opens a page when its detail row is the first of its band', [30, 30, 10, 10, 10, 10], 30, 30, [[0], [1], [2, 3, 4], [5]]],
    ['later pages have their own room', [10, 10, 10, 10, 10, 14], 10, 100, [[0], [1, 2, 3, 4, 5]]],
  ])('%s', (_, heights, first, later, want) => {
    expect(rowBands(heights, first, later, isSubtotal)).toEqual(want)
  })
})

describe('fitting a crosstab to the paper', () => {
  const measure = (fontPx: number) => (t: string, bold: boolean) => estimateWidth(t, fontPx, bold)
  const box = (f = 1, width = 680) => ({ width, height: 1000, firstHeader: 28 * f + 32 * f + 25, laterHeader: 28 * f + 16 * f + 25, fontPx: 12 * f })

  // A grid of `across` columns and `down` rows, one level each way.
  function grid(across: number, down: number): CrossModel {
    return {
      down: [field('area', 'Area')],
      across: [field('product', 'Product')],
      columns: Array.from({ length: across }, (_, i) => [text(`Product ${i + 1}`)]),
      rows: Array.from({ length: down }, (_, r) => ({ keys: [text(`Area ${r + 1}`)], cells: Array.from({ length: across }, (_, c) => int(r * 100 + c)), total: int(1000 + r) })),
      columnTotals: Array.from({ length: across }, (_, c) => int(5000 + c)),
      grandTotal: int(99999),
    }
  }

  it('puts a grid that fits on one page, with the total column and row', () => {
    const pages = fitCrosstab(grid(3, 4), words, box(), measure(12))
    expect(pages).toHaveLength(1)
    expect(pages[0]!.columns).toEqual([0, 1, 2, 3])
    expect(pages[0]!.rows).toEqual([0, 1, 2, 3, 4])
  })

  it('cuts a wide and long grid into bands, across first, every page with the same side', () => {
    const model = grid(30, 80)
    const pages = fitCrosstab(model, words, box(), measure(12))
    const columnBandsSeen = new Set(pages.map((p) => p.columns.join()))
    const rowBandsSeen = new Set(pages.map((p) => p.rows.join()))
    expect(columnBandsSeen.size).toBeGreaterThan(1)
    expect(rowBandsSeen.size).toBeGreaterThan(1)
    expect(pages).toHaveLength(columnBandsSeen.size * rowBandsSeen.size)
    // Across first: the first pages share the first row band.
    expect(pages[1]!.rows).toEqual(pages[0]!.rows)
    // Every column and row is printed exactly once in each band direction.
    expect([...columnBandsSeen].flatMap((b) => b.split(',').map(Number))).toEqual(Array.from({ length: 31 }, (_, i) => i))
    expect([...rowBandsSeen].flatMap((b) => b.split(',').map(Number))).toEqual(Array.from({ length: 81 }, (_, i) => i))
    for (const page of pages) {
      expect(page.sideWidths).toEqual(pages[0]!.sideWidths)
      expect(page.sideWidths.reduce((a, b) => a + b, 0) + page.widths.reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(680)
    }
  })

  it('gives more pages at a larger text size', () => {
    const model = grid(12, 60)
    const standard = fitCrosstab(model, words, box(1), measure(12)).length
    const larger = fitCrosstab(model, words, box(2), measure(24)).length
    expect(larger).toBeGreaterThan(standard)
  })

  it('keeps the side within its share of the page however long its headings', () => {
    const model = grid(2, 2)
    model.rows[0]!.keys = [text('A very long area name that would take most of the page by itself if it could')]
    const [page] = fitCrosstab(model, words, box(), measure(12))
    expect(page!.sideWidths[0]).toBeCloseTo(0.45 * 680)
  })
})

describe('measuring text without a canvas', () => {
  it.each([
    ['il', 12, false, 0.6 * 12],
    ['MW', 10, false, 1.44 * 10],
    ['ab', 10, true, 1.16 * 10 * 1.08],
    ['日本', 10, false, 20],
    ['한', 10, false, 10],
  ])('“%s” at %d px, bold %s', (t, px, bold, want) => {
    expect(estimateWidth(t, px, bold)).toBeCloseTo(want)
  })
  it('measures each text and weight once', () => {
    let calls = 0
    const context = {
      font: '',
      measureText(t: string) {
        calls++
        return { width: t.length * 5 }
      },
    } as unknown as CanvasRenderingContext2D
    const measure = textMeasurer(12, 'sans-serif', context)
    expect(measure('abc', true)).toBeCloseTo(15 * 1.04 + 1)
    measure('abc', true)
    measure('abc', false)
    expect(calls).toBe(2)
  })
})
