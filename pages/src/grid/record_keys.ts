// The sheet's keys that reach the ends of the found set, and which record's own buttons
// are stops of the Tab order.

export type RecordEnd = 'first' | 'last'

type Keyish = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'target'>

/** Ctrl+Home and Ctrl+End (Cmd on a Mac) reach the first and the last record. In a box of
 *  several lines they stay the box's own: the start and the end of its text. */
export function recordEndKey(event: Keyish): RecordEnd | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return null
  if (event.key !== 'Home' && event.key !== 'End') return null
  const target = event.target
  if (target instanceof HTMLTextAreaElement || (target instanceof HTMLElement && target.isContentEditable)) return null
  return event.key === 'Home' ? 'first' : 'last'
}

/** The record whose own buttons (delete, history, link) Tab stops at: the one the focus was
 *  last in while it is on the page, else the page's first. Tab then goes from a record's last
 *  field on to the next record's first, and Shift+Tab from a record's first field reaches its
 *  buttons, instead of three more stops on every record. */
export function recordWithStops(shown: readonly number[], focusedLast: number | null): number | null {
  return focusedLast !== null && shown.includes(focusedLast) ? focusedLast : (shown[0] ?? null)
}
