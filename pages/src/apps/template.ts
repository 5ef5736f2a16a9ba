// Design template files (.crvt): the design of one app and none of its records — tables,
// fields, rules, highlights, folders, relationships, styles, finds, forms, reports, saved
// queries and macros — as indented JSON. Tables and fields are named by their display names
// ("_id" for the record id), never by identifiers, which are made afresh where a template is
// applied. A file comes from outside: it is read with the strict reader and every limit, and
// refused whole before anything is done with it. Users, roles, grants, passwords and paired
// devices are never part of a template.

import type {
  FieldDef,
  FieldType,
  Find,
  Form,
  Highlight,
  Macro,
  Query,
  Report,
  Rule,
  Step,
  Style,
  TableDef,
  FieldDefault,
  Relationship,
  SavedReport,
  SavedQuery,
  SavedFind,
  SavedForm,
  SavedMacro,
  TableSummary,
  PinBoard,
  App,
} from '../generated/protocol'
import { readStrictJson, StrictJsonError, jsonDepthLimit, type Json } from './strict_json'
import { TemplateRefusal } from './template_refusal'

export const templateFormat = 'orvanta-template'
export const templateLimits = {
  text: 5 * 1024 * 1024,
  tables: 200,
  fields: 500,
  joins: 500,
  styles: 200,
  finds: 1000,
  forms: 1000,
  reports: 1000,
  queries: 1000,
  macros: 1000,
  name: 200,
} as const
export const fieldKinds = ['text', 'memo', 'integer', 'number', 'decimal', 'boolean', 'date', 'time', 'timestamp']

export interface FieldEntry {
  name: string
  type: FieldType
  required?: true
  unique?: true
  starts?: FieldDefault
  formula?: string
  oneOf?: string[]
  rules?: Rule[]
  highlights?: Highlight[]
}
export interface TableEntry {
  name: string
  fields: FieldEntry[]
  folder?: string
  uniqueTogether?: string[][]
}
export interface JoinEntry {
  name: string
  from: string[]
  to: string[]
}
// Entries as a file holds them: the exact shape or the short one of the starters.
export interface FindEntry {
  table: string
  name: string
  where?: Json[]
  exact?: Find
}
export interface FormEntry {
  table: string
  name: string
  heading?: string
  rows?: Json[]
  related?: { join: string; columns: string[] }
  exact?: Form
}
export interface ReportEntry {
  table: string
  name: string
  folder?: string
  pin?: true
  columns?: string[]
  groupBy?: string
  totals?: Json[]
  records?: string
  sort?: Json[]
  exact?: Report
}
export interface QueryEntry {
  table: string
  name: string
  pin?: true
  groupBy?: string[]
  summaries?: Json[]
  exact?: Query
}
export interface MacroEntry {
  table: string
  name: string
  steps: Step[]
}

export interface Template {
  key: string
  name: string
  description: string
  tables: TableEntry[]
  joins: JoinEntry[]
  styles?: Style[]
  finds?: FindEntry[]
  forms?: FormEntry[]
  reports?: ReportEntry[]
  queries?: QueryEntry[]
  macros?: MacroEntry[]
}

/** Names of tables and fields are matched trimmed, without regard to letter case and in one
 *  Unicode normal form: "é" typed as one character or as "e" and an accent is one name. */
export function nameKey(name: string): string {
  return name.trim().toLowerCase().normalize('NFC')
}

/** The key of a template written from an app: "Stock & Sales" is stock-sales. */
export function templateKey(appName: string): string {
  const key = appName
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
  return key === '' ? 'app' : key
}

function isCrosstabWithLevels(report: Report | undefined): boolean {
  const layout = report?.layout
  return layout?.layout === 'crosstab' && (layout.down_inner.length > 0 || layout.across_inner.length > 0)
}

