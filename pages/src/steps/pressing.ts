// The store "pressing": the press under way and what it leaves for the user — its note, the
// step message, the question before a run over every record found, the run's progress and
// outcome lines, and the runs that stopped part way and can be carried on.

import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
import { currentLanguage } from '../i18n'
import { pressingStore } from '../stores/closing'
import { useNavigationStore } from '../stores/navigation'
import { followNews } from '../stores/news'
import { noteText, stopText, type Note } from './stops'

/** Where a stopped run over every record left off. */
export interface RememberedRun {
  remaining: number[]
  done: number
  total: number
}

export type LoopAnswer = boolean | 'again'

export interface Asking {
  name: string
  count: number
  resume: { done: number; remaining: number; total: number } | null
  answer: (answer: LoopAnswer) => void
}

export interface LoopState {
  name: string
  at: number
  count: number
  stopping: boolean
}

/** The screens on which a table's form stays shown. */
export const sameTableScreens = ['table', 'find', 'preview', 'query'] as const

export const usePressingStore = defineStore('pressing', () => {
  const pressing = ref(false)
  // What a press left to say is kept as its notes (keys, parameters, refusals) and worded
  // when shown, so a change of language words it anew. The problem is any failure that ended it.
  const problemNote = shallowRef<unknown>(null)
  const heldNote = shallowRef<Note | null>(null)
  const ranNotes = shallowRef<Note[]>([])
  const inLanguage = <T>(word: () => T): T => (void currentLanguage.value, word())
  const problem = computed(() => inLanguage(() => (problemNote.value === null ? null : stopText(problemNote.value))))
  const held = computed(() => inLanguage(() => (heldNote.value === null ? null : noteText(heldNote.value))))
  const ran = computed(() => inLanguage(() => (ranNotes.value.length === 0 ? null : ranNotes.value.map(noteText).join('\n'))))
  const shown = ref<string | null>(null)
  const message = ref<string | null>(null)
  const focus = ref<{ field: string; ask: number } | null>(null)
  const asking = ref<Asking | null>(null)
  const loop = ref<LoopState | null>(null)

  const runs = new Map<string, RememberedRun>()
  const gone = new Set<string>()
  let leftDuringRun: string | null = null
  let closing: (() => void) | null = null
  let asks = 0

  function clear() {
    if (pressing.value) return
    problemNote.value = null
    heldNote.value = null
    ranNotes.value = []
    leftDuringRun = null
  }

  /** The press ended on `failure`: the red note. */
  function fail(failure: unknown) {
    problemNote.value = failure
  }

  /** The press was held back: the grey note. */
  function hold(note: Note) {
    heldNote.value = note
  }

  function firstTimeGone(key: string): boolean {
    if (gone.has(key)) return false
    gone.add(key)
    return true
  }

  function ok() {
    message.value = null
    const waiting = closing
    closing = null
    waiting?.()
  }

  function say(text: string): Promise<void> {
    ok()
    message.value = text
    return new Promise((resolve) => (closing = resolve))
  }

  function focusField(field: string) {
    asks += 1
    focus.value = { field, ask: asks }
  }

  function answerLoop(answer: LoopAnswer) {
    const question = asking.value
    if (!question) return
    asking.value = null
    question.answer(answer)
  }

  function askLoop(name: string, count: number, resume: Asking['resume']): Promise<LoopAnswer> {
    answerLoop(false)
    return new Promise((resolve) => (asking.value = { name, count, resume, answer: resolve }))
  }

  function stopLoop() {
    if (loop.value) loop.value = { ...loop.value, stopping: true }
  }

  function sayRan(note: Note) {
    ranNotes.value = [...ranNotes.value, note]
  }

  function left(table: string) {
    if (pressing.value) return
    if (leftDuringRun === table) leftDuringRun = null
    else clear()
  }

  function stoppedByLeaving(table: string) {
    leftDuringRun = table
  }

  function rememberRun(key: string, run: RememberedRun) {
    if (run.remaining.length === 0) runs.delete(key)
    else runs.set(key, { ...run, remaining: [...run.remaining] })
  }

  const rememberedRun = (key: string): RememberedRun | null => runs.get(key) ?? null
  const forgetRun = (key: string) => void runs.delete(key)
  const forgetRuns = () => runs.clear()

  followNews('pressing', {
    forget() {
      answerLoop(false)
      ok()
      problemNote.value = null
      heldNote.value = null
      ranNotes.value = []
      shown.value = null
      focus.value = null
      leftDuringRun = null
      runs.clear()
      gone.clear()
    },
  })

  // The window's close request closes an open step message before it asks anything.
  pressingStore({
    get showing() {
      return message.value !== null
    },
    ok,
  })

  // A form's when-opened event is due again once its table was left.
  const nav = useNavigationStore()
  watch(
    () => nav.view,
    (view) => {
      if (shown.value === null) return
      const table = shown.value.split('\u0000')[0]
      const same = (sameTableScreens as readonly string[]).includes(view.screen) && view.table === table
      if (!same) shown.value = null
    },
  )

  return {
    pressing,
    problem,
    held,
    ran,
    shown,
    message,
    focus,
    asking,
    loop,
    clear,
    fail,
    hold,
    firstTimeGone,
    say,
    ok,
    focusField,
    askLoop,
    answerLoop,
    stopLoop,
    sayRan,
    left,
    stoppedByLeaving,
    rememberRun,
    rememberedRun,
    forgetRun,
    forgetRuns,
  }
})
