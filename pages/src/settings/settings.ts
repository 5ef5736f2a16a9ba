// The interface settings of this computer: text size, stronger text, the hiding side
// panel and the date shape, kept in the web view's local storage.

import { reactive, readonly, ref } from 'vue'
import type { ZoomService } from '../host/services'
import { readKey, writeKey } from './storage'

export const textSizes = [85, 90, 100, 110, 120, 135, 150, 175] as const
export const dateShapes = ['language', 'iso', 'dmy-dot', 'dmy-slash', 'mdy-slash'] as const
export type DateShape = (typeof dateShapes)[number]

export const keys = {
  textSize: 'orvan.textSize',
  stronger: 'orvan.strongerText',
  hidePanel: 'orvan.hideSidePanel',
  dateShape: 'orvan.dateShape',
} as const

const desktopWait = 600
const noticeFor = 1600

interface State {
  size: number
  from: 'default' | 'desktop' | 'chosen'
  desktop: number | null
  stronger: boolean
  hidePanel: boolean
  notice: number | null
  noticeCount: number
}

const state = reactive<State>({
  size: 100,
  from: 'default',
  desktop: null,
  stronger: false,
  hidePanel: false,
  notice: null,
  noticeCount: 0,
})

export const settings = readonly(state)
/** The page's own zoom factor: 1 when the desktop zooms the page. */
export const pageZoom = ref(1)
export const dateShape = ref<DateShape>('language')

let zoomService: ZoomService | undefined
let noticeTimer: ReturnType<typeof setTimeout> | undefined

/** A stored size, with the two retired sizes read as their neighbours. */
export function readSize(text: string | null): number | null {
  if (text === null) return null
  const value = Number(text)
  if (value === 115) return 120
  if (value === 130) return 135
  return textSizes.some((s) => s === value) ? value : null
}

/** The size nearest a desktop scale factor; a later size wins a tie. */
export function nearestSize(factor: number): number {
  const percent = Math.round(factor * 100 * 100) / 100
  let best: number = textSizes[0]
  for (const size of textSizes) {
    if (Math.abs(size - percent) <= Math.abs(best - percent)) best = size
  }
  return best
}

export function readDateShape(text: string | null): DateShape {
  return dateShapes.find((s) => s !== 'language' && s === text) ?? 'language'
}

function setZoomVariable(factor: number): void {
  pageZoom.value = factor
  const style = document.documentElement.style
  if (factor === 1) style.removeProperty('--orvan-zoom')
  else style.setProperty('--orvan-zoom', String(factor))
}

/** Applies a size: through the desktop's zoom when there is one, else by the page itself. */
export async function applySize(size: number): Promise<void> {
  state.size = size
  await applyZoom(size)
}

/** Zooms the window to a size without making it the interface's text size (printing lays
 *  pages out at 100 % for a moment). */
export async function applyZoom(size: number): Promise<void> {
  if (zoomService) {
    try {
      await zoomService.zoom(size / 100)
      setZoomVariable(1)
      return
    } catch {
      // The page zooms itself below.
    }
  }
  setZoomVariable(size / 100)
}

function setStrongerAttribute(on: boolean): void {
  if (on) document.documentElement.setAttribute('data-stronger-text', '')
  else document.documentElement.removeAttribute('data-stronger-text')
}

/** Reads the settings once at start and applies the text size; `zoom` is the desktop's. */
export async function applySettingsAtStart(zoom: ZoomService | undefined): Promise<void> {
  zoomService = zoom
  state.stronger = readKey(keys.stronger) === 'on'
  setStrongerAttribute(state.stronger)
  state.hidePanel = readKey(keys.hidePanel) === 'on'
  dateShape.value = readDateShape(readKey(keys.dateShape))
  const stored = readSize(readKey(keys.textSize))
  if (stored !== null) {
    state.from = 'chosen'
    await applySize(stored)
    return
  }
  state.from = 'default'
  state.size = 100
  if (!zoom) {
    await applySize(100)
    return
  }
  const takeDesktop = async (factor: number | null) => {
    if (factor === null || state.from === 'chosen') return false
    state.desktop = nearestSize(factor)
    state.from = 'desktop'
    await applySize(state.desktop)
    return true
  }
  const asked = zoom.desktopTextScale().catch(() => null)
  let timer: ReturnType<typeof setTimeout> | undefined
  const late = Symbol('late')
  const first = await Promise.race([
    asked,
    new Promise<typeof late>((resolve) => (timer = setTimeout(() => resolve(late), desktopWait))),
  ])
  clearTimeout(timer)
  if (first !== late) {
    if (!(await takeDesktop(first))) await applySize(100)
    return
  }
  await applySize(100)
  void asked.then(takeDesktop)
}

function announce(size: number): void {
  state.notice = size
  state.noticeCount += 1
  clearTimeout(noticeTimer)
  noticeTimer = setTimeout(() => (state.notice = null), noticeFor)
}

export async function chooseSize(size: number): Promise<void> {
  writeKey(keys.textSize, String(size))
  state.from = 'chosen'
  await applySize(size)
}

/** The text-size keys: Ctrl (or Cmd) without Alt, with +/=, - or 0. Answers whether it
 *  handled the key. */
export function textSizeKey(event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return false
  const at = textSizes.findIndex((s) => s === state.size)
  let next: number
  if (event.key === '+' || event.key === '=') next = textSizes[Math.min(at + 1, textSizes.length - 1)] ?? 100
  else if (event.key === '-') next = textSizes[Math.max(at - 1, 0)] ?? 100
  else if (event.key === '0' || (event.code === 'Digit0' && !event.shiftKey)) next = 100
  else return false
  if (at < 0 && event.key !== '0') next = 100
  announce(next)
  void chooseSize(next)
  return true
}

export function setStronger(on: boolean): void {
  state.stronger = on
  writeKey(keys.stronger, on ? 'on' : 'off')
  setStrongerAttribute(on)
}

export function setHidePanel(on: boolean): void {
  state.hidePanel = on
  writeKey(keys.hidePanel, on ? 'on' : 'off')
}

export function setDateShape(shape: DateShape): void {
  dateShape.value = shape
  writeKey(keys.dateShape, shape === 'language' ? null : shape)
}

/** Forgets everything read (for tests). */
export function resetSettings(): void {
  Object.assign(state, { size: 100, from: 'default', desktop: null, stronger: false, hidePanel: false, notice: null, noticeCount: 0 })
  zoomService = undefined
  pageZoom.value = 1
  dateShape.value = 'language'
  clearTimeout(noticeTimer)
}
