// Applying a design template to the open database through ordinary commands, all of them
// inside one set of changes that the program keeps or undoes whole: the checks that refuse
// it before anything changes, then tables, the app, relationships, rules, worked-out fields,
// styles, highlights and the designs. When any command fails the set is undone and the
// failure reported; a window closed or a program stopped half way undoes it too, so the
// database is either as it was found or holds the whole template.

import type {
  Criterion,
  FieldDef,
  FieldType,
  Find,
  Form,
  Item,
  NewField,
  Query,
  Related,
  Report,
  Rule,
  SortBy,
  Step,
  Style,
  Summary,
  TableDef,
  Total,
  Value,
} from '../generated/protocol'
import type { HostClient } from '../host/host_client'
import { HostError } from '../host/host_error'
import { eventMacro, macroNamed, stepsReachedIn } from '../stores/steps_reached'
import type { Json } from './strict_json'
import {
  readTemplate,
  nameKey,
  namedFind,
  namedForm,
  namedQuery,
  namedReport,
  namedSteps,
  type FieldEntry,
  type FieldNaming,
  type FormEntry,
  type MacroEntry,
  type Template,
} from './template'
import { TemplateRefusal } from './template_refusal'

export type ApplyClient = Pick<
  HostClient,
  | 'apps'
  | 'tables'
  | 'table'
  | 'relationships'
  | 'createTable'
  | 'addField'
  | 'saveApp'
  | 'setTableFolder'
  | 'saveRelationship'
  | 'setFieldRules'
  | 'addUniqueTogether'
  | 'styles'
  | 'saveStyle'
  | 'setFieldFormatting'
  | 'finds'
  | 'forms'
  | 'macros'
  | 'reports'
  | 'queries'
  | 'saveFind'
  | 'saveReport'
  | 'pinReport'
  | 'saveQuery'
  | 'pinQuery'
  | 'saveMacro'
  | 'saveForm'
  | 'beginChanges'
  | 'endChanges'
>

/** A style the database kept as it has it, beside the template's own. */
export interface KeptStyle {
  ours: Style
  theirs: Style
}

/** Steps that run on their own once stored: they reach outside the database. */
export interface SelfRunning {
  design: string // the form's or macro's name as the template gives it
  table: string
  step: Step['step']
}

