// The open database as the program reported it.

import { defineStore } from 'pinia'
import { host, restore } from '../host/services'
import { member } from '../host/host_error'

export interface RestoreApplied {
  restored_from: string
  previous_database: string | null
  other_database: boolean
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null
}

export const useAppStore = defineStore('app', {
  state: () => ({
    report: null as unknown,
    loaded: false,
    maintenanceBy: null as string | null,
    restoreRead: false,
  }),
  getters: {
    databaseName: (s): string | null => text(member(s.report, 'display_name')),
    databasePath: (s): string | null => text(member(s.report, 'database')),
    databaseId: (s): string | null => text(member(s.report, 'database_id')),
    restoreApplied(s): RestoreApplied | null {
      const r = member(s.report, 'restore')
      const from = text(member(r, 'restored_from'))
      if (s.restoreRead || from === null) return null
      return {
        restored_from: from,
        previous_database: text(member(r, 'previous_database')),
        other_database: member(r, 'other_database') === true,
      }
    },
  },
  actions: {
    async load() {
      try {
        const report: unknown = await restore().openReport()
        this.report = report
      } catch {
        this.report = null
      }
      this.loaded = true
      await this.readMaintenance(false)
    },
    async readMaintenance(clearOnFailure: boolean) {
      try {
        this.maintenanceBy = (await host().info()).maintenance
      } catch {
        if (clearOnFailure) this.maintenanceBy = null
      }
    },
    acknowledgeRestore() {
      this.restoreRead = true
    },
    renamed(name: string) {
      if (this.report !== null && typeof this.report === 'object' && !Array.isArray(this.report)) {
        this.report = { ...this.report, display_name: name }
      }
    },
    async switched(report: unknown) {
      this.report = report
      this.restoreRead = false
      this.loaded = true
      await this.readMaintenance(true)
    },
  },
})
