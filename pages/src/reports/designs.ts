// The report designs the screen starts and edits: starting designs by kind, label sheet
// presets, which summaries and question tests suit a field, the reading of try-out answers,
// and the edits themselves. Every edit takes the report and gives it back changed in place,
// or unchanged when the edit lies outside what a report may hold.

import type { Asks, FieldDef, Find, Form, LabelSheet, Layout, Paper, Report, SavedReport, Summary, Value } from '../generated/protocol'
import type { FieldType } from '../values/value'
import { readDate, readTimestamp, type DateShape } from '../values/dates'

export type Kind = Layout['layout']
export const kinds: readonly Kind[] = ['list', 'certificate', 'labels', 'letter', 'crosstab', 'chart']
// The kinds whose pages are drawn; the others are not offered for new reports.
export const kindsOffered: readonly Kind[] = ['list', 'certificate', 'labels', 'letter', 'crosstab', 'chart']

export const textSizes = [7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 24] as const
export const mostQuestions = 6
export const mostLevels = 4

export interface Preset {
  key: string
  paper: Paper
  sheet: LabelSheet
}

const preset = (key: string, paper: Paper, columns: number, rows: number, w: number, h: number, top: number, left: number, gx: number): Preset => ({
  key,
  paper,
  sheet: { columns, rows, label_w_mm: w, label_h_mm: h, margin_top_mm: top, margin_left_mm: left, gap_x_mm: gx, gap_y_mm: 0, order: 'across' },
})

export const labelSheetPresets = [
  preset('avery5160', 'letter', 3, 10, 66.7, 25.4, 12.7, 4.8, 3.2),
  preset('avery5163', 'letter', 2, 5, 101.6, 50.8, 12.7, 4.8, 4.8),
  preset('averyL7160', 'a4', 3, 7, 63.5, 38.1, 15.1, 7.2, 2.5),
  preset('averyL7163', 'a4', 2, 7, 99.1, 38.1, 15.1, 4.6, 2.5),
] as const satisfies readonly Preset[]

const measures = ['label_w_mm', 'label_h_mm', 'margin_top_mm', 'margin_left_mm', 'gap_x_mm', 'gap_y_mm'] as const

/** The preset a sheet matches (its fill order aside), or null for a sheet as typed. */
export function presetOf(sheet: LabelSheet): string | null {
  const match = (labelSheetPresets as readonly Preset[]).find(
    (p) => p.sheet.columns === sheet.columns && p.sheet.rows === sheet.rows && measures.every((m) => Math.abs(p.sheet[m] - sheet[m]) < 0.05),
  )
  return match?.key ?? null
}

/** The words a new report starts with, in the interface language. */
export interface StarterWords {
  certify(field: string | null): string
  dear(field: string | null): string
  sincerely: string
}

const placeholder = (field: FieldDef | undefined) => (field ? `{${field.ident}}` : null)

function startingLayout(kind: Kind, name: string, fields: readonly FieldDef[], words: StarterWords): Layout {
  const first = fields[0]?.ident ?? ''
  const second = fields[1]?.ident ?? first
  const count = { field: first, summary: 'count' as Summary, label: null }
  switch (kind) {
    case 'list':
      return {
        layout: 'list',
        columns: fields.slice(0, 4).map((f) => ({ via: null, field: f.ident, heading: null, width: 2 })),
        group_by: null,
        totals: [],
      }
    case 'certificate':
      return {
        layout: 'certificate',
        form: {
          name,
          width: 120,
          items: [
            { item: 'text', text: name, at: { x: 10, y: 12, w: 100, h: 8 }, style: 'heading', style_name: null },
            { item: 'text', text: words.certify(placeholder(fields[0])), at: { x: 10, y: 26, w: 100, h: 6 }, style: 'normal', style_name: null },
          ],
          when_opened: null,
          when_new: null,
        } satisfies Form,
      }
    case 'labels':
      return { layout: 'labels', text: fields.slice(0, 3).map((f) => `{${f.ident}}`).join('\n'), sheet: { ...labelSheetPresets[0].sheet } }
    case 'letter':
      return { layout: 'letter', text: `${words.dear(placeholder(fields[0]))}\n\n\n\n${words.sincerely}\n` }
    case 'crosstab':
      return { layout: 'crosstab', down: first, across: second, cell: count, down_inner: [], across_inner: [], subtotals: true }
    case 'chart':
      return { layout: 'chart', kind: 'bar', label: first, cell: count }
  }
}

