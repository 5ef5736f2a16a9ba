import { afterEach, describe, expect, it } from 'vitest'
import { install, uninstallAll } from '../src/host/services'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createI18n } from 'vue-i18n'
import GridCell from '../src/cells/GridCell.vue'
import type { CellContext } from '../src/cells/cell_context'
import type { FieldLike, Value } from '../src/values/value'
import { valuesMessages } from './values_words'

const en = valuesMessages('en')

const context: CellContext = {
  interfaceLanguage: 'en',
  formattingLanguage: 'en-GB',
  shape: 'dmy-slash',
  today: '2024-01-31',
  separator: ', ',
}

const fields: Record<string, FieldLike> = {
  title: { ident: 'title', display_name: 'Title', field_type: { kind: 'text', max_len: null } },
  price: { ident: 'price', display_name: 'Price', field_type: { kind: 'decimal', scale: 2 } },
  count: { ident: 'count', display_name: 'Count', field_type: { kind: 'integer' } },
  due: { ident: 'due', display_name: 'Due', field_type: { kind: 'date' } },
  notes: { ident: 'notes', display_name: 'Notes', field_type: { kind: 'memo' } },
  colour: {
    ident: 'colour',
    display_name: 'Colour',
    field_type: { kind: 'text', max_len: null },
    rules: [{ rule: 'one_of', values: [{ type: 'text', value: 'Red' }, { type: 'text', value: 'Green' }] }],
  },
}

let mounted: VueWrapper | null = null
afterEach(() => {
  mounted?.unmount()
  mounted = null
  uninstallAll()
})

function cell(field: FieldLike, value: Value, editable = true) {
  mounted = mount(GridCell, {
    props: { field, value, editable, context },
    global: { plugins: [createI18n({ legacy: false, locale: 'en', messages: { en } })] },
    attachTo: document.body,
  })
  return mounted
}

async function startEditing(wrapper: VueWrapper) {
  await wrapper.get('[data-test=cell-shown]').trigger('click')
  await flushPromises()
  return wrapper.get<HTMLInputElement>('[data-test=cell-editor]')
}

describe('entering a cell', () => {
  it.each([
    ['a date', fields.due!, { type: 'date', value: '2025-07-19' }, '19/07/2025'],
    ['a text', fields.title!, { type: 'text', value: 'Dune' }, 'Dune'],
    ['a number', fields.count!, { type: 'integer', value: 12 }, '12'],
  ] as const)('%s opens with its text selected, so typing replaces it', async (_name, field, value, text) => {
    const wrapper = cell(field, value as Value)
    wrapper.get<HTMLButtonElement>('[data-test=cell-shown]').element.focus()
    await flushPromises()
    const box = wrapper.get<HTMLInputElement>('[data-test=cell-editor]').element
    expect(document.activeElement).toBe(box)
    expect([box.value, box.selectionStart, box.selectionEnd]).toEqual([text, 0, text.length])
  })

  it('a long text opens with the caret after its last line', async () => {
    const wrapper = cell(fields.notes!, { type: 'text', value: 'one\ntwo' })
    wrapper.get<HTMLButtonElement>('[data-test=cell-shown]').element.focus()
    await flushPromises()
    const box = wrapper.get<HTMLTextAreaElement>('[data-test=cell-editor]').element
    expect([box.selectionStart, box.selectionEnd]).toEqual([7, 7])
  })
})

describe('showing a value', () => {
  it.each([
    ['a decimal is right-aligned in tabular figures', fields.price!, { type: 'decimal', value: '12.50' }, '12.50', 'text-right'],
    ['an empty value is greyed', fields.title!, { type: 'null' }, '', 'text-slate-400'],
    ['a text is left-aligned', fields.title!, { type: 'text', value: 'Dune' }, 'Dune', 'text-left'],
  ] as const)('%s', (_name, field, value, text, mark) => {
    const shown = cell(field, value as Value).get('[data-test=cell-shown]')
    if (text !== '') expect(shown.text()).toBe(text)
    expect(shown.classes()).toContain(mark)
    expect(shown.attributes('title')).toBe(shown.text())
  })

  it('puts a record’s markup in as text, never as elements', () => {
    const wrapper = cell(fields.title!, { type: 'text', value: '<b>bold</b><img src=x>' })
    expect(wrapper.find('b').exists()).toBe(false)
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.get('[data-test=cell-shown]').text()).toBe('<b>bold</b><img src=x>')
  })

  it('a several-values field shows its lines joined with the list separator', () => {
    const field: FieldLike = { ...fields.colour!, rules: [{ rule: 'one_of', values: [{ type: 'text', value: 'Red' }], several: true }] }
    expect(cell(field, { type: 'text', value: 'Red\r\nGreen\n' }).get('[data-test=cell-shown]').text()).toBe('Red, Green')
  })
})