const summaryFunction = /\b(?:COUNTOF|SUMOF|AVERAGEOF|LEASTOF|GREATESTOF)\(/
const outward: ReadonlySet<string> = new Set(['open_link', 'export_records'])

/** The steps of a template that reach outside the database (open links, export) from a form's
 *  opening or new-record macro, shown to the user before the template is stored: on every
 *  road the step runner would take from there, each macro looked up as it looks them up,
 *  among the macros of the form's table. */
export function selfRunningSteps(t: Template): SelfRunning[] {
  const out: SelfRunning[] = []
  for (const f of t.forms ?? []) {
    const form = f.exact
    if (!form) continue
    const macros = (t.macros ?? []).filter((m) => nameKey(m.table) === nameKey(f.table))
    const events = [form.when_opened, form.when_new].flatMap((name): Step[] => {
      const macro = eventMacro(name)
      return macro === null ? [] : [{ step: 'run_macro', name: macro }]
    })
    for (const { step, macro } of stepsReachedIn(events, (name) => macroNamed(macros, name)))
      if (macro !== null && outward.has(step.step)) out.push({ design: macro, table: f.table, step: step.step })
  }
  return out
}

function sameLook(a: Style, b: Style): boolean {
  return a.size_pt === b.size_pt && a.bold === b.bold && a.italic === b.italic && a.align === b.align && a.color.toLowerCase() === b.color.toLowerCase()
}

function freeName(name: string, taken: Set<string>): string {
  let given = name
  for (let n = 2; taken.has(nameKey(given)); n++) given = `${name} ${n}`
  taken.add(nameKey(given))
  return given
}

function typedValue(kind: FieldType['kind'], v: Json): Value {
  if (typeof v === 'boolean') return { type: 'boolean', value: v }
  if (typeof v === 'number') {
    if (kind === 'integer') return { type: 'integer', value: v }
    if (kind === 'decimal') return { type: 'decimal', value: String(v) }
    return { type: 'number', value: v }
  }
  const text = String(v)
  return kind === 'date' ? { type: 'date', value: text } as Value : { type: 'text', value: text }
}

interface Given {
  finds: Map<string, Map<string, string>> // table key → template name → given name
  forms: Map<string, Map<string, string>>
  macros: Map<string, Map<string, string>>
  reports: Map<string, string>
  queries: Map<string, string>
}

/** Applies `t`, putting the styles kept unchanged into `kept`; the tables it made or used. */
export async function applyTemplate(client: ApplyClient, t: Template, kept: KeptStyle[] = []): Promise<TableDef[]> {
  // The checks read inside the set too, so that they and the changes see one database.
  await client.beginChanges()
  try {
    const made = await checkedAndChanged(client, t, kept)
    await client.endChanges(true)
    return made
  } catch (failure) {
    await client.endChanges(false).catch(() => undefined)
    throw failure
  }
}

async function checkedAndChanged(client: ApplyClient, t: Template, kept: KeptStyle[]): Promise<TableDef[]> {
  // ---- checks before anything changes
  const apps = await client.apps()
  const same = apps.find((a) => nameKey(a.name) === nameKey(t.name))
  if (same && same.tables.length > 0) throw new TemplateRefusal('alreadyHere', { name: t.name })
  const existing = new Map((await client.tables()).map((s) => [nameKey(s.display_name), s.ident]))
  const defs = new Map<string, TableDef>() // template table key → its definition here
  const shared = new Set<string>()
  for (const table of t.tables) {
    const ident = existing.get(nameKey(table.name))
    if (ident === undefined) continue
    const def = await client.table(ident)
    defs.set(nameKey(table.name), def)
    shared.add(nameKey(table.name))
    for (const f of table.fields) {
      const there = def.fields.find((x) => nameKey(x.display_name) === nameKey(f.name))
      if (!there) continue
      const params = { name: t.name, table: def.display_name, field: there.display_name }
      if (f.formula !== undefined) {
        if (!there.calculated) throw new TemplateRefusal('cannotShareWorked', params)
      } else if (there.calculated || there.field_type.kind !== f.type.kind) throw new TemplateRefusal('cannotShare', params)
    }
  }
  const relationships = await client.relationships()
  const unchanged = new Set<string>()
  const taken: string[] = []
  for (const j of t.joins) {
    const there = relationships.find((r) => nameKey(r.name) === nameKey(j.name))
    if (!there) continue
    if (joinMatches(there, j.from, j.to, defs, shared)) unchanged.add(j.name)
    else taken.push(j.name)
  }
  if (taken.length > 0)
    throw new TemplateRefusal('joinTaken', { joins: taken.map((n) => `“${n}”`).join(', '), name: t.name, count: taken.length })

  return change(client, t, kept, defs, shared, unchanged)
}

/** A template file's text, read with every check and then applied. */
export async function applyTemplateFile(client: ApplyClient, text: string, kept: KeptStyle[] = []): Promise<TableDef[]> {
  return applyTemplate(client, readTemplate(text), kept)
}

function joinMatches(r: Related, from: string[], to: string[], defs: Map<string, TableDef>, shared: Set<string>): boolean {
  const end = (side: Related['from'], names: string[]) => {
    const [table = '', ...fields] = names
    if (!shared.has(nameKey(table))) return false
    const def = defs.get(nameKey(table))!
    if (def.ident !== side.table || side.fields.length !== fields.length) return false
    return side.fields.every((f, i) => {
      if (f === '_id') return fields[i] === '_id'
      const d = def.fields.find((x) => x.ident === f)
      return d !== undefined && nameKey(d.display_name) === nameKey(fields[i] ?? '')
    })
  }
  return end(r.from, from) && end(r.to, to)
}

function newField(f: FieldEntry, unique: boolean): NewField {
  return { display_name: f.name, field_type: f.type, required: false, unique, formula: null, default_value: f.starts ?? null }
}

async function change(
  client: ApplyClient,
  t: Template,
  kept: KeptStyle[],
  defs: Map<string, TableDef>,
  shared: Set<string>,
  unchanged: Set<string>,
): Promise<TableDef[]> {
  const made = new Map<string, Set<string>>() // table key → field name keys the template made
  const mark = (table: string, field: string) => {
    const key = nameKey(table)
    if (!made.has(key)) made.set(key, new Set())
    made.get(key)!.add(nameKey(field))
  }
  const order: string[] = []
  const entryOf = new Map(t.tables.map((e) => [nameKey(e.name), e]))

  // 1. tables and their typed-in fields
  for (const table of t.tables) {
    const key = nameKey(table.name)
    order.push(key)
    const typed = table.fields.filter((f) => f.formula === undefined)
    if (!shared.has(key)) {
      let def: TableDef
      try {
        def = await client.createTable(
          table.name,
          typed.map((f) => ({ ...newField(f, f.unique === true), required: f.required === true })),
        )
      } catch (e) {
        if (e instanceof HostError && e.kind === 'conflict') throw new TemplateRefusal('alreadyHere', { name: t.name })
        throw e
      }
      defs.set(key, def)
      for (const f of typed) mark(table.name, f.name)
      continue
    }
    for (const f of typed) {
      const def = defs.get(key)!
      if (def.fields.some((x) => nameKey(x.display_name) === nameKey(f.name))) continue
      let after: TableDef
      try {
        after = await client.addField(def.ident, newField(f, f.unique === true))
      } catch (e) {
        if (f.unique !== true) throw e
        after = await client.addField(def.ident, newField(f, false))
      }
      defs.set(key, after)
      mark(table.name, f.name)
    }
  }
  const def = (table: string): TableDef => {
    const d = defs.get(nameKey(table))
    if (!d) throw new TemplateRefusal('noTable', { table })
    return d
  }
  const fieldOf = (table: string, name: string): FieldDef | undefined =>
    def(table).fields.find((x) => nameKey(x.display_name) === nameKey(name))
  const identOf = (table: string, name: string): string => {
    if (name === '_id') return '_id'
    const f = fieldOf(table, name)
    if (!f) throw new TemplateRefusal('noField', { field: name, table })
    return f.ident
  }

  // 2. the app
  await client.saveApp({ name: t.name, tables: order.map((k) => defs.get(k)!.ident) })

  // 3. folders of the tables made here
  for (const table of t.tables)
    if (table.folder && !shared.has(nameKey(table.name))) await client.setTableFolder(def(table.name).ident, table.folder)

  // 4. relationships
  const joinByName = new Map(t.joins.map((j) => [j.name, j]))
  for (const j of t.joins) {
    if (unchanged.has(j.name)) continue
    const side = (names: string[]) => {
      const [table = '', ...fields] = names
      if (!entryOf.has(nameKey(table))) throw new TemplateRefusal('noFarTable', { join: j.name, table })
      return { table: def(table).ident, fields: fields.map((f) => identOf(table, f)) }
    }
    await client.saveRelationship({ name: j.name, from: side(j.from), to: side(j.to) })
  }

  // 5. rules of the fields made here
  const isMade = (table: string, field: string) => made.get(nameKey(table))?.has(nameKey(field)) === true
  for (const table of t.tables)
    for (const f of table.fields) {
      if (!isMade(table.name, f.name) || f.formula !== undefined) continue
      const rules: Rule[] = []
      if (f.oneOf) rules.push({ rule: 'one_of', values: f.oneOf.map((v) => ({ type: 'text', value: v })) })
      rules.push(...(f.rules ?? []))
      if (rules.length > 0) defs.set(nameKey(table.name), await client.setFieldRules(def(table.name).ident, identOf(table.name, f.name), rules))
    }

  // 6. worked-out fields: plain formulas first, then the ones summing other records
  for (const summing of [false, true])
    for (const table of t.tables)
      for (const f of table.fields) {
        if (f.formula === undefined || summaryFunction.test(f.formula) !== summing) continue
        if (fieldOf(table.name, f.name)) continue
        const ident = def(table.name).ident
        const field: NewField = { display_name: f.name, field_type: f.type, required: false, unique: false, formula: f.formula, default_value: null }
        let after: TableDef
        if (!summing && f.unique === true) {
          after = await client.addField(ident, { ...field, unique: true }).catch(() => client.addField(ident, field))
        } else after = await client.addField(ident, field)
        defs.set(nameKey(table.name), after)
        mark(table.name, f.name)
      }

  // 7. fields unique together, on the tables made here
  for (const table of t.tables) {
    if (shared.has(nameKey(table.name))) continue
    for (const set of table.uniqueTogether ?? [])
      defs.set(nameKey(table.name), await client.addUniqueTogether(def(table.name).ident, set.map((f) => identOf(table.name, f))))
  }

  // 8. styles
  if (t.styles && t.styles.length > 0) {
    const ours = (await client.styles()).map((s) => s.style)
    for (const style of t.styles) {
      const there = ours.find((s) => s.name === style.name)
      if (there) {
        if (!sameLook(there, style)) kept.push({ ours: there, theirs: style })
        continue
      }
      await client.saveStyle(style)
    }
  }

  // 9. highlights of the fields made here
  for (const table of t.tables)
    for (const f of table.fields) {
      if (!isMade(table.name, f.name) || !f.highlights || f.highlights.length === 0) continue
      const ident = def(table.name).ident
      const field = identOf(table.name, f.name)
      await client.setFieldFormatting(ident, field, f.highlights)
    }

  // 10. names of the designs, free in this database
  const given: Given = { finds: new Map(), forms: new Map(), macros: new Map(), reports: new Map(), queries: new Map() }
  const perTable = async (kind: 'finds' | 'forms' | 'macros', entries: { table: string; name: string }[]) => {
    const takenBy = new Map<string, Set<string>>()
    for (const e of entries) {
      const key = nameKey(e.table)
      if (!takenBy.has(key)) {
        const ident = def(e.table).ident
        const names =
          kind === 'finds'
            ? (await client.finds(ident)).map((x) => x.name)
            : kind === 'forms'
              ? (await client.forms(ident)).map((x) => x.form.name)
              : (await client.macros(ident)).map((x) => x.macro.name)
        takenBy.set(key, new Set(names.map(nameKey)))
        given[kind].set(key, new Map())
      }
      given[kind].get(key)!.set(e.name, freeName(e.name, takenBy.get(key)!))
    }
  }
  await perTable('finds', t.finds ?? [])
  await perTable('forms', t.forms ?? [])
  await perTable('macros', t.macros ?? [])
  const reportsTaken = new Set((await client.reports()).map((r) => nameKey(r.report.name)))
  for (const r of t.reports ?? []) given.reports.set(r.name, freeName(r.name, reportsTaken))
  const queriesTaken = new Set((await client.queries()).map((q) => nameKey(q.name)))
  for (const q of t.queries ?? []) given.queries.set(q.name, freeName(q.name, queriesTaken))
  const givenOn = (kind: 'finds' | 'forms' | 'macros', table: string, name: string) => given[kind].get(nameKey(table))?.get(name) ?? name

  const naming = (table: string): FieldNaming => ({
    own: (field) => identOf(table, field),
    far: (join, field) => {
      const j = joinByName.get(join)
      if (!j) throw new TemplateRefusal('noJoin', { join })
      const farTable = (nameKey(j.from[0] ?? '') === nameKey(table) ? j.to[0] : j.from[0]) ?? ''
      if (!entryOf.has(nameKey(farTable))) throw new TemplateRefusal('noFarTable', { join, table: farTable })
      return identOf(farTable, field)
    },
  })
  const checkJoin = (table: string, join: string) => naming(table).far(join, '_id')
  const renamedSteps = (table: string, steps: Step[], held: boolean): Step[] =>
    namedSteps(steps, naming(table)).flatMap((s): Step[] => {
      switch (s.step) {
        case 'run_find':
          return [{ ...s, name: givenOn('finds', table, s.name) }]
        case 'preview_report':
        case 'print_report':
          return [{ ...s, name: given.reports.get(s.name) ?? s.name }]
        case 'open_summary':
          return [{ ...s, name: given.queries.get(s.name) ?? s.name }]
        case 'run_macro':
        case 'for_each_record':
          return [{ ...s, name: givenOn('macros', table, s.name) }]
        case 'run_macro_if':
          return [{ ...s, then: givenOn('macros', table, s.then), otherwise: s.otherwise === null ? null : givenOn('macros', table, s.otherwise) }]
        case 'show_form': {
          const ours = s.form !== null && given.forms.get(nameKey(table))?.has(s.form)
          if (ours && held) return []
          return [{ ...s, form: s.form === null ? null : givenOn('forms', table, s.form) }]
        }
        case 'show_related':
          checkJoin(table, s.relationship)
          return [s]
        default:
          return [s]
      }
    })

  // 11. finds
  for (const f of t.finds ?? []) {
    const table = def(f.table).ident
    const name = givenOn('finds', f.table, f.name)
    const find: Find = f.exact ? namedFind(f.exact, naming(f.table)) : { requests: [{ omit: false, criteria: (f.where ?? []).map((w) => criterion(f.table, w)) }] }
    await client.saveFind(table, name, find)
  }

  // 12. reports
  for (const r of t.reports ?? []) {
    const name = given.reports.get(r.name)!
    const table = def(r.table)
    let report: Report
    if (r.exact) {
      for (const c of r.exact.layout.layout === 'list' ? r.exact.layout.columns : []) if (c.via) checkJoin(r.table, c.via)
      report = { ...namedReport(r.exact, table.ident, naming(r.table)), name }
      if (report.records.records === 'saved') report.records = { records: 'saved', value: givenOn('finds', r.table, report.records.value) }
    } else {
      report = {
        name,
        table: table.ident,
        title: null,
        page: { paper: 'a4', orientation: 'portrait', margin_mm: 15 },
        layout: {
          layout: 'list',
          columns: (r.columns ?? []).map((c) => ({ via: null, field: identOf(r.table, c), heading: null, width: 1 })),
          group_by: r.groupBy ? identOf(r.table, r.groupBy) : null,
          totals: (r.totals ?? []).map((x) => total(r.table, x)),
        },
        records: r.records ? { records: 'saved', value: givenOn('finds', r.table, r.records) } : { records: 'all' },
        sort: (r.sort ?? []).map((x) => sortBy(r.table, x)),
        parameters: [],
        text_pt: null,
        web_template: null,
      }
    }
    await client.saveReport(report, r.folder ?? null)
    if (r.pin) await client.pinReport(name)
  }

  // 13. saved queries
  for (const q of t.queries ?? []) {
    const name = given.queries.get(q.name)!
    const table = def(q.table).ident
    const query: Query = q.exact
      ? namedQuery(q.exact, table, naming(q.table))
      : {
          table,
          group_by: (q.groupBy ?? []).map((g) => identOf(q.table, g)),
          summaries: (q.summaries ?? []).map((x) => total(q.table, x)),
          find: null,
          sort: [],
        }
    await client.saveQuery(name, query)
    if (q.pin) await client.pinQuery(name)
  }

  // 14. macros, those that run no waiting macro first
  const heldBack: MacroEntry[] = []
  const runs = (s: Step): string[] =>
    s.step === 'run_macro' || s.step === 'for_each_record' ? [s.name] : s.step === 'run_macro_if' ? [s.then, ...(s.otherwise ? [s.otherwise] : [])] : []
  let waiting = [...(t.macros ?? [])]
  const saveMacro = async (m: MacroEntry, complete: boolean, again: boolean) => {
    const table = def(m.table).ident
    const name = givenOn('macros', m.table, m.name)
    const steps = renamedSteps(m.table, m.steps, !complete)
    if (!complete && steps.length !== m.steps.length) heldBack.push(m)
    await client.saveMacro(table, { name, steps }, again ? name : null)
  }
  while (waiting.length > 0) {
    const ready = waiting.filter((m) => !m.steps.some((s) => runs(s).some((n) => waiting.some((w) => w !== m && nameKey(w.table) === nameKey(m.table) && w.name === n))))
    const pass = ready.length > 0 ? ready : waiting
    for (const m of pass) await saveMacro(m, false, false)
    waiting = waiting.filter((m) => !pass.includes(m))
  }

  // 15. forms, those whose buttons open only forms already saved first
  let forms = [...(t.forms ?? [])]
  const saved = new Set<FormEntry>()
  const opens = (f: FormEntry): string[] => {
    if (!f.exact) return []
    return f.exact.items.flatMap((it) => (it.item === 'button' ? it.steps.flatMap((s) => (s.step === 'show_form' && s.form ? [s.form] : [])) : []))
  }
  const saveForm = async (f: FormEntry, buttons: boolean, again: boolean) => {
    const table = def(f.table).ident
    const name = givenOn('forms', f.table, f.name)
    let form = f.exact ? exactForm(f, name) : shortForm(f, name)
    if (!buttons) form = { ...form, items: form.items.filter((it) => it.item !== 'button') }
    await client.saveForm(table, form, again ? name : null)
  }
  const exactForm = (f: FormEntry, name: string): Form => {
    const n = naming(f.table)
    const form = namedForm(f.exact!, n)
    for (const it of form.items) if (it.item === 'related') checkJoin(f.table, it.relationship)
    return {
      ...form,
      name,
      when_opened: form.when_opened === null ? null : givenOn('macros', f.table, form.when_opened),
      when_new: form.when_new === null ? null : givenOn('macros', f.table, form.when_new),
      // Button steps are renamed from the template's own, item for item.
      items: form.items.map((it, i): Item => {
        const source = f.exact!.items[i]
        return it.item === 'button' && source?.item === 'button' ? { ...it, steps: renamedSteps(f.table, source.steps, false) } : it
      }),
    }
  }
  const shortForm = (f: FormEntry, name: string): Form => {
    const items: Item[] = [
      { item: 'text', text: f.heading ?? def(f.table).display_name, at: { x: 3, y: 2, w: 90, h: 4 }, style: 'heading', style_name: null },
    ]
    let y = 8
    for (const row of f.rows ?? []) {
      const cells = (row as Json[]).map((c) => (Array.isArray(c) ? { name: String(c[0]), label: String(c[1]) } : { name: String(c), label: null }))
      const n = cells.length
      const w = Math.floor((90 - 2 * (n - 1)) / n)
      let tall = false
      cells.forEach((c, i) => {
        const field = fieldOf(f.table, c.name)
        if (!field) throw new TemplateRefusal('noField', { field: c.name, table: f.table })
        const memo = field.field_type.kind === 'memo'
        tall ||= memo
        items.push({ item: 'field', field: field.ident, at: { x: 3 + i * (w + 2), y, w, h: memo ? 14 : 7 }, label: c.label ?? field.display_name, label_at: 'above', style_name: null })
      })
      y += (tall ? 14 : 7) + 2
    }
    if (f.related) {
      checkJoin(f.table, f.related.join)
      items.push({ item: 'related', relationship: f.related.join, columns: [], at: { x: 3, y: y + 1, w: 90, h: 18 }, sort: null, read_only: false })
    }
    return { name, width: 96, items, when_opened: null, when_new: null }
  }
  while (forms.length > 0) {
    const ready = forms.filter((f) =>
      opens(f).every((o) => o === f.name || [...saved].some((s) => nameKey(s.table) === nameKey(f.table) && s.name === o)),
    )
    if (ready.length > 0) {
      for (const f of ready) {
        await saveForm(f, true, false)
        saved.add(f)
      }
      forms = forms.filter((f) => !ready.includes(f))
      continue
    }
    for (const f of forms) await saveForm(f, false, false)
    for (const f of forms) {
      await saveForm(f, true, true)
      saved.add(f)
    }
    forms = []
  }

  // 16. the macros held back, now with every step
  for (const m of heldBack) await saveMacro(m, true, true)

  return order.map((k) => defs.get(k)!)

  function criterion(table: string, w: Json): Criterion {
    const [name, test, value] = w as [string, Criterion['test'], Json]
    const field = fieldOf(table, name)
    if (!field && name !== '_id') throw new TemplateRefusal('noField', { field: name, table })
    const ident = field?.ident ?? '_id'
    if (test === 'empty' || test === 'not_empty') return { field: ident, test }
    if (test === 'contains' || test === 'starts_with' || test === 'ends_with' || test === 'matches')
      return { field: ident, test, value: String(value) }
    return { field: ident, test, value: typedValue(field?.field_type.kind ?? 'integer', value) } as Criterion
  }
  function total(table: string, x: Json): Total {
    const [field, summary] = x as [string, Summary]
    return { field: identOf(table, field), summary, label: null }
  }
  function sortBy(table: string, x: Json): SortBy {
    const [field, descending] = x as [string, boolean | undefined]
    return { field: identOf(table, field), descending: descending === true }
  }
}
