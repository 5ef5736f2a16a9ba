// The marks of other people's work on the table shown: records changed by somebody else
// within the last 5 s, and how many were deleted by somebody else in that time. Echoes of this
// page's own changes are not marked: each own-change mark is used up by the first news of it.

import { ref } from 'vue'

/** How long a record changed or deleted by somebody else is pointed out. */
export const newsShown = 5_000

export function useNewsMarks() {
  const justChanged = ref<Set<number>>(new Set())
  const departed = ref(0)
  const ownChanges = ref<Set<number>>(new Set())
  // The marks belong to the table shown; opening another clears them with their timers.
  const timers = new Set<ReturnType<typeof setTimeout>>()

  function later(run: () => void) {
    const timer = setTimeout(() => {
      timers.delete(timer)
      run()
    }, newsShown)
    timers.add(timer)
  }

  function clearNews() {
    for (const timer of timers) clearTimeout(timer)
    timers.clear()
    justChanged.value = new Set()
    departed.value = 0
  }

  /** Marks a record this page itself changed, restored or filled. */
  function ownChanged(id: number) {
    ownChanges.value.add(id)
  }

  function forgetOwnChanges() {
    ownChanges.value = new Set()
  }

  /** Whether change news about a record echoes this page's own change; each mark is used once. */
  function ownChange(id: number): boolean {
    return ownChanges.value.delete(id)
  }

  function othersOnly(ids: readonly number[]): number[] {
    return ids.filter((id) => !ownChange(id))
  }

  /** Points out records changed by somebody else; echoes of this page's own saves are not. */
  function markChanged(ids: readonly number[]) {
    const theirs = othersOnly(ids)
    if (theirs.length === 0) return
    justChanged.value = new Set([...justChanged.value, ...theirs])
    later(() => {
      const rest = new Set(justChanged.value)
      for (const id of theirs) rest.delete(id)
      justChanged.value = rest
    })
  }

  function markDeparted(ids: readonly number[]) {
    const theirs = othersOnly(ids)
    if (theirs.length === 0) return
    departed.value += theirs.length
    later(() => (departed.value = Math.max(0, departed.value - theirs.length)))
  }

  return { justChanged, departed, clearNews, ownChanged, forgetOwnChanges, ownChange, markChanged, markDeparted }
}
