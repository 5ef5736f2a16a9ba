// A report run as a web page: the parts the program writes as HTML (a list as one table, a
// chart as a two-column table ending with its total, a crosstab as a grid, each label or
// letter as a block), the file name offered, and the save that answers the program's
// refusals for a file or template this computer has not chosen by asking with its dialogs.
// The save sends the page in pieces, each made from the run only when it is sent, so no
// copy of a long report is held beside the run.

import type { Report, RunReport, Summary, Total, Value } from '../generated/protocol'
import { member } from '../host/host_error'
import type { Cell, GridHead, GridRow, Part, Row, TemplateProblem, WebPage, WebPageRefused, WebPageRefusal, WebPageSaved, WebPageStream } from '../generated/shell_records'
import type { WebPagesService } from '../host/services'
import { IpcRefusal } from '../shell/invoke'
import { openableLink } from '../values/links'
import { readLink } from '../values/link_text'
import type { FieldLike } from '../values/value'
import { isNumericKind } from '../values/value'
import { acrossHeadings, crosstabModel, figureAt, headingText, isSubtotalRow, sideHeadings, type CrossWording } from './crosstab'
import { fillPlaceholders } from './page_layout'
import type { Say, Wording } from './wording'

export type { Cell, GridHead, GridRow, Part, Row, TemplateRefusal, WebPageRefusal } from '../generated/shell_records'

/** A page written in pieces begins with its head alone. */
export type WebPageHead = Omit<WebPage, 'parts' | 'records'>

/** A report run as the program writes it: the head at once, the parts and the records as
 *  they are made, each as often as the page asks for it. */
export interface WebPageSource {
  head: WebPageHead
  parts(): Iterable<Part>
  records(): Iterable<Cell[]>
}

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

/** The items in pieces of at most `most` by weight (a piece holds one item at least). */
export function* inPieces<T>(items: Iterable<T>, most: number, weight: (item: T) => number = () => 1): Generator<T[]> {
  let piece: T[] = []
  let held = 0
  for (const item of items) {
    piece.push(item)
    held += Math.max(1, weight(item))
    if (held >= most) {
      yield piece
      piece = []
      held = 0
    }
  }
  if (piece.length > 0) yield piece
}

/** Rows of a table, and blocks, per piece sent. */
export const pieceSize = 500

