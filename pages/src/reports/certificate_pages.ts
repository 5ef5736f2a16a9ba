// How a certificate's form stands on its pages and what its related panels hold: the form's
// drawn width and height, the shrinking of a wide form to the paper, the rows each panel
// fetches (at most a thousand per record, six requests at a time, only the newest fetch
// kept) and how many rows a printed panel cannot show.

import type { FieldDef, Form, Item, Page, Row, SortKey } from '../generated/protocol'
import { square } from '../forms/layout'
import { fitScale, paperSize, pxPerMm } from './page_layout'

export const mostRelatedRows = 1000
export const fetchesAtOnce = 6
/** How far above a panel's bottom its rows stop when a note has to sit there. */
export const noteLinePx = 16

type Related = Extract<Item, { item: 'related' }>

/** The right edge of the form's items, in squares; 0 without items. */
export const rightEdge = (items: readonly Item[]) => Math.max(0, ...items.map((i) => i.at.x + i.at.w))

/** The height a certificate's form is drawn at, in squares. */
export const certificateHeight = (items: readonly Item[]) => Math.max(20, Math.max(0, ...items.map((i) => i.at.y + i.at.h)) + 2)

/** The form as its pages draw it: as wide as its items reach. */
export const drawnForm = (form: Form): Form => ({ ...form, width: rightEdge(form.items) })

/** How far the form is shrunk to fit inside the paper's margins; 1 when it fits. */
export function certificateScale(form: Form, page: Pick<Page, 'paper' | 'orientation' | 'margin_mm'>): number {
  const inner = (paperSize(page).width - 2 * page.margin_mm) * pxPerMm
  return inner > 0 ? fitScale(inner, rightEdge(form.items) * square) : 1
}

/** A memo's text with Windows and old Mac line ends made plain line feeds. */
export const plainLines = (text: string) => text.replace(/\r\n?/g, '\n')

/** The far table's fields a panel shows: the item's columns the table has, in their order,
 *  or its first four fields when the item names none. */
export function panelFields(item: Pick<Related, 'columns'>, fields: readonly FieldDef[]): FieldDef[] {
  if (item.columns.length === 0) return fields.slice(0, 4)
  return item.columns.flatMap((ident) => fields.filter((f) => f.ident === ident))
}

/** The item's sort when its field is one of the far table's, else none. */
export const panelSort = (item: Pick<Related, 'sort'>, fields: readonly FieldDef[]): SortKey[] =>
  item.sort !== null && fields.some((f) => f.ident === item.sort!.field) ? [item.sort] : []

export interface PanelData {
  fields: FieldDef[]
  columns: string[]
  rows: Row[]
  total: number
  failure: unknown
}

export const panelKey = (index: number, id: number) => `${index}:${id}`

/** What the fetch needs of the page's services. */
export interface PanelSources {
  /** The far table of the relationship seen from the report's table, or none. */
  farTable(relationship: string, table: string): Promise<string | null>
  describe(table: string): Promise<FieldDef[]>
  rows(relationship: string, table: string, id: number, sort: SortKey[], limit: number): Promise<{ columns: string[]; rows: Row[]; total: number }>
}

/** Runs the jobs in order on `workers` workers; a worker takes no more once `current` fails. */
export async function runJobs(jobs: readonly (() => Promise<void>)[], workers: number, current: () => boolean): Promise<void> {
  let next = 0
  const worker = async () => {
    while (next < jobs.length && current()) await jobs[next++]!()
  }
  await Promise.all(Array.from({ length: Math.min(workers, jobs.length) }, worker))
}

/** Every related item's panel for every record, or null when a newer fetch began meanwhile. */
export async function fetchPanels(
  form: Form,
  table: string,
  ids: readonly number[],
  sources: PanelSources,
  current: () => boolean,
): Promise<Map<string, PanelData> | null> {
  const gathered = new Map<string, PanelData>()
  const related = form.items.flatMap((item, index) => (item.item === 'related' ? [{ item, index }] : []))
  if (related.length === 0 || ids.length === 0) return gathered
  const jobs: (() => Promise<void>)[] = []
  for (const { item, index } of related) {
    const far = await sources.farTable(item.relationship, table)
    if (!current()) return null
    if (far === null) continue
    const described = await sources.describe(far).then(
      (fields) => ({ fields }),
      (failure: unknown) => ({ failure }),
    )
    if (!current()) return null
    if ('failure' in described) {
      for (const id of ids) gathered.set(panelKey(index, id), { fields: [], columns: [], rows: [], total: 0, failure: described.failure })
      continue
    }
    const farFields = described.fields
    const fields = panelFields(item, farFields)
    const sort = panelSort(item, farFields)
    for (const id of ids) {
      jobs.push(async () => {
        try {
          const page = await sources.rows(item.relationship, table, id, sort, mostRelatedRows)
          gathered.set(panelKey(index, id), { fields, columns: page.columns, rows: page.rows, total: page.total, failure: null })
        } catch (failure) {
          gathered.set(panelKey(index, id), { fields, columns: [], rows: [], total: 0, failure })
        }
      })
    }
  }
  await runJobs(jobs, fetchesAtOnce, current)
  return current() ? gathered : null
}

export interface PanelCut {
  /** Rows from this one on are made invisible; the row count when all show. */
  visible: number
  /** The rows the printed panel does not show: those cut off and those never fetched. */
  hidden: number
}

/** Which body rows of a panel show, from each row's bottom measured from the panel's top. */
export function cutPanel(height: number, rowBottoms: readonly number[], total: number): PanelCut {
  const below = (line: number) => rowBottoms.filter((bottom) => bottom > line + 0.5).length
  const notFetched = Math.max(0, total - rowBottoms.length)
  let cutAt = height
  let cut = height > 0 ? below(height) : 0
  if (height > 0 && cut + notFetched > 0) {
    cutAt = height - noteLinePx
    cut = below(cutAt)
  }
  const visible = height > 0 ? rowBottoms.findIndex((bottom) => bottom > cutAt + 0.5) : -1
  return { visible: visible < 0 ? rowBottoms.length : visible, hidden: cut + notFetched }
}

/** The scale as a whole percentage, in the language's own way of writing one. */
export const printedPercent = (scale: number, language: string) =>
  new Intl.NumberFormat(language, { style: 'percent', maximumFractionDigits: 0 }).format(Math.round(scale * 100) / 100)
