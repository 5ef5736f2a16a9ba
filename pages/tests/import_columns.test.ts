import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { makeI18n, makeI18nSpeaking } from '../src/i18n'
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

describe('a column’s type in the file', () => {
  it.each([
    ['en', { key: 'import.columnType.textUpTo', params: { size: '64' } }, 'text (up to 64)', 'Note in the file · text (up to 64)'],
    ['de', { key: 'import.columnType.textUpTo', params: { size: '64' } }, 'text (up to 64)', 'Note in der Datei · Text (bis 64)'],
    ['pl', { key: 'import.columnType.decimal', params: { count: '2' } }, 'amount (2 decimal places)', 'Note w pliku · kwota (2 miejsca po przecinku)'],
    [
      'de',
      { key: 'import.cells.list', params: { count: '2', 'kinds.1': 'whole numbers', 'kinds.1Key': 'import.cells.whole', 'kinds.2': 'text', 'kinds.2Key': 'import.cells.text' } },
      'whole numbers and text',
      'Note in der Datei · ganze Zahlen, Text',
    ],
    // A dBase file's own type letters are the file's words, shown as they are.
    ['de', null, 'C(10)', 'Note in der Datei · C(10)'],
  ] as const)('in %s, by the program’s key %j', async (language, said, english, shown) => {
    view?.unmount()
    const wizard = useImportStore()
    const column = { source_name: 'Note', source_type: english, source_said: said, field_type: { kind: 'text', max_len: 64 }, samples: [] }
    wizard.$patch({ found: { path: '/data/a.csv', kind: 'delimited', delimiter: ',', preview: { fields: [column, column] } } as never })
    view = mount(ImportColumns, { global: { plugins: [pinia, await makeI18nSpeaking(language)] }, attachTo: document.body })
    await flushPromises()
    expect(view.get('[data-test=import-from-file-1]').text()).toBe(shown)
  })
})

describe('what the check says a column keeps otherwise than written', () => {
  it.each([
    ['en', [0, 2], [1, 0], ['1 of these values will lose digits it is written with, such as a leading or trailing zero.'], ['2 of these values hold letters that may not be read as written; see the notes above.']],
    ['pl', [0, 5], [3, 0], ['3 z tych wartości stracą cyfry, którymi są zapisane, na przykład zera na początku lub na końcu.'], ['5 z tych wartości zawiera litery, które mogą nie być odczytane tak, jak je zapisano; zobacz uwagi powyżej.']],
    ['en', [0, 0], [0, 0], [], []],
  ] as const)('in %s, misread %j and reshaped %j, one line per count beside the column', async (language, misread, reshaped, first, second) => {
    view?.unmount()
    const wizard = useImportStore()
    wizard.$patch({ misread: [...misread], reshaped: [...reshaped] })
    view = mount(ImportColumns, { global: { plugins: [pinia, await makeI18nSpeaking(language)] }, attachTo: document.body })
    await flushPromises()
    expect(view.findAll('[data-test=import-kept-0]').map((p) => p.text())).toEqual(first)
    expect(view.findAll('[data-test=import-kept-1]').map((p) => p.text())).toEqual(second)
  })
})