/** A new report of a kind over a table, as the screen starts it. */
export function startingReport(name: string, kind: Kind, table: string, fields: readonly FieldDef[], words: StarterWords): Report {
  const page =
    kind === 'certificate'
      ? { paper: 'a4' as Paper, orientation: 'landscape' as const, margin_mm: 15 }
      : kind === 'labels'
        ? { paper: labelSheetPresets[0].paper, orientation: 'portrait' as const, margin_mm: 0 }
        : { paper: 'a4' as Paper, orientation: 'portrait' as const, margin_mm: kind === 'letter' ? 25 : 15 }
  return {
    name,
    table,
    title: null,
    page,
    layout: startingLayout(kind, name, fields, words),
    records: { records: 'all' },
    sort: [],
    parameters: [],
    text_pt: null,
    web_template: null,
  }
}

const numeric = (t: FieldType) => t.kind === 'integer' || t.kind === 'number' || t.kind === 'decimal'

/** The summaries that suit a field; a chart draws only numbers as least and greatest. */
export function summariesFor(type: FieldType | undefined, chart = false): Summary[] {
  if (type === undefined) return ['count']
  const out: Summary[] = ['count']
  if (numeric(type)) out.push('sum', 'average')
  if (chart ? numeric(type) : type.kind !== 'memo') out.push('least', 'greatest')
  return out
}

/** The tests a question on a field can ask. */
export function testsFor(type: FieldType | undefined): Asks[] {
  if (type?.kind === 'boolean') return ['is']
  if (type?.kind === 'text' || type?.kind === 'memo') return ['is', 'contains', 'at_least', 'at_most', 'more_than', 'less_than']
  return ['is', 'at_least', 'at_most', 'more_than', 'less_than']
}

const yes = ['true', 'yes', 'y', 't', '1']
const no = ['false', 'no', 'n', 'f', '0']

/** A try-out answer as the value the run narrows by; null (everything) when it is blank or
 *  cannot be read for the field. */
export function answerValue(typed: string, type: FieldType | undefined, test: Asks, shape: DateShape, language: string): Value {
  const text = typed.trim()
  const none: Value = { type: 'null' }
  if (text === '' || type === undefined) return none
  if (test === 'contains') return { type: 'text', value: text }
  switch (type.kind) {
    case 'text':
    case 'memo':
      return { type: 'text', value: text }
    case 'integer':
      if (!/^[+-]?\d+$/.test(text)) return none
      return Number.isSafeInteger(Number(text)) ? { type: 'integer', value: Number(text) } : { type: 'integer', value: text.replace(/^\+/, '') }
    case 'number': {
      const n = Number(text)
      return text !== '' && Number.isFinite(n) ? { type: 'number', value: n } : none
    }
    case 'decimal':
      return /^[+-]?\d+(\.\d+)?$/.test(text) ? { type: 'decimal', value: text } : none
    case 'boolean': {
      const word = text.toLowerCase()
      return yes.includes(word) ? { type: 'boolean', value: true } : no.includes(word) ? { type: 'boolean', value: false } : none
    }
    case 'date': {
      const iso = readDate(text, shape, language)
      return iso === null ? none : { type: 'date', value: iso }
    }
    case 'time':
      if (/^\d\d:\d\d$/.test(text)) return { type: 'time', value: `${text}:00` }
      return /^\d\d:\d\d:\d\d$/.test(text) ? { type: 'time', value: text } : none
    case 'timestamp': {
      const stamp = readTimestamp(text, shape, language)
      return stamp === null ? none : { type: 'timestamp', value: stamp }
    }
  }
}

export interface Entry {
  name: string
  folder: string | null
  entry: SavedReport
}

/** The saved reports in the screen's order: outside folders first, then by folder, then by name. */
export function sortSaved(saved: readonly SavedReport[], order: (a: string, b: string) => number): SavedReport[] {
  return [...saved].sort((a, b) => {
    if ((a.folder === null) !== (b.folder === null)) return a.folder === null ? -1 : 1
    const byFolder = a.folder !== null && b.folder !== null ? order(a.folder, b.folder) : 0
    return byFolder !== 0 ? byFolder : order(a.report.name, b.report.name)
  })
}

