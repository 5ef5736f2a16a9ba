// Printing the report pages on screen at their true size: the window's zoom goes to 100 %
// for the print and comes back to the interface's text size afterwards, once, whether the
// print signals that it is over or a minute passes first.

import { isCommandKey, useCommandKey } from '../controls/command_keys'
import { applyZoom, settings } from '../settings/settings'
import type { ShellArgs } from '../host/shell_commands'
import { callShell } from '../host/adapters'
import { programScheme } from '../shell/invoke'

export interface Printing {
  size(): number
  zoom(size: number): Promise<void>
  print(): void
  onAfterPrint(listener: () => void): () => void
  later(run: () => void, ms: number): void
}

export const restoreAfterMs = 60_000

/** The paper the report pages in force print on, read from their print rule. */
export function paperOfRule(rule: string | null | undefined): ShellArgs<'print_page'> {
  const size = /size:\s*(A4|letter|legal)\s+(portrait|landscape)/.exec(rule ?? '')
  const margin = /margin:\s*(\d+(?:\.\d+)?)mm/.exec(rule ?? '')
  const paper = size?.[1] === 'letter' || size?.[1] === 'legal' ? size[1] : 'a4'
  return { paper, orientation: size?.[2] === 'landscape' ? 'landscape' : 'portrait', margin_mm: margin ? Number(margin[1]) : 0 }
}

// The desktop program prints through its own print operation, which takes the paper from
// the page; the web view's print is there as a last resort, and in a browser.
function printWindow() {
  if (window.location.protocol !== programScheme) {
    window.print()
    return
  }
  const rule = document.head.querySelector('style[data-report-page]')?.textContent
  // The program's web view breaks pages only in the normal flow: the pages are put there
  // for the print and taken back out once it is over.
  const root = document.documentElement
  root.classList.add(printingInProgram)
  window.addEventListener('afterprint', () => root.classList.remove(printingInProgram), { once: true })
  callShell('print_page', paperOfRule(rule)).catch(() => window.print())
}

export const printingInProgram = 'printing-in-program'

const windowPrinting: Printing = {
  size: () => settings.size,
  zoom: applyZoom,
  print: printWindow,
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
export const isPrintKey = (event: Parameters<typeof isCommandKey>[0]) => isCommandKey(event, 'p')

/** While the calling screen is mounted, Ctrl+P anywhere in the window runs `print`, when
 *  `ready` says the screen has something to print. */
export const usePrintKey = (ready: () => boolean, print: () => void) => useCommandKey('p', ready, print)
