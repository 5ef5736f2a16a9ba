import { describe, expect, it } from 'vitest'
import { defineComponent, h, reactive, ref } from 'vue'
import { mount } from '@vue/test-utils'
import ChoicePopup from '../src/values/ChoicePopup.vue'
import {
  allowsSeveral,
  choiceLines,
  joinChoices,
  listedValues,
  listIdentity,
  optionIdentity,
  shownValue,
  Suggestions,
  Ticks,
} from '../src/values/choices'
import type { Typing } from '../src/values/entry'
import { place } from '../src/values/placement'
import type { FieldLike, FieldType, Rule } from '../src/values/value'

const typing: Typing = { shape: 'dmy-dot', language: 'en-GB', yes: 'Yes', no: 'No' }

function field(fieldType: FieldType, rules: Rule[], extra: Partial<FieldLike> = {}): FieldLike {
  return { ident: 'f', display_name: 'F', field_type: fieldType, rules, ...extra }
}

const colours: Rule = {
  rule: 'one_of',
  values: [
    { type: 'text', value: 'Red' },
    { type: 'text', value: 'Green' },
  ],
}

describe('the list of a field', () => {
  it.each<[string, FieldLike, { values: string[]; several: boolean } | null]>([
    ['a single-value text list', field({ kind: 'text', max_len: null }, [colours]), { values: ['Red', 'Green'], several: false }],
    ['a several-values memo list', field({ kind: 'memo' }, [{ ...colours, several: true }]), { values: ['Red', 'Green'], several: true }],
    ['several on an integer field holds one', field({ kind: 'integer' }, [{ rule: 'one_of', values: [{ type: 'integer', value: 1 }], several: true }]), { values: ['1'], several: false }],
    ['the first rule with values wins', field({ kind: 'text', max_len: null }, [{ rule: 'one_of', values: [] }, { rule: 'between', from: { type: 'null' }, to: { type: 'null' } }, colours]), { values: ['Red', 'Green'], several: false }],
    ['dates as entry text', field({ kind: 'date' }, [{ rule: 'one_of', values: [{ type: 'date', value: '2024-03-05' }, { type: 'null' }] }]), { values: ['05.03.2024', ''], several: false }],
    ['a worked-out field has none', field({ kind: 'text', max_len: null }, [colours], { calculated: true }), null],
    ['a summary has none', field({ kind: 'text', max_len: null }, [colours], { summarises: true }), null],
    ['no rules, no list', field({ kind: 'text', max_len: null }, []), null],
  ])('%s', (_, f, listed) => {
    expect(listedValues(f, typing)).toEqual(listed)
    expect(allowsSeveral(f)).toBe(listed?.several ?? false)
  })

  it('splits several values at every kind of line end and drops blank lines', () => {
    expect(choiceLines('Red\r\nGreen\r\n  \rBlue\n')).toEqual(['Red', 'Green', 'Blue'])
    expect(joinChoices('Red\nGreen', ', ')).toBe('Red, Green')
    expect(joinChoices('', ', ')).toBe('')
  })

  it('shows a several-values text on one line and other values as usual', () => {
    const showing = { language: 'en-US', shape: 'iso' as const, yes: 'Yes', no: 'No' }
    const several = field({ kind: 'text', max_len: null }, [{ ...colours, several: true }])
    expect(shownValue({ type: 'text', value: 'Red\r\nGreen\n' }, several, showing, ', ')).toEqual({
      text: 'Red, Green',
      empty: false,
      numeric: false,
    })
    expect(shownValue({ type: 'text', value: '\n' }, several, showing, ', ').empty).toBe(true)
    expect(shownValue({ type: 'text', value: 'Red\nGreen' }, field({ kind: 'text', max_len: null }, [colours]), showing, ', ').text).toBe('Red\nGreen')
    expect(shownValue({ type: 'null' }, several, showing, ', ').text).toBe('—')
  })

  it('gives every list and option its own identity', () => {
    const first = listIdentity('colour')
    const second = listIdentity('colour')
    expect(first).toMatch(/^choices-colour-\d+$/)
    expect(second).not.toBe(first)
    expect(optionIdentity(first, 2)).toBe(`${first}-2`)
  })
})

function suggesting(values: string[], start = '', markFirst = false) {
  const box = { text: start }
  const s = new Suggestions(values, () => box.text, (t) => (box.text = t), markFirst)
  return { box, s }
}

