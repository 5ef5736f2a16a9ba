import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { makeI18n } from '../src/i18n'
import ImportColumns from '../src/import/ImportColumns.vue'
import { useImportStore } from '../src/import/import_store'

let pinia: Pinia
let view: VueWrapper | undefined
const retyped: unknown[] = []

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  const wizard = useImportStore()
  wizard.$patch({
    plan: {
      table_name: 'Orders',
      fields: [{ display_name: 'OrderNo', field_type: { kind: 'integer' } }, { display_name: 'Note', field_type: { kind: 'text', max_len: null } }],
      into: null,
      widen: true,
      update: null,
    } as never,
  })
  retyped.length = 0
  wizard.$onAction(({ name, args }) => {
    if (name === 'retype') retyped.push(args)
  })
  view = mount(ImportColumns, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
})
afterEach(() => view?.unmount())

async function openPicker(column: number) {
  await view!.get(`[data-test=import-change-type-${column}]`).trigger('click')
  await flushPromises()
  return view!.get<HTMLSelectElement>(`[data-test=import-type-picker-${column}] select`)
}

describe('a new table’s column retyped with the keyboard', () => {
  it('opens on its list of kinds, and Enter there saves the kind chosen and gives the focus back', async () => {
    const list = await openPicker(0)
    expect(document.activeElement).toBe(list.element)
    await list.setValue('decimal')
    await list.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(retyped).toEqual([[0, { kind: 'decimal', scale: 2 }]])
    expect(view!.find('[data-test=import-type-picker-0]').exists()).toBe(false)
    expect(document.activeElement?.getAttribute('data-test')).toBe('import-change-type-0')
  })

  it('saves nothing on Enter while the size typed does not read, and stays open', async () => {
    const list = await openPicker(1)
    await list.setValue('text')
    const size = view!.get<HTMLInputElement>('[data-test=import-type-picker-1] input')
    await size.setValue('lots')
    await list.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(retyped).toEqual([])
    expect(view!.find('[data-test=import-type-picker-1]').exists()).toBe(true)
  })
})
