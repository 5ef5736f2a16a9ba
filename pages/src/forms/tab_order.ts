// Tab on a form goes from item to item in the order the eye reads them (row, then across),
// not in the order the items were added, and leaves the form at either end.

const focusableSelector = 'a[href], button, input, select, textarea, [tabindex]'

/** An element's focusable elements in document order, less those taken out of the Tab order. */
export function focusables(within: ParentNode): HTMLElement[] {
  return [...within.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (el) => el.tabIndex >= 0 && !el.hasAttribute('disabled') && el.getAttribute('tabindex') !== '-1',
  )
}

// Tabs an item handed back to the form once it decided not to take them itself.
const handedOn = new WeakSet<Event>()

/** Whether `event` is a Tab an item handed back to the form. */
export const isHandedOn = (event: Event) => handedOn.has(event)

/** A part of an item marked data-claims-tab decides about Tab itself; one it does not take
 *  it hands on from `from`, to go on in the form's order. Answers whether anything moved the
 *  focus. */
export function handOnTab(from: HTMLElement): boolean {
  const press = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })
  handedOn.add(press)
  from.dispatchEvent(press)
  return press.defaultPrevented
}

/** Moves the focus for a Tab pressed inside an item of `canvas`; answers whether it did. */
export function tabAcross(event: KeyboardEvent, canvas: HTMLElement, order: readonly number[]): boolean {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return false
  const target = event.target instanceof HTMLElement ? event.target : null
  if (!handedOn.has(event) && target?.closest('[data-claims-tab]')) return false
  const from = target?.closest<HTMLElement>('[data-item]')
  if (!target || !from || !canvas.contains(from)) return false
  const back = event.shiftKey
  const own = focusables(from)
  const edge = back ? own[0] : own[own.length - 1]
  if (!own.includes(target) || target !== edge) return false
  const itemOf = (index: number) => canvas.querySelector<HTMLElement>(`[data-item="${index}"]`)
  const at = order.indexOf(Number(from.dataset.item))
  const rest = back ? order.slice(0, at).reverse() : order.slice(at + 1)
  for (const index of rest) {
    const inside = focusables(itemOf(index) ?? document.createElement('div'))
    const next = back ? inside[inside.length - 1] : inside[0]
    if (next) return focus(event, next)
  }
  const page = focusables(document)
  const mine = focusables(canvas)
  const outside = back
    ? page.slice(0, page.indexOf(mine[0]!)).reverse().find((el) => !canvas.contains(el))
    : page.slice(page.indexOf(mine[mine.length - 1]!) + 1).find((el) => !canvas.contains(el))
  return outside ? focus(event, outside) : false
}

function focus(event: KeyboardEvent, el: HTMLElement): true {
  event.preventDefault()
  el.focus()
  return true
}