/** The file's text: format and version first, two-space indents, a line feed at the end. */
export function writeTemplate(t: Template): string {
  const version = (t.reports ?? []).some((r) => isCrosstabWithLevels(r.exact)) ? 2 : 1
  const out: Record<string, unknown> = { format: templateFormat, version, ...t }
  if (t.macros && t.macros.length === 0) delete out.macros
  return JSON.stringify(out, null, 2) + '\n'
}

// ---- reading ------------------------------------------------------------------------------

type JsonObject = { [name: string]: Json }
const isObject = (v: Json | undefined): v is JsonObject => v !== null && typeof v === 'object' && !Array.isArray(v)
const isText = (v: Json | undefined): v is string => typeof v === 'string'

function tooLong(name: string) {
  if (name.length > templateLimits.name)
    throw new TemplateRefusal('file.longName', { name: name.slice(0, 40), limit: templateLimits.name, count: templateLimits.name })
}

function asText(v: Json | undefined): string {
  if (v === undefined) return ''
  return typeof v === 'string' ? v : JSON.stringify(v)
}

/** A file's text as a template, or the refusal of the first thing wrong with it. Reading
 *  changes nothing anywhere. */
export function readTemplate(text: string): Template {
  if (text.length > templateLimits.text) throw new TemplateRefusal('file.tooLarge')
  let file: Json
  try {
    // Editors on other systems may begin a UTF-8 file with a byte order mark.
    file = readStrictJson(text.startsWith('\uFEFF') ? text.slice(1) : text)
  } catch (e) {
    if (!(e instanceof StrictJsonError)) throw e
    if (e.message.startsWith('nested deeper')) throw new TemplateRefusal('file.tooDeep', { limit: jsonDepthLimit, count: jsonDepthLimit })
    const twice = /^the member "(.*)" is given twice/.exec(e.message)
    if (twice) throw new TemplateRefusal('file.twice', { name: twice[1]! })
    throw new TemplateRefusal('file.notJson')
  }
  if (file === null || typeof file !== 'object') throw new TemplateRefusal('file.notTemplate')
  const f = (Array.isArray(file) ? {} : file) as JsonObject
  if (f.format !== templateFormat) throw new TemplateRefusal('file.notOurs')
  if (f.version !== 1 && f.version !== 2) throw new TemplateRefusal('file.newer', { version: asText(f.version) })
  if (!isText(f.name) || f.name.trim() === '') throw new TemplateRefusal('file.noName')
  tooLong(f.name)
  if (!Array.isArray(f.tables) || f.tables.length === 0) throw new TemplateRefusal('file.noTables')
  if (f.tables.length > templateLimits.tables)
    throw new TemplateRefusal('file.tooMany.tables', { limit: templateLimits.tables })

  const tables = new Map<string, Set<string>>() // table name key → field name keys
  for (const t of f.tables) {
    if (!isObject(t) || !isText(t.name) || !Array.isArray(t.fields)) throw new TemplateRefusal('file.badTable')
    const table = t.name
    tooLong(table)
    if (t.fields.length > templateLimits.fields)
      throw new TemplateRefusal('file.tooMany.fields', { table, limit: templateLimits.fields })
    const fields = new Set<string>()
    for (const field of t.fields) {
      if (!isObject(field) || !isText(field.name) || field.name.trim() === '' || !isObject(field.type) || !isText(field.type.kind))
        throw new TemplateRefusal('file.badField', { table })
      tooLong(field.name)
      if (!fieldKinds.includes(field.type.kind))
        throw new TemplateRefusal('file.unknownKind', { table, field: field.name, kind: field.type.kind })
      const key = nameKey(field.name)
      if (fields.has(key)) throw new TemplateRefusal('file.duplicateField', { table, field: field.name })
      fields.add(key)
    }
    if (tables.has(nameKey(table))) throw new TemplateRefusal('file.duplicateTable', { table })
    tables.set(nameKey(table), fields)
  }

  for (const member of ['joins', 'styles', 'finds', 'forms', 'reports', 'queries', 'macros'] as const) {
    const list = f[member]
    if (Array.isArray(list) && list.length > templateLimits[member])
      throw new TemplateRefusal(`file.tooMany.${member}`, { limit: templateLimits[member] })
  }

  // Joins and designs name the template's own tables; a join names their fields too.
  const joins = Array.isArray(f.joins) ? f.joins : []
  for (const j of joins) {
    const name = isObject(j) && isText(j.name) ? j.name : ''
    for (const end of isObject(j) ? [j.from, j.to] : [undefined]) {
      if (!Array.isArray(end) || !end.every(isText) || end.length < 2) throw new TemplateRefusal('noJoin', { join: name })
      const [table = '', ...fields] = end as string[]
      const known = tables.get(nameKey(table))
      if (!known) throw new TemplateRefusal('noFarTable', { join: name, table })
      for (const field of fields)
        if (field !== '_id' && !known.has(nameKey(field))) throw new TemplateRefusal('noField', { field, table })
    }
  }
  for (const member of ['finds', 'forms', 'reports', 'queries', 'macros'] as const) {
    const list = f[member]
    if (!Array.isArray(list)) continue
    for (const entry of list) {
      if (!isObject(entry) || !isText(entry.table) || !isText(entry.name)) throw new TemplateRefusal('file.badTable')
      tooLong(entry.name)
      if (!tables.has(nameKey(entry.table))) throw new TemplateRefusal('noTable', { table: entry.table })
    }
  }

  for (const r of Array.isArray(f.reports) ? f.reports : []) {
    const entry = r as JsonObject
    if (!isObject(entry.exact)) continue
    const size = entry.exact.text_pt
    if (size === undefined || size === null) continue
    const layout = isObject(entry.exact.layout) ? entry.exact.layout.layout : undefined
    if (typeof size !== 'number' || !Number.isInteger(size) || size < 6 || size > 24 || layout === 'certificate') {
      const report = isText(entry.name) ? entry.name : isText(entry.exact.name) ? entry.exact.name : ''
      throw new TemplateRefusal('file.badTextSize', { report, low: 6, high: 24 })
    }
  }

  const out: Template = {
    key: isText(f.key) ? f.key : 'file',
    name: f.name,
    description: isText(f.description) ? f.description : '',
    tables: f.tables as unknown as TableEntry[],
    joins: joins as unknown as JoinEntry[],
  }
  for (const member of ['styles', 'finds', 'forms', 'reports', 'queries', 'macros'] as const)
    if (Array.isArray(f[member])) (out as unknown as Record<string, unknown>)[member] = f[member]
  return out
}

