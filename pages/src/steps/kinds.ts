// The steps that move between records and screens, stage, save, delete, duplicate and fill
// records, open links, show messages and export. Each first checks what it needs, then acts
// through the grid store, the navigation and the host; a step that cannot do its work stops
// the press with one note.

import { nextTick, watch } from 'vue'
import type { FieldDef, Find, SavedReport, Step, TableDef } from '../generated/protocol'
import { useGridStore } from '../grid/grid_store'
import { pageSize } from '../grid/grid_types'
import { member, toHostError } from '../host/host_error'
import { host, opener } from '../host/services'
import { useLinkKindsStore } from '../stores/link_kinds'
import { printPages } from '../reports/print'
import { saveRunAsWebPage, usedUpText, webPageFailureText } from '../reports/web_page_saving'
import { useSchemaStore } from '../stores/schema'
import { useReportsStore } from '../reports/reports_store'
import { useRelationshipsStore } from '../schema/relationships'
import { useNavigationStore } from '../stores/navigation'
import { shownDefault } from '../records/defaults'
import { pageTableControls } from '../grid/table_controls'
import type { Value } from '../values/value'
import { currentRecord, currentValues, recordTitle, type Current } from './current'
import { formNamed, relationshipNamed, savedFind } from './lookups'
import { stepLink } from './link_rule'
import type { Press } from './press'
import { usePressingStore } from './pressing'
import { failureNote, held, problem, StepProblem, type Note } from './stops'
import { workOut } from './work_out'

type StepOf<K extends Step['step']> = Extract<Step, { step: K }>
export type Handler<K extends Step['step']> = (step: StepOf<K>, press: Press) => Promise<void>

const plainDecimal = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/

/** The fields of `table` a relationship matches on, as the relationships are loaded. */
export function matchedOn(relationship: string, table: string): string[] | null {
  const r = useRelationshipsStore().named(relationship)
  if (!r) return null
  if (r.from.table === table) return r.from.fields
  if (r.to.table === table) return r.to.fields
  return null
}

function grid() {
  return useGridStore()
}

/** The record a step works on, with the table's description; else "no record". */
function needRecord(kind: 'any' | 'saved' = 'any'): { current: Current; def: TableDef } {
  const g = grid()
  const current = currentRecord(g)
  if (g.def === null || current === null || (kind === 'saved' && current.kind !== 'saved')) throw problem('formView.steps.noRecord')
  return { current, def: g.def }
}

const fieldName = (def: TableDef | null, ident: string) => def?.fields.find((f) => f.ident === ident)?.display_name ?? ident

/** Works a formula out on the record; a failure other than a step problem becomes `broken`. */
function workedOut(formula: string, current: Current, broken: () => StepProblem): Value {
  try {
    return workOut(formula, grid(), current, matchedOn)
  } catch (failure) {
    if (failure instanceof StepProblem) throw failure
    throw broken()
  }
}

function stage(current: Current, field: string, value: Value) {
  const g = grid()
  if (current.kind === 'saved') g.edit(current.row.id, field, value)
  else g.editDraft(current.draft.key, field, value)
}

/** A refusal of the shell in its own words: the sentence it gives, when it gives one. */
function shellText(failure: unknown): Note {
  const error = toHostError(failure, 'open_link')
  const sentence = member(error.cause.data, 'message')
  return error.said === null && typeof sentence === 'string' && sentence !== '' ? sentence : failureNote(failure)
}

/** Runs the saved report of that name and saves it as a web page to `path`; a computer that
 *  has not chosen the file asks with its save dialog first. An empty path writes nothing. */
async function saveReportPage(name: string, path: string) {
  const reports = useReportsStore()
  if (!(await reports.load())) throw new StepProblem(failureNote(reports.error))
  const entry = reports.saved.find((e) => !e.refused && e.report.name === name)
  if (!entry) throw problem('webPage.step.noReport', { name })
  let outcome
  try {
    const run = await host().runReport(entry.report, [])
    const table = await useSchemaStore().describe(entry.report.table)
    outcome = await saveRunAsWebPage(run, table.fields, { to: path, suggested: null, template: entry.report.web_template ?? null })
  } catch (failure) {
    throw new StepProblem(webPageFailureText(failure))
  }
  if (outcome.saved === null && outcome.usedUp) throw new StepProblem(usedUpText())
}

/** The saved report of that name, the list read afresh. */
async function savedReport(name: string): Promise<SavedReport> {
  const reports = useReportsStore()
  if (!(await reports.load())) throw new StepProblem(failureNote(reports.error))
  const entry = reports.saved.find((e) => !e.refused && e.report.name === name)
  if (!entry) throw problem('formView.steps.noReport', { name })
  return entry
}

function until(test: () => boolean): Promise<void> {
  if (test()) return Promise.resolve()
  return new Promise((resolve) => {
    const stop = watch(test, (done) => {
      if (!done) return
      stop()
      resolve()
    })
  })
}