/** The runs of consecutive reports that share a folder, kept to those the search finds. */
export function groupSaved(saved: readonly SavedReport[], search = ''): { folder: string | null; entries: SavedReport[] }[] {
  const wanted = search.trim().toLowerCase()
  const groups: { folder: string | null; entries: SavedReport[] }[] = []
  for (const entry of saved) {
    const hit = wanted === '' || entry.report.name.toLowerCase().includes(wanted) || (entry.folder ?? '').toLowerCase().includes(wanted)
    if (!hit) continue
    const last = groups[groups.length - 1]
    if (last && last.folder === entry.folder) last.entries.push(entry)
    else groups.push({ folder: entry.folder, entries: [entry] })
  }
  return groups
}

// The edits. Each one answers whether it changed the report.

type ListLayout = Extract<Layout, { layout: 'list' }>
const listOf = (report: Report): ListLayout | null => (report.layout.layout === 'list' ? report.layout : null)

export function addColumn(report: Report, field: string, via: string | null): boolean {
  const list = listOf(report)
  if (!list || list.columns.some((c) => c.field === field && c.via === via)) return false
  list.columns.push({ via, field, heading: null, width: 2 })
  return true
}

export function removeColumn(report: Report, i: number): boolean {
  const list = listOf(report)
  if (!list || i < 0 || i >= list.columns.length) return false
  list.columns.splice(i, 1)
  return true
}

function swap<T>(items: T[], i: number, step: number): boolean {
  const j = i + step
  if (i < 0 || i >= items.length || j < 0 || j >= items.length || step === 0) return false
  const held = items[i] as T
  items[i] = items[j] as T
  items[j] = held
  return true
}

export function moveColumn(report: Report, i: number, step: number): boolean {
  const list = listOf(report)
  return list !== null && swap(list.columns, i, step)
}

export function setHeading(report: Report, i: number, text: string): boolean {
  const column = listOf(report)?.columns[i]
  if (!column) return false
  column.heading = text.trim() === '' ? null : text
  return true
}

export function setGroupBy(report: Report, field: string | null): boolean {
  const list = listOf(report)
  if (!list) return false
  list.group_by = field
  return true
}

export function addTotal(report: Report, field: string, summary: Summary): boolean {
  const list = listOf(report)
  if (!list || list.totals.some((t) => t.field === field && t.summary === summary)) return false
  list.totals.push({ field, summary, label: null })
  return true
}

export function removeTotal(report: Report, i: number): boolean {
  const list = listOf(report)
  if (!list || i < 0 || i >= list.totals.length) return false
  list.totals.splice(i, 1)
  return true
}

export function setTextSize(report: Report, pt: number | null): boolean {
  if (report.layout.layout === 'certificate' && pt !== null) return false
  report.text_pt = pt
  return true
}

export function addParameter(report: Report, fields: readonly FieldDef[]): boolean {
  const first = fields[0]
  if (!first || report.parameters.length >= mostQuestions) return false
  report.parameters.push({ ask: first.display_name, field: first.ident, test: 'is' })
  return true
}

export function setParameterField(report: Report, i: number, field: FieldDef): boolean {
  const question = report.parameters[i]
  if (!question) return false
  question.field = field.ident
  if (!testsFor(field.field_type).includes(question.test)) question.test = 'is'
  return true
}

export function setSheet(report: Report, changes: Partial<Record<keyof LabelSheet, number | string>>): boolean {
  if (report.layout.layout !== 'labels') return false
  const sheet = report.layout.sheet
  let changed = false
  for (const [key, raw] of Object.entries(changes) as [keyof LabelSheet, number | string][]) {
    if (key === 'order') {
      if (raw === 'across' || raw === 'down') sheet.order = raw
      changed = true
      continue
    }
    const n = raw === '' ? 0 : Number(raw)
    if (!Number.isFinite(n)) continue
    if (key === 'columns' || key === 'rows') {
      const whole = Math.round(n)
      if (whole < 1 || whole > 50) continue
      sheet[key] = whole
    } else {
      if (n < 0) continue
      sheet[key] = n
    }
    changed = true
  }
  return changed
}

export function applyLabelPreset(report: Report, key: string): boolean {
  const chosen = (labelSheetPresets as readonly Preset[]).find((p) => p.key === key)
  if (!chosen || report.layout.layout !== 'labels') return false
  report.layout.sheet = { ...chosen.sheet, order: report.layout.sheet.order }
  report.page.paper = chosen.paper
  return true
}

