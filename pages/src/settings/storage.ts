// Local storage behind a guard: storage that is missing or failing reads as absent, and
// writes that fail are dropped.

export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writeKey(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key)
    else window.localStorage.setItem(key, value)
  } catch {
    // A full or refused storage keeps the setting for this page only.
  }
}
