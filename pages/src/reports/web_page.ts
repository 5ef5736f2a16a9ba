// A report run as a web page: the parts the program writes as HTML (a list as one table, a
// chart as a two-column table ending with its total, a crosstab as a grid, each label or
// letter as a block), the file name offered, and the save that answers the program's
// refusals for a file or template this computer has not chosen by asking with its dialogs.

import type { Report, RunReport, Summary, Total, Value } from '../generated/protocol'
import { member } from '../host/host_error'
import { IpcRefusal, type Json } from '../shell/invoke'
import { openableLink } from '../values/links'
import { readLink } from '../links/link_text'
import type { FieldLike } from '../values/value'
import { isNumericKind } from '../values/value'
import { acrossHeadings, crosstabModel, figureAt, headingText, isSubtotalRow, sideHeadings, type CrossWording } from './crosstab'
import { fillPlaceholders } from './page_layout'
import type { Say, Wording } from './wording'
import type { Cell, GridHead, GridRow, Part, Row, WebPage, WebPageRefusal } from '../host/shell_records'

export type { Cell, GridHead, GridRow, Part, Row, TemplateProblem, WebPage, WebPageRefusal } from '../host/shell_records'

export interface PageWords {
  say: Say
  words: Wording
  lang: string
  today: string
  kinds: readonly string[]
}

const none: Value = { type: 'null' }
const plain = (text: string): Cell => ({ text, link: null, span: 1 })

/** The link a record value opens, or null. */
export function valueLink(value: Value, kinds: readonly string[]): string | null {
  const link = openableLink(value, kinds)
  if (link !== null) return link
  if (value.type === 'text' && readLink(value.value.trim()) !== null) return value.value.trim()
  return null
}

