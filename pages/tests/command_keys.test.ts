import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { useSaveKey, type SavedDesign } from '../src/controls/command_keys'

let shown: VueWrapper | null = null
afterEach(() => {
  shown?.unmount()
  shown = null
  document.body.innerHTML = ''
})

/** A screen with a name box whose Ctrl+S saves `design` (none while it answers null). */
function screen(design: () => SavedDesign | null) {
  const save = vi.fn()
  shown = mount(
    defineComponent({
      setup() {
        useSaveKey(design, save)
        return () => h('input', { 'data-test': 'name' })
      },
    }),
    { attachTo: document.body },
  )
  return save
}

/** Presses a key on the screen's name box; answers whether the page took it from the browser. */
function press(init: KeyboardEventInit): boolean {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
  document.querySelector('[data-test=name]')!.dispatchEvent(event)
  return event.defaultPrevented
}

const changed = { busy: false, dirty: true }

describe('Ctrl+S on a designer', () => {
  it.each([
    ['Ctrl+S saves a design with changes', { key: 's', ctrlKey: true }, changed, true, 1],
    ['Cmd+S saves it on a Mac', { key: 's', metaKey: true }, changed, true, 1],
    ['with Caps Lock on it still saves', { key: 'S', ctrlKey: true }, changed, true, 1],
    ['a design with nothing to save is left as it is, the key still taken', { key: 's', ctrlKey: true }, { busy: false, dirty: false }, true, 0],
    ['a save under way is not asked for twice', { key: 's', ctrlKey: true }, { busy: true, dirty: true }, true, 0],
    ['a key held down saves once, not once a repeat', { key: 's', ctrlKey: true, repeat: true }, changed, true, 0],
    ['with no design open the key is the browser’s', { key: 's', ctrlKey: true }, null, false, 0],
    ['Ctrl+Shift+S is another key', { key: 'S', ctrlKey: true, shiftKey: true }, changed, false, 0],
    ['Ctrl+Alt+S is another key', { key: 's', ctrlKey: true, altKey: true }, changed, false, 0],
    ['a plain s is typed into the box', { key: 's' }, changed, false, 0],
    ['Ctrl+P is not a save', { key: 'p', ctrlKey: true }, changed, false, 0],
  ] as const)('%s', (_, key, design, taken, saves) => {
    const save = screen(() => design)
    expect(press(key)).toBe(taken)
    expect(save).toHaveBeenCalledTimes(saves)
  })

  it('looks at the design as it is when the key is pressed, and leaves with its screen', () => {
    let design: SavedDesign | null = null
    const save = screen(() => design)
    expect(press({ key: 's', ctrlKey: true })).toBe(false)
    design = { busy: false, dirty: true }
    expect(press({ key: 's', ctrlKey: true })).toBe(true)
    expect(save).toHaveBeenCalledTimes(1)
    const box = document.querySelector('[data-test=name]')!
    shown!.unmount()
    shown = null
    document.body.append(box)
    expect(press({ key: 's', ctrlKey: true })).toBe(false)
    expect(save).toHaveBeenCalledTimes(1)
  })

  it('leaves a key another part of the page took already', () => {
    const save = screen(() => changed)
    document.querySelector('[data-test=name]')!.addEventListener('keydown', (event) => event.preventDefault())
    press({ key: 's', ctrlKey: true })
    expect(save).not.toHaveBeenCalled()
  })
})
