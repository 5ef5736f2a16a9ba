import { afterEach, describe, expect, it, vi } from 'vitest'

import { centreIn, scrollBoxOf } from '../src/controls/scrolling'

afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('scrolling inside a box', () => {
  it('finds the nearest box that scrolls up and down, passing over the boxes that do not', () => {
    document.body.innerHTML = `
      <div id="outer" style="overflow-y: auto">
        <div id="inner" style="overflow-y: scroll">
          <div id="plain" style="overflow-y: visible"><div id="hidden" style="overflow-y: hidden"><p id="line">x</p></div></div>
        </div>
      </div>
      <p id="loose">y</p>`
    const at = (id: string) => document.getElementById(id)!
    expect(scrollBoxOf(at('line'))).toBe(at('inner'))
    expect(scrollBoxOf(at('inner'))).toBe(at('outer'))
    expect(scrollBoxOf(at('loose'))).toBeNull()
  })

  it('moves the box alone and never the window', () => {
    document.body.innerHTML = '<div id="box" style="overflow-y: auto"><p id="line">x</p></div>'
    const box = document.getElementById('box')!
    const line = document.getElementById('line')!
    const scrolled = vi.fn()
    Element.prototype.scrollIntoView = scrolled
    vi.spyOn(box, 'getBoundingClientRect').mockReturnValue({ top: 50, height: 200 } as DOMRect)
    vi.spyOn(line, 'getBoundingClientRect').mockReturnValue({ top: 650, height: 20 } as DOMRect)
    vi.spyOn(box, 'clientHeight', 'get').mockReturnValue(200)
    centreIn(box, line)
    expect(box.scrollTop).toBe(600 - (200 - 20) / 2)
    expect(scrolled).not.toHaveBeenCalled()
    expect(window.scrollY).toBe(0)
  })
})
