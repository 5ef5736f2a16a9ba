// The cards of the home screen: every pinned report and saved query, run afresh. A pinned
// report that the user cannot see gets a card with its name and why; one on a table outside
// the current app gets none; a run that fails keeps its card with the failure.

import type { FieldLike, FieldType, Value } from '../values/value'
import { renderValue, type Showing } from '../values/display'
import type { QueryRun, Report, RunReport, SavedQuery, SavedReport } from '../generated/protocol'
import { member } from '../host/host_error'
import { PageMessage } from '../i18n/render'
import { designName } from '../stores/side_list_reading'

export interface ReportCard {
  name: string
  entry: unknown
  run: RunReport | null
  fields: FieldLike[]
  problem: unknown
}

export interface QueryCard {
  entry: SavedQuery
  tabulated: QueryRun | null
  problem: unknown
}

export interface HomeCards {
  reports: ReportCard[]
  queries: QueryCard[]
  failure: unknown
}

/** What the home screen reads: the host client's calls and the current app's tables. */
export interface HomeSource {
  reports(): Promise<SavedReport[]>
  pins(): Promise<unknown>
  queries(): Promise<SavedQuery[]>
  table(table: string): Promise<unknown>
  runReport(report: Report, answers: []): Promise<RunReport>
  runQuery(query: SavedQuery['query']): Promise<QueryRun>
  /** Whether a table belongs to the app being shown (every table while no app is chosen). */
  inApp(table: string): boolean
}

function names(list: unknown): string[] {
  return Array.isArray(list) ? list.filter((name): name is string => typeof name === 'string') : []
}

/** The pinned report names and query names, in pin order. */
export function readPins(board: unknown): { reports: string[]; queries: string[] } {
  return { reports: names(member(board, 'reports')), queries: names(member(board, 'queries')) }
}

function reportTable(entry: unknown): string | null {
  const table = member(entry, 'table') ?? member(member(entry, 'report'), 'table')
  return typeof table === 'string' ? table : null
}

async function reportCard(source: HomeSource, name: string, saved: SavedReport[]): Promise<ReportCard | null> {
  const entry = saved.find((candidate) => designName(candidate, 'report') === name)
  if (entry === undefined) {
    return { name, entry: null, run: null, fields: [], problem: new PageMessage('home.unreadable', { name }) }
  }
  const table = reportTable(entry)
  if (table === null || !source.inApp(table)) return null
  const card: ReportCard = { name, entry, run: null, fields: [], problem: null }
  try {
    const fields = member(await source.table(table), 'fields')
    card.fields = Array.isArray(fields) ? fields : []
    card.run = await source.runReport(entry.report, [])
  } catch (failure) {
    card.problem = failure
  }
  return card
}

async function queryCard(source: HomeSource, entry: SavedQuery): Promise<QueryCard> {
  try {
    return { entry, tabulated: await source.runQuery(entry.query), problem: null }
  } catch (failure) {
    return { entry, tabulated: null, problem: failure }
  }
}

/** Loads every card; a failure of the loading itself is the answer's `failure`. */
export async function loadCards(source: HomeSource): Promise<HomeCards> {
  const cards: HomeCards = { reports: [], queries: [], failure: null }
  try {
    // The reports are listed apart: their listing failing matters only when a report is
    // pinned, and never hides the pinned queries.
    const [listed, board] = await Promise.all([source.reports().then((list) => ({ list }), (failure: unknown) => ({ failure })), source.pins()])
    const pins = readPins(board)
    if ('failure' in listed && pins.reports.length > 0) throw listed.failure
    const saved = 'list' in listed ? listed.list : []
    for (const name of pins.reports) {
      const card = await reportCard(source, name, saved)
      if (card) cards.reports.push(card)
    }
    const queries = await source.queries()
    for (const name of pins.queries) {
      const entry = queries.find((query) => query.name === name)
      if (entry && source.inApp(entry.query.table)) cards.queries.push(await queryCard(source, entry))
    }
  } catch (failure) {
    cards.failure = failure
  }
  return cards
}

const textKinds = ['text', 'decimal', 'date', 'time', 'timestamp']

function isValue(value: unknown): value is Value {
  const type = member(value, 'type')
  const inner = member(value, 'value')
  if (type === 'null') return true
  if (typeof type !== 'string') return false
  if (textKinds.includes(type)) return typeof inner === 'string'
  if (type === 'integer') return typeof inner === 'number' || typeof inner === 'string'
  if (type === 'number') return typeof inner === 'number'
  return type === 'boolean' && typeof inner === 'boolean'
}

function isFieldType(value: unknown): value is FieldType {
  const kind = member(value, 'kind')
  if (kind === 'decimal') return typeof member(value, 'scale') === 'number'
  return typeof kind === 'string' && ['text', 'memo', 'integer', 'number', 'boolean', 'date', 'time', 'timestamp'].includes(kind)
}

/** The text of one cell of a query's table; anything that is not a value shows as it came. */
export function cellText(value: unknown, fieldType: unknown, showing: Showing): string {
  if (!isValue(value)) return String(value ?? '')
  return renderValue(value, showing, isFieldType(fieldType) ? fieldType : null)
}