// Crosstab edits. A side is its outer field and its inner ones, outer first; a field
// stands at most once in the whole grid.

export type Side = 'down' | 'across'
type CrossLayout = Extract<Layout, { layout: 'crosstab' }>
const crossOf = (report: Report): CrossLayout | null => (report.layout.layout === 'crosstab' ? report.layout : null)

/** A side's fields, outer first. */
export function levelsOf(layout: CrossLayout, side: Side): string[] {
  return side === 'down' ? [layout.down, ...layout.down_inner] : [layout.across, ...layout.across_inner]
}

function writeLevels(layout: CrossLayout, side: Side, levels: string[]) {
  const [outer = '', ...inner] = levels
  if (side === 'down') {
    layout.down = outer
    layout.down_inner = inner
  } else {
    layout.across = outer
    layout.across_inner = inner
  }
}

/** Every field the grid uses, on either side. */
export const usedInCrosstab = (layout: CrossLayout) => new Set([...levelsOf(layout, 'down'), ...levelsOf(layout, 'across')])

export function addLevel(report: Report, side: Side, field: string): boolean {
  const x = crossOf(report)
  if (!x || field === '' || usedInCrosstab(x).has(field)) return false
  const levels = levelsOf(x, side)
  if (levels.length >= mostLevels) return false
  writeLevels(x, side, [...levels, field])
  return true
}

export function removeLevel(report: Report, side: Side, i: number): boolean {
  const x = crossOf(report)
  if (!x) return false
  const levels = levelsOf(x, side)
  if (levels.length <= 1 || i < 0 || i >= levels.length) return false
  levels.splice(i, 1)
  writeLevels(x, side, levels)
  return true
}

export function moveLevel(report: Report, side: Side, i: number, step: number): boolean {
  const x = crossOf(report)
  if (!x) return false
  const levels = levelsOf(x, side)
  if (!swap(levels, i, step)) return false
  writeLevels(x, side, levels)
  return true
}

export function setLevel(report: Report, side: Side, i: number, field: string): boolean {
  const x = crossOf(report)
  if (!x) return false
  const levels = levelsOf(x, side)
  if (i < 0 || i >= levels.length || levels[i] === field || field === '' || usedInCrosstab(x).has(field)) return false
  levels[i] = field
  writeLevels(x, side, levels)
  return true
}

/** The field summed in each cell: another field keeps the summary when it suits, else takes
 *  the first that does. */
export function setCellField(report: Report, field: FieldDef | undefined): boolean {
  const x = crossOf(report)
  if (!x || !field) return false
  const offered = summariesFor(field.field_type)
  x.cell = { ...x.cell, field: field.ident, summary: offered.includes(x.cell.summary) ? x.cell.summary : (offered[0] ?? 'count') }
  return true
}

export function setCellSummary(report: Report, summary: Summary, type: FieldType | undefined): boolean {
  const x = crossOf(report)
  if (!x || !summariesFor(type).includes(summary)) return false
  x.cell.summary = summary
  return true
}

/** Whether a host dropped the named style of a certificate's field item: an item that had
 *  one came back, at the same place in the form, without it. */
export function lostFieldStyles(sent: Report, kept: Report): boolean {
  if (sent.layout.layout !== 'certificate' || kept.layout.layout !== 'certificate') return false
  const back = kept.layout.form.items
  return sent.layout.form.items.some((item, i) => {
    const there = back[i]
    return item.item === 'field' && item.style_name !== null && there?.item === 'field' && there.style_name === null
  })
}

/** The report a table previews as: every field as a list, the found records in the
 *  browsing order, on landscape A4. */
export function previewReport(name: string, table: string, fields: readonly FieldDef[], find: Find | null, sort: Report['sort']): Report {
  return {
    name,
    table,
    title: null,
    page: { paper: 'a4', orientation: 'landscape', margin_mm: 15 },
    layout: { layout: 'list', columns: fields.map((f) => ({ via: null, field: f.ident, heading: null, width: 2 })), group_by: null, totals: [] },
    records: find ? { records: 'only', value: find } : { records: 'all' },
    sort: sort.map((s) => ({ field: s.field, descending: s.descending })),
    parameters: [],
    text_pt: null,
    web_template: null,
  }
}
