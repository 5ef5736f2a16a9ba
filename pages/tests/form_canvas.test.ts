import { describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { h } from 'vue'
import FormCanvas from '../src/forms/FormCanvas.vue'
import { fieldShape, itemName } from '../src/forms/looks'
import { keyboardOrder } from '../src/forms/layout'
import { handOnTab } from '../src/forms/tab_order'
import type { Form, Item } from '../src/generated/protocol'
import { canvasTests, words } from './canvas_setup'
import { fieldDef } from './records'

const fields = [fieldDef('title', 'Title', { kind: 'text', max_len: null }), fieldDef('notes', 'Notes', { kind: 'memo' }), fieldDef('pages', 'Pages', { kind: 'integer' })]
const field = (ident: string, x: number, y: number, w: number, h: number, more: Partial<Extract<Item, { item: 'field' }>> = {}): Extract<Item, { item: 'field' }> => ({
  item: 'field', field: ident, at: { x, y, w, h }, label: null, label_at: 'above', style_name: null, ...more,
})
const form = (items: Item[]): Form => ({ name: 'F', width: 96, items, when_opened: null, when_new: null })
const held = canvasTests()

function draw(shown: Form, withInputs = true) {
  const input = (props: { index: number }) => h('input', { 'data-at': String(props.index) })
  const view = mount(
    { render: () => h('div', [h('button', { id: 'before' }, 'before'), h(FormCanvas, { form: shown, fields, height: 60 }, withInputs ? { field: input, button: input } : {}), h('button', { id: 'after' }, 'after')]) },
    { global: { plugins: [held.pinia, words()] }, attachTo: document.body },
  )
  held.mounted = view
  return view
}

function tab(from: HTMLElement, back = false) {
  from.focus()
  const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: back, bubbles: true, cancelable: true })
  from.dispatchEvent(event)
  return document.activeElement
}
const at = (index: number) => document.querySelector<HTMLElement>(`[data-at="${index}"]`)!

describe('the form canvas', () => {
  it('draws the sheet and every item in squares of 8 pixels, with labels as text', () => {
    const view = draw(form([field('title', 3, 2, 30, 7, { label: '<b>Name</b>' }), field('gone', 3, 12, 30, 7), field('pages', 40, 2, 30, 7)]), false)
    const sheet = view.get('[data-test=form-canvas]').element as HTMLElement
    expect([sheet.style.width, sheet.style.height]).toEqual(['768px', '480px'])
    const first = view.get('[data-item="0"]').element as HTMLElement
    expect([first.style.left, first.style.top, first.style.width, first.style.height]).toEqual(['24px', '16px', '240px', '56px'])
    expect(view.findAll('[data-test=form-label]').map((l) => l.text())).toEqual(['<b>Name</b>', 'Pages', 'gone — no longer in this table'])
    expect(view.find('b').exists()).toBe(false)
  })

  it('Tabs across the form by row, then across, and leaves it at either end', () => {
    // Added out of order: the item higher on the form comes first, and two on one row go left to right.
    draw(form([field('title', 3, 20, 30, 7), field('pages', 50, 2, 30, 7), field('title', 3, 2, 30, 7), { item: 'box', at: { x: 0, y: 10, w: 10, h: 5 } }]))
    expect(keyboardOrder(form([field('a', 5, 2, 1, 1), field('b', 5, 2, 1, 1), field('c', 1, 2, 1, 1)]).items)).toEqual([2, 0, 1])
    expect(tab(at(2))).toBe(at(1))
    expect(tab(at(1))).toBe(at(0))
    expect(tab(at(0))?.id).toBe('after')
    expect(tab(at(1), true)).toBe(at(2))
    expect(tab(at(2), true)?.id).toBe('before')
  })

  it('leaves a Tab to a part of an item that claims it, and goes on in the form’s order with one it hands back', () => {
    draw(form([field('title', 3, 20, 30, 7), field('pages', 50, 2, 30, 7), field('title', 3, 2, 30, 7)]))
    at(2).setAttribute('data-claims-tab', '')
    // The page's order would go on to item 0; the form's goes on to item 1.
    expect(tab(at(2))).toBe(at(2))
    expect(handOnTab(at(2))).toBe(true)
    expect(document.activeElement).toBe(at(1))
  })

  it.each([
    ['text, label above, height 7', field('title', 0, 0, 30, 7), { long: false, tall: false }],
    ['text, label left, height 7', field('title', 0, 0, 30, 7, { label_at: 'left' }), { long: false, tall: true }],
    ['text, label hidden, height 7', field('title', 0, 0, 30, 7, { label_at: 'hidden' }), { long: false, tall: true }],
    ['text, label above, height 9', field('title', 0, 0, 30, 9), { long: false, tall: true }],
    ['memo', field('notes', 0, 0, 60, 18), { long: true, tall: false }],
    ['integer, tall box', field('pages', 0, 0, 30, 20), { long: false, tall: false }],
  ])('a field item of %s', (_, item, shape) => {
    expect(fieldShape(item, fields.find((f) => f.ident === item.field) ?? null, new Map())).toMatchObject(shape)
  })

  it.each([
    ['a field without a label of its own', field('title', 0, 0, 1, 1), 'Title'],
    ['a field with spaces in its label', field('title', 0, 0, 1, 1, { label: '  Full\n  name ' }), 'Full name'],
    ['a text longer than 40 characters', { item: 'text', text: 'x'.repeat(45), at: { x: 0, y: 0, w: 1, h: 1 }, style: 'normal', style_name: null } as Item, `${'x'.repeat(39)}…`],
    ['a box', { item: 'box', at: { x: 0, y: 0, w: 1, h: 1 } } as Item, ''],
  ])('names %s for a width stop', (_, item, name) => {
    expect(itemName(item, fields)).toBe(name)
  })
})
