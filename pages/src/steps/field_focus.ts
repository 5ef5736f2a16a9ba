// A "go to field" step on a form: the cursor goes into that field's box, opened for typing.

import { computed, nextTick, ref, watch } from 'vue'
import { usePressingStore } from './pressing'

export function useFieldFocus() {
  const pressing = usePressingStore()
  const root = ref<HTMLElement | null>(null)
  watch(
    () => pressing.focus,
    async (asked) => {
      if (asked === null) return
      await nextTick()
      const box = root.value?.querySelector<HTMLElement>(`[data-field="${CSS.escape(asked.field)}"]`)
      const target = box?.querySelector<HTMLElement>('[data-test=cell-shown], input, textarea, select, button')
      if (!target) return
      target.focus()
      if (target.dataset.test === 'cell-shown') target.click()
    },
  )
  return { root, loop: computed(() => pressing.loop) }
}
