// The list of action steps a button or a macro holds, as the steps editor changes it: every
// change answers a new list and leaves the one it was given alone, so the owner of the list
// decides what becomes of it. Whether the names and formulas in a step hold together is the
// core's to say when the owner saves; only the number of steps is kept here.

import type { FieldDef, Step, WebPageExport } from '../generated/protocol'
import { nameOrder } from '../i18n/languages'

export type StepKind = Step['step']
export type StepOf<K extends StepKind> = Extract<Step, { step: K }>

/** The most steps one list holds; the core refuses a longer one on save. */
export const stepLimit = 8

/** Every kind, in the order the editor offers them. */
export const stepKinds = [
  'show_form', 'go_to_record', 'run_find', 'show_all', 'sort_by', 'preview_report', 'set_field', 'open_link',
  'delete_record', 'export_records', 'only_if', 'fill_field', 'run_macro', 'save_record', 'show_related',
  'print_report', 'show_message', 'go_to_field', 'open_summary', 'duplicate_record', 'run_macro_if', 'for_each_record',
] as const satisfies readonly StepKind[]

export const places = ['first', 'previous', 'next', 'last', 'new'] as const

/** The names each picker offers, each list in the order it is shown. */
export interface StepChoices {
  /** Every field, by display name, ties by identifier. */
  fields: readonly FieldDef[]
  finds: readonly string[]
  reports: readonly string[]
  relationships: readonly string[]
  queries: readonly string[]
  forms: readonly string[]
  macros: readonly string[]
  /** How far the lists read for the pickers have come. */
  states: { finds: ListState; reports: ListState; queries: ListState }
}

export const noChoices: StepChoices = {
  fields: [], finds: [], reports: [], relationships: [], queries: [], forms: [], macros: [],
  states: { finds: 'read', reports: 'read', queries: 'read' },
}

export function fieldsInOrder(fields: readonly FieldDef[], language: string): FieldDef[] {
  return [...fields].sort(nameOrder(language, (f: FieldDef) => f.display_name, (f) => f.ident))
}

/** Fields a step may set: none worked out by a formula. */
export const settable = (fields: readonly FieldDef[]) => fields.filter((f) => !f.calculated)
/** Fields the cursor can be put in: neither worked out nor summing up others. */
export const typedInto = (fields: readonly FieldDef[]) => fields.filter((f) => !f.calculated && !f.summarises)

const first = (list: readonly string[]) => list[0] ?? ''

/** A new step of `kind`, filled from the first entries of the pickers it has. */
export function newStep(kind: StepKind, c: StepChoices): Step {
  const field = (list: readonly FieldDef[]) => list[0]?.ident ?? ''
  switch (kind) {
    case 'show_form':
      return { step: kind, form: null }
    case 'go_to_record':
      return { step: kind, which: 'next' }
    case 'run_find':
      return { step: kind, name: first(c.finds) }
    case 'show_all':
    case 'delete_record':
    case 'save_record':
    case 'duplicate_record':
      return { step: kind }
    case 'sort_by':
      return { step: kind, field: field(c.fields), descending: false }
    case 'preview_report':
    case 'print_report':
      return { step: kind, name: first(c.reports) }
    case 'set_field':
    case 'fill_field':
      // A table whose fields are all worked out still gets one: the save says why it will not do.
      return { step: kind, field: field(settable(c.fields)) || field(c.fields), formula: '' }
    case 'open_link':
    case 'show_message':
      return { step: kind, formula: '' }
    case 'export_records':
      return { step: kind, web_page: null }
    case 'only_if':
      return { step: kind, when: '' }
    case 'run_macro':
    case 'for_each_record':
      return { step: kind, name: first(c.macros) }
    case 'show_related':
      return { step: kind, relationship: first(c.relationships) }
    case 'go_to_field':
      return { step: kind, field: field(typedInto(c.fields)) }
    case 'open_summary':
      return { step: kind, name: first(c.queries) }
    case 'run_macro_if':
      return { step: kind, when: '', then: first(c.macros), otherwise: null }
  }
}

/** The list with `step` after the others; unchanged when it is full. */
export function addStep(steps: readonly Step[], step: Step): Step[] {
  return steps.length >= stepLimit ? [...steps] : [...steps, step]
}

/** The list without the step at `at`; the ones after it move up one place. */
export function removeStep(steps: readonly Step[], at: number): Step[] {
  return steps.filter((_, i) => i !== at)
}

/** The list with only the step at `at` replaced. A step of another kind is not put in its
 *  place: an edit keeps the kind of the step it edits. */
export function replaceStep(steps: readonly Step[], at: number, step: Step): Step[] {
  if (steps[at]?.step !== step.step) return [...steps]
  return steps.map((s, i) => (i === at ? step : s))
}

export interface MacroChoice {
  name: string
  /** Held by the step but no longer among the macros offered. */
  gone: boolean
}

/** The entries of a macro picker for a step that holds `held`: a name that is not offered
 *  (a deleted macro, or the open macro itself) comes first, so the step keeps it until
 *  another is picked. */
export function macroChoices(offered: readonly string[], held: string | null): MacroChoice[] {
  const list = offered.map((name) => ({ name, gone: false }))
  return held !== null && held !== '' && !offered.includes(held) ? [{ name: held, gone: true }, ...list] : list
}

/** How far a picker's list has come: not read yet, read, or its read failed. */
export type ListState = 'reading' | 'read' | 'unread'

/** The entries of a picker of saved designs for a step that holds `held`, as `macroChoices`;
 *  the held name is only called gone once the list was read, never while it is being read
 *  or when it could not be. */
export function nameChoices(offered: readonly string[], held: string | null, state: ListState): MacroChoice[] {
  return macroChoices(offered, held).map((c) => (c.gone && state !== 'read' ? { ...c, gone: false } : c))
}

export interface ReportChoice {
  name: string
  title: string | null
}

/** An export step sent to CSV (no web page) or to a web page of the first report, with no
 *  file yet. Going back and forth keeps nothing of the earlier choice. */
export function exportTo(web: boolean, reports: readonly string[]): StepOf<'export_records'> {
  return { step: 'export_records', web_page: web ? { report: first(reports), path: '' } : null }
}

/** The web page's file as typed, once the box is left. */
export function typedPath(page: WebPageExport, typed: string): WebPageExport {
  return { ...page, path: typed.trim() }
}

/** The file a web page of `report` is first suggested as: its title, else its name, with
 *  every run of the characters a file name cannot hold made one blank. */
export function reportFileName(report: { name: string; title: string | null }): string {
  const base = (report.title ?? report.name).replace(/[\\/:*?"<>|]+/g, ' ').trim()
  return `${base === '' ? 'report' : base}.html`
}

/** Where the file chooser of a web page step starts. */
export function suggestedFile(page: WebPageExport, reports: readonly { name: string; title: string | null }[]): string {
  if (page.path !== '') return page.path
  const report = reports.find((r) => r.name === page.report)
  return report ? reportFileName(report) : 'report.html'
}