describe('typing into a cell', () => {
  it('starts from the value in entry form: dates in the shape, memo line ends as line feeds', async () => {
    const date = await startEditing(cell(fields.due!, { type: 'date', value: '2024-03-11' }))
    expect(date.element.value).toBe('11/03/2024')
    mounted?.unmount()
    const memo = await startEditing(cell(fields.notes!, { type: 'text', value: 'one\r\ntwo\rthree' }))
    expect((memo.element as unknown as HTMLTextAreaElement).value).toBe('one\ntwo\nthree')
  })

  it('a not editable cell does not open an editor', async () => {
    const wrapper = cell(fields.title!, { type: 'text', value: 'Fixed' }, false)
    await wrapper.get('[data-test=cell-shown]').trigger('click')
    expect(wrapper.find('[data-test=cell-editor]').exists()).toBe(false)
  })

  it('three decimals in a field of scale 2 show the problem with the scale and keep the editor open', async () => {
    const wrapper = cell(fields.price!, { type: 'decimal', value: '1.00' })
    const box = await startEditing(wrapper)
    await box.setValue('1.234')
    expect(wrapper.get('[data-test=cell-problem]').text()).toBe('This field keeps at most 2 decimal places.')
    expect(box.attributes('aria-invalid')).toBe('true')
    await box.trigger('keydown', { key: 'Enter' })
    expect(wrapper.find('[data-test=cell-editor]').exists()).toBe(true)
    const tab = new KeyboardEvent('keydown', { key: 'Tab', cancelable: true })
    box.element.dispatchEvent(tab)
    expect(tab.defaultPrevented).toBe(true)
    await box.trigger('blur')
    expect(wrapper.find('[data-test=cell-editor]').exists()).toBe(true)
    expect(wrapper.emitted('change')).toBeUndefined()
  })

  it('words a date that does not read with a sample date in the shape', async () => {
    const wrapper = cell(fields.due!, { type: 'null' })
    const box = await startEditing(wrapper)
    expect(box.attributes('placeholder')).toBe('25/03/2024')
    await box.setValue('31/02/2024')
    await box.trigger('keydown', { key: 'Enter' })
    expect(wrapper.get('[data-test=cell-problem]').text()).toBe('Dates are written like 25/03/2024.')
  })

  it.each([
    ['the same text again', fields.title!, { type: 'text', value: 'Dune' }, 'Dune', undefined],
    ['a new text', fields.title!, { type: 'text', value: 'Dune' }, 'Emma', { type: 'text', value: 'Emma' }],
    ['a number', fields.count!, { type: 'null' }, ' 42 ', { type: 'integer', value: 42 }],
    ['nothing for a value', fields.count!, { type: 'integer', value: 7 }, '', { type: 'null' }],
  ] as const)('Enter after %s emits only a change', async (_name, field, value, typed, expected) => {
    const wrapper = cell(field, value as Value)
    const box = await startEditing(wrapper)
    await box.setValue(typed)
    await box.trigger('keydown', { key: 'Enter' })
    expect(wrapper.find('[data-test=cell-editor]').exists()).toBe(false)
    expect(wrapper.emitted('change')?.[0]?.[0]).toEqual(expected)
    expect(wrapper.emitted('change')?.length).toBe(expected === undefined ? undefined : 1)
  })

  it('Esc cancels and emits nothing; leaving the box finishes', async () => {
    const wrapper = cell(fields.title!, { type: 'text', value: 'Dune' })
    let box = await startEditing(wrapper)
    await box.setValue('Typed')
    await box.trigger('keydown', { key: 'Escape' })
    expect(wrapper.find('[data-test=cell-editor]').exists()).toBe(false)
    expect(wrapper.emitted('change')).toBeUndefined()
    box = await startEditing(wrapper)
    expect(box.element.value).toBe('Dune')
    await box.setValue('Left')
    await box.trigger('blur')
    expect(wrapper.emitted('change')?.[0]?.[0]).toEqual({ type: 'text', value: 'Left' })
  })

  it('Enter makes a new line in a memo, Ctrl+Enter finishes it', async () => {
    const wrapper = cell(fields.notes!, { type: 'null' })
    const box = await startEditing(wrapper)
    await box.setValue('a\nb')
    await box.trigger('keydown', { key: 'Enter' })
    expect(wrapper.find('[data-test=cell-editor]').exists()).toBe(true)
    await box.trigger('keydown', { key: 'Enter', ctrlKey: true })
    expect(wrapper.emitted('change')?.[0]?.[0]).toEqual({ type: 'text', value: 'a\nb' })
  })

  it('Alt+Down opens the calendar; leaving the box meanwhile does not finish, and a picked day lands in the box', async () => {
    const wrapper = cell(fields.due!, { type: 'date', value: '2024-01-31' })
    const box = await startEditing(wrapper)
    await box.trigger('keydown', { key: 'ArrowDown', altKey: true })
    expect(wrapper.find('[data-test=calendar]').exists()).toBe(true)
    await box.trigger('blur')
    expect(wrapper.find('[data-test=cell-editor]').exists()).toBe(true)
    await wrapper.get('[data-test=next-month]').trigger('click')
    await wrapper.get('[data-test=ok]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test=calendar]').exists()).toBe(false)
    expect(box.element.value).toBe('29/02/2024')
    await box.trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('change')?.[0]?.[0]).toEqual({ type: 'date', value: '2024-02-29' })
  })

  it('a cancelled calendar puts back what the box held, and the editing goes on in the box', async () => {
    const wrapper = cell(fields.due!, { type: 'date', value: '2024-01-31' })
    const box = await startEditing(wrapper)
    await wrapper.get('[data-test=calendar-button]').trigger('click')
    await wrapper.get('[data-day="2024-01-10"]').trigger('click')
    expect(box.element.value).toBe('10/01/2024')
    await wrapper.get('[data-test=cancel]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test=calendar]').exists()).toBe(false)
    expect(box.element.value).toBe('31/01/2024')
    expect(wrapper.find('[data-test=cell-editor]').exists()).toBe(true)
    await box.trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('change')).toBeUndefined()
  })

  it('a field with a list suggests its values and Enter takes the marked one', async () => {
    const wrapper = cell(fields.colour!, { type: 'null' })
    const box = await startEditing(wrapper)
    await box.setValue('gr')
    expect(wrapper.findAll('[role=option]').map((o) => o.text())).toEqual(['Green'])
    await box.trigger('keydown', { key: 'ArrowDown' })
    await box.trigger('keydown', { key: 'Enter' })
    expect(box.element.value).toBe('Green')
    await box.trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('change')?.[0]?.[0]).toEqual({ type: 'text', value: 'Green' })
  })
})