export function webPageOf(run: RunReport, fields: readonly FieldLike[], w: PageWords): WebPageSource {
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
  const recordCells = (row: Value[]): Cell[] => row.map((v, i) => recordCell(v, fieldAt(i)))
  const figure = (value: Value | undefined, summary: Summary, field: FieldLike | undefined) => words.figure(value, summary, field)
  const label = (total: Pick<Total, 'field' | 'summary'> & { label?: string | null }) => words.summaryLabel(total, [...fields])
  function* rows(): Generator<Value[]> {
    for (const g of run.groups) yield* g.rows
  }
  const merged = (text: string, row: Value[]) =>
    fillPlaceholders(text, fields, (ident) => valueIn(row, ident), (value, ident) => words.blankNull(value, fieldOf(ident)))
  const layout = report.layout

  function* listParts(list: Extract<typeof layout, { layout: 'list' }>): Generator<Part> {
    const head = list.columns.map((column, i) => {
      const name = column.heading ?? fieldAt(i)?.display_name ?? column.field
      return plain(column.heading === null && column.via ? say('reports.viaHeading', { via: column.via, field: name }) : name)
    })
    const numeric = list.columns.map((_, i) => {
      const f = fieldAt(i)
      return f !== undefined && isNumericKind(f.field_type.kind)
    })
    const totalRow = (t: { field: string; summary: Summary; value: Value }): Row => {
      const cells = list.columns.map(() => plain(''))
      const own = list.totals.find((x) => x.field === t.field && x.summary === t.summary)
      const text = label({ field: t.field, summary: t.summary, label: own?.label ?? null })
      const shown = figure(t.value, t.summary, fieldOf(t.field))
      const at = list.columns.findIndex((c) => c.field === t.field)
      if (cells.length === 0) cells.push(plain(''))
      if (at > 0) {
        cells[0] = plain(text)
        cells[at] = plain(shown)
      } else {
        cells[0] = plain(`${text}: ${shown}`)
      }
      return { kind: 'total', cells }
    }
    const groupField = list.group_by
    function* body(): Generator<Row> {
      for (const group of run.groups) {
        if (groupField !== null) {
          const f = fieldOf(groupField)
          const fname = f?.display_name ?? groupField
          const text = group.key.type === 'null' ? say('reports.noValue', { field: fname }) : say('reports.groupHeading', { field: fname, value: words.key(group.key, f) })
          yield { kind: 'group', cells: [plain(text)] }
        }
        for (const row of group.rows) yield { kind: 'record', cells: recordCells(row) }
        if (groupField !== null) for (const t of group.totals) yield totalRow(t)
      }
      for (const t of run.totals) yield totalRow(t)
    }
    yield { part: 'table', head, rows: [], numeric }
    for (const piece of inPieces(body(), pieceSize)) yield { part: 'rows', rows: piece }
  }

  function* certificates(form: Extract<typeof layout, { layout: 'certificate' }>['form']): Generator<Part> {
    const items = [...form.items].map((item, i) => ({ item, i }))
    items.sort((a, b) => a.item.at.y - b.item.at.y || a.item.at.x - b.item.at.x || a.i - b.i)
    for (const row of rows()) {
      const inner: Part[] = []
      for (const { item } of items) {
        if (item.item === 'text') {
          const text = merged(item.text, row)
          inner.push(item.style === 'normal' ? { part: 'paragraph', text } : { part: 'heading', text })
        } else if (item.item === 'field') {
          inner.push({ part: 'field', name: item.label ?? nameOf(item.field), value: recordCell(valueIn(row, item.field), fieldOf(item.field)) })
        }
      }
      yield { part: 'block', kind: 'certificate', parts: inner }
    }
  }

  function crosstabGrid(cross: Extract<typeof layout, { layout: 'crosstab' }>): Part | null {
    const model = crosstabModel(run)
    if (!model) return null
    const cellField = fieldOf(cross.cell.field)
    const wording: CrossWording = {
      key: (field, value) => (value.type === 'null' ? say('reports.noValue', { field: field?.display_name ?? '' }) : words.key(value, field)),
      subtotal(field, value) {
        if (value.type === 'null') return say('reports.subtotalForNone', { field: field?.display_name ?? '' })
        const text = words.key(value, field)
        if (value.type === 'text') return say('reports.subtotalFor', { value: text })
        return say('reports.subtotalForField', { field: field?.display_name ?? '', value: text })
      },
      total: () => say('reports.rowTotal'),
      figure: (value) => (value === undefined || value.type === 'null' ? '' : figure(value, cross.cell.summary, cellField)),
    }
    const C = model.columns.length
    const R = model.rows.length
    const columns = Array.from({ length: C + 1 }, (_, c) => c)
    const across = acrossHeadings(model, columns)
    const head: GridHead[][] = across.map((level, j) => [
      { text: model.across[j]?.display_name ?? '', across: model.down.length, down: 1, numeric: true, names_row: true },
      ...level.map((cell) => ({ text: headingText(model, 'across', cell, wording), across: cell.colspan, down: cell.rowspan, numeric: cell.colspan === 1 })),
    ])
    head.push([
      ...model.down.map((f) => ({ text: f.display_name, across: 1, down: 1, numeric: false })),
      { text: '', across: C + 1, down: 1, numeric: false },
    ])
    const sideRows = Array.from({ length: R + 1 }, (_, r) => r)
    const sides = sideHeadings(model, sideRows)
    const body: GridRow[] = sideRows.map((r) => ({
      kind: r === R || isSubtotalRow(model, r) ? 'total' : 'record',
      heads: (sides[r] ?? []).map((cell) => ({ text: headingText(model, 'down', cell, wording), across: cell.colspan, down: cell.rowspan, numeric: false })),
      cells: columns.map((c) => plain(wording.figure(figureAt(model, r, c)))),
    }))
    return { part: 'grid', head, rows: body }
  }

  function chartTable(chartLayout: Extract<typeof layout, { layout: 'chart' }>, chart: NonNullable<RunReport['chart']>): Part {
    const labelField = fieldOf(chartLayout.label)
    const valueField = fieldOf(chartLayout.cell.field)
    const body: Row[] = chart.labels.map((key, i) => ({
      kind: 'record',
      cells: [
        plain(key.type === 'null' ? say('reports.noValue', { field: labelField?.display_name ?? '' }) : words.key(key, labelField)),
        plain(figure(chart.figures[i] ?? none, chartLayout.cell.summary, valueField)),
      ],
    }))
    body.push({ kind: 'total', cells: [plain(say('reports.rowTotal')), plain(figure(chart.total, chartLayout.cell.summary, valueField))] })
    return {
      part: 'table',
      head: [plain(labelField?.display_name ?? chartLayout.label), plain(label(chartLayout.cell))],
      rows: body,
      numeric: [false, true],
    }
  }

  function* parts(): Generator<Part> {
    if (layout.layout === 'list') {
      yield* listParts(layout)
    } else if (layout.layout === 'labels' || layout.layout === 'letter') {
      const kind = layout.layout === 'labels' ? 'label' : 'letter'
      for (const row of rows()) yield { part: 'block', kind, parts: [{ part: 'paragraph', text: merged(layout.text, row) }] }
    } else if (layout.layout === 'certificate') {
      yield* certificates(layout.form)
    } else if (layout.layout === 'crosstab') {
      const grid = crosstabGrid(layout)
      if (grid) yield grid
    } else if (layout.layout === 'chart' && run.chart) {
      yield chartTable(layout, run.chart)
    }
    if (run.listed_rows < run.total_rows) {
      const count = (n: number) => words.display({ type: 'integer', value: n }, undefined)
      yield { part: 'paragraph', text: say('reports.truncated', { listed: count(run.listed_rows), total: count(run.total_rows), count: run.total_rows }) }
    }
  }

  function* records(): Generator<Cell[]> {
    for (const row of rows()) yield recordCells(row)
  }

  return {
    head: {
      title: report.title ?? report.name,
      date: w.today,
      count: run.total_rows,
      lang: w.lang,
      fields: run.columns.map((ident, i) => fieldAt(i)?.display_name ?? ident),
    },
    parts,
    records,
  }
}

