// Named moments of the page's start-up, read by the start-up benchmark through the
// program's self-test hook. Each is set once, the first time the page gets there.

const marked = new Set<string>()

export function markOnce(name: string): void {
  if (typeof performance === 'undefined' || marked.has(name)) return
  marked.add(name)
  performance.mark(name)
}

// This module is the entry's first import, so its own evaluation is where the bundle's
// script starts running.
markOnce('orvan-script')
