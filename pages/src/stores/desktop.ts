// What the screens ask of the desktop around the window: an address opened in its browser,
// and the window's least width. Neither has an answer the page waits for: a desktop that
// cannot do it leaves things as they are.

import { defineStore } from 'pinia'
import { opener, windowService } from '../host/services'

export const useDesktopStore = defineStore('desktop', () => {
  function open(address: string): void {
    opener().open(address).catch(() => undefined)
  }

  function keepMinWidth(width: number): void {
    windowService()?.setMinWidth(width).catch(() => undefined)
  }

  return { open, keepMinWidth }
})
