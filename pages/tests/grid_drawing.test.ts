import { describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import CellEditor from '../src/grid/CellEditor.vue'
import GridCell from '../src/grid/GridCell.vue'
import { FakeHost, sheets } from './grid_fake_host'

vi.setConfig({ testTimeout: 30_000 })

const sheetOver = sheets()

function cellOf(sheet: VueWrapper, row: number, field: string) {
  return sheet.get(`[data-row="${row}"] [data-field="${field}"][data-test=cell]`)
}

// What each cell drew last: a cell drawn again gets a new tree.
function drawings(sheet: VueWrapper) {
  return sheet.findAllComponents(GridCell).map((cell) => cell.vm.$.subTree)
}

describe('drawing a page of cells', () => {
  it('mounts an editor only for the cell being edited, and none once it is done', async () => {
    const { sheet } = await sheetOver(new FakeHost(50))
    expect(sheet.findAllComponents(GridCell)).toHaveLength(150)
    expect(sheet.findAllComponents(CellEditor)).toHaveLength(0)
    await cellOf(sheet, 4, 'title').get('[data-test=cell-shown]').trigger('click')
    await flushPromises()
    expect(sheet.findAllComponents(CellEditor)).toHaveLength(1)
    expect(cellOf(sheet, 4, 'title').find('[data-test=cell-editor]').exists()).toBe(true)
    await cellOf(sheet, 4, 'title').get('[data-test=cell-editor]').trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(sheet.findAllComponents(CellEditor)).toHaveLength(0)
  })

  it.each([
    ['an edit typed into one cell', ['2 title'], async (sheet: VueWrapper) => {
      await cellOf(sheet, 2, 'title').get('[data-test=cell-shown]').trigger('click')
      await flushPromises()
      const box = cellOf(sheet, 2, 'title').get<HTMLInputElement>('[data-test=cell-editor]')
      await box.setValue('Renamed')
      await box.trigger('keydown', { key: 'Enter' })
    }],
    ['a record marked for deleting', ['5 title', '5 price', '5 year'], async (sheet: VueWrapper) => {
      await sheet.get('[data-row="5"] [data-test=delete-toggle]').trigger('click')
    }],
  ])('%s draws again only the cells it changes', async (_name, redrawn, act) => {
    const { sheet } = await sheetOver(new FakeHost(20))
    const names = sheet.findAllComponents(GridCell).map((cell) => {
      const element = cell.element as HTMLElement
      return `${element.closest('[data-row]')?.getAttribute('data-row')} ${element.getAttribute('data-field')}`
    })
    const before = drawings(sheet)
    await act(sheet)
    await flushPromises()
    const after = drawings(sheet)
    expect(after).toHaveLength(before.length)
    expect(names.filter((_, i) => after[i] !== before[i])).toEqual(redrawn)
  })
})
