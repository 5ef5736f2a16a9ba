// The page's questions before its window closes or its work is left: computers working in
// a shared database, unsaved record work (asked by the grid) and unsaved designs.
//
// Each question carries two continuations, `going` and `stayed`, and exactly one of them
// runs: a new question of the same kind first answers an open one with its `stayed`.
//
// The form, report and macro designers register themselves with `designerStores` when they
// are made, and the step runner with `pressingStore`; until one is registered its kind
// never has anything unsaved and no step message is dismissed.

import { defineStore } from 'pinia'
import { reactive } from 'vue'
import { sharing } from '../host/services'
import { member } from '../host/host_error'
import { leaveRecordsThen } from './leaving_work'

export type DesignKind = 'form' | 'report' | 'macro'

export const designKinds: readonly DesignKind[] = ['form', 'report', 'macro']

/** What the close questions need of a designer store. */
export interface DesignerStore {
  readonly dirty: boolean
  /** The name of the design it holds, or null when it holds none. */
  readonly designName: string | null
  /** Saves the design; false when the save was refused, with the failure in `error`. */
  save(): Promise<boolean>
  readonly error: unknown
  clearDirty(): void
}

export interface Unsaved {
  kind: DesignKind
  name: string
}

export interface SharingQuestion {
  count: number
  going: () => void
  stayed: () => void
}

export interface DesignQuestion {
  going: () => void
  stayed: (() => void) | null
  kinds: DesignKind[]
}

/** What the close questions need of the step runner: a running button step's message. */
export interface PressingStore {
  readonly showing: boolean
  ok(): void
}

const designers = reactive<Partial<Record<DesignKind, DesignerStore>>>({})
let pressing: PressingStore | null = null

export function pressingStore(store: PressingStore): () => void {
  pressing = store
  return () => {
    if (pressing === store) pressing = null
  }
}

/** Registers the designer store of a kind; answers a function that takes it off again. */
export function designerStores(kind: DesignKind, store: DesignerStore): () => void {
  designers[kind] = store
  return () => {
    if (designers[kind] === store) delete designers[kind]
  }
}

function holding(kind: DesignKind): DesignerStore | null {
  const store = designers[kind]
  return store && store.dirty && store.designName !== null ? store : null
}

/** The number of computers connected to the database this window shares; any failure is none. */
async function connectedCount(): Promise<number> {
  try {
    const service = sharing()
    if (member(await service.status(), 'on') !== true) return 0
    const desks = await service.desks()
    return Array.isArray(desks) ? desks.length : 0
  } catch {
    return 0
  }
}

export const useClosingStore = defineStore('closing', {
  state: () => ({
    sharing: null as SharingQuestion | null,
    asking: null as DesignQuestion | null,
    problem: null as unknown,
    saving: false,
  }),
  getters: {
    unsaved(): Unsaved[] {
      return designKinds.flatMap((kind) => {
        const store = holding(kind)
        return store ? [{ kind, name: store.designName ?? '' }] : []
      })
    },
    inQuestion(): Unsaved[] {
      const kinds = this.asking?.kinds ?? designKinds
      return this.unsaved.filter((entry) => kinds.includes(entry.kind))
    },
  },
  actions: {
    async sharingThen(going: () => void, stayed: () => void) {
      const count = await connectedCount()
      if (count === 0) {
        going()
        return
      }
      const open = this.sharing
      this.sharing = { count, going, stayed }
      open?.stayed()
    },
    // Stopping is the session's: closing the window releases it, and with it the hosting.
    stopSharingAndGo() {
      const question = this.sharing
      this.sharing = null
      question?.going()
    },
    keepSharing() {
      const question = this.sharing
      this.sharing = null
      question?.stayed()
    },

    designsThen(going: () => void, stayed?: () => void, kind?: DesignKind) {
      const kinds = kind ? [kind] : [...designKinds]
      if (!this.unsaved.some((entry) => kinds.includes(entry.kind))) {
        going()
        return
      }
      this.problem = null
      const open = this.asking
      this.asking = { going, stayed: stayed ?? null, kinds }
      open?.stayed?.()
    },
    async saveAndGo() {
      const question = this.asking
      if (!question) return
      this.saving = true
      this.problem = null
      for (const kind of designKinds) {
        const store = question.kinds.includes(kind) ? holding(kind) : null
        if (!store) continue
        if (!(await store.save())) {
          this.problem = store.error ?? null
          this.saving = false
          return
        }
      }
      this.saving = false
      if (this.asking !== question) return
      this.asking = null
      question.going()
    },
    discardAndGo() {
      const question = this.asking
      if (!question) return
      this.asking = null
      for (const kind of question.kinds) designers[kind]?.clearDirty()
      question.going()
    },
    stay() {
      const question = this.asking
      this.asking = null
      this.problem = null
      question?.stayed?.()
    },

    /** The questions before the window closes; `go` closes it, `stay` keeps it. */
    closeQuestions(go: () => void, stay: () => void) {
      if (pressing?.showing) pressing.ok()
      const designsNext = () => this.designsThen(go, stay)
      const next = () => leaveRecordsThen(designsNext, stay)
      return this.sharingThen(next, stay)
    },
  },
})

type Call = (command: 'close_asking' | 'close_window' | 'close_cancelled') => Promise<unknown>

/** The page's answer to a close request: tells the program it is asking, runs the
 *  questions, then closes the window or cancels. When the program does not take the
 *  asking, no question runs and the next close request closes the window. */
export async function answerClose(call: Call): Promise<void> {
  try {
    await call('close_asking')
  } catch {
    return
  }
  const ignore = () => undefined
  await useClosingStore().closeQuestions(
    () => void call('close_window').catch(ignore),
    () => void call('close_cancelled').catch(ignore),
  )
}
