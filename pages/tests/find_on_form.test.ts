import { describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import FindOnForm from '../src/finds/FindOnForm.vue'
import { useFindStore } from '../src/finds/find_store'
import { readTyped, typedForm, type FindRow, type TestKind } from '../src/finds/requests'
import type { Form, Item } from '../src/generated/protocol'
import { canvasTests, words } from './canvas_setup'
import { fieldDef, tableDef } from './records'

const fields = [
  fieldDef('title', 'Title', { kind: 'text', max_len: null }),
  fieldDef('pages', 'Pages', { kind: 'integer' }),
  fieldDef('due', 'Due', { kind: 'date' }),
]
const books = tableDef('books', 'Books', fields)
const at = (x: number, y: number, w: number, h: number) => ({ x, y, w, h })
const item = (field: string, x: number, y: number, label: string | null = null): Item => ({
  item: 'field', field, at: at(x, y, 30, 7), label, label_at: 'above', style_name: null,
})
const card: Form = {
  name: 'Card',
  width: 96,
  when_opened: null,
  when_new: null,
  items: [
    item('pages', 40, 2),
    item('title', 3, 2, 'Name'),
    item('gone', 3, 12),
    { item: 'related', relationship: 'Loans', columns: [], at: at(3, 22, 60, 10), sort: null, read_only: false },
  ],
}
const held = canvasTests()

function show(picked: number | null = null) {
  const store = useFindStore()
  store.begin(books)
  const view = mount(FindOnForm, { props: { form: card, picked }, global: { plugins: [held.pinia, words()] }, attachTo: document.body })
  held.mounted = view
  return { view, store }
}

const box = (view: VueWrapper, field: string) => view.get(`[data-field="${field}"] input[data-test=find-form-box]`)
async function type(view: VueWrapper, field: string, text: string) {
  await box(view, field).setValue(text)
  await nextTick()
}
const criteria = (store: ReturnType<typeof useFindStore>) => store.find.requests.map((r) => r.criteria)

describe('a find filled in on a form', () => {
  it('draws a box in place of each field, a note in place of each panel, and the form as tall as its items need', () => {
    const { view } = show()
    expect(view.findAll('[data-test=find-form-box]').map((b) => b.attributes('aria-label'))).toEqual(['Name', 'Pages'])
    expect(view.get('[data-test=find-not-in-find]').text()).toBe('Related records are not part of a find.')
    // The panel ends at square 32: 2 more below it, and no room for panel notes on a find.
    expect((view.get('[data-test=form-canvas]').element as HTMLElement).style.height).toBe(`${34 * 8}px`)
    // A field gone from the table has no box, only the canvas's note.
    expect(view.find('[data-field="gone"]').exists()).toBe(false)
  })

  it.each([
    // field, typed, the criteria sent, what the box shows afterwards
    ['pages', '120', [{ field: 'pages', test: 'is', value: { type: 'integer', value: 120 } }], '120'],
    ['pages', '>=110', [{ field: 'pages', test: 'at_least', value: { type: 'integer', value: 110 } }], '>=110'],
    ['pages', '>= 110', [{ field: 'pages', test: 'at_least', value: { type: 'integer', value: 110 } }], '>=110'],
    ['pages', '100..105', [{ field: 'pages', test: 'between', value: { from: { type: 'integer', value: 100 }, to: { type: 'integer', value: 105 } } }], '100..105'],
    ['pages', '=', [{ field: 'pages', test: 'empty' }], '='],
    ['title', 'Book 1*', [{ field: 'title', test: 'matches', value: 'Book 1*' }], 'Book 1*'],
    ['title', '=Book 3', [{ field: 'title', test: 'is', value: { type: 'text', value: 'Book 3' } }], '=Book 3'],
    ['title', 'Bo', [{ field: 'title', test: 'starts_with', value: 'Bo' }], 'Bo'],
  ])('%s ← %j', async (field, typed, sent, shown) => {
    const { view, store } = show()
    await type(view, field, typed)
    expect(criteria(store)).toEqual([sent])
    expect((box(view, field).element as HTMLInputElement).value).toBe(shown)
    expect(box(view, field).attributes('data-marked')).toBe('true')
  })

  it('clearing a box takes every row of that field out of the request, and a box that held no value takes one again', async () => {
    const { view, store } = show()
    await type(view, 'pages', '=')
    store.addRow(store.requests[0]!.key)
    store.setField(store.requests[0]!.rows.at(-1)!, 'pages')
    store.setText(store.requests[0]!.rows.at(-1)!, '7')
    expect(store.requests[0]!.rows.filter((r) => r.field === 'pages')).toHaveLength(2)
    await type(view, 'pages', '  ')
    expect(store.requests[0]!.rows.some((r) => r.field === 'pages')).toBe(false)

    // A row left on "is empty" from another box's "=" counts what is typed next.
    await type(view, 'title', '=')
    await type(view, 'title', 'Ann')
    expect(criteria(store)).toEqual([[{ field: 'title', test: 'starts_with', value: 'Ann' }]])
  })

  it('a value the field cannot hold marks the box and stops the find', async () => {
    const { view, store } = show()
    await type(view, 'pages', 'many')
    expect(box(view, 'pages').attributes('aria-invalid')).toBe('true')
    expect(store.canRun).toBe(false)
    const rows = view.findAll('[data-test=find-form-row]')
    expect(rows.map((r) => [r.text().replace(/\s+/g, ' '), r.classes().includes('text-red-800')])).toEqual([['Due is', false], ['Pages is “many”', true]])
  })

  it('fills one request at a time, the first when the one picked is gone, and spells each row out under the form', async () => {
    const store = useFindStore()
    store.begin(books)
    store.addRequest()
    const second = store.requests[1]!.key
    const view = mount(FindOnForm, { props: { form: card, picked: second }, global: { plugins: [held.pinia, words()] }, attachTo: document.body })
    held.mounted = view
    expect((view.get('[data-test=find-showing]').element as HTMLSelectElement).value).toBe(String(second))
    expect(view.findAll('[data-test=find-showing] option').map((o) => o.text())).toEqual(['Set of criteria 1', 'Set of criteria 2'])
    await type(view, 'pages', '100..104')
    await view.get('[data-test=find-omit]').setValue(true)
    expect(store.find.requests.map((r) => [r.criteria.length, r.omit])).toEqual([[0, false], [1, true]])
    expect(view.findAll('[data-test=find-form-row]').map((r) => r.text().replace(/\s+/g, ' '))).toEqual([
      'Due is',
      'Pages is between “100” and “104”',
    ])
    expect(view.emitted('pick')).toBeUndefined()
    await view.get('[data-test=find-showing]').setValue(String(store.requests[0]!.key))
    expect(view.emitted('pick')).toEqual([[store.requests[0]!.key]])

    // Starting again leaves one new request, which the form now edits.
    store.clear()
    await nextTick()
    expect(view.find('[data-test=find-showing]').exists()).toBe(false)
    expect((box(view, 'pages').element as HTMLInputElement).value).toBe('')
    await type(view, 'title', 'Z')
    expect(criteria(store)).toEqual([[{ field: 'title', test: 'starts_with', value: 'Z' }]])
  })

  it('Enter in a box runs the find only when it can', async () => {
    const { view } = show()
    await box(view, 'pages').trigger('keydown', { key: 'Enter' })
    expect(view.emitted('run')).toBeUndefined()
    await type(view, 'pages', '3')
    await box(view, 'pages').trigger('keydown', { key: 'Enter' })
    expect(view.emitted('run')).toHaveLength(1)
  })
})

describe('a row written back into one box', () => {
  const number = fields[1]
  const text = fields[0]
  const row = (tag: TestKind, text = '', to = ''): FindRow => ({ key: 1, field: 'x', tag, text, to })
  it.each([
    // the row, its field, what the box shows
    [row('is', '5'), number, '5'],
    [row('is', 'Ann'), text, '=Ann'],
    [row('starts_with', 'Ann'), text, 'Ann'],
    [row('more_than', '5'), number, '>5'],
    [row('at_most', '5'), number, '<=5'],
    [row('is_not', 'x'), text, '<>x'],
    [row('between', '1', '9'), number, '1..9'],
    [row('empty'), number, '='],
    [row('matches', 'a*'), text, 'a*'],
  ] as const)('%j on %s shows %j and reads back to the same row', (given, field, shown) => {
    expect(typedForm(given, field)).toBe(shown)
    expect(readTyped(row(given.tag === 'empty' ? 'is' : field === text ? 'starts_with' : 'is'), shown, field)).toEqual({ tag: given.tag, text: given.text, to: given.to })
  })

  it('shows the text alone for a test typing cannot make', () => {
    expect(typedForm(row('contains', 'nn'), text)).toBe('nn')
    expect(typedForm(row('not_empty'), text)).toBe('')
  })
})
