// When a panel's line is saved: one turn after the focus moves into another line or out of
// the panel, so that what moved the focus is complete first; while a pointer is down, when it
// comes up. A pointer pressed on another line or outside the panel saves the line it leaves
// as it comes up; the panel's own chrome (its heading, scroll bar and footer) and a list a
// cell opened are not leaving it.

import { onBeforeUnmount, onMounted, ref } from 'vue'

export function useLineLeaving(panel: () => HTMLElement | null, send: (key: string) => void) {
  /** The line the user is in, by its key. */
  const active = ref<string | null>(null)
  let element: HTMLElement | null = null
  let pointerDown = false
  let waiting: string | null = null

  function later(key: string) {
    if (pointerDown) waiting = key
    else setTimeout(() => send(key), 0)
  }

  function entered(event: FocusEvent, key: string) {
    const line = event.currentTarget
    if (!(line instanceof HTMLElement)) return
    if (active.value !== null && active.value !== key) later(active.value)
    active.value = key
    element = line
  }

  // The focus landing anywhere outside the active line (another line's own handler has
  // already made that one active).
  function landed(event: FocusEvent) {
    const key = active.value
    if (key === null || !(event.target instanceof Node) || element?.contains(event.target)) return
    active.value = null
    element = null
    later(key)
  }

  // A cell that finishes takes its editor away while it has the focus: the line is left only
  // when the focus has gone nowhere once that is over.
  function left(event: FocusEvent, key: string) {
    const line = event.currentTarget
    if (!(line instanceof HTMLElement)) return
    setTimeout(() => {
      if (line.contains(document.activeElement) || document.activeElement !== document.body) return
      if (active.value === key) {
        active.value = null
        element = null
      }
      if (pointerDown) waiting = key
      else send(key)
    }, 0)
  }

  function pressed(event: PointerEvent) {
    pointerDown = true
    const key = active.value
    const at = event.target
    if (key === null || !(at instanceof Element) || element?.contains(at) || at.closest('[role=listbox]') !== null) return
    if (panel()?.contains(at) && at.closest('tr[data-line]') === null) return
    waiting = key
  }

  function lifted() {
    pointerDown = false
    const key = waiting
    waiting = null
    if (key !== null) send(key)
  }

  /** The line sent by other means (Tab out of the new line): nothing is left to save. */
  function forget() {
    active.value = null
    element = null
    waiting = null
  }

  /** The line still active or waiting, for the panel going away. */
  function unfinished(): string[] {
    return [...new Set([active.value, waiting].filter((key): key is string => key !== null))]
  }

  onMounted(() => {
    document.addEventListener('focusin', landed)
    document.addEventListener('pointerdown', pressed, true)
    document.addEventListener('pointerup', lifted, true)
    document.addEventListener('pointercancel', lifted, true)
  })
  onBeforeUnmount(() => {
    document.removeEventListener('focusin', landed)
    document.removeEventListener('pointerdown', pressed, true)
    document.removeEventListener('pointerup', lifted, true)
    document.removeEventListener('pointercancel', lifted, true)
  })

  return { active, entered, left, forget, unfinished }
}
