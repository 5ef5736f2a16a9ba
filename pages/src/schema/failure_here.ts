// An editor that shows the designer's failure beside itself, so that a refusal is read where
// the change was asked; the screen's own failure panel stands back while one is open.

import { onBeforeUnmount, onMounted } from 'vue'
import { useDesignerStore } from './designer'

export function useFailureHere() {
  const designer = useDesignerStore()
  onMounted(() => (designer.failureShownHere += 1))
  onBeforeUnmount(() => (designer.failureShownHere -= 1))
  return designer
}
