// The table being designed and the changes made to it: each change is one host command that
// answers with the table as it now is, which replaces what the screen shows.

import { defineStore } from 'pinia'
import { host } from '../host/services'
import { HostError, toHostError } from '../host/host_error'
import { followNews } from '../stores/news'
import { useSchemaStore } from '../stores/schema'
import { moved, readTable } from './definitions'
import type { FieldDefault, FieldType, FieldUsage, Highlight, NewField, Rule, TableDef, TypeChange, UnreadableDesign } from '../generated/protocol'
import { useRelationshipsStore } from './relationships'

/** A field's new type, or the formula it is to be worked out from (the type then follows from
 *  the formula), or, for a worked-out field, the type it keeps its values in. */
export interface TypeTarget {
  fieldType: FieldType
  formula?: string
  keepValues?: boolean
}

function extraOf(target: TypeTarget): { formula?: string; keep_values?: boolean } {
  if (target.formula !== undefined) return { formula: target.formula }
  return target.keepValues ? { keep_values: true } : {}
}

export type JoinDeletion = { outcome: 'deleted' } | { outcome: 'inUse'; failure: HostError } | { outcome: 'failed' }

/** The saved designs a change could not read and so left as they were, as its answer names them. */
export function unreadableOf(answer: unknown): UnreadableDesign[] {
  const list = answer !== null && typeof answer === 'object' ? (answer as { unreadable?: unknown }).unreadable : undefined
  if (!Array.isArray(list)) return []
  return list.filter(
    (d: unknown): d is UnreadableDesign =>
      d !== null && typeof d === 'object' && typeof (d as UnreadableDesign).kind === 'string' && typeof (d as UnreadableDesign).name === 'string',
  )
}

function tableOf(answer: unknown): TableDef {
  const table = readTable(answer)
  if (table === null) throw new Error('the table came back in a form the page cannot read')
  return table
}