export function makeWebPage(run: RunReport, fields: readonly FieldLike[], w: PageWords): WebPage {
  const { say, words } = w
  const report = run.report
  const fieldAt = (i: number): FieldLike | undefined => run.column_fields[i] ?? fields.find((f) => f.ident === run.columns[i])
  const fieldOf = (ident: string): FieldLike | undefined => {
    const at = run.columns.indexOf(ident)
    return (at >= 0 ? fieldAt(at) : undefined) ?? fields.find((f) => f.ident === ident)
  }
  const nameOf = (ident: string) => fieldOf(ident)?.display_name ?? ident
  const valueIn = (row: Value[], ident: string) => {
    const at = run.columns.indexOf(ident)
    return (at >= 0 ? row[at] : undefined) ?? none
  }
  const recordCell = (value: Value | undefined, field: FieldLike | undefined): Cell => ({
    text: value ? words.display(value, field) : '',
    link: value ? valueLink(value, w.kinds) : null,
    span: 1,
  })
  const figure = (value: Value | undefined, summary: Summary, field: FieldLike | undefined) => words.figure(value, summary, field)
  const label = (total: Pick<Total, 'field' | 'summary'> & { label?: string | null }) => words.summaryLabel(total, [...fields])
  const rows = run.groups.flatMap((g) => g.rows)
  const merged = (text: string, row: Value[]) =>
    fillPlaceholders(text, fields, (ident) => valueIn(row, ident), (value, ident) => words.blankNull(value, fieldOf(ident)))

  const parts: Part[] = []
  const layout = report.layout
  if (layout.layout === 'list') {
    const head = layout.columns.map((column, i) => {
      const name = column.heading ?? fieldAt(i)?.display_name ?? column.field
      return plain(column.heading === null && column.via ? say('reports.viaHeading', { via: column.via, field: name }) : name)
    })
    const numeric = layout.columns.map((_, i) => {
      const f = fieldAt(i)
      return f !== undefined && isNumericKind(f.field_type.kind)
    })
    const totalRow = (t: { field: string; summary: Summary; value: Value }): Row => {
      const cells = layout.columns.map(() => plain(''))
      const own = layout.totals.find((x) => x.field === t.field && x.summary === t.summary)
      const text = label({ field: t.field, summary: t.summary, label: own?.label ?? null })
      const shown = figure(t.value, t.summary, fieldOf(t.field))
      const at = layout.columns.findIndex((c) => c.field === t.field)
      if (cells.length === 0) cells.push(plain(''))
      if (at > 0) {
        cells[0] = plain(text)
        cells[at] = plain(shown)
      } else {
        cells[0] = plain(`${text}: ${shown}`)
      }
      return { kind: 'total', cells }
    }
    const body: Row[] = []
    const groupField = layout.group_by
    for (const group of run.groups) {
      if (groupField !== null) {
        const f = fieldOf(groupField)
        const fname = f?.display_name ?? groupField
        const text = group.key.type === 'null' ? say('reports.noValue', { field: fname }) : say('reports.groupHeading', { field: fname, value: words.key(group.key, f) })
        body.push({ kind: 'group', cells: [plain(text)] })
      }
      for (const row of group.rows) body.push({ kind: 'record', cells: row.map((v, i) => recordCell(v, fieldAt(i))) })
      if (groupField !== null) for (const t of group.totals) body.push(totalRow(t))
    }
    for (const t of run.totals) body.push(totalRow(t))
    parts.push({ part: 'table', head, rows: body, numeric })
  } else if (layout.layout === 'labels' || layout.layout === 'letter') {
    const kind = layout.layout === 'labels' ? 'label' : 'letter'
    for (const row of rows) parts.push({ part: 'block', kind, parts: [{ part: 'paragraph', text: merged(layout.text, row) }] })
  } else if (layout.layout === 'certificate') {
    const items = [...layout.form.items].map((item, i) => ({ item, i }))
    items.sort((a, b) => a.item.at.y - b.item.at.y || a.item.at.x - b.item.at.x || a.i - b.i)
    for (const row of rows) {
      const inner: Part[] = []
      for (const { item } of items) {
        if (item.item === 'text') {
          const text = merged(item.text, row)
          inner.push(item.style === 'normal' ? { part: 'paragraph', text } : { part: 'heading', text })
        } else if (item.item === 'field') {
          inner.push({ part: 'field', name: item.label ?? nameOf(item.field), value: recordCell(valueIn(row, item.field), fieldOf(item.field)) })
        }
      }
      parts.push({ part: 'block', kind: 'certificate', parts: inner })
    }
  } else if (layout.layout === 'crosstab') {
    const model = crosstabModel(run)
    if (model) {
      const cellField = fieldOf(layout.cell.field)
      const cross: CrossWording = {
        key: (field, value) => (value.type === 'null' ? say('reports.noValue', { field: field?.display_name ?? '' }) : words.key(value, field)),
        subtotal(field, value) {
          if (value.type === 'null') return say('reports.subtotalForNone', { field: field?.display_name ?? '' })
          const text = words.key(value, field)
          if (value.type === 'text') return say('reports.subtotalFor', { value: text })
          return say('reports.subtotalForField', { field: field?.display_name ?? '', value: text })
        },
        total: () => say('reports.rowTotal'),
        figure: (value) => (value === undefined || value.type === 'null' ? '' : figure(value, layout.cell.summary, cellField)),
      }
      const C = model.columns.length
      const R = model.rows.length
      const columns = Array.from({ length: C + 1 }, (_, c) => c)
      const across = acrossHeadings(model, columns)
      const head: GridHead[][] = across.map((level, j) => [
        { text: model.across[j]?.display_name ?? '', across: model.down.length, down: 1, numeric: true, names_row: true },
        ...level.map((cell) => ({ text: headingText(model, 'across', cell, cross), across: cell.colspan, down: cell.rowspan, numeric: cell.colspan === 1 })),
      ])
      head.push([
        ...model.down.map((f) => ({ text: f.display_name, across: 1, down: 1, numeric: false })),
        { text: '', across: C + 1, down: 1, numeric: false },
      ])
      const sideRows = Array.from({ length: R + 1 }, (_, r) => r)
      const sides = sideHeadings(model, sideRows)
      const body: GridRow[] = sideRows.map((r) => ({
        kind: r === R || isSubtotalRow(model, r) ? 'total' : 'record',
        heads: (sides[r] ?? []).map((cell) => ({ text: headingText(model, 'down', cell, cross), across: cell.colspan, down: cell.rowspan, numeric: false })),
        cells: columns.map((c) => plain(cross.figure(figureAt(model, r, c)))),
      }))
      parts.push({ part: 'grid', head, rows: body })
    }
  } else if (layout.layout === 'chart' && run.chart) {
    const chart = run.chart
    const labelField = fieldOf(layout.label)
    const valueField = fieldOf(layout.cell.field)
    const body: Row[] = chart.labels.map((key, i) => ({
      kind: 'record',
      cells: [
        plain(key.type === 'null' ? say('reports.noValue', { field: labelField?.display_name ?? '' }) : words.key(key, labelField)),
        plain(figure(chart.figures[i] ?? none, layout.cell.summary, valueField)),
      ],
    }))
    body.push({ kind: 'total', cells: [plain(say('reports.rowTotal')), plain(figure(chart.total, layout.cell.summary, valueField))] })
    parts.push({
      part: 'table',
      head: [plain(labelField?.display_name ?? layout.label), plain(label(layout.cell))],
      rows: body,
      numeric: [false, true],
    })
  }
  if (run.listed_rows < run.total_rows) {
    const count = (n: number) => words.display({ type: 'integer', value: n }, undefined)
    parts.push({ part: 'paragraph', text: say('reports.truncated', { listed: count(run.listed_rows), total: count(run.total_rows), count: run.total_rows }) })
  }
  return {
    title: report.title ?? report.name,
    date: w.today,
    count: run.total_rows,
    lang: w.lang,
    parts,
    fields: run.columns.map((ident, i) => fieldAt(i)?.display_name ?? ident),
    records: rows.map((row) => row.map((v, i) => recordCell(v, fieldAt(i)))),
  }
}

