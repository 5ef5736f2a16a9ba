// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { isPrintKey, paperOfRule, printPages, restoreAfterMs, type Printing } from '../src/reports/print'

// A window whose zoom, print and timers are recorded in the order they happen.
function fakeWindow(size: number) {
  const events: string[] = []
  let afterPrint: (() => void) | null = null
  let timer: (() => void) | null = null
  const printing: Printing = {
    size: () => size,
    zoom: async (to) => void events.push(`zoom ${to}`),
    print: () => void events.push('print'),
    onAfterPrint(listener) {
      afterPrint = listener
      return () => (afterPrint = null)
    },
    later(run, ms) {
      events.push(`timer ${ms}`)
      timer = run
    },
  }
  return { events, printing, afterPrint: () => afterPrint?.(), timer: () => timer?.() }
}

describe('printing at the true size', () => {
  it('at 100 % prints at once and never touches the zoom', async () => {
    const w = fakeWindow(100)
    await printPages(w.printing)
    expect(w.events).toEqual(['print'])
  })

  it.each([
    ['the print ending', (w: ReturnType<typeof fakeWindow>) => [w.afterPrint, w.timer]],
    ['the minute passing', (w: ReturnType<typeof fakeWindow>) => [w.timer, w.afterPrint]],
  ])('at 150 % zooms to 100 % for the print and back once, on %s first', async (_, order) => {
    const w = fakeWindow(150)
    await printPages(w.printing)
    expect(w.events).toEqual(['zoom 100', 'print', `timer ${restoreAfterMs}`])
    for (const happen of order(w)) happen()
    await Promise.resolve()
    expect(w.events).toEqual(['zoom 100', 'print', `timer ${restoreAfterMs}`, 'zoom 150'])
  })

  it.each([
    [{ key: 'p', ctrlKey: true }, true],
    [{ key: 'P', metaKey: true }, true],
    [{ key: 'p', ctrlKey: true, shiftKey: true }, false],
    [{ key: 'p', ctrlKey: true, altKey: true }, false],
    [{ key: 'p' }, false],
  ])('%j is the print key: %s', (event, is) => {
    expect(isPrintKey({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...event })).toBe(is)
  })
})

describe('the paper the desktop program prints on', () => {
  it.each([
    ['@page { size: A4 landscape; margin: 15mm; }', { paper: 'a4', orientation: 'landscape', margin_mm: 15 }],
    ['@page { size: letter portrait; margin: 0mm; }', { paper: 'letter', orientation: 'portrait', margin_mm: 0 }],
    ['@page { size: legal portrait; margin: 12.5mm; }', { paper: 'legal', orientation: 'portrait', margin_mm: 12.5 }],
    [undefined, { paper: 'a4', orientation: 'portrait', margin_mm: 0 }],
  ])('%s', (rule, page) => {
    expect(paperOfRule(rule)).toEqual(page)
  })
})
