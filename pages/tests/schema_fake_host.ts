// A database held in memory that answers the schema designer's commands as the program would:
// tables get identifiers from their names, fields keep their order, relationships are listed
// with display names, and a command this build has no answer for is refused the way the
// engine refuses one it cannot carry out yet.

import { afterEach, beforeEach } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import type { Command, FieldUsage, FormulaMeaning, Related, Relationship, TypeChange } from '../src/generated/protocol'
import { makeI18n } from '../src/i18n'
import { install, uninstallAll } from '../src/host/services'
import { useNavigationStore, type View } from '../src/stores/navigation'
import { useSchemaStore } from '../src/stores/schema'
import SchemaScreen from '../src/schema/SchemaScreen.vue'
import type { FieldDef, NewField, TableDef } from '../src/generated/protocol'
import { fieldDef, tableDef } from './records'

type Answer = { response: string; data?: unknown }

/** A field usage report with every list given, empty unless the test says otherwise. */
export function usage(more: Partial<FieldUsage> = {}): FieldUsage {
  return {
    relationships: [], calculations: [], checks: [], unique_together: [], saved_finds: [], forms: [], reports: [],
    worksheets: [], highlights: [], roles: [], summaries: [], macros: [], tests: [], ...more,
  }
}

const identOf = (name: string) => name.trim().toLowerCase().replace(/[^a-z0-9]+/g, '_').replace(/^_|_$/g, '') || 'field'

export function field(ident: string, displayName: string, more: Partial<FieldDef> = {}): FieldDef {
  return fieldDef(ident, displayName, { kind: 'text', max_len: null }, more)
}

/** A check_formula answer the test settles itself, to choose the order answers arrive in. */
export interface Pending {
  formula: string
  answer(meaning: FormulaMeaning): void
  refuse(record: unknown): void
}

export class SchemaHost {
  sent: Command[] = []
  tables: TableDef[] = []
  relationships: Related[] = []
  /** Kinds answered with the engine's refusal for a command it cannot carry out yet. */
  missing = new Set<string>()
  /** A refusal for the next command of a kind. */
  refusals = new Map<string, unknown>()
  /** When set, check_formula waits for the test. */
  pending: Pending[] | null = null
  /** Folders of tables, by identifier. */
  folders = new Map<string, string>()
  /** The saved designs the next table answer names as unreadable. */
  unreadable: { kind: string; name: string }[] = []
  /** What field_usage answers, by field identifier; nothing uses a field not listed. */
  usages = new Map<string, Partial<FieldUsage>>()
  /** The preview check_field_type and change_field_type answer; the test shapes it. */
  conversion: (field: FieldDef, to: FieldDef['field_type'], asked: { formula?: string; keep_values?: boolean }) => Partial<TypeChange> = () => ({})
  /** When set, check_field_type waits for the test. */
  previews: { to: FieldDef['field_type']; answer(): void }[] | null = null
  meaning: (formula: string) => FormulaMeaning = () => ({
    field_type: { kind: 'number' }, describes: 'a number', uses: [], summarises: [],
  })

  kinds(): string[] {
    return this.sent.map((c) => c.command)
  }

  of(kind: string): Command[] {
    return this.sent.filter((c) => c.command === kind)
  }

  addTable(ident: string, displayName: string, fields: FieldDef[]): TableDef {
    const table = tableDef(ident, displayName, fields.map((f, i) => ({ ...f, display_order: i })))
    this.tables.push(table)
    return table
  }

  relate(name: string, from: [string, string[]], to: [string, string[]], many: ['one' | 'several', 'one' | 'several'] = ['several', 'one']) {
    const nameOf = (t: string) => this.tables.find((x) => x.ident === t)?.display_name ?? t
    const names = (t: string, fs: string[]) =>
      fs.map((f) => (f === '_id' ? 'Record number' : (this.tables.find((x) => x.ident === t)?.fields.find((x) => x.ident === f)?.display_name ?? f)))
    this.relationships.push({
      name, from: { table: from[0], fields: from[1] }, to: { table: to[0], fields: to[1] },
      from_table_name: nameOf(from[0]), to_table_name: nameOf(to[0]),
      from_field_names: names(from[0], from[1]), to_field_names: names(to[0], to[1]),
      to_many: many[0], from_many: many[1],
    })
  }

