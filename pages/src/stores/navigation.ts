// Which screen the window shows, and on which table and form.

import { defineStore } from 'pinia'

// 'start' is where the window stands until the start has chosen its first screen.
export type Screen =
  | 'table' | 'find' | 'preview' | 'query' | 'schema' | 'forms' | 'macros' | 'reports' | 'home' | 'users'
  | 'settings' | 'about' | 'databases' | 'apps' | 'restore' | 'start' | 'structure' | 'import' | 'sharing'

export interface View {
  screen: Screen
  table?: string
  form?: string
  query?: string
  macro?: string
  creating?: boolean
  opening?: boolean
  /** The structure screen shows what the last import did. */
  afterImport?: boolean
}

export type Mode = 'browse' | 'find' | 'preview' | 'summarise'

type Keyish = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>

const withTable: readonly Screen[] = ['table', 'find', 'preview', 'query']
const withForm: readonly Screen[] = ['table', 'find', 'preview']

export const useNavigationStore = defineStore('navigation', {
  state: () => ({
    view: { screen: 'start' } as View,
    lastTable: null as string | null,
    search: '',
  }),
  getters: {
    currentTable: (s): string | null => (withTable.includes(s.view.screen) ? (s.view.table ?? null) : null),
    currentForm: (s): string | null => (withForm.includes(s.view.screen) ? (s.view.form ?? null) : null),
    mode: (s): Mode =>
      s.view.screen === 'find' ? 'find' : s.view.screen === 'preview' ? 'preview' : s.view.screen === 'query' ? 'summarise' : 'browse',
  },
  actions: {
    show(view: View) {
      this.view = view
      if (view.table) this.lastTable = view.table
    },
    openTable(table: string, form?: string) {
      this.show(form === undefined ? { screen: 'table', table } : { screen: 'table', table, form })
    },
    setMode(mode: Mode) {
      const table = this.currentTable ?? this.lastTable ?? undefined
      const form = this.currentForm ?? undefined
      const on = { ...(table === undefined ? {} : { table }), ...(form === undefined ? {} : { form }) }
      if (mode === 'find') return this.show({ screen: 'find', ...on })
      if (table === undefined) return
      if (mode === 'preview') this.show({ screen: 'preview', ...on })
      else if (mode === 'summarise') this.show({ screen: 'query', table })
      else this.show({ screen: 'table', ...on })
    },
    design(table?: string | null) {
      this.show(table ? { screen: 'schema', table } : { screen: 'schema' })
    },
    newTable() {
      this.show({ screen: 'schema', creating: true })
    },
    forgetTable() {
      this.lastTable = null
    },
    /** The navigation shortcuts; answers whether the key was one. */
    shortcut(event: Keyish): boolean {
      if (!(event.ctrlKey || event.metaKey) || event.altKey) return false
      const key = event.key.toLowerCase()
      if (event.shiftKey) {
        if (key === 'n') this.show({ screen: 'databases', creating: true })
        else if (key === 's') this.show({ screen: 'sharing' })
        else return false
        return true
      }
      const plain: Record<string, Screen> = { h: 'home', u: 'users', b: 'restore', ',': 'settings', i: 'import' }
      if (key === 'o') this.show({ screen: 'databases', opening: true })
      else if (plain[key]) this.show({ screen: plain[key] })
      else if (key === 'd') this.design(this.currentTable ?? this.lastTable)
      else if (key === 'f') {
        if (!(this.currentTable ?? this.lastTable)) return false
        this.setMode('find')
      } else return false
      return true
    },
  },
})
