import { describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import CellEditor from '../src/cells/CellEditor.vue'
import GridCell from '../src/cells/GridCell.vue'
import { FakeHost, sheets } from './grid_fake_host'

vi.setConfig({ testTimeout: 30_000 })

const sheetOver = sheets()

function cellOf(sheet: VueWrapper, row: number, field: string) {
  return sheet.get(`[data-row="${row}"] [data-field="${field}"][data-test=cell]`)
}

const editors = (sheet: VueWrapper) => sheet.findAllComponents(CellEditor)

// The page draws its cells as plain markup: a cell becomes a component with an entry box only
// while it is edited, and goes back to markup when the editing ends.
describe('drawing a page of cells', () => {
  it('mounts an entry box only for the cell being edited, and gives the focus back after Escape', async () => {
    const { sheet } = await sheetOver(new FakeHost(50))
    expect(sheet.findAll('[data-test=cell-shown]')).toHaveLength(150)
    expect(sheet.findAllComponents(GridCell)).toHaveLength(0)
    await cellOf(sheet, 4, 'title').get('[data-test=cell-shown]').trigger('click')
    await flushPromises()
    expect(editors(sheet)).toHaveLength(1)
    const box = cellOf(sheet, 4, 'title').get('[data-test=cell-editor]')
    expect(document.activeElement).toBe(box.element)
    await box.trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(editors(sheet)).toHaveLength(0)
    expect(sheet.findAllComponents(GridCell)).toHaveLength(0)
    // The focus is back on the cell's text, and coming back does not open the box again.
    expect(document.activeElement).toBe(cellOf(sheet, 4, 'title').get('[data-test=cell-shown]').element)
  })

  it('keeps the value typed when the focus moves on to the next cell, which opens its own box', async () => {
    const { sheet, grid } = await sheetOver(new FakeHost(20))
    // Tabbing into a cell starts editing it, as a click does.
    ;(cellOf(sheet, 2, 'title').get('[data-test=cell-shown]').element as HTMLElement).focus()
    await flushPromises()
    const box = cellOf(sheet, 2, 'title').get<HTMLInputElement>('[data-test=cell-editor]')
    await box.setValue('Renamed')
    // Tab finishes the entry and takes the focus on to the next field, which opens.
    await box.trigger('keydown', { key: 'Tab' })
    await flushPromises()
    expect(grid.isChanged(2, 'title')).toBe(true)
    expect(cellOf(sheet, 2, 'title').get('[data-test=cell-shown]').text()).toBe('Renamed')
    expect(cellOf(sheet, 2, 'title').classes()).toContain('bg-amber-50')
    expect(editors(sheet)).toHaveLength(1)
    const next = cellOf(sheet, 2, 'price').get('[data-test=cell-editor]')
    expect(next.element).toBe(document.activeElement)

    // Shift+Tab goes back to the field before, which opens again.
    await next.trigger('keydown', { key: 'Tab', shiftKey: true })
    await flushPromises()
    expect(editors(sheet)).toHaveLength(1)
    expect(cellOf(sheet, 2, 'title').get('[data-test=cell-editor]').element).toBe(document.activeElement)
  })

  it('holds Tab in a cell whose text does not read', async () => {
    const { sheet } = await sheetOver(new FakeHost(20))
    ;(cellOf(sheet, 2, 'price').get('[data-test=cell-shown]').element as HTMLElement).focus()
    await flushPromises()
    const box = cellOf(sheet, 2, 'price').get<HTMLInputElement>('[data-test=cell-editor]')
    await box.setValue('twelve')
    await box.trigger('keydown', { key: 'Tab' })
    await flushPromises()
    expect(editors(sheet)).toHaveLength(1)
    expect(box.element).toBe(document.activeElement)
  })

  it('opens no entry box on a record marked for deleting', async () => {
    const { sheet } = await sheetOver(new FakeHost(20))
    await sheet.get('[data-row="5"] [data-test=delete-toggle]').trigger('click')
    await flushPromises()
    await cellOf(sheet, 5, 'title').get('[data-test=cell-shown]').trigger('click')
    await flushPromises()
    expect(editors(sheet)).toHaveLength(0)
  })

  it('ends an edit whose record left the page, so it does not open again when the record is back', async () => {
    const { sheet } = await sheetOver(new FakeHost(60))
    await cellOf(sheet, 5, 'title').get('[data-test=cell-shown]').trigger('click')
    await flushPromises()
    expect(editors(sheet)).toHaveLength(1)
    await sheet.get('[data-test=next]').trigger('click')
    await flushPromises()
    expect(editors(sheet)).toHaveLength(0)
    await sheet.get('[data-test=previous]').trigger('click')
    await flushPromises()
    expect(cellOf(sheet, 5, 'title').find('[data-test=cell-shown]').exists()).toBe(true)
    expect(editors(sheet)).toHaveLength(0)
  })
})
