import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { createI18n } from 'vue-i18n'
import ColumnEdge from '../src/grid/ColumnEdge.vue'
import {
  clampWidth,
  databaseIdentity,
  fittingWidth,
  keyedWidth,
  measuredFit,
  readWidths,
  useColumnWidthsStore,
  widthsKey,
} from '../src/grid/column_widths'
import { valuesMessages } from './values_words'

const en = valuesMessages('en')

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
})

describe('width limits', () => {
  it.each([
    [20, 64],
    [63.4, 64],
    [64, 64],
    [100.5, 101],
    [640, 640],
    [1000, 640],
    [-5, 64],
  ])('%d px is kept as %d px', (asked, kept) => {
    expect(clampWidth(asked)).toBe(kept)
  })

  it.each([
    [{ key: 'ArrowLeft', shiftKey: true }, 200, 184],
    [{ key: 'ArrowRight', shiftKey: true }, 200, 216],
    [{ key: 'ArrowRight', shiftKey: true }, 630, 640],
    [{ key: 'ArrowLeft', shiftKey: true }, 70, 64],
    [{ key: 'ArrowLeft', shiftKey: false }, 200, null],
    [{ key: 'ArrowLeft', shiftKey: true, ctrlKey: true }, 200, null],
    [{ key: 'ArrowRight', shiftKey: true, altKey: true }, 200, null],
    [{ key: 'ArrowRight', shiftKey: true, metaKey: true }, 200, null],
    [{ key: 'ArrowUp', shiftKey: true }, 200, null],
  ])('heading key %j at %d px asks for %s', (keys, current, wanted) => {
    const event = { ctrlKey: false, altKey: false, metaKey: false, ...keys }
    expect(keyedWidth(event, current)).toBe(wanted)
  })

  it('fits a column to the widest of its heading parts and its cells', () => {
    expect(fittingWidth([90, 30], [[40, 10], [100]])).toBe(104)
    expect(fittingWidth([90, 30], [[60, 40]])).toBe(108)
    expect(fittingWidth([10], [])).toBe(64)
    expect(fittingWidth([2000], [])).toBe(640)
  })
})

describe('measuring a fit', () => {
  function part(scrollWidth: number, border = '') {
    const element = document.createElement('span')
    if (border) element.style.cssText = `border-style: solid; border-left-width: ${border}; border-right-width: ${border}`
    Object.defineProperty(element, 'scrollWidth', { value: scrollWidth })
    return element
  }

  function cellOf(...parts: HTMLElement[]) {
    const cell = document.createElement('div')
    cell.append(...parts)
    document.body.append(cell)
    return cell
  }

  it('adds borders, rounds up and sums the parts of a cell', () => {
    expect(measuredFit([part(100.2)], [])).toBe(105)
    expect(measuredFit([part(60)], [cellOf(part(80, '2px'), part(50))])).toBe(142)
    expect(measuredFit([], [cellOf()])).toBe(64)
  })
})