  private table(ident: string): TableDef {
    const table = this.tables.find((t) => t.ident === ident)
    if (!table) throw { error: 'not_found', data: { what: `table '${ident}'`, said: { key: 'schema.noSuchTable', params: { table: ident } } } }
    return table
  }

  private made(table: string, f: NewField, order: number): FieldDef {
    const ident = identOf(f.display_name)
    return field(ident, f.display_name.trim(), {
      field_type: f.field_type, required: f.required, unique: f.unique, display_order: order,
      calculated: f.formula !== null, formula: f.formula, default_value: f.default_value,
    })
  }

  private changeField(table: string, field: string, change: (f: FieldDef) => void, copy: (t: TableDef) => Answer): Answer {
    const def = this.table(table)
    change(def.fields.find((x) => x.ident === field)!)
    return copy(def)
  }

  async execute(command: Command): Promise<unknown> {
    this.sent.push(structuredClone(command))
    const refusal = this.refusals.get(command.command)
    if (refusal !== undefined) {
      this.refusals.delete(command.command)
      throw refusal
    }
    if (this.missing.has(command.command)) {
      throw { error: 'internal', data: { message: `the command engine of this build cannot carry out ${command.command} yet` } }
    }
    return this.answer(command)
  }

  private answer(command: Command): Answer | Promise<Answer> {
    const names = (command.command === 'drop_field' || command.command === 'rename_field') && this.unreadable.length > 0
    const unreadable = names ? { unreadable: this.unreadable.splice(0) } : {}
    const copy = (t: TableDef): Answer => ({
      response: 'table',
      data: structuredClone({ ...t, rights: { create: true, update: true, delete: true }, ...unreadable }),
    })
    switch (command.command) {
      case 'list_tables':
        return {
          response: 'tables',
          data: this.tables.map((t) => ({
            ident: t.ident, display_name: t.display_name, field_count: t.fields.length, folder: this.folders.get(t.ident) ?? null,
          })),
        }
      case 'describe_table':
        return copy(this.table(command.args.table))
      case 'create_table': {
        const ident = identOf(command.args.display_name)
        const table = tableDef(ident, command.args.display_name.trim(), [])
        table.fields = command.args.fields.map((f, i) => this.made(ident, f as NewField, i))
        this.tables.push(table)
        return copy(table)
      }
      case 'add_field': {
        const table = this.table(command.args.table)
        table.fields.push(this.made(table.ident, command.args.field as NewField, table.fields.length))
        return copy(table)
      }
      case 'reorder_fields': {
        const table = this.table(command.args.table)
        const order = command.args.fields
        table.fields = order.map((ident, i) => ({ ...table.fields.find((f) => f.ident === ident)!, display_order: i }))
        return copy(table)
      }
      case 'set_field_formatting': {
        const table = this.table(command.args.table)
        const f = table.fields.find((x) => x.ident === command.args.field)!
        f.formatting = command.args.formatting
        return copy(table)
      }
      case 'set_field_default': {
        const table = this.table(command.args.table)
        const f = table.fields.find((x) => x.ident === command.args.field)!
        f.default_value = command.args.default_value as FieldDef['default_value']
        return copy(table)
      }
      case 'check_formula': {
        const formula = command.args.formula
        if (this.pending === null) return { response: 'formula', data: this.meaning(formula) }
        const waiting = this.pending
        return new Promise<Answer>((resolve, reject) => {
          waiting.push({ formula, answer: (data) => resolve({ response: 'formula', data }), refuse: reject })
        })
      }
      case 'rename_table': {
        const table = this.table(command.args.table)
        table.display_name = command.args.display_name.trim()
        return copy(table)
      }
      case 'set_table_folder': {
        const table = this.table(command.args.table)
        if (command.args.folder === null) this.folders.delete(table.ident)
        else this.folders.set(table.ident, command.args.folder)
        return copy(table)
      }
      case 'rename_field':
        return this.changeField(command.args.table, command.args.field, (f) => (f.display_name = command.args.display_name.trim()), copy)
      case 'set_field_required':
        return this.changeField(command.args.table, command.args.field, (f) => (f.required = command.args.required), copy)
      case 'set_field_unique':
      case 'clear_field_unique': {
        const unique = command.command === 'set_field_unique'
        return this.changeField(command.args.table, command.args.field, (f) => (f.unique = unique), copy)
      }
      case 'set_field_rules':
        return this.changeField(command.args.table, command.args.field, (f) => (f.rules = command.args.rules), copy)
      case 'add_unique_together': {
        const table = this.table(command.args.table)
        table.unique_together.push([...command.args.fields])
        return copy(table)
      }
      case 'drop_unique_together': {
        const table = this.table(command.args.table)
        const gone = command.args.fields.join()
        table.unique_together = table.unique_together.filter((rule) => rule.join() !== gone)
        return copy(table)
      }
      case 'drop_field': {
        const table = this.table(command.args.table)
        table.fields = table.fields.filter((f) => f.ident !== command.args.field)
        return copy(table)
      }
      case 'field_usage':
        return { response: 'usage', data: usage(this.usages.get(command.args.field)) }
      case 'check_field_type':
      case 'change_field_type': {
        const table = this.table(command.args.table)
        const f = table.fields.find((x) => x.ident === command.args.field)!
        const to = command.args.field_type
        const change: TypeChange = {
          field: f.display_name, from: f.field_type, to, records: 0, kept: 0, lost: 0, examples: [], blocked: null,
          blocked_said: null, usage: usage(this.usages.get(f.ident)), formula: command.args.formula?.trim() ?? null, differ: 0,
          filled: 0, differences: [], hidden_from: [], ...this.conversion(f, to, command.args),
        }
        if (command.command === 'change_field_type') {
          if (change.blocked !== null) throw { error: 'invalid', data: { message: change.blocked, said: change.blocked_said } }
          f.field_type = change.to
          if (change.formula !== null) Object.assign(f, { calculated: true, formula: change.formula, required: false, rules: [], default_value: null })
          else if (command.args.keep_values) Object.assign(f, { calculated: false, summarises: false, formula: null })
          return { response: 'conversion', data: change }
        }
        if (this.previews === null) return { response: 'conversion', data: change }
        const waiting = this.previews
        return new Promise<Answer>((resolve) => waiting.push({ to, answer: () => resolve({ response: 'conversion', data: change }) }))
      }
      case 'list_relationships':
        return { response: 'relationships', data: structuredClone(this.relationships) }
      case 'save_relationship': {
        const r: Relationship = command.args.relationship
        this.relate(r.name, [r.from.table, r.from.fields], [r.to.table, r.to.fields])
        return { response: 'relationship', data: structuredClone(this.relationships.at(-1)) }
      }
      case 'delete_relationship':
        this.relationships = this.relationships.filter((r) => r.name !== command.args.name)
        return { response: 'done' }
      default:
        throw { error: 'internal', data: { message: `the command engine of this build cannot carry out ${command.command} yet` } }
    }
  }
}

/** A fresh store and host per test, and the schema designer mounted on a view of it. */
export function designer() {
  let mounted: VueWrapper | null = null
  beforeEach(() => setActivePinia(createPinia()))
  afterEach(() => {
    mounted?.unmount()
    mounted = null
    uninstallAll()
  })
  return async function designerOn(host: SchemaHost, view: View) {
    install({ host })
    await useSchemaStore().load()
    useNavigationStore().show(view)
    mounted = mount(SchemaScreen, { global: { plugins: [makeI18n('en')] }, attachTo: document.body })
    await flushPromises()
    return mounted
  }
}