describe('suggestions', () => {
  it('typing two letters found in two of three values shows those, marks the first and Enter picks it', () => {
    const { box, s } = suggesting(['Paris', 'Lyon', 'Marseille'], '', true)
    s.show()
    expect(s.shown).toEqual(['Paris', 'Lyon', 'Marseille'])
    box.text = 'ar'
    s.typing()
    expect(s.shown).toEqual(['Paris', 'Marseille'])
    expect(s.marked).toBe('Paris')
    expect(s.key({ key: 'Enter' })).toBe('picked')
    expect(box.text).toBe('Paris')
    expect(s.open).toBe(false)
  })

  it('without the option marks nothing unless a value is typed exactly', () => {
    const { box, s } = suggesting(['Paris', 'Lyon', 'Marseille'])
    box.text = 'ar'
    s.typing()
    expect(s.active).toBe(-1)
    expect(s.key({ key: 'Enter' })).toBeNull()
    box.text = ' lyon '
    s.typing()
    expect(s.marked).toBe('Lyon')
  })

  it('marks the value the box holds when shown, and nothing for blank text with the option', () => {
    const { box, s } = suggesting(['Paris', 'Lyon'], 'Lyon', true)
    s.show()
    expect(s.active).toBe(1)
    box.text = '  '
    s.typing()
    expect(s.active).toBe(-1)
  })

  it('moves with wrap-around: Up on the first marks the last', () => {
    const { s } = suggesting(['A', 'B', 'C'])
    expect(s.key({ key: 'ArrowDown' })).toBe('moved')
    expect(s.open).toBe(true)
    expect(s.key({ key: 'ArrowDown' })).toBe('moved')
    expect(s.marked).toBe('A')
    expect(s.key({ key: 'ArrowUp' })).toBe('moved')
    expect(s.marked).toBe('C')
    s.key({ key: 'ArrowDown' })
    expect(s.marked).toBe('A')
  })

  it('Esc closes an open list and passes on when closed; other keys answer nothing', () => {
    const { s } = suggesting(['A'])
    s.show()
    expect(s.key({ key: 'x' })).toBeNull()
    expect(s.key({ key: 'Escape' })).toBe('closed')
    expect(s.key({ key: 'Escape' })).toBeNull()
  })

  it('an empty list never opens', () => {
    const { s } = suggesting([])
    s.show()
    s.typing()
    expect(s.open).toBe(false)
    expect(s.key({ key: 'ArrowDown' })).toBeNull()
  })

  it('a pick puts that shown value in the box', () => {
    const { box, s } = suggesting(['Paris', 'Lyon', 'Marseille'])
    box.text = 'ar'
    s.typing()
    s.pick(1)
    expect(box.text).toBe('Marseille')
    expect(s.open).toBe(false)
  })
})

describe('ticks', () => {
  it('shows an unlisted value after the list, ticked; unticking it keeps only listed values', () => {
    const ticks = new Ticks(['Red', 'Green', 'Blue'])
    ticks.start('Green\nMauve')
    expect(ticks.shown).toEqual(['Red', 'Green', 'Blue', 'Mauve'])
    expect([...ticks.chosen]).toEqual(['Green', 'Mauve'])
    expect(ticks.active).toBe(1)
    ticks.toggle(3)
    expect(ticks.text).toBe('Green')
    expect(ticks.shown).toEqual(['Red', 'Green', 'Blue', 'Mauve'])
  })

  it('writes ticked values in the list order, then the unlisted ones', () => {
    const ticks = new Ticks(['Red', 'Green', 'Blue'])
    ticks.start('Zebra\nBlue')
    ticks.toggle(0)
    expect(ticks.text).toBe('Red\nBlue\nZebra')
    expect(ticks.same('Zebra\nBlue')).toBe(false)
    ticks.toggle(0)
    expect(ticks.same('Blue\r\nZebra')).toBe(true)
  })

  it.each<[string, boolean, number]>([
    ['ArrowDown', true, 1],
    ['ArrowUp', true, 2],
    ['Home', true, 0],
    ['End', true, 2],
    ['Tab', false, 0],
  ])('%s answers %s and rings %d', (key, handled, ring) => {
    const ticks = new Ticks(['A', 'B', 'C'])
    ticks.start('')
    expect(ticks.active).toBe(0)
    expect(ticks.key({ key })).toBe(handled)
    expect(ticks.active).toBe(ring)
  })

  it('Space and the old Spacebar toggle the ringed value', () => {
    const ticks = new Ticks(['A', 'B'])
    ticks.start('')
    ticks.key({ key: ' ' })
    expect(ticks.text).toBe('A')
    ticks.key({ key: 'Spacebar' })
    expect(ticks.text).toBe('')
  })
})

