// Printing the report pages on screen at their true size: the window's zoom goes to 100 %
// for the print and comes back to the interface's text size afterwards, once, whether the
// print signals that it is over or a minute passes first.

import { onBeforeUnmount, onMounted } from 'vue'
import { applyZoom, settings } from '../settings/settings'

export interface Printing {
  size(): number
  zoom(size: number): Promise<void>
  print(): void
  onAfterPrint(listener: () => void): () => void
  later(run: () => void, ms: number): void
}

export const restoreAfterMs = 60_000

const windowPrinting: Printing = {
  size: () => settings.size,
  zoom: applyZoom,
  print: () => window.print(),
  onAfterPrint(listener) {
    window.addEventListener('afterprint', listener)
    return () => window.removeEventListener('afterprint', listener)
  },
  later: (run, ms) => void setTimeout(run, ms),
}

export async function printPages(printing: Printing = windowPrinting): Promise<void> {
  const size = printing.size()
  if (size === 100) {
    printing.print()
    return
  }
  await printing.zoom(100)
  let done = false
  let stop = () => undefined as void
  const restore = () => {
    if (done) return
    done = true
    stop()
    void printing.zoom(printing.size())
  }
  stop = printing.onAfterPrint(restore)
  printing.print()
  printing.later(restore, restoreAfterMs)
}

/** Ctrl+P or Cmd+P, without Alt or Shift. */
export const isPrintKey = (event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>) =>
  (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'p'

/** While the calling screen is mounted, Ctrl+P anywhere in the window runs `print`, when
 *  `ready` says the screen has something to print. */
export function usePrintKey(ready: () => boolean, print: () => void) {
  const onKey = (event: KeyboardEvent) => {
    if (!ready() || !isPrintKey(event)) return
    event.preventDefault()
    print()
  }
  onMounted(() => window.addEventListener('keydown', onKey))
  onBeforeUnmount(() => window.removeEventListener('keydown', onKey))
}
