// The window-wide command keys a screen takes while it is mounted: Ctrl (or Cmd on a Mac)
// with one letter, wherever the focus is, a text box included, as desktop programs do.

import { onBeforeUnmount, onMounted } from 'vue'

type Keyish = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>

/** Ctrl or Cmd with `letter`, without Alt or Shift. */
export const isCommandKey = (event: Keyish, letter: string) =>
  (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === letter

/** While the calling screen is mounted, Ctrl+`letter` anywhere in the window runs `run`
 *  when `ready` says the screen has something to run it on; the key is then the screen's,
 *  not the browser's. */
export function useCommandKey(letter: string, ready: () => boolean, run: () => void) {
  const onKey = (event: KeyboardEvent) => {
    if (event.defaultPrevented || !ready() || !isCommandKey(event, letter)) return
    event.preventDefault()
    // A key held down repeats: one save or print is asked for, not one a repeat.
    if (!event.repeat) run()
  }
  onMounted(() => window.addEventListener('keydown', onKey))
  onBeforeUnmount(() => window.removeEventListener('keydown', onKey))
}

/** What Ctrl+S looks at in the design open on a screen: it saves while the screen's Save
 *  button could be pressed. */
export interface SavedDesign {
  busy: boolean
  dirty: boolean
}

/** Ctrl+S saves the design `open` answers (none, null) with `save`, as its Save button does. */
export function useSaveKey(open: () => SavedDesign | null, save: () => unknown) {
  useCommandKey('s', () => open() !== null, () => {
    const design = open()
    if (design !== null && !design.busy && design.dirty) void save()
  })
}
