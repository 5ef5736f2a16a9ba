// The open database as the program reported it.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { host, restore } from '../host/services'
import { onFileGone } from '../host/file_gone'
import { member } from '../host/host_error'
import type { Said } from '../generated/protocol'
import type { OpenReport, RestoreApplied } from '../generated/shell_records'
import { followNews, rank, type NewsBatch } from './news'

export type { RestoreApplied } from '../generated/shell_records'

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null
}

export const useAppStore = defineStore('app', () => {
  const report = ref<OpenReport | null>(null)
  const loaded = ref(false)
  const maintenanceBy = ref<string | null>(null)
  const restoreRead = ref(false)
  const copyRead = ref(false)
  // A restore staged for the open database, told by the restore screen: opening the database
  // again applies it.
  const restoreWaiting = ref(false)
  const logRead = ref(false)

  const databaseName = computed(() => text(member(report.value, 'display_name')))
  const databasePath = computed(() => text(member(report.value, 'database')))
  const databaseId = computed(() => text(member(report.value, 'database_id')))
  /** Whether the window has a database open at all (on a first start it has none). */
  const hasDatabase = computed(() => report.value !== null && typeof report.value === 'object')
  const restoreApplied = computed<RestoreApplied | null>(() => {
    const r = member(report.value, 'restore')
    const from = text(member(r, 'restored_from'))
    if (restoreRead.value || from === null) return null
    return {
      restored_from: from,
      previous_database: text(member(r, 'previous_database')),
      other_database: member(r, 'other_database') === true,
    }
  })

  /** The database the open file is a backup of, and when it was taken, when it opened as
   *  one: it is open for reading only. */
  const openedBackup = computed(() => {
    const source = text(member(report.value, 'backup_of'))
    return source === null ? null : { source, takenAt: text(member(report.value, 'backup_taken_at')) ?? '' }
  })

  /** Another program replaced or wrote over the open file: the refusal that said so. */
  const fileGone = ref<Said | null>(null)
  onFileGone((said) => {
    fileGone.value = said
  })

  /** The original this file was copied from, when the opening gave the copy an identity of its own. */
  const copiedFrom = computed(() => (copyRead.value ? null : text(member(report.value, 'copied_from'))))

  /** Where the opening set aside a log of another file that it found beside the path. */
  const logSetAside = computed(() => (logRead.value ? null : text(member(report.value, 'log_set_aside'))))

  async function load() {
    // Both questions go out together: neither answer needs the other.
    const maintenance = readMaintenance(false)
    try {
      report.value = await restore().openReport()
    } catch {
      report.value = null
    }
    loaded.value = true
    await maintenance
  }

  async function readMaintenance(clearOnFailure: boolean) {
    try {
      maintenanceBy.value = (await host().info()).maintenance
    } catch {
      if (clearOnFailure) maintenanceBy.value = null
    }
  }

  function acknowledgeRestore() {
    restoreRead.value = true
  }

  function waitingRestore(waiting: boolean) {
    restoreWaiting.value = waiting
  }

  function acknowledgeCopy() {
    copyRead.value = true
  }

  function acknowledgeLog() {
    logRead.value = true
  }

  function renamed(name: string) {
    const now = report.value
    if (now !== null && typeof now === 'object') report.value = { ...now, display_name: name }
  }

  /** Renames the open database; the failure, or null. */
  async function rename(name: string): Promise<unknown> {
    try {
      await host().renameDatabase(name)
    } catch (failure) {
      return failure
    }
    renamed(name)
    return null
  }

  async function switched(next: OpenReport | null) {
    report.value = next
    restoreRead.value = false
    copyRead.value = false
    restoreWaiting.value = false
    logRead.value = false
    fileGone.value = null
    loaded.value = true
    await readMaintenance(true)
  }

  function caughtUp(batch: NewsBatch) {
    if (batch.startOver) return readMaintenance(false)
    for (const notice of batch.notices) {
      if (notice.notice === 'maintenance_on') maintenanceBy.value = notice.holder
      else if (notice.notice === 'maintenance_off') maintenanceBy.value = null
      else if (notice.notice === 'database_renamed') renamed(notice.display_name)
    }
  }

  followNews('app', { caughtUp }, rank.database)

  return {
    report,
    loaded,
    maintenanceBy,
    restoreRead,
    databaseName,
    databasePath,
    databaseId,
    hasDatabase,
    restoreApplied,
    restoreWaiting,
    waitingRestore,
    copiedFrom,
    logSetAside,
    fileGone,
    openedBackup,
    load,
    readMaintenance,
    acknowledgeRestore,
    acknowledgeCopy,
    acknowledgeLog,
    renamed,
    rename,
    switched,
  }
})
