// Whether a newer release is out: the program checks, the page offers it above every screen
// unless the user put it off for now or skipped that version.

import { defineStore } from 'pinia'
import { opener, update } from '../host/services'
import type { Said } from '../generated/protocol'
import { member, toHostError } from '../host/host_error'
import { readKey, writeKey } from '../settings/storage'

export interface Release {
  version: string
  url: string
  notes: string
}

export type Checked = 'not_yet' | 'newer' | 'current' | 'failed' | 'managed'

export const updateKeys = { skipped: 'orvAn.update.skipped', check: 'orvAn.update.check' } as const

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/** The program's answer read as a release; null when it names none. */
export function readRelease(answer: unknown): Release | null {
  const version = text(member(answer, 'version'))
  if (version === '') return null
  return { version, url: text(member(answer, 'url')), notes: text(member(answer, 'notes')) }
}

export const useUpdateStore = defineStore('update', {
  state: () => ({
    latest: null as Release | null,
    checked: 'not_yet' as Checked,
    busy: false,
    dismissed: false,
    skipped: readKey(updateKeys.skipped),
    enabled: readKey(updateKeys.check) !== 'off',
    keeper: null as string | null,
    // what the program said when the last check failed, null when it said nothing keyed
    problem: null as Said | null,
  }),
  getters: {
    offered: (s): Release | null => (s.latest && !s.dismissed && s.latest.version !== s.skipped ? s.latest : null),
  },
  actions: {
    async check() {
      this.busy = true
      try {
        const answer: unknown = await update().latest()
        const managed = member(answer, 'managed')
        if (typeof managed === 'string') {
          this.keeper = managed
          this.latest = null
          this.checked = 'managed'
        } else {
          this.latest = readRelease(answer)
          this.checked = this.latest ? 'newer' : 'current'
        }
        this.problem = null
      } catch (failure) {
        this.latest = null
        this.checked = 'failed'
        this.problem = toHostError(failure, 'check_for_update').said
      } finally {
        this.busy = false
      }
    },
    /** The program's version; empty when the program does not say. */
    async programVersion(): Promise<string> {
      return update().version().catch(() => '')
    },
    async learnKeeper() {
      try {
        this.keeper = await update().keeper()
      } catch {
        this.keeper = null
      }
      if (this.keeper) this.checked = 'managed'
    },
    async checkAtLaunch() {
      await this.learnKeeper()
      if (!this.keeper && this.enabled) await this.check()
    },
    async download() {
      if (this.latest?.url) await opener().open(this.latest.url).catch(() => undefined)
    },
    later() {
      this.dismissed = true
    },
    skip() {
      const version = this.offered?.version
      if (!version) return
      this.skipped = version
      writeKey(updateKeys.skipped, version)
    },
    setEnabled(on: boolean) {
      this.enabled = on
      writeKey(updateKeys.check, on ? null : 'off')
    },
  },
})