const useDesignerState = defineStore('designer', {
  state: () => ({
    table: null as TableDef | null,
    /** The table being read, while it is read. */
    opening: null as string | null,
    busy: false,
    failure: null as HostError | null,
    /** How many open editors show the failure beside themselves, where the change was asked. */
    failureShownHere: 0,
    /** The saved designs the last change could not read and left as they were. */
    unreadable: [] as UnreadableDesign[],
  }),
  actions: {
    /** Shows `ident` (none: no table); an answer for a table left meanwhile is dropped.
     *  `reread` reads the table shown again after news, leaving a refusal on screen. */
    async open(ident: string | null, reread = false) {
      if (!reread) {
        this.failure = null
        this.unreadable = []
      }
      this.opening = ident
      if (ident === null) {
        this.table = null
        return
      }
      if (this.table?.ident !== ident) this.table = null
      try {
        const table = tableOf(await useSchemaStore().describe(ident, true))
        if (this.opening === ident) this.table = table
      } catch (failure) {
        if (this.opening === ident) {
          this.table = null
          this.failure = toHostError(failure)
        }
      } finally {
        if (this.opening === ident) this.opening = null
      }
    },

    /** Runs one change as the busy operation; gives the table it answered, or null. */
    async change(work: () => Promise<unknown>): Promise<TableDef | null> {
      this.busy = true
      this.failure = null
      this.unreadable = []
      try {
        const answer = await work()
        const table = tableOf(answer)
        if (this.table === null || this.table.ident === table.ident) this.table = table
        this.unreadable = unreadableOf(answer)
        await useSchemaStore().reintrospect()
        return table
      } catch (failure) {
        this.failure = toHostError(failure)
        return null
      } finally {
        this.busy = false
      }
    },

    async createTable(displayName: string, fields: NewField[]): Promise<string | null> {
      this.table = null
      const made = await this.change(() => host().createTable(displayName, fields))
      return made?.ident ?? null
    },

    async addField(field: NewField): Promise<boolean> {
      const table = this.table
      if (!table) return false
      return (await this.change(() => host().addField(table.ident, field))) !== null
    },

    async setDefault(field: string, value: FieldDefault | null): Promise<boolean> {
      const table = this.table
      if (!table) return false
      return (await this.change(() => host().setFieldDefault(table.ident, field, value))) !== null
    },

    async setFormatting(field: string, formatting: Highlight[]): Promise<boolean> {
      const table = this.table
      if (!table) return false
      return (await this.change(() => host().setFieldFormatting(table.ident, field, formatting))) !== null
    },

    /** Moves one field a place up (-1) or down (1) in the table's order. */
    async move(field: string, step: -1 | 1): Promise<boolean> {
      const table = this.table
      if (!table || this.busy) return false
      const order = moved(table.fields.map((f) => f.ident), field, step)
      if (order === null) return false
      return (await this.change(() => host().reorderFields(table.ident, order))) !== null
    },

    /** Runs one change of the table being designed; false when there is none or it failed. */
    async changeHere(work: (table: string) => Promise<unknown>): Promise<boolean> {
      const table = this.table
      if (!table || this.busy) return false
      return (await this.change(() => work(table.ident))) !== null
    },

    renameTable(displayName: string) {
      return this.changeHere((table) => host().renameTable(table, displayName.trim()))
    },
    /** Puts the table in a folder; an empty name takes it out of its folder. */
    setFolder(folder: string) {
      const name = folder.trim()
      return this.changeHere((table) => host().setTableFolder(table, name === '' ? null : name))
    },
    renameField(field: string, displayName: string) {
      return this.changeHere((table) => host().renameField(table, field, displayName.trim()))
    },
    setRequired(field: string, required: boolean) {
      return this.changeHere((table) => host().setFieldRequired(table, field, required))
    },
    setUnique(field: string, unique: boolean) {
      return this.changeHere((table) => (unique ? host().setFieldUnique(table, field) : host().clearFieldUnique(table, field)))
    },
    setRules(field: string, rules: Rule[]) {
      return this.changeHere((table) => host().setFieldRules(table, field, rules))
    },
    addTogether(fields: string[]) {
      return this.changeHere((table) => host().addUniqueTogether(table, fields))
    },
    dropTogether(fields: string[]) {
      return this.changeHere((table) => host().dropUniqueTogether(table, fields))
    },
    dropField(field: string) {
      return this.changeHere((table) => host().dropField(table, field))
    },

    /** What reads a field; a failure is shown in the designer's failure panel. */
    async usage(field: string): Promise<FieldUsage | null> {
      const table = this.table
      if (!table) return null
      this.failure = null
      try {
        return await host().fieldUsage(table.ident, field)
      } catch (failure) {
        this.failure = toHostError(failure)
        return null
      }
    },

    /** What giving a field another type or a formula would do; nothing is changed. */
    async previewType(field: string, target: TypeTarget): Promise<TypeChange> {
      const table = this.table
      if (!table) throw new Error('no table is being designed')
      return host().checkFieldType(table.ident, field, target.fieldType, extraOf(target))
    },

    /** Gives a field another type or a formula and reads the table back; the report it was
     *  made by, or null. */
    async changeType(field: string, target: TypeTarget): Promise<TypeChange | null> {
      const table = this.table
      if (!table || this.busy) return null
      let made: TypeChange | null = null
      const changed = await this.change(async () => {
        made = await host().changeFieldType(table.ident, field, target.fieldType, extraOf(target))
        return useSchemaStore().describe(table.ident, true)
      })
      if (changed === null) return null
      this.unreadable = unreadableOf(made)
      return made
    },

    async checkFormula(formula: string) {
      const table = this.table
      if (!table) throw new Error('no table is being designed')
      return host().checkFormula(table.ident, formula)
    },

    /** Deletes a join; a join still in use is handed back for the user to decide. */
    async deleteJoin(name: string, takeDependants: boolean): Promise<JoinDeletion> {
      this.busy = true
      this.failure = null
      try {
        await host().deleteRelationship(name, takeDependants)
      } catch (failure) {
        const error = toHostError(failure)
        if (error.kind === 'invalid' && !takeDependants) return { outcome: 'inUse', failure: error }
        this.failure = error
        return { outcome: 'failed' }
      } finally {
        this.busy = false
      }
      await useRelationshipsStore().load()
      return { outcome: 'deleted' }
    },
  },
})

const following = new WeakSet<object>()

/** The designer's store, which forgets the table it shows when another database is opened. */
export function useDesignerStore(): ReturnType<typeof useDesignerState> {
  const store = useDesignerState()
  if (!following.has(store)) {
    following.add(store)
    followNews('designer', { forget: () => store.$reset() })
  }
  return store
}