describe('ticking several values', () => {
  const several: FieldLike = {
    ident: 'tags',
    display_name: 'Tags',
    field_type: { kind: 'memo' },
    rules: [{ rule: 'one_of', values: ['Red', 'Green', 'Blue'].map((value) => ({ type: 'text', value })), several: true }],
  }

  it('Space ticks the marked value and Enter keeps the ticks in the list’s order', async () => {
    const wrapper = cell(several, { type: 'text', value: 'Blue' })
    const box = await startEditing(wrapper)
    expect(box.text()).toBe('1 chosen')
    await box.trigger('keydown', { key: 'ArrowUp' })
    await box.trigger('keydown', { key: ' ' })
    await box.trigger('keydown', { key: 'Home' })
    await box.trigger('keydown', { key: ' ' })
    expect(box.text()).toBe('3 chosen')
    await box.trigger('keydown', { key: 'Enter', ctrlKey: true })
    expect(wrapper.emitted('change')?.[0]?.[0]).toEqual({ type: 'text', value: 'Red\nGreen\nBlue' })
  })

  it('ticking back to the set it started with emits nothing, whatever its order and line ends', async () => {
    const wrapper = cell(several, { type: 'text', value: 'Blue\r\nRed' })
    const box = await startEditing(wrapper)
    await box.trigger('keydown', { key: ' ' })
    await box.trigger('keydown', { key: ' ' })
    await box.trigger('keydown', { key: 'Enter', ctrlKey: true })
    expect(wrapper.find('[data-test=cell-editor]').exists()).toBe(false)
    expect(wrapper.emitted('change')).toBeUndefined()
  })
})

describe('links in cells', () => {
  it.each([
    ['a web address', 'https://example.org/a', 'https://example.org/a'],
    ['a telephone number', 'tel: +44 20 7946 0000', 'tel:+442079460000'],
    ['a link of the program itself', 'orvan://record/books/1', null],
    ['plain text', 'not a link', null],
  ])('%s gets an open button only when the desktop opens it', async (_name, typed, href) => {
    const opened: string[] = []
    install({ opener: { open: async () => undefined, openLink: async (url) => void opened.push(url) } })
    const wrapper = cell(fields.title!, { type: 'text', value: typed })
    expect(wrapper.find('[data-test=open-link]').exists()).toBe(href !== null)
    if (href === null) return
    expect(wrapper.get('[data-test=open-link]').attributes('title')).toBe(`Open ${href}`)
    await wrapper.get('[data-test=open-link]').trigger('click')
    await flushPromises()
    expect(opened).toEqual([href])
  })

  it('shows the desktop’s refusal under the cell', async () => {
    install({ opener: { open: async () => undefined, openLink: async () => Promise.reject(new Error('no handler for that link')) } })
    const wrapper = cell(fields.title!, { type: 'text', value: 'https://example.org' })
    await wrapper.get('[data-test=open-link]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=link-refusal]').text()).toBe('The desktop could not open this link.')
  })
})