describe('stored widths', () => {
  it('encodes both parts of the key', () => {
    expect(widthsKey('My db.v2', 'a/b')).toBe('orvan.columnWidths.My%20db.v2.a%2Fb')
  })

  it('names a database by its id, else by its name', () => {
    expect(databaseIdentity({ database_id: 'abc', display_name: 'Books' })).toBe('abc')
    expect(databaseIdentity({ database_id: null, display_name: 'Books' })).toBe('Books')
    expect(databaseIdentity(null)).toBeNull()
  })

  it.each([
    ['{"a":100,"b":"wide","c":null,"d":200}', { a: 100, d: 200 }],
    ['{"a":10,"b":5000}', { a: 64, b: 640 }],
    ['[100]', {}],
    ['not json', {}],
    ['12', {}],
    [null, {}],
  ])('%s reads as %j', (text, widths) => {
    expect(readWidths(text)).toEqual(widths)
  })

  it('ignores a stored width that is not a number and keeps the others', () => {
    localStorage.setItem(widthsKey('db1', 'books'), '{"title":"x","year":120}')
    const store = useColumnWidthsStore()
    store.show('db1', 'books')
    expect(store.widths).toEqual({ year: 120 })
  })

  it('keeps widths apart per database and table', () => {
    const store = useColumnWidthsStore()
    store.show('db1', 'books')
    store.set('title', 300)
    store.show('db2', 'books')
    expect(store.widths).toEqual({})
    store.set('title', 150)
    store.show('db1', 'books')
    expect(store.widths).toEqual({ title: 300 })
    store.show('db1', 'authors')
    expect(store.widths).toEqual({})
    expect(JSON.parse(localStorage.getItem(widthsKey('db2', 'books'))!)).toEqual({ title: 150 })
  })

  it('writes only when asked to keep, and stores no widths as no key', () => {
    const store = useColumnWidthsStore()
    store.show('db1', 'books')
    store.set('title', 20, false)
    expect(store.widths).toEqual({ title: 64 })
    expect(localStorage.getItem(widthsKey('db1', 'books'))).toBeNull()
    store.keep()
    expect(localStorage.getItem(widthsKey('db1', 'books'))).toBe('{"title":64}')
    store.reset()
    expect(store.widths).toEqual({})
    expect(localStorage.getItem(widthsKey('db1', 'books'))).toBeNull()
  })

  it('holds no widths without a database or a table', () => {
    localStorage.setItem(widthsKey('db1', 'books'), '{"title":100}')
    const store = useColumnWidthsStore()
    store.show('db1', 'books')
    expect(store.anyKept).toBe(true)
    store.show(null, 'books')
    expect(store.key).toBeNull()
    expect(store.widths).toEqual({})
    store.set('title', 200)
    expect(localStorage.getItem(widthsKey('db1', 'books'))).toBe('{"title":100}')
  })
})

describe('dragging a column edge', () => {
  function mountEdge(zoom = 1) {
    const heading = document.createElement('th')
    heading.getBoundingClientRect = () => ({ width: 180, height: 20, x: 0, y: 0, top: 0, left: 0, right: 180, bottom: 20, toJSON: () => ({}) })
    const i18n = createI18n({ legacy: false, locale: 'en', messages: { en } })
    const wrapper = mount(ColumnEdge, { props: { field: 'title', heading, zoom }, global: { plugins: [i18n] } })
    return wrapper
  }

  function pointer(type: string, clientX: number, button = 0) {
    return new PointerEvent(type, { pointerId: 1, clientX, button, bubbles: true })
  }

  it.each([
    ['wider', 0, 100, 1, 280],
    ['to 20 px', 0, -500, 1, 64],
    ['to 1000 px', 0, 820, 1, 640],
    ['at zoom 2', 0, 100, 2, 140],
  ])('%s', async (_, from, travel, zoom, kept) => {
    const store = useColumnWidthsStore()
    store.show('db1', 'books')
    const edge = mountEdge(zoom).get('[data-test="column-edge"]').element
    edge.dispatchEvent(pointer('pointerdown', from))
    edge.dispatchEvent(pointer('pointermove', from + travel))
    expect(localStorage.getItem(widthsKey('db1', 'books'))).toBeNull()
    edge.dispatchEvent(pointer('pointerup', from + travel))
    expect(store.widths.title).toBe(kept)
    expect(JSON.parse(localStorage.getItem(widthsKey('db1', 'books'))!)).toEqual({ title: kept })
  })

  it('starts from the set width and ignores other buttons', () => {
    const store = useColumnWidthsStore()
    store.show('db1', 'books')
    store.set('title', 300)
    const wrapper = mountEdge()
    const edge = wrapper.get('[data-test="column-edge"]').element
    edge.dispatchEvent(pointer('pointerdown', 10, 2))
    edge.dispatchEvent(pointer('pointermove', 60))
    expect(store.widths.title).toBe(300)
    edge.dispatchEvent(pointer('pointerdown', 10))
    edge.dispatchEvent(pointer('pointermove', 60))
    edge.dispatchEvent(pointer('pointercancel', 60))
    expect(store.widths.title).toBe(350)
    expect(wrapper.get('[data-test="column-edge"]').attributes('title')).toBe(en.columns.edge)
  })

  it('asks for a fit on a double-click', async () => {
    useColumnWidthsStore().show('db1', 'books')
    const wrapper = mountEdge()
    await wrapper.get('[data-test="column-edge"]').trigger('dblclick')
    expect(wrapper.emitted('fit')).toHaveLength(1)
  })
})
