// Bringing an element into view inside its own scrolling box only. The browser's
// scrollIntoView moves every box round the element that can scroll, the window's own
// among them, which takes the frame's heading and toolbar out of view.

/** The nearest box round `el` that scrolls its content up and down, or null. */
export function scrollBoxOf(el: HTMLElement): HTMLElement | null {
  for (let box = el.parentElement; box !== null; box = box.parentElement) {
    const overflow = getComputedStyle(box).overflowY
    if (overflow === 'auto' || overflow === 'scroll') return box
  }
  return null
}

/** Scrolls `box` alone so that `el` stands in the middle of it. */
export function centreIn(box: HTMLElement, el: HTMLElement): void {
  const at = el.getBoundingClientRect()
  box.scrollTop += at.top - box.getBoundingClientRect().top - (box.clientHeight - at.height) / 2
}

/** Scrolls `box` alone so that `el` is in view, only when some of it is not. */
export function revealIn(box: HTMLElement, el: HTMLElement): void {
  const at = el.getBoundingClientRect()
  const inside = box.getBoundingClientRect()
  if (at.top < inside.top || at.bottom > inside.bottom) centreIn(box, el)
}