/** The file name offered for a report's page. */
export function webPageFileName(report: Pick<Report, 'title' | 'name'>): string {
  const base = (report.title ?? report.name).replace(/[\\/:*?"<>|]+/g, ' ').trim()
  return `${base === '' ? 'report' : base}.html`
}

/** The refusal a rejected save carries (as it came through the channel, or bare), else null. */
export function refusalOf(failure: unknown): WebPageRefusal | null {
  const value: unknown = failure instanceof IpcRefusal ? failure.value : failure
  const refused = member(value, 'refused')
  const message = member(value, 'message')
  if (typeof refused !== 'string' || typeof message !== 'string') return null
  const path = member(value, 'path')
  const t = member(value, 'template')
  const line = member(t, 'line')
  const problem = member(t, 'problem')
  const name = member(t, 'name')
  const template = typeof line === 'number' && typeof problem === 'string' ? { line, problem, name: typeof name === 'string' ? name : null } : null
  return { refused, message, path: typeof path === 'string' ? path : '', template }
}

export class WebPageRefusalError extends Error {
  constructor(readonly refusal: WebPageRefusal) {
    super(refusal.message)
  }
}

/** The user's words for a refusal. */
export function refusalText(refusal: WebPageRefusal, say: Say): string {
  if (refusal.refused === 'template' && refusal.template) {
    return say(`webPage.template.${refusal.template.problem}`, {
      line: refusal.template.line,
      name: `{{${refusal.template.name ?? ''}}}`,
      open: '<!--each record-->',
      close: '<!--end each-->',
      report: '{{report}}',
      example: '{{Field name|link}}',
      script: '<script>',
      style: '<style>',
    })
  }
  return say(`webPage.refused.${refusal.refused}`, { path: refusal.path })
}

export interface WebPagesChannel {
  choose(suggested: string, report: string): Promise<Json>
  chooseTemplate(report?: string | null, suggested?: string | null): Promise<Json>
  save(page: WebPage, template: string | null, path: string, report: string): Promise<Json>
}

export interface SaveOptions { to: string | null; suggested: string | null; template: string | null }

/** What a save came to: written, nothing written without an error, or the attempts used up
 *  (the chosen file refused three times). */
export type SaveOutcome = { saved: { path: string; template: string | null } } | { saved: null; usedUp: boolean }

const text = (answer: Json): string | null => (typeof answer === 'string' ? answer : null)
// The page is plain JSON through and through (texts, numbers, booleans, lists, records);
// the channel writes it as it is, so no copy of a long report is made here.

export async function saveAsWebPage(channel: WebPagesChannel, page: WebPage, reportName: string, run: Pick<RunReport, 'report'>, options: SaveOptions): Promise<SaveOutcome> {
  let path = options.to ?? text(await channel.choose(options.suggested ?? webPageFileName(run.report), reportName))
  if (path === null || path === '') return { saved: null, usedUp: false }
  let template = options.template?.trim() || null
  for (let attempt = 1; ; attempt++) {
    try {
      const saved = await channel.save(page, template, path, reportName)
      const savedPath = typeof saved === 'object' && saved !== null && 'path' in saved && typeof saved.path === 'string' ? saved.path : path
      return { saved: { path: savedPath, template } }
    } catch (thrown) {
      const failure = refusalOf(thrown)
      if (!failure) throw thrown
      if (failure.refused === 'not_chosen') {
        const chosen = text(await channel.choose(failure.path, reportName))
        if (chosen === null) return { saved: null, usedUp: false }
        if (attempt >= 3) return { saved: null, usedUp: true }
        path = chosen
      } else if (failure.refused === 'template_not_chosen') {
        const chosen = text(await channel.chooseTemplate(reportName, template))
        if (chosen === null) return { saved: null, usedUp: false }
        if (attempt >= 3) return { saved: null, usedUp: true }
        template = chosen
      } else {
        throw new WebPageRefusalError(failure)
      }
    }
  }
}