// ---- the field names inside designs ----------------------------------------------------------

/** Renames the fields a design names: `own` in the design's table, `far(join)` in the table
 *  at the other end of a relationship. The same walk turns identifiers into names when a
 *  template is written and names into identifiers when it is applied. */
export interface FieldNaming {
  own(field: string): string
  far(join: string, field: string): string
}

export function namedSteps(steps: Step[], n: FieldNaming): Step[] {
  return steps.map((s) => {
    switch (s.step) {
      case 'sort_by':
      case 'set_field':
      case 'fill_field':
      case 'go_to_field':
        return { ...s, field: n.own(s.field) }
      default:
        return s
    }
  })
}

export function namedFind(find: Find, n: FieldNaming): Find {
  return {
    requests: find.requests.map((r) => ({ ...r, criteria: r.criteria.map((c) => ({ ...c, field: n.own(c.field) })) })),
  }
}

export function namedForm(form: Form, n: FieldNaming): Form {
  return {
    ...form,
    items: form.items.map((it) => {
      switch (it.item) {
        case 'field':
          return { ...it, field: n.own(it.field) }
        case 'related':
          return {
            ...it,
            columns: it.columns.map((c) => n.far(it.relationship, c)),
            sort: it.sort ? { ...it.sort, field: n.far(it.relationship, it.sort.field) } : null,
          }
        case 'button':
          return { ...it, steps: namedSteps(it.steps, n) }
        default:
          return it
      }
    }),
  }
}

