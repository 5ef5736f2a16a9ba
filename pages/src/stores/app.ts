import { defineStore } from 'pinia'
import { invoke, IpcRefusal, type Json } from '../shell/invoke'

export type Status = 'idle' | 'loading' | 'ready' | 'failed'

/** What the window has open, as far as the entry page shows it. */
export interface Opened {
  database: string
  displayName: string
}

export type Call = (command: string, args?: Record<string, Json>) => Promise<Json>

/** The parts of an open report the entry page uses; null when nothing is open. */
export function readOpened(report: Json): Opened | null {
  if (report === null || typeof report !== 'object' || Array.isArray(report)) return null
  const database = report['database']
  const displayName = report['display_name']
  if (typeof database !== 'string' || typeof displayName !== 'string') return null
  return { database, displayName }
}

/** The wording of a failed call: a plain string as it is, anything else as its JSON. */
export function problemText(failure: unknown): string {
  if (failure instanceof IpcRefusal) {
    return typeof failure.value === 'string' ? failure.value : JSON.stringify(failure.value)
  }
  return failure instanceof Error ? failure.message : String(failure)
}

export const useAppStore = defineStore('app', {
  state: () => ({
    status: 'idle' as Status,
    version: '',
    opened: null as Opened | null,
    problem: '',
  }),
  actions: {
    async load(call: Call = invoke) {
      this.status = 'loading'
      this.problem = ''
      try {
        const [version, report] = await Promise.all([call('app_version'), call('open_report')])
        this.version = typeof version === 'string' ? version : ''
        this.opened = readOpened(report)
        this.status = 'ready'
      } catch (failure) {
        this.problem = problemText(failure)
        this.status = 'failed'
      }
    },
  },
})
