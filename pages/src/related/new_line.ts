// The new line's Tab: from its last control, what was typed is sent and a fresh new line takes
// the focus; from an empty one the Tab goes on in the form's order. The line claims the Tab
// from the form (data-claims-tab) until it knows which, since an open box has to commit first.

import { nextTick } from 'vue'
import { focusPast } from '../controls/focus'
import { isTextEntry } from '../controls/keys'
import { focusables, handOnTab, isHandedOn } from '../forms/tab_order'

export interface NewLineTab {
  /** Whether anything has been typed into the new line (once an open box has committed). */
  typed(): boolean
  /** Sends the new line and puts the focus on the fresh one. */
  send(): void
}

export async function tabOutOfNewLine(event: KeyboardEvent, line: NewLineTab): Promise<void> {
  if (event.key !== 'Tab' || event.shiftKey || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented || isHandedOn(event)) return
  const row = event.currentTarget
  const from = event.target
  if (!(row instanceof HTMLElement) || !(from instanceof HTMLElement) || focusables(row).at(-1) !== from) return
  event.preventDefault()
  event.stopPropagation()
  const cell = from.closest('td') ?? row
  if (isTextEntry(from)) {
    // Leaving the box commits it; a value that does not read keeps it open, with the focus.
    from.blur()
    await nextTick()
    if (from.isConnected) {
      from.focus()
      return
    }
  }
  if (line.typed()) {
    line.send()
    return
  }
  if (!handOnTab(focusables(cell).at(-1) ?? cell)) focusPast(cell, false)
}