describe('placing a list', () => {
  const viewport = { width: 800, height: 600 }
  it.each([
    ['below the anchor, 2 px away', { left: 100, top: 100, width: 120, height: 20 }, 200, 1, { left: 100, top: 122, above: false }],
    ['above when there is more room there', { left: 100, top: 500, width: 120, height: 20 }, 200, 1, { left: 100, top: 298, above: true }],
    ['kept 4 px inside the right edge', { left: 700, top: 100, width: 120, height: 20 }, 200, 1, { left: 596, top: 122, above: false }],
    ['divided by the zoom factor', { left: 200, top: 200, width: 240, height: 40 }, 100, 2, { left: 100, top: 122, above: false }],
  ])('%s', (_, anchor, height, zoom, placed) => {
    expect(place(anchor, { width: 200, height }, viewport, 2, 'roomier', zoom)).toEqual(placed)
  })

  it('stays below when the room above is not larger', () => {
    const anchor = { left: 0, top: 290, width: 100, height: 20 }
    expect(place(anchor, { width: 100, height: 400 }, viewport, 2, 'roomier').above).toBe(false)
    expect(place(anchor, { width: 100, height: 400 }, viewport, 4, 'fits').above).toBe(true)
  })
})

describe('the choice popup', () => {
  function popup(props: Record<string, unknown>) {
    return mount(ChoicePopup, {
      props: { anchor: null, id: 'choices-colour-1', options: ['Red', 'Green'], active: 1, label: 'Colour', empty: 'Nothing fits.', ...props },
      attachTo: document.body,
    })
  }

  it('lists the options labelled by the field, marking the active one', () => {
    const wrapper = popup({})
    const list = wrapper.get('[role="listbox"]')
    expect(list.attributes('aria-label')).toBe('Colour')
    expect(list.attributes('aria-multiselectable')).toBeUndefined()
    const options = wrapper.findAll('[role="option"]')
    expect(options.map((o) => o.attributes('id'))).toEqual(['choices-colour-1-0', 'choices-colour-1-1'])
    expect(options.map((o) => o.attributes('aria-selected'))).toEqual(['false', 'true'])
    expect(wrapper.find('[data-test="choice-empty"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('draws ticks with a header and shows record texts as text', () => {
    const wrapper = popup({ options: ['<b>Red</b>', 'Green'], chosen: ['<b>Red</b>'], header: '1 chosen', active: 0 })
    expect(wrapper.get('[role="listbox"]').attributes('aria-multiselectable')).toBe('true')
    expect(wrapper.get('[data-test="choice-header"]').text()).toBe('1 chosen')
    expect(wrapper.findAll('[role="option"]').map((o) => o.attributes('aria-selected'))).toEqual(['true', 'false'])
    expect(wrapper.find('b').exists()).toBe(false)
    expect(wrapper.get('[role="option"]').text()).toContain('<b>Red</b>')
    wrapper.unmount()
  })

  it('says so when nothing fits', () => {
    const wrapper = popup({ options: [] })
    expect(wrapper.get('[data-test="choice-empty"]').text()).toBe('Nothing fits.')
    wrapper.unmount()
  })

  it('emits the index and whether Ctrl or Cmd was held, and keeps the focus off itself', async () => {
    const wrapper = popup({})
    const options = wrapper.findAll('[role="option"]')
    await options[1]!.trigger('click')
    await options[0]!.trigger('click', { ctrlKey: true })
    await options[0]!.trigger('click', { metaKey: true })
    expect(wrapper.emitted('pick')).toEqual([
      [1, false],
      [0, true],
      [0, true],
    ])
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true })
    options[0]!.element.dispatchEvent(press)
    expect(press.defaultPrevented).toBe(true)
    wrapper.unmount()
  })

  it('follows a box driven by its controller, as a cell uses it', async () => {
    const Box = defineComponent({
      setup() {
        const text = ref('')
        const s = reactive(new Suggestions(['Paris', 'Lyon', 'Marseille'], () => text.value, (t) => (text.value = t), true))
        return () =>
          h('div', [
            h('input', {
              'data-test': 'box',
              value: text.value,
              onInput: (e: Event) => {
                text.value = (e.target as HTMLInputElement).value
                s.typing()
              },
              onKeydown: (e: KeyboardEvent) => void s.key(e),
            }),
            s.open
              ? h(ChoicePopup, { anchor: null, id: 'l', options: s.shown, active: s.active, label: 'City', empty: '-', onPick: (i: number) => s.pick(i) })
              : null,
          ])
      },
    })
    const wrapper = mount(Box, { attachTo: document.body })
    const box = wrapper.get('[data-test="box"]')
    await box.setValue('ar')
    expect(wrapper.findAll('[role="option"]').map((o) => o.text())).toEqual(['Paris', 'Marseille'])
    await box.trigger('keydown', { key: 'ArrowUp' })
    expect(wrapper.get('[aria-selected="true"]').text()).toBe('Marseille')
    await box.trigger('keydown', { key: 'Enter' })
    expect((box.element as HTMLInputElement).value).toBe('Marseille')
    expect(wrapper.find('[role="listbox"]').exists()).toBe(false)
    wrapper.unmount()
  })
})
