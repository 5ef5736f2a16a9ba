// Keeping the keyboard inside a dialog: Tab and Shift+Tab go round its enabled controls.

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
