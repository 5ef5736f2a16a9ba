// Change news: the page catches up when nudged and every 5 s, and re-reads what changed.

import { defineStore } from 'pinia'
import { host } from '../host/services'
import { useAppStore } from './app'
import { useSchemaStore } from './schema'

const every = 5000

let timer: ReturnType<typeof setInterval> | undefined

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
      if (news.start_over) {
        await schema.reintrospect()
        await app.readMaintenance(false)
        return
      }
      let reread = false
      for (const notice of news.notices) {
        if (notice.notice === 'schema_changed' || notice.notice === 'people_changed') reread = true
        else if (notice.notice === 'database_renamed') app.renamed(notice.display_name)
        else if (notice.notice === 'maintenance_on') app.maintenanceBy = notice.holder
        else if (notice.notice === 'maintenance_off') app.maintenanceBy = null
      }
      if (reread) await schema.reintrospect()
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
