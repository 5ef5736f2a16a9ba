import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  applySettingsAtStart, chooseSize, nearestSize, pageZoom, readSize, resetSettings, setDateShape, setStronger, settings, textSizeKey, dateShape,
} from '../src/settings/settings'
import type { ZoomService } from '../src/host/services'

function zoomAnswering(scale: Promise<number | null>) {
  const zoom = vi.fn<ZoomService['zoom']>(async () => undefined)
  return { zoom, service: { zoom, desktopTextScale: () => scale } satisfies ZoomService }
}

const key = (k: string, more: Partial<KeyboardEvent> = {}) => ({ key: k, code: '', ctrlKey: true, metaKey: false, altKey: false, shiftKey: false, ...more })

beforeEach(() => {
  localStorage.clear()
  resetSettings()
})
afterEach(() => vi.useRealTimers())

describe('text size', () => {
  it.each([
    ['130', 135], ['115', 120], ['100', 100], ['175', 175], ['95', null], ['abc', null], [null, null],
  ])('reads the stored %j as %j', (text, size) => {
    expect(readSize(text)).toBe(size)
  })

  it.each([[1.25, 120], [1.05, 110], [1, 100], [0.5, 85], [3, 175], [1.425, 150]])('takes the desktop scale %d as %d', (factor, size) => {
    expect(nearestSize(factor)).toBe(size)
  })

  it('starts a stored 130 at 135 and keeps the stored text until a size is chosen', async () => {
    localStorage.setItem('orvan.textSize', '130')
    const { zoom, service } = zoomAnswering(Promise.resolve(1.5))
    await applySettingsAtStart(service)
    expect([settings.size, settings.from]).toEqual([135, 'chosen'])
    expect(zoom).toHaveBeenCalledWith(1.35)
    expect(localStorage.getItem('orvan.textSize')).toBe('130')
    await chooseSize(150)
    expect(localStorage.getItem('orvan.textSize')).toBe('150')
  })

  it('takes the desktop size when it answers in time', async () => {
    const { service } = zoomAnswering(Promise.resolve(1.25))
    await applySettingsAtStart(service)
    expect([settings.size, settings.from, settings.desktop]).toEqual([120, 'desktop', 120])
    expect(localStorage.getItem('orvan.textSize')).toBeNull()
  })

  it('takes a late desktop answer unless a size was chosen meanwhile', async () => {
    vi.useFakeTimers()
    let answer: (n: number) => void = () => undefined
    const { service } = zoomAnswering(new Promise((resolve) => (answer = resolve)))
    const started = applySettingsAtStart(service)
    await vi.advanceTimersByTimeAsync(600)
    await started
    expect([settings.size, settings.from]).toEqual([100, 'default'])
    answer(1.5)
    await vi.advanceTimersByTimeAsync(0)
    expect([settings.size, settings.from]).toEqual([150, 'desktop'])

    resetSettings()
    const late = zoomAnswering(new Promise((resolve) => (answer = resolve)))
    const again = applySettingsAtStart(late.service)
    await vi.advanceTimersByTimeAsync(600)
    await again
    await chooseSize(90)
    answer(1.5)
    await vi.advanceTimersByTimeAsync(0)
    expect([settings.size, settings.from]).toEqual([90, 'chosen'])
  })

  it('zooms the page itself without a zoom service, or when it fails', async () => {
    await applySettingsAtStart(undefined)
    await chooseSize(150)
    expect(pageZoom.value).toBe(1.5)
    expect(document.documentElement.style.getPropertyValue('--orvan-zoom')).toBe('1.5')
    resetSettings()
    await applySettingsAtStart({ zoom: () => Promise.reject(new Error('no')), desktopTextScale: async () => null })
    await chooseSize(110)
    expect(pageZoom.value).toBe(1.1)
  })

  it('steps with the keys, stops at the ends and still announces', async () => {
    vi.useFakeTimers()
    await applySettingsAtStart(undefined)
    await chooseSize(85)
    expect(textSizeKey(key('-'))).toBe(true)
    await vi.advanceTimersByTimeAsync(0)
    expect([settings.size, settings.notice, settings.noticeCount]).toEqual([85, 85, 1])
    expect(textSizeKey(key('='))).toBe(true)
    expect(textSizeKey(key('+'))).toBe(true)
    await vi.advanceTimersByTimeAsync(0)
    expect([settings.size, settings.noticeCount]).toEqual([100, 3])
    expect(textSizeKey(key('0'))).toBe(true)
    expect(textSizeKey(key('+', { altKey: true }))).toBe(false)
    expect(textSizeKey(key('+', { ctrlKey: false }))).toBe(false)
    await vi.advanceTimersByTimeAsync(1599)
    expect(settings.notice).toBe(100)
    await vi.advanceTimersByTimeAsync(1)
    expect(settings.notice).toBeNull()
  })
})

describe('other settings', () => {
  it('keeps stronger text and marks the document', async () => {
    setStronger(true)
    expect(localStorage.getItem('orvan.strongerText')).toBe('on')
    expect(document.documentElement.hasAttribute('data-stronger-text')).toBe(true)
    setStronger(false)
    expect(localStorage.getItem('orvan.strongerText')).toBe('off')
    expect(document.documentElement.hasAttribute('data-stronger-text')).toBe(false)
  })

  it('removes the date shape key for the language shape', async () => {
    setDateShape('dmy-dot')
    expect(localStorage.getItem('orvan.dateShape')).toBe('dmy-dot')
    setDateShape('language')
    expect(localStorage.getItem('orvan.dateShape')).toBeNull()
    localStorage.setItem('orvan.dateShape', 'sideways')
    await applySettingsAtStart(undefined)
    expect(dateShape.value).toBe('language')
  })

  it('behaves as absent when storage fails', async () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full')
    })
    await applySettingsAtStart(undefined)
    expect([settings.size, settings.stronger]).toEqual([100, false])
    await expect(chooseSize(110)).resolves.toBeUndefined()
    spy.mockRestore()
    set.mockRestore()
  })
})
