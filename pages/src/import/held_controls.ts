// The controls of the check step while the file is read again or the plan checked: they
// stay enabled, so that the keyboard stays on them (a disabled control drops the focus), are
// marked as waiting, and a change made meanwhile is undone on its control and not sent.

import { computed } from 'vue'
import { useImportStore } from './import_store'

/** Whether a change made on a control may go on; while `busy` it is undone on its control,
 *  which shows `held` again (what the wizard holds). */
export function freeToChange(busy: boolean, event: Event, held: string | boolean): boolean {
  if (!busy) return true
  const control = event.target
  if (control instanceof HTMLSelectElement) control.value = String(held)
  else if (control instanceof HTMLInputElement && control.type === 'checkbox') control.checked = held === true
  else if (control instanceof HTMLInputElement && control.type === 'radio') {
    const group = control.form?.elements ?? control.ownerDocument.querySelectorAll('input')
    for (const other of Array.from(group))
      if (other instanceof HTMLInputElement && other.type === 'radio' && other.name === control.name) other.checked = other.value === held
  }
  return false
}
/** The marks of a control while a call it waits for is under way (see `freeToChange`). */
export const waitingMarks = (busy: boolean) => (busy ? { 'aria-disabled': 'true' as const, 'aria-busy': 'true' as const } : {})


/** The marks for the wizard's controls, and `held` (event, what the control shows), which
 *  answers whether the change was held back. */
export function useHeldControls() {
  const wizard = useImportStore()
  const waiting = computed(() => waitingMarks(wizard.busy))
  const held = (event: Event, shown: string | boolean): boolean => !freeToChange(wizard.busy, event, shown)
  return { waiting, held }
}