export function namedReport(report: Report, table: string, n: FieldNaming): Report {
  const l = report.layout
  const total = <T extends { field: string }>(t: T): T => ({ ...t, field: n.own(t.field) })
  let layout = l
  if (l.layout === 'list')
    layout = {
      ...l,
      columns: l.columns.map((c) => ({ ...c, field: c.via ? n.far(c.via, c.field) : n.own(c.field) })),
      group_by: l.group_by === null ? null : n.own(l.group_by),
      totals: l.totals.map(total),
    }
  else if (l.layout === 'crosstab')
    layout = {
      ...l,
      down: n.own(l.down),
      across: n.own(l.across),
      cell: total(l.cell),
      down_inner: l.down_inner.map(n.own),
      across_inner: l.across_inner.map(n.own),
    }
  else if (l.layout === 'chart') layout = { ...l, label: n.own(l.label), cell: total(l.cell) }
  else if (l.layout === 'certificate') layout = { ...l, form: namedForm(l.form, n) }
  const records = report.records.records === 'only' ? { ...report.records, value: namedFind(report.records.value, n) } : report.records
  return {
    ...report,
    table,
    layout,
    records,
    sort: report.sort.map(total) as Report['sort'],
    parameters: report.parameters.map(total) as Report['parameters'],
  }
}

export function namedQuery(query: Query, table: string, n: FieldNaming): Query {
  return {
    ...query,
    table,
    group_by: query.group_by.map(n.own),
    summaries: query.summaries.map((s) => ({ ...s, field: n.own(s.field) })),
    find: query.find ? namedFind(query.find, n) : null,
    sort: query.sort.map((s) => ({ ...s, field: n.own(s.field) })),
  }
}

// ---- building a template from an app ---------------------------------------------------------

/** The commands building a template reads with (the typed client has them all). */
export interface TemplateSource {
  apps(): Promise<App[]>
  tables(): Promise<TableSummary[]>
  table(table: string): Promise<TableDef>
  relationships(): Promise<Relationship[]>
  checkFormula(table: string, formula: string): Promise<unknown>
  pins(): Promise<PinBoard>
  macros(table: string): Promise<SavedMacro[]>
  finds(table: string): Promise<SavedFind[]>
  forms(table: string): Promise<SavedForm[]>
  reports(): Promise<SavedReport[]>
  queries(): Promise<SavedQuery[]>
  styles(): Promise<{ style: Style }[]>
}

const summaryCall = /\b(?:COUNTOF|SUMOF|AVERAGEOF|LEASTOF|GREATESTOF)\(\s*\[([^\]]+)\]/g

function quotedList(names: string[]): string {
  return names.map((n) => `“${n}”`).join(', ')
}

function fieldEntry(f: FieldDef): FieldEntry {
  const e: FieldEntry = { name: f.display_name, type: f.field_type }
  if (f.required) e.required = true
  if (f.unique) e.unique = true
  if (f.default_value) e.starts = f.default_value
  if (f.calculated && f.formula) e.formula = f.formula
  let rules = f.rules
  const oneOf = rules.findIndex((r) => r.rule === 'one_of' && r.values.every((v) => v.type === 'text'))
  if (oneOf >= 0) {
    const r = rules[oneOf] as Extract<Rule, { rule: 'one_of' }>
    e.oneOf = r.values.map((v) => (v as { value: string }).value)
    rules = rules.filter((_, i) => i !== oneOf)
  }
  if (rules.length > 0) e.rules = rules
  if (f.formatting.length > 0) e.highlights = f.formatting
  return e
}

