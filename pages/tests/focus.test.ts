import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { h } from 'vue'
import { focusLost, focusPast, focusScreen, keepTabInside } from '../src/controls/focus'
import QuestionDialog from '../src/controls/QuestionDialog.vue'

afterEach(() => {
  document.body.innerHTML = ''
})

function page(html: string): void {
  document.body.innerHTML = `<button id="outside">Panel</button>${html}`
  document.getElementById('outside')!.focus()
}

describe('the focus on a new screen', () => {
  it.each([
    ['the heading, made focusable from script only', '<div id="screen"><button>Save</button><h1>Books</h1></div>', 'H1', '-1'],
    ['a heading that is focusable already keeps its own stop', '<div id="screen"><h1 tabindex="0">Books</h1></div>', 'H1', '0'],
    ['the first enabled control without a heading', '<div id="screen"><button disabled>No</button><input id="name"></div>', 'INPUT', null],
  ])('goes to %s', (_, html, tag, tabindex) => {
    page(html)
    expect(focusScreen()).toBe(true)
    expect(document.activeElement?.tagName).toBe(tag)
    expect(document.activeElement?.getAttribute('tabindex')).toBe(tabindex)
  })

  it.each([
    ['there is no screen', '<div><h1>Books</h1></div>'],
    ['the screen has nothing to focus', '<div id="screen"><p>Reading…</p></div>'],
  ])('stays where it was when %s', (_, html) => {
    page(html)
    expect(focusScreen()).toBe(false)
    expect(document.activeElement?.id).toBe('outside')
  })

  it('tells a focus that went with its element from one still in the page', () => {
    page('<div id="screen"><button id="cell">Dune</button></div>')
    expect(focusLost()).toBe(false)
    const cell = document.getElementById('cell')!
    cell.focus()
    expect(focusLost()).toBe(false)
    cell.remove()
    expect(focusLost()).toBe(true)
  })
})

describe('a question and the focus', () => {
  it('takes none when it is put in the page closed, and gives it back when it has been open', async () => {
    document.body.innerHTML = '<div id="screen"><h1>Books</h1><button id="save">Save</button></div><div id="dialogs"></div>'
    // As the window starts: the focus is nowhere yet, and the questions are mounted closed.
    const question = mount(QuestionDialog, {
      props: { open: false, name: 'keep' },
      slots: { title: 'Keep it?', actions: () => h('button', { 'data-first': '', id: 'yes' }, 'Yes') },
      attachTo: '#dialogs',
    })
    await flushPromises()
    expect(document.activeElement).toBe(document.body)
    expect(document.querySelector('h1')!.hasAttribute('tabindex')).toBe(false)
    document.getElementById('save')!.focus()
    await question.setProps({ open: true })
    await flushPromises()
    expect(document.activeElement?.id).toBe('yes')
    await question.setProps({ open: false })
    await flushPromises()
    expect(document.activeElement?.id).toBe('save')
    question.unmount()
  })
})

describe('Tab inside a dialog', () => {
  it.each([
    ['Tab from the last goes to the first', 'c', false, 'a'],
    ['Shift+Tab from the first goes to the last', 'a', true, 'c'],
    ['Tab moves on', 'a', false, 'c'],
  ])('%s, past disabled controls', (_, from, shiftKey, to) => {
    page('<div id="box"><button id="a">A</button><button id="b" disabled>B</button><button id="c">C</button></div>')
    document.getElementById(from)!.focus()
    expect(keepTabInside({ key: 'Tab', shiftKey }, document.getElementById('box')!)).toBe(true)
    expect(document.activeElement?.id).toBe(to)
  })
})

describe('Tab past a cell whose editor has closed', () => {
  const sheet = '<table><tr><td id="a"><button id="a1">Dune</button></td><td id="b"><button id="b1">10.00</button><button id="b2" tabindex="-1">x</button></td><td id="c"><button id="c1" disabled>-</button><button id="c2">Notes</button></td></tr></table><button id="after">Save</button>'

  it.each([
    ['Tab goes to the next cell', 'a', false, 'b1'],
    ['Tab skips controls out of the tab order and disabled ones', 'b', false, 'c2'],
    ['Tab from the last cell goes on past the sheet', 'c', false, 'after'],
    ['Shift+Tab goes to the cell before', 'c', true, 'b1'],
    ['Shift+Tab from the first cell goes before the sheet', 'a', true, 'outside'],
  ])('%s', (_, from, back, to) => {
    page(sheet)
    expect(focusPast(document.getElementById(from)!, back)).toBe(true)
    expect(document.activeElement?.id).toBe(to)
  })

  it('does nothing for a cell that has left the page', () => {
    page(sheet)
    const gone = document.getElementById('a')!
    gone.remove()
    expect(focusPast(gone, false)).toBe(false)
    expect(document.activeElement?.id).toBe('outside')
  })
})
