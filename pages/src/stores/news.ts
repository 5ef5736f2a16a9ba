// Change news: the page catches up when nudged and every 5 s, and re-reads what changed.
//
// The stores that follow news beyond the catalogue, the grid and the application (the
// related panels, the macro lists, the people list) register themselves with `followNews`
// when they are made, so this store does not depend on their modules.

import { defineStore } from 'pinia'
import type { Notice } from '../generated/protocol'
import { useGridStore } from '../grid/grid_store'
import { host } from '../host/services'
import { useAppStore } from './app'
import { useConnectionStore } from './connection'
import { useSchemaStore } from './schema'

const every = 5000

let timer: ReturnType<typeof setInterval> | undefined

/** The related panels: offered each record notice; answers whether a shown panel is touched. */
export interface PanelsFollower {
  noticed(notice: Notice): boolean
  rereadAll(): Promise<unknown> | unknown
}

/** The lists of macros held per table, loaded again after a schema change. */
export interface MacrosFollower {
  reloadAll(): Promise<unknown> | unknown
}

/** The people list, loaded again on people news once it has been loaded. */
export interface PeopleFollower {
  readonly loaded: boolean
  load(): Promise<unknown> | unknown
}

export interface Followers {
  panels?: PanelsFollower
  macros?: MacrosFollower
  people?: PeopleFollower
}

const followers: Followers = {}

/** Registers followers; a later registration of the same part replaces the earlier one.
 *  Answers a function that takes them off again. */
export function followNews(parts: Followers): () => void {
  Object.assign(followers, parts)
  return () => {
    for (const name of Object.keys(parts) as (keyof Followers)[]) {
      if (followers[name] === parts[name]) delete followers[name]
    }
  }
}

type RecordNotice = Extract<Notice, { table: string }>

function concernsRecord(notice: Notice): notice is RecordNotice {
  return 'table' in notice
}

export const useNewsStore = defineStore('news', {
  state: () => ({ high: 0 }),
  actions: {
    async check() {
      let news
      try {
        news = await host().catchUp(this.high)
      } catch {
        return
      }
      this.high = news.high
      const app = useAppStore()
      const schema = useSchemaStore()
      const grid = useGridStore()
      const shown = () => grid.table
      if (news.start_over) {
        await schema.reintrospect()
        if (shown() !== null) await grid.reload()
        await followers.panels?.rereadAll()
        await app.readMaintenance(false)
        return
      }
      let schemaChanged = false
      let peopleChanged = false
      let gridTouched = false
      let panelsTouched = false
      const changed: number[] = []
      const departed: number[] = []
      for (const notice of news.notices) {
        // Busy and freed marks are the panels' own business; only changes touch them.
        const panelShows = concernsRecord(notice) && followers.panels?.noticed(notice) === true
        if (panelShows && (notice.notice === 'row_changed' || notice.notice === 'row_deleted')) panelsTouched = true
        const inGrid = concernsRecord(notice) && notice.table === shown()
        switch (notice.notice) {
          case 'schema_changed':
            schemaChanged = true
            break
          case 'people_changed':
            schemaChanged = true
            peopleChanged = true
            break
          case 'database_renamed':
            app.renamed(notice.display_name)
            useConnectionStore().renamed(notice.display_name)
            break
          case 'row_changed':
          case 'row_deleted':
            if (!inGrid) break
            gridTouched = true
            ;(notice.notice === 'row_changed' ? changed : departed).push(notice.id)
            break
          case 'record_busy':
            if (inGrid) grid.markBusy(notice.id, notice.holder)
            break
          case 'record_freed':
            if (inGrid) grid.markFreed(notice.id)
            break
          case 'maintenance_on':
            app.maintenanceBy = notice.holder
            break
          case 'maintenance_off':
            app.maintenanceBy = null
            break
        }
      }
      if (schemaChanged) {
        await schema.reintrospect()
        if (shown() !== null) await grid.reload()
        await followers.panels?.rereadAll()
        await followers.macros?.reloadAll()
      }
      if (peopleChanged && followers.people?.loaded) await followers.people.load()
      if (!schemaChanged && (gridTouched || panelsTouched) && shown() !== null) await grid.refreshKeepingEdits()
      if (shown() !== null) {
        if (changed.length > 0) grid.markChanged(changed)
        if (departed.length > 0) grid.markDeparted(departed)
      }
    },
    async nudge(n?: number) {
      if (n !== undefined && n <= this.high) return
      await this.check()
    },
    start() {
      if (timer === undefined) timer = setInterval(() => void this.check(), every)
    },
    stop() {
      clearInterval(timer)
      timer = undefined
    },
    async restart() {
      this.high = 0
      try {
        this.high = (await host().catchUp(0)).high
      } catch {
        this.high = 0
      }
    },
  },
})
