// Opening and creating databases, the recent list, and the switch to the database now open:
// the application takes the program's report, and every store that follows the news forgets
// the last database and reads the new one.

import { defineStore } from 'pinia'
import { files } from '../host/services'
import type { OpenReport, RecentDatabase } from '../generated/shell_records'
import { HostError, toHostError } from '../host/host_error'
import { useAppStore } from './app'
import { useNavigationStore } from './navigation'
import { useAppsStore } from './apps'
import { useSchemaStore } from './schema'
import { useNewsStore } from './news'
import { useClosingStore } from './closing'
import { leaveImports, leaveRecordsThen } from './leaving_work'

export type RecentEntry = Pick<RecentDatabase, 'path' | 'display_name' | 'last_opened' | 'exists'>

function isRecent(value: unknown): value is RecentEntry {
  return value !== null && typeof value === 'object' && 'path' in value && typeof value.path === 'string'
}

const unsafe = /[\\/:*?"<>|]+/g

/** The file name proposed for a new database of that name. */
export function suggestedFileName(name: string, untitled: string): string {
  const cleaned = name.trim().replace(unsafe, ' ').replace(/\s+/g, ' ').trim()
  return `${cleaned === '' ? untitled : cleaned}.crv`
}

export const useFilesStore = defineStore('files', {
  state: () => ({
    recent: [] as RecentEntry[],
    loaded: false,
    busy: false,
    problem: null as unknown,
  }),
  actions: {
    async load() {
      try {
        const list: unknown = await files().recent()
        this.recent = Array.isArray(list) ? list.filter(isRecent) : []
      } catch {
        this.recent = []
      }
      this.loaded = true
    },
    canShowInFileManager(): boolean {
      try {
        return files().showInFileManager !== undefined
      } catch {
        return false
      }
    },
    /** Why the database asked for at start did not open, as the problem shown; nothing when it did. */
    async tellStartRefusal() {
      try {
        const refusal = await files().startRefusal?.()
        if (refusal) this.problem = new HostError(refusal)
      } catch {
        // A page without the question has nothing to tell.
      }
    },
    /** Shows the file in the desktop's file manager; a failure becomes the problem shown. */
    async showInFileManager(path: string) {
      const show = files().showInFileManager
      if (!show) return
      this.problem = null
      try {
        await show(path)
      } catch (failure) {
        this.problem = toHostError(failure)
      }
    },
    canOpenNewWindow(): boolean {
      try {
        return files().openInNewWindow !== undefined
      } catch {
        return false
      }
    },
    /** Runs `work` as the one busy operation; a failure becomes the problem shown. */
    async busyWhile(work: () => Promise<unknown>): Promise<boolean> {
      this.busy = true
      this.problem = null
      try {
        await work()
        return true
      } catch (failure) {
        this.problem = toHostError(failure)
        return false
      } finally {
        this.busy = false
      }
    },
    /** Whether the grid's leaving question and the designs question let the window go. */
    mayLeave(): Promise<boolean> {
      return new Promise<boolean>((resolve) => {
        const stayed = () => resolve(false)
        leaveRecordsThen(() => useClosingStore().designsThen(() => resolve(true), stayed), stayed)
      })
    },
    /** Switches only once the grid's leaving question and the designs question let it go. */
    async switchWith(call: () => Promise<OpenReport>, after?: () => Promise<boolean>): Promise<boolean> {
      if (!(await this.mayLeave())) return false
      await leaveImports()
      return this.busyWhile(async () => this.landed(await call(), after))
    },
    async openPath(path: string, after?: () => Promise<boolean>) {
      if (path.trim() === '') return false
      return this.switchWith(() => files().open(path.trim()), after)
    },
    async createAt(path: string, name: string) {
      return this.switchWith(() => files().create(path, name))
    },
    /** The file chosen in the open dialog; null when none was, or the dialog failed. */
    async chosenToOpen(): Promise<string | null> {
      this.problem = null
      try {
        return await files().chooseToOpen()
      } catch (failure) {
        this.problem = toHostError(failure)
        return null
      }
    },
    async openDialog() {
      const chosen = await this.chosenToOpen()
      return chosen === null ? false : this.openPath(chosen)
    },
    async openDialogInNewWindow() {
      const chosen = await this.chosenToOpen()
      return chosen === null ? false : this.openInNewWindow(chosen)
    },
    async createNew(name: string, untitled: string) {
      if (name.trim() === '') return false
      this.problem = null
      let chosen: string | null
      try {
        chosen = await files().chooseToCreate(suggestedFileName(name, untitled))
      } catch (failure) {
        this.problem = toHostError(failure)
        return false
      }
      if (chosen === null) return false
      return this.createAt(chosen, name.trim())
    },
    async forget(path: string) {
      try {
        await files().forget(path)
      } catch (failure) {
        this.problem = toHostError(failure)
      }
      await this.load()
    },
    async openInNewWindow(path: string) {
      const service = files()
      const open = service.openInNewWindow
      if (path.trim() === '' || !open) return false
      try {
        return await this.busyWhile(() => open(path))
      } finally {
        await this.load()
      }
    },
    /** Every store moves over to the database `report` describes. */
    async landed(report: OpenReport | null, after?: () => Promise<boolean>) {
      const navigation = useNavigationStore()
      // The catalogue is read with the switch, whether or not a screen has shown it yet.
      const schema = useSchemaStore()
      await useAppStore().switched(report)
      navigation.forgetTable()
      await Promise.all([useNewsStore().switched(), this.load()])
      if (after && (await after())) return
      const first = useAppsStore().landing(schema.readable)
      if (first) navigation.openTable(first)
      else navigation.design()
    },
  },
})
