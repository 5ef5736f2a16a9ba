// Whether the hidden side panel is slid out over the screen.

import { defineStore } from 'pinia'

export const useSidePanelStore = defineStore('sidePanel', {
  state: () => ({ out: false }),
  actions: {
    slideOut() {
      this.out = true
    },
    slideBack() {
      this.out = false
    },
    toggle() {
      this.out = !this.out
    },
  },
})

type Keyish = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>

/** Ctrl+Shift+L (Cmd+Shift+L) slides the hidden panel out or back. */
export const isPanelKey = (event: Keyish) =>
  (event.ctrlKey || event.metaKey) && event.shiftKey && !event.altKey && event.key.toLowerCase() === 'l'
