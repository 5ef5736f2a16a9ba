// Where the keyboard's focus goes: round the controls of a dialog, and onto the screen when
// one opens or when what had the focus has gone.

const focusable = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'

/** Moves the focus round `box` for a Tab key; answers whether it did. */
export function keepTabInside(event: Pick<KeyboardEvent, 'key' | 'shiftKey'>, box: HTMLElement): boolean {
  if (event.key !== 'Tab') return false
  const controls = [...box.querySelectorAll<HTMLElement>(focusable)]
  if (controls.length === 0) return true
  const at = controls.findIndex((c) => c === document.activeElement)
  const next = event.shiftKey ? (at <= 0 ? controls.length - 1 : at - 1) : at < 0 || at === controls.length - 1 ? 0 : at + 1
  controls[next]!.focus()
  return true
}

/** The element that holds the current screen. */
export const screenId = 'screen'

/** Focuses the current screen's level-one heading, else its first control; answers whether
 *  anything took the focus. The heading is made focusable from script only, so Tab does not
 *  stop on it. */
export function focusScreen(root: Document = document): boolean {
  const screen = root.getElementById(screenId)
  if (!screen) return false
  const heading = screen.querySelector<HTMLElement>('h1')
  const target = heading ?? screen.querySelector<HTMLElement>(focusable)
  if (!target) return false
  if (target === heading && !heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1')
  target.focus({ preventScroll: true })
  return root.activeElement === target
}

/** Whether the focus is nowhere the user can see: on the page itself or on an element that
 *  has left it. */
export function focusLost(root: Document = document): boolean {
  const now = root.activeElement
  return now === null || now === root.body || !now.isConnected
}

/** Gives the focus back when a dialog (`box`) is over: to what had it before, or to the
 *  screen when that has gone with the answer (a record put back, a screen left). Only when
 *  the focus is still in the dialog or nowhere: an answer may have moved it on. */
export function giveFocusBack(was: HTMLElement | null, box: HTMLElement | null, root: Document = document): void {
  const now = root.activeElement
  const lost = focusLost(root) || (now !== null && (box?.contains(now) ?? false))
  if (!lost) return
  if (was?.isConnected) was.focus()
  else focusScreen(root)
}

/** Moves the focus to the first control after `place` in the page (the last one before it
 *  with `back`), outside `place` itself: Tab and Shift+Tab from a cell whose editor has just
 *  closed, so the next cell is reached though the editor is gone. Answers whether it did. */
export function focusPast(place: Element, back: boolean, root: Document = document): boolean {
  if (!place.isConnected) return false
  const controls = [...root.querySelectorAll<HTMLElement>(focusable)].filter((c) => c.tabIndex >= 0 && !place.contains(c))
  const after = (c: Element) => (place.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0
  const target = back ? controls.filter((c) => !after(c)).at(-1) : controls.find(after)
  target?.focus()
  return target !== undefined
}