/** The file name offered for a report's page. */
export function webPageFileName(report: Pick<Report, 'title' | 'name'>): string {
  const base = (report.title ?? report.name).replace(/[\\/:*?"<>|]+/g, ' ').trim()
  return `${base === '' ? 'report' : base}.html`
}

// Every word of each, no more: the compiler holds them to the generated words.
const refusals: Record<WebPageRefused, true> = {
  not_html: true, not_chosen: true, template_not_chosen: true, template_unreadable: true, template: true, write_failed: true,
  out_of_order: true, not_writing: true,
}
const problems: Record<TemplateProblem, true> = {
  unclosed: true, end_without_each: true, nested: true, open_placeholder: true, unknown_name: true, field_outside: true,
  report_inside: true, unknown_filter: true, inside_tag: true, inside_script: true, unquoted: true, code_attribute: true,
  unsure_markup: true,
}
const isWord = <W extends string>(words: Record<W, true>, value: unknown): value is W =>
  typeof value === 'string' && Object.prototype.hasOwnProperty.call(words, value)

/** The refusal a rejected save carries (as it came through the channel, or bare), else null. */
export function refusalOf(failure: unknown): WebPageRefusal | null {
  const value: unknown = failure instanceof IpcRefusal ? failure.value : failure
  const refused = member(value, 'refused')
  const message = member(value, 'message')
  if (!isWord(refusals, refused) || typeof message !== 'string') return null
  const path = member(value, 'path')
  const t = member(value, 'template')
  const line = member(t, 'line')
  const problem = member(t, 'problem')
  const name = member(t, 'name')
  const template = typeof line === 'number' && isWord(problems, problem) ? { line, problem, name: typeof name === 'string' ? name : null } : null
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
      noscript: '<noscript>',
      iframe: '<iframe>',
      xmp: '<xmp>',
    })
  }
  return say(`webPage.refused.${refusal.refused}`, { path: refusal.path })
}

