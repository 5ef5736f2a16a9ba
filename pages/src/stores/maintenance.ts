// Closing the database for maintenance and opening it again.

import { defineStore } from 'pinia'
import { host, restore } from '../host/services'
import { toHostError, type HostError } from '../host/host_error'
import type { BackupStatus } from '../generated/shell_records'
import { useAppStore } from './app'

export const useMaintenanceStore = defineStore('maintenance', {
  state: () => ({
    blocking: [] as string[],
    problem: null as HostError | null,
    closing: false,
  }),
  actions: {
    /** The open database's backups as the backup runner reports them (null: it does not run). */
    async readBackups(): Promise<{ status: BackupStatus | null } | { failure: unknown }> {
      try {
        return { status: await restore().backupStatus() }
      } catch (failure) {
        return { failure }
      }
    },
    async close(force: boolean) {
      this.closing = true
      this.problem = null
      try {
        const state = await host().enterMaintenance(force)
        if (state.on) {
          useAppStore().maintenanceBy = state.holder
          this.blocking = []
        } else {
          this.blocking = [...state.blocking]
        }
      } catch (failure) {
        this.problem = toHostError(failure, 'enter_maintenance')
      } finally {
        this.closing = false
      }
    },
    async reopen() {
      this.closing = true
      this.problem = null
      try {
        await host().leaveMaintenance()
        useAppStore().maintenanceBy = null
        this.blocking = []
      } catch (failure) {
        this.problem = toHostError(failure, 'leave_maintenance')
      } finally {
        this.closing = false
      }
    },
  },
})
