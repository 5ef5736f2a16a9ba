import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { useGridStore } from '../src/grid/grid_store'
import { FakeHost, amount, sheets, text } from './grid_fake_host'

const sheetOver = sheets()
const sheetOn = (host: FakeHost) => sheetOver(host, 'books')

describe('leaving unsaved work', () => {
  it('without unsaved work the navigation goes at once and no dialog shows', async () => {
    const host = new FakeHost(3)
    const { grid, sheet } = await sheetOn(host)
    await sheet.setProps({ table: 'authors' })
    await flushPromises()
    expect(grid.table).toBe('authors')
    expect(sheet.find('[data-test=leaving-dialog]').exists()).toBe(false)
  })

  it('counts an edit and a new record, names the table, and staying goes back to it', async () => {
    const host = new FakeHost(3)
    const { grid, sheet } = await sheetOn(host)
    grid.edit(1, 'title', text('Mine'))
    grid.addDraft()
    const refresh = sheet.get('[data-test=refresh]').element as HTMLElement
    refresh.focus()
    await sheet.setProps({ table: 'authors' })
    await flushPromises()
    expect(sheet.get('[data-test=leaving-title]').text()).toBe('You have 2 unsaved changes')
    expect(sheet.get('[data-test=leaving-body]').text()).toBe(
      'They belong to Books and are lost unless they are saved before you go.',
    )
    expect(document.activeElement).toBe(sheet.get('[data-test=leaving-stay]').element)
    await sheet.get('[data-test=leaving-stay]').trigger('click')
    expect(sheet.emitted('stayed')).toEqual([['books']])
    expect(grid.table).toBe('books')
    expect(grid.changeCount).toBe(2)
    await flushPromises()
    expect(sheet.find('[data-test=leaving-dialog]').exists()).toBe(false)
    // The focus is back where the user was before the question.
    expect(document.activeElement).toBe(refresh)
  })

  it('going without saving gives back the leases and drops the work', async () => {
    const host = new FakeHost(3)
    const { grid, sheet } = await sheetOn(host)
    grid.edit(2, 'title', text('Mine'))
    await flushPromises()
    await sheet.setProps({ table: 'authors' })
    await sheet.get('[data-test=leaving-discard]').trigger('click')
    await flushPromises()
    expect(host.calls).toContain('unlock 2')
    expect(host.commits).toHaveLength(0)
    expect(grid.table).toBe('authors')
    expect(grid.dirty).toBe(false)
  })

  it('“Save and go” with a stale record stays with the failure; after settling it saves and goes', async () => {
    const host = new FakeHost(3)
    const { grid, sheet } = await sheetOn(host)
    grid.edit(1, 'price', amount('11.00'))
    host.theirEdit(1, { price: amount('13.00') }, 'Ann')
    await sheet.setProps({ table: 'authors' })
    await sheet.get('[data-test=leaving-save]').trigger('click')
    await flushPromises()
    expect(sheet.find('[data-test=leaving-dialog]').exists()).toBe(true)
    expect(sheet.find('[data-test=leaving-dialog] [data-test=host-failure]').exists()).toBe(true)
    expect(grid.table).toBe('books')
    grid.keepMine(1)
    await sheet.get('[data-test=leaving-save]').trigger('click')
    await flushPromises()
    expect(host.commits[1]).toEqual([{ edit: 'update', id: 1, version: 2, values: { price: amount('11.00') } }])
    expect(grid.table).toBe('authors')
    expect(sheet.find('[data-test=leaving-dialog]').exists()).toBe(false)
  })
})

describe('the leaving question in the store', () => {
  it('a second question stays the first; work saved elsewhere lets the open question go', async () => {
    const host = new FakeHost(3)
    const grid = useGridStore()
    grid.bind(host)
    await grid.open('books')
    grid.edit(1, 'title', text('Mine'))
    const first = { go: vi.fn(), stayed: vi.fn() }
    const second = { go: vi.fn(), stayed: vi.fn() }
    grid.leaveThen(first.go, first.stayed)
    grid.leaveThen(second.go, second.stayed)
    expect([first.stayed.mock.calls.length, first.go.mock.calls.length]).toEqual([1, 0])
    expect(await grid.save()).toBe(true)
    await flushPromises()
    expect(second.go).toHaveBeenCalledTimes(1)
    expect(second.stayed).not.toHaveBeenCalled()
    expect(grid.leaving).toBeNull()
  })

  it('a failed “Save and go” keeps the question open and runs nothing', async () => {
    const host = new FakeHost(3)
    host.commitFailure = { error: 'internal', data: { message: 'disk full' } }
    const grid = useGridStore()
    grid.bind(host)
    await grid.open('books')
    grid.edit(1, 'title', text('Mine'))
    const go = vi.fn()
    const stayed = vi.fn()
    grid.leaveThen(go, stayed)
    await grid.leaveSaving()
    expect([go.mock.calls.length, stayed.mock.calls.length]).toEqual([0, 0])
    expect(grid.leaving).not.toBeNull()
    expect(grid.saveError?.kind).toBe('internal')
  })
})