/** Lets the screen draw `times` times. */
async function drawn(times: number) {
  for (let i = 0; i < times; i++) {
    await nextTick()
    await new Promise<void>((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 0)))
  }
}

function criterion(field: string, value: Value): Find['requests'][number]['criteria'][number] {
  return { field, test: 'is', value }
}

function copiable(def: TableDef, field: FieldDef): boolean {
  const together = def.unique_together.some((group) => group.includes(field.ident))
  return !field.calculated && !field.summarises && !field.read_only && !field.unique && !together
}

export const recordSteps: { [K in Exclude<Step['step'], 'only_if' | 'run_macro' | 'run_macro_if' | 'for_each_record'>]: Handler<K> } = {
  async show_form(step, press) {
    const g = grid()
    if (g.table === null) return
    useNavigationStore().openTable(g.table, step.form ?? undefined)
    await press.runner.formShown(g.table, step.form, press)
  },

  async go_to_record(step, press) {
    const g = grid()
    switch (step.which) {
      case 'first':
        if (g.offset !== 0) await g.goTo(0)
        g.showRecord(0)
        return
      case 'previous':
        return g.previousRecord()
      case 'next':
        return g.nextRecord()
      case 'last': {
        if (g.total === 0) throw problem('formView.steps.noRecord')
        const start = Math.floor((g.total - 1) / pageSize) * pageSize
        if (g.offset !== start) await g.goTo(start)
        g.showRecord(g.total - 1 - start)
        return
      }
      case 'new':
        return press.runner.newRecord({}, press)
    }
  },

  async run_find(step) {
    const g = grid()
    if (g.table === null) return
    const found = await savedFind(g.table, step.name)
    if (found === null) throw problem('formView.steps.noFind', { name: step.name })
    await g.show(g.table, found.find, step.name)
  },

  async show_all() {
    await grid().showAll()
  },

  async sort_by(step) {
    await grid().sortBy(step.field, step.descending)
  },

  // The press goes on at once: the report opens once any question about an unsaved report
  // design is answered, and not at all when the person stays.
  async preview_report(step) {
    void useReportsStore().openSaved(await savedReport(step.name))
  },

  async print_report(step) {
    const reports = useReportsStore()
    if (!(await reports.openSaved(await savedReport(step.name)))) throw held('formView.steps.heldStayed')
    await nextTick()
    await until(() => !reports.running)
    if (reports.error) throw new StepProblem(failureNote(reports.error))
    if (!reports.ran || reports.ran.total_rows === 0) throw problem('formView.steps.nothingToPrint', { name: step.name })
    await drawn(1)
    await printPages()
  },

  async set_field(step) {
    const { current, def } = needRecord()
    const field = def.fields.find((f) => f.ident === step.field)
    if (field?.read_only) throw problem('formView.steps.readOnly', { field: field.display_name })
    let value: Value
    const trimmed = step.formula.trim()
    if (field?.field_type.kind === 'decimal' && plainDecimal.test(trimmed)) value = { type: 'decimal', value: trimmed }
    else {
      value = workedOut(step.formula, current, () =>
        problem('formView.steps.setBroken', { field: fieldName(def, step.field), formula: step.formula }),
      )
    }
    // A text field takes what the formula gave as its text.
    const kind = field?.field_type.kind
    if ((kind === 'text' || kind === 'memo') && value.type !== 'text' && value.type !== 'null') value = { type: 'text', value: String(value.value) }
    if (value.type === 'text' && value.value.trim() === '') value = { type: 'null' }
    stage(current, step.field, value)
  },

  async open_link(step) {
    const { current } = needRecord()
    const value = workedOut(step.formula, current, () => problem('formView.steps.linkBroken', { formula: step.formula }))
    const kinds = useLinkKindsStore()
    if (!kinds.loaded) await kinds.load()
    const link = stepLink(value, kinds.openable)
    try {
      await opener().openLink(link)
    } catch (failure) {
      throw new StepProblem(shellText(failure))
    }
  },

  async delete_record() {
    const { current } = needRecord('saved')
    if (current.kind === 'saved' && !grid().isDeleting(current.row.id)) grid().toggleDelete(current.row.id)
  },

  async export_records(step) {
    if (step.web_page !== null) {
      await saveReportPage(step.web_page.report, step.web_page.path)
      return
    }
    const g = grid()
    if (g.table === null) return
    try {
      await pageTableControls().exportCsv({ table: g.table, displayName: g.def?.display_name ?? 'records', find: g.find, sort: g.sort })
    } catch (failure) {
      throw new StepProblem(failureNote(failure))
    }
  },

  async fill_field(step) {
    const g = grid()
    if (g.table === null) return
    const name = fieldName(g.def, step.field)
    if (g.def?.fields.find((f) => f.ident === step.field)?.read_only) throw problem('formView.steps.readOnly', { field: name })
    if (g.dirty) throw problem('formView.steps.fillHeldEdits')
    await g.reload()
    for (let again = false; ; again = true) {
      if (g.total === 0) throw held('formView.steps.fillNone', { field: name })
      if (!(await g.askFill(name, g.total, again))) throw held('formView.steps.fillCancelled', { field: name })
      try {
        await g.fill(step.field, step.formula, g.total, name)
        return
      } catch (failure) {
        if (toHostError(failure, 'fill_field').said?.key !== 'fill.countChanged') throw failure
        await g.reload()
      }
    }
  },

  async save_record() {
    const g = grid()
    if (!g.dirty) return
    if (await g.save()) return
    if (g.saveError) throw new StepProblem(failureNote(g.saveError))
    throw held('formView.steps.heldNotSaved')
  },

  async show_related(step) {
    const g = grid()
    const { current, def } = needRecord('saved')
    if (current.kind !== 'saved' || g.table === null) throw problem('formView.steps.noRecord')
    const table = g.table
    const r = await relationshipNamed(step.relationship)
    if (r === null) throw problem('formView.noJoin', { name: step.relationship })
    const [near, far] = r.from.table === table ? [r.from, r.to] : r.to.table === table ? [r.to, r.from] : [null, null]
    if (near === null || far === null) throw problem('formView.steps.joinElsewhere', { name: step.relationship, table: def.display_name })
    const stored = Object.fromEntries(def.fields.map((f, i) => [f.ident, current.row.values[i] ?? ({ type: 'null' } as Value)]))
    const matched: Value[] = []
    const criteria = near.fields.map((ident, i) => {
      let value: Value
      if (ident === '_id') value = { type: 'integer', value: current.row.id }
      else {
        if (!def.fields.some((f) => f.ident === ident)) throw problem('formView.steps.relatedHidden', { name: step.relationship })
        value = stored[ident] ?? { type: 'null' }
      }
      if (value.type === 'null' || (value.type === 'text' && value.value.trim() === '')) {
        throw problem('formView.steps.nothingRelated', { record: recordTitle(stored, def, matched), name: step.relationship })
      }
      matched.push(value)
      return criterion(far.fields[i] ?? ident, value)
    })
    const find: Find = { requests: [{ criteria, omit: false }] }
    try {
      await host().rows(far.table, [], 0, 1, find)
    } catch (failure) {
      throw new StepProblem(failureNote(failure))
    }
    const related = { record: recordTitle(stored, def, [{ type: 'integer', value: current.row.id }]), relationship: step.relationship }
    if (far.table !== table) {
      const going = await new Promise<boolean>((resolve) => g.leaveThen(() => resolve(true), () => resolve(false)))
      if (!going) throw held('formView.steps.heldStayed')
    }
    await g.show(far.table, find, null, related)
    useNavigationStore().openTable(far.table)
    if (g.error) throw new StepProblem(failureNote(g.error))
  },

  async show_message(step) {
    const { current } = needRecord('saved')
    const value = workedOut(step.formula, current, () => problem('formView.steps.messageBroken', { formula: step.formula }))
    const text = value.type === 'null' ? '' : value.type === 'text' ? value.value : String(value.value)
    await usePressingStore().say(text)
  },

  async go_to_field(step) {
    const g = grid()
    if (g.def === null || g.formCount === 0) throw problem('formView.steps.noRecord')
    const field = g.def.fields.find((f) => f.ident === step.field)
    if (!field) throw problem('formView.steps.fieldHidden')
    if (field.read_only) throw problem('formView.steps.readOnly', { field: field.display_name })
    if (field.calculated || field.summarises) throw problem('formView.steps.fieldWorkedOut', { field: field.display_name })
    const nav = useNavigationStore()
    if (g.table !== null && nav.currentForm !== null && nav.currentTable === g.table) {
      const form = await formNamed(g.table, nav.currentForm)
      if (form && !form.items.some((item) => item.item === 'field' && item.field === step.field)) {
        throw problem('formView.steps.notOnForm', { field: field.display_name, form: form.name })
      }
    }
    usePressingStore().focusField(step.field)
    await drawn(2)
  },

  async open_summary(step) {
    const queries = await host().queries()
    const query = queries.find((q) => !q.refused && q.name === step.name)
    if (!query) throw problem('formView.steps.noSummary', { name: step.name })
    useNavigationStore().show({ screen: 'query', table: query.query.table, query: step.name })
  },

  async duplicate_record(_step, press) {
    const g = grid()
    const { current, def } = needRecord('saved')
    const values = currentValues(g, current)
    const now = Date.now()
    const copy: Record<string, Value> = {}
    for (const field of def.fields) {
      const value = values[field.ident]
      if (!value || value.type === 'null' || !copiable(def, field)) continue
      if (JSON.stringify(shownDefault(field, now)) === JSON.stringify(value)) continue
      copy[field.ident] = value
    }
    await press.runner.newRecord(copy, press)
  },
}