/** The program's side of a save: the dialogs and the page written in pieces. */
export type WebPagesChannel = Pick<WebPagesService, 'choose' | 'chooseTemplate' | 'begin' | 'add' | 'finish' | 'cancel'>

export interface SaveOptions { to: string | null; suggested: string | null; template: string | null }

/** What a save came to: written, nothing written without an error, or the attempts used up
 *  (the chosen file refused three times). */
export type SaveOutcome = { saved: { path: string; template: string | null } } | { saved: null; usedUp: boolean }

const text = (answer: unknown): string | null => (typeof answer === 'string' ? answer : null)
// The stream the program asks for next; anything else it says ends the page.
const wanted = (answer: { want: WebPageStream | null } | null): WebPageStream | null => {
  const want = member(answer, 'want')
  return want === 'parts' || want === 'records' ? want : null
}

// The streams the program asks for, each sent whole in pieces and then ended, until the
// page is whole.
async function sendPieces(channel: WebPagesChannel, writing: number, source: WebPageSource, first: WebPageStream | null): Promise<WebPageSaved> {
  for (let want = first; want !== null; ) {
    if (want === 'parts') {
      for (const parts of inPieces(source.parts(), pieceSize, (p) => (p.part === 'rows' ? p.rows.length : 1))) await channel.add(writing, { parts, end: false })
    } else {
      for (const records of inPieces(source.records(), pieceSize)) await channel.add(writing, { records, end: false })
    }
    want = wanted(await channel.add(writing, { end: true }))
  }
  return channel.finish(writing)
}

async function written(channel: WebPagesChannel, source: WebPageSource, template: string | null, path: string, reportName: string): Promise<WebPageSaved> {
  const begun = await channel.begin(source.head, template, path, reportName)
  const writing = member(begun, 'writing')
  if (typeof writing !== 'number') throw new Error(`the program began no web page: ${JSON.stringify(begun)}`)
  try {
    return await sendPieces(channel, writing, source, wanted(begun))
  } catch (thrown) {
    // A refused piece has ended the writing already; anything else leaves it to be dropped.
    await channel.cancel(writing).catch(() => null)
    const failure = refusalOf(thrown)
    throw failure ? new WebPageRefusalError(failure) : thrown
  }
}

export async function saveAsWebPage(channel: WebPagesChannel, source: WebPageSource, reportName: string, run: Pick<RunReport, 'report'>, options: SaveOptions): Promise<SaveOutcome> {
  let path = options.to ?? text(await channel.choose(options.suggested ?? webPageFileName(run.report), reportName))
  if (path === null || path === '') return { saved: null, usedUp: false }
  let template = options.template?.trim() || null
  for (let attempt = 1; ; attempt++) {
    try {
      const saved = await written(channel, source, template, path, reportName)
      const savedPath = typeof saved === 'object' && saved !== null && 'path' in saved && typeof saved.path === 'string' ? saved.path : path
      return { saved: { path: savedPath, template } }
    } catch (thrown) {
      if (thrown instanceof WebPageRefusalError) throw thrown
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