/** The template of the app named exactly `appName`, read through ordinary commands. */
export async function buildTemplate(source: TemplateSource, appName: string): Promise<Template> {
  const app = (await source.apps()).find((a) => a.name === appName)
  if (!app) throw new TemplateRefusal('noApp', { name: appName })
  const defs: TableDef[] = []
  for (const ident of app.tables) defs.push(await source.table(ident))
  const summaries = new Map((await source.tables()).map((t) => [t.ident, t]))
  const byIdent = new Map(defs.map((d) => [d.ident, d]))
  const inApp = (ident: string) => byIdent.has(ident)

  const relationships = await source.relationships()
  const kept = relationships.filter((r) => inApp(r.from.table) && inApp(r.to.table))
  const keptNames = new Set(kept.map((r) => r.name))
  const fieldName = (table: string, field: string): string => {
    if (field === '_id') return '_id'
    const def = byIdent.get(table)
    const f = def?.fields.find((x) => x.ident === field)
    if (!f) throw new TemplateRefusal('noField', { field, table: def?.display_name ?? table })
    return f.display_name
  }
  const joins: JoinEntry[] = kept.map((r) => ({
    name: r.name,
    from: [byIdent.get(r.from.table)!.display_name, ...r.from.fields.map((f) => fieldName(r.from.table, f))],
    to: [byIdent.get(r.to.table)!.display_name, ...r.to.fields.map((f) => fieldName(r.to.table, f))],
  }))
  const farTable = (table: string, join: string): string | undefined => {
    const r = relationships.find((x) => x.name === join)
    if (!r) return undefined
    return r.from.table === table ? r.to.table : r.from.table
  }
  const naming = (table: string): FieldNaming => ({
    own: (field) => fieldName(table, field),
    far: (join, field) => {
      if (!keptNames.has(join)) throw new TemplateRefusal('noJoin', { join })
      return fieldName(farTable(table, join)!, field)
    },
  })

  const reports = (await source.reports()).filter((r) => inApp(r.report.table))
  const queries = (await source.queries()).filter((q) => inApp(q.query.table))
  const reportNames = new Set(reports.map((r) => r.report.name))
  const queryNames = new Set(queries.map((q) => q.name))
  const designs = new Map<string, { macros: SavedMacro[]; finds: SavedFind[]; forms: SavedForm[] }>()
  for (const d of defs)
    designs.set(d.ident, {
      macros: (await source.macros(d.ident)).filter((m) => !m.refused),
      finds: (await source.finds(d.ident)).filter((f) => !f.refused),
      forms: (await source.forms(d.ident)).filter((f) => !f.refused),
    })

  // Nothing the app holds may read from a table outside it.
  const problems: TemplateRefusal[] = []
  const farNames: string[] = []
  const outside = (table: string, join: string): string | undefined => {
    if (keptNames.has(join)) return undefined
    const far = farTable(table, join)
    if (far === undefined || inApp(far)) return undefined
    const name = summaries.get(far)?.display_name ?? far
    if (!farNames.includes(name)) farNames.push(name)
    return name
  }
  for (const d of defs) {
    for (const f of d.fields) {
      if (!f.calculated || !f.formula || !f.summarises) continue
      try {
        await source.checkFormula(d.ident, f.formula)
      } catch (e) {
        throw new TemplateRefusal('brokenField', {
          name: app.name,
          field: f.display_name,
          table: d.display_name,
          message: e instanceof Error ? e.message : String(e),
        })
      }
      for (const m of f.formula.matchAll(summaryCall)) {
        const join = m[1]!
        const far = outside(d.ident, join)
        if (far) problems.push(new TemplateRefusal('outside.summary', { field: f.display_name, table: d.display_name, far, join }))
      }
    }
    const own = designs.get(d.ident)!
    for (const { form } of own.forms)
      for (const it of form.items) {
        if (it.item === 'related') {
          const far = outside(d.ident, it.relationship)
          if (far) problems.push(new TemplateRefusal('outside.form', { form: form.name, far, join: it.relationship }))
        }
        if (it.item !== 'button') continue
        for (const s of it.steps) {
          const at = { button: it.label, form: form.name }
          if (s.step === 'preview_report' && !reportNames.has(s.name))
            problems.push(new TemplateRefusal('outside.button', { ...at, report: s.name }))
          if (s.step === 'print_report' && !reportNames.has(s.name))
            problems.push(new TemplateRefusal('outside.print', { ...at, report: s.name }))
          if (s.step === 'open_summary' && !queryNames.has(s.name))
            problems.push(new TemplateRefusal('outside.opens', { ...at, query: s.name }))
          if (s.step === 'show_related') {
            const far = outside(d.ident, s.relationship)
            if (far) problems.push(new TemplateRefusal('outside.related', { ...at, far, join: s.relationship }))
          }
        }
      }
    for (const { macro } of own.macros)
      for (const s of macro.steps)
        if (s.step === 'preview_report' && !reportNames.has(s.name))
          problems.push(new TemplateRefusal('outside.macro', { macro: macro.name, report: s.name }))
  }
  for (const { report } of reports) {
    const used = new Set<string>()
    if (report.layout.layout === 'list') for (const c of report.layout.columns) if (c.via) used.add(c.via)
    if (report.layout.layout === 'certificate')
      for (const it of report.layout.form.items) if (it.item === 'related') used.add(it.relationship)
    for (const join of used) {
      const far = outside(report.table, join)
      if (far) problems.push(new TemplateRefusal('outside.report', { report: report.name, far, join }))
    }
  }
  if (problems.length > 0)
    throw new TemplateRefusal('outside.app', { name: app.name, problems, tables: quotedList(farNames), count: farNames.length })

  const pins = await source.pins()
  const t: Template = {
    key: templateKey(app.name),
    name: app.name,
    description: `${app.name}: ${defs.map((d) => d.display_name).join(', ')}.`,
    tables: [],
    joins,
  }
  const macros: MacroEntry[] = []
  const finds: FindEntry[] = []
  const forms: FormEntry[] = []
  for (const d of defs) {
    const n = naming(d.ident)
    const own = designs.get(d.ident)!
    for (const { macro } of own.macros) macros.push({ table: d.display_name, name: macro.name, steps: namedSteps(macro.steps, n) })
    for (const s of own.finds) finds.push({ table: d.display_name, name: s.name, where: [], exact: namedFind(s.find, n) })
    for (const { form } of own.forms) forms.push({ table: d.display_name, name: form.name, rows: [], exact: namedForm(form, n) })
  }
  const reportEntries: ReportEntry[] = reports.map(({ report, folder }) => {
    const table = byIdent.get(report.table)!.display_name
    const e: ReportEntry = { table, name: report.name, columns: [] }
    if (folder) e.folder = folder
    if (pins.reports.includes(report.name)) e.pin = true
    e.exact = namedReport(report, table, naming(report.table))
    return e
  })
  const queryEntries: QueryEntry[] = queries.map(({ name, query }) => {
    const table = byIdent.get(query.table)!.display_name
    const e: QueryEntry = { table, name, groupBy: [], summaries: [] }
    if (pins.queries.includes(name)) e.pin = true
    e.exact = namedQuery(query, table, naming(query.table))
    return e
  })

  const worn = new Set<string>()
  const wear = (form: Form) => {
    for (const it of form.items) if ((it.item === 'text' || it.item === 'field') && it.style_name) worn.add(it.style_name)
  }
  for (const d of defs) for (const f of d.fields) for (const h of f.formatting) worn.add(h.style)
  for (const f of forms) wear(f.exact!)
  for (const r of reportEntries) if (r.exact!.layout.layout === 'certificate') wear(r.exact!.layout.form)
  const styles = (await source.styles()).map((s) => s.style).filter((s) => worn.has(s.name))

  for (const d of defs) {
    const entry: TableEntry = { name: d.display_name, fields: [...d.fields].sort((a, b) => a.display_order - b.display_order).map(fieldEntry) }
    const folder = summaries.get(d.ident)?.folder
    if (folder) entry.folder = folder
    if (d.unique_together.length > 0) entry.uniqueTogether = d.unique_together.map((set) => set.map((f) => fieldName(d.ident, f)))
    t.tables.push(entry)
  }
  t.styles = styles
  t.finds = finds
  t.forms = forms
  t.reports = reportEntries
  t.queries = queryEntries
  if (macros.length > 0) t.macros = macros
  return t
}
