// The apps of a database in memory, answering the app commands as the engine does: names
// compared without regard to ASCII case, a new app of a taken name replacing that app, a
// rename to another app's name refused.

import type { App } from '../src/generated/protocol'
import { FakeChannel, answer } from './page_fake_host'

const refusal = (key: string, message: string, params: Record<string, string>) => ({
  error: 'invalid',
  data: { message, said: { key: `apps.${key}`, params } },
})

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase()

export class AppsHost {
  apps: App[] = []
  tables: { ident: string; display_name: string; readable?: boolean }[] = []

  list() {
    return answer('apps', structuredClone(this.apps))
  }

  channel(): FakeChannel {
    return new FakeChannel({
      list_apps: () => this.list(),
      list_tables: () => answer('tables', this.tables.map((t) => ({ ...t, folder: null, field_count: 1 }))),
      save_app: (args) => {
        const { app, rename_from } = args as { app: App; rename_from: string | null }
        const name = app.name.trim()
        if (name === '') throw refusal('needsName', 'an app needs a name', {})
        const from = rename_from?.trim() ? rename_from.trim() : null
        const target = this.apps.find((a) => same(a.name, from ?? name))
        if (from !== null && !target) throw refusal('noSuch', `there is no app named '${from}'`, { name: from })
        const other = this.apps.find((a) => same(a.name, name))
        if (from !== null && other && other !== target) throw refusal('nameTaken', `there is already an app named '${name}'`, { name })
        const tables = [...new Set(app.tables)]
        if (target) Object.assign(target, { name, tables })
        else this.apps.push({ name, tables })
        return this.list()
      },
      delete_app: (args) => {
        const { name } = args as { name: string }
        const before = this.apps.length
        this.apps = this.apps.filter((a) => !same(a.name, name))
        if (this.apps.length === before) throw refusal('noSuch', `there is no app named '${name}'`, { name })
        return this.list()
      },
      reorder_apps: (args) => {
        const { names } = args as { names: string[] }
        this.apps = names.map((n) => this.apps.find((a) => same(a.name, n))!)
        return this.list()
      },
    })
  }
}

/** A shop of three tables in two apps, Sales (orders, customers) and Stores (stock). */
export function shop(): AppsHost {
  const host = new AppsHost()
  host.tables = [
    { ident: 'customers', display_name: 'Customers' },
    { ident: 'orders', display_name: 'Orders' },
    { ident: 'stock', display_name: 'Stock' },
  ]
  host.apps = [
    { name: 'Sales', tables: ['orders', 'customers'] },
    { name: 'Stores', tables: ['stock'] },
  ]
  return host
}
