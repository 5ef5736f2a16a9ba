import { describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { recordEndKey, recordWithStops } from '../src/grid/record_keys'
import { FakeHost, sheets, text } from './grid_fake_host'

vi.setConfig({ testTimeout: 30_000 })

const sheetOver = sheets()

describe('the keys to the first and last record', () => {
  const box = (tag: string) => document.createElement(tag)
  it.each([
    ['Ctrl+Home', { key: 'Home', ctrlKey: true }, 'input', 'first'],
    ['Ctrl+End', { key: 'End', ctrlKey: true }, 'input', 'last'],
    ['Cmd+End on a Mac', { key: 'End', metaKey: true }, 'button', 'last'],
    ['Ctrl+End in a list of choices', { key: 'End', ctrlKey: true }, 'select', 'last'],
    ['Home alone, the start of the box', { key: 'Home' }, 'input', null],
    ['Ctrl+Shift+End, selecting to the end', { key: 'End', ctrlKey: true, shiftKey: true }, 'input', null],
    ['Ctrl+Alt+Home', { key: 'Home', ctrlKey: true, altKey: true }, 'input', null],
    ['Ctrl+End in a box of several lines, the end of its text', { key: 'End', ctrlKey: true }, 'textarea', null],
    ['Ctrl+PageDown', { key: 'PageDown', ctrlKey: true }, 'input', null],
  ] as const)('%s', (_, key, tag, end) => {
    const event = { ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, target: box(tag), ...key }
    expect(recordEndKey(event)).toBe(end)
  })

  it.each([
    ['the record the focus was last in', [4, 5, 6], 5, 5],
    ['the page’s first before the focus was in any', [4, 5, 6], null, 4],
    ['the page’s first once that record left the page', [51, 52], 5, 51],
    ['none on an empty page', [], 5, null],
  ] as const)('a record’s own buttons are Tab stops on %s', (_, shown, last, stops) => {
    expect(recordWithStops(shown, last)).toBe(stops)
  })
})

/** Presses a key on what has the focus, as the keyboard would. */
async function press(init: KeyboardEventInit) {
  document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))
  await flushPromises()
}

const focusedCell = () => {
  const at = document.activeElement
  return { row: at?.closest('tr')?.getAttribute('data-row'), field: at?.closest('td')?.querySelector('[data-field]')?.getAttribute('data-field') ?? at?.closest('[data-field]')?.getAttribute('data-field'), test: at?.getAttribute('data-test') }
}

async function focusCell(sheet: VueWrapper, row: number, field: string) {
  sheet.get<HTMLElement>(`[data-row="${row}"] [data-field="${field}"] [data-test=cell-shown]`).element.focus()
  await flushPromises()
}

describe('Ctrl+Home and Ctrl+End on the sheet', () => {
  it('reach the last field of the last record on its page and the first field of the first, reading each page once', async () => {
    const host = new FakeHost(120)
    const { sheet } = await sheetOver(host)
    await focusCell(sheet, 3, 'price')
    host.calls.length = 0
    await press({ key: 'End', ctrlKey: true })
    expect(sheet.get('[data-test=grid-showing]').text()).toBe('101–120 of 120 records')
    expect(focusedCell()).toEqual({ row: '120', field: 'year', test: 'cell-editor' })
    // Already there: nothing more is read.
    await press({ key: 'End', ctrlKey: true })
    expect(host.calls.filter((c) => c.startsWith('rows'))).toEqual(['rows 100'])
    await press({ key: 'Home', ctrlKey: true })
    expect(sheet.get('[data-test=grid-showing]').text()).toBe('1–50 of 120 records')
    expect(focusedCell()).toEqual({ row: '1', field: 'title', test: 'cell-editor' })
    expect(host.calls.filter((c) => c.startsWith('rows'))).toEqual(['rows 100', 'rows 0'])
  })

  it('reads on to the page that is last now when records came since the count was read', async () => {
    const host = new FakeHost(60)
    const { sheet } = await sheetOver(host)
    for (let id = 61; id <= 130; id++) host.records.push({ ...structuredClone(host.records[0]!), id, values: [text(`Book ${id}`), ...host.records[0]!.values.slice(1)] })
    await focusCell(sheet, 1, 'title')
    await press({ key: 'End', ctrlKey: true })
    expect(sheet.get('[data-test=grid-showing]').text()).toBe('101–130 of 130 records')
    expect(focusedCell()).toEqual({ row: '130', field: 'year', test: 'cell-editor' })
  })

  it('keep what was typed in the cell left, as unsaved work', async () => {
    const { grid, sheet } = await sheetOver(new FakeHost(70))
    await focusCell(sheet, 2, 'title')
    await sheet.get('[data-row="2"] [data-test=cell-editor]').setValue('Kept')
    await press({ key: 'End', ctrlKey: true })
    expect(focusedCell().row).toBe('70')
    expect(grid.pending[2]?.values).toEqual({ title: text('Kept') })
  })
})

describe('the sheet’s Tab order', () => {
  /** The controls Tab stops at inside the page's rows, in the page's order. */
  const stops = () =>
    [...document.querySelectorAll<HTMLElement>('tbody button, tbody input')]
      .filter((c) => c.tabIndex >= 0)
      .map((c) => `${c.closest('tr')?.getAttribute('data-row')}:${c.getAttribute('data-test')}`)

  it('stops at one record’s own buttons, the one the focus is in, and at every field', async () => {
    const { sheet } = await sheetOver(new FakeHost(3))
    const cells = (row: number) => ['cell-shown', 'cell-shown', 'cell-shown'].map((c) => `${row}:${c}`)
    const buttons = (row: number) => ['delete-toggle', 'history-open', 'copy-record-link'].map((c) => `${row}:${c}`)
    expect(stops()).toEqual([...buttons(1), ...cells(1), ...cells(2), ...cells(3)])
    const buttonStops = () => stops().filter((s) => !s.endsWith('cell-shown') && !s.endsWith('cell-editor'))
    await focusCell(sheet, 2, 'price')
    expect(buttonStops()).toEqual(buttons(2))
    // Back on the headings, the first record's buttons are the next stop again.
    sheet.get<HTMLElement>('[data-test=heading]').element.focus()
    await flushPromises()
    expect(buttonStops()).toEqual(buttons(1))
  })
})
