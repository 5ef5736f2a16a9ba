import { describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { highlightLook, movesWith } from '../src/grid/formula_marks'
import type { TableDef } from '../src/generated/protocol'
import { useStylesStore, type TextStyle } from '../src/stores/styles'
import type { Value } from '../src/values/value'
import { FakeHost, amount, bookFields, sheets, text } from './grid_fake_host'
import { fieldDef, tableDef } from './records'

vi.setConfig({ testTimeout: 30_000 })

const whole = (value: number): Value => ({ type: 'integer', value })

// Books with a worked-out field and highlights on the price.
const table: TableDef = tableDef('books', 'Books', [
    ...bookFields.slice(0, 1),
    {
      ...bookFields[1]!,
      formatting: [
        { when: 'Price >', style: 'Loud' },
        { when: 'Price > 20', style: 'Gone' },
        { when: 'Price > 10', style: 'Loud' },
        { when: 'Year > 1999', style: 'Quiet' },
      ],
    },
    bookFields[2]!,
  fieldDef('twice', 'Twice', { kind: 'decimal', scale: 2 }, { calculated: true, formula: 'Price * 2' }),
  fieldDef('count', 'Count', { kind: 'integer' }, { calculated: true, summarises: true, formula: 'COUNTOF(Sales.Id)' }),
  fieldDef('broken', 'Broken', { kind: 'integer' }, { calculated: true, formula: 'Price +' }),
])

const styles = new Map<string, TextStyle>([
  ['Loud', { color: '#b91c1c', bold: true, italic: false }],
  ['Quiet', { color: null, bold: false, italic: true }],
])

const record = (price: string, year: number) => ({ title: text('Dune'), price: amount(price), year: whole(year) })

describe('what the grid works out from formulas', () => {
  it.each([
    ['the first condition that holds gives its style', record('12.00', 1990), { color: '#b91c1c', weight: '600', style: 'normal' }],
    ['a later condition is tried when the earlier ones do not hold', record('5.00', 2001), { color: undefined, weight: '400', style: 'italic' }],
    ['nothing holds', record('5.00', 1990), null],
    ['a condition that holds with a missing style gives no look, and stops there', record('25.00', 2001), null],
  ])('highlights: %s', (_name, values, look) => {
    expect(highlightLook(table, table.fields[1]!, values, styles)).toEqual(look)
  })

  it.each([
    ['twice', { price: amount('1.00') }, true],
    ['twice', { title: text('x') }, false],
    ['count', { price: amount('1.00') }, false],
    ['broken', { price: amount('1.00') }, false],
    ['price', { price: amount('1.00') }, false],
  ])('%s moves with %j: %s', (field, values, moves) => {
    expect(movesWith(table, field, values)).toBe(moves)
  })
})

describe('the grid draws what formulas work out', () => {
  const sheetOver = sheets()

  function over(count: number) {
    const host = new FakeHost(count)
    host.def = { ...table, fields: table.fields.slice(0, 4) }
    host.records.forEach((row, i) => row.values.push(amount(i === 0 ? '24.00' : '20.00')))
    host.records[0]!.values[1] = amount('12.00')
    return host
  }
  const cellOf = (sheet: VueWrapper, row: number, field: string) => sheet.get(`[data-row="${row}"] [data-field="${field}"][data-test=cell]`)

  it('gives a cell the look of its highlight, and tints a worked-out cell that an edit will change', async () => {
    const { sheet, grid } = await sheetOver(over(3))
    useStylesStore().saved = [...styles].map(([name, look]) => ({
      style: { name, size_pt: 11, align: 'left' as const, ...look, color: look.color ?? '#000000' },
      created_at: '2026-01-31 14:05:09',
      updated_at: '2026-01-31 14:05:09',
    }))
    await flushPromises()
    const loud = cellOf(sheet, 1, 'price').element as HTMLElement
    expect([loud.style.color, loud.style.fontWeight, loud.style.fontStyle]).toEqual(['#b91c1c', '600', 'normal'])
    const quiet = cellOf(sheet, 2, 'price').element as HTMLElement
    expect([quiet.style.fontWeight, quiet.style.fontStyle]).toEqual(['400', 'italic'])
    expect((cellOf(sheet, 1, 'title').element as HTMLElement).style.fontWeight).toBe('')

    grid.edit(2, 'price', amount('11.00'))
    await flushPromises()
    expect(cellOf(sheet, 2, 'price').classes()).toContain('bg-amber-50')
    expect(cellOf(sheet, 2, 'twice').classes()).toContain('bg-amber-50')
    expect(cellOf(sheet, 3, 'twice').classes()).not.toContain('bg-amber-50')
    // The unsaved price is what the highlight reads.
    expect((cellOf(sheet, 2, 'price').element as HTMLElement).style.fontWeight).toBe('600')
  })
})
