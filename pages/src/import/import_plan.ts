// What the wizard works out from a plan and the table it goes into: where each column is
// aimed, what the update matches on, and whether the import may start. Pure, so that the
// store's rules are tested without a program behind them.

import type { FieldDef, TableDef } from '../generated/protocol'
import { nameOrder } from '../i18n/languages'
import type { ImportCheck, ImportPlan, Preview, Updating } from './import_records'

export type RowsDo = 'add' | 'update' | 'updateOrAdd'

/** A column kept out because its field may be read but not changed by the user. */
export interface HeldBack {
  column: string
  field: string
  agreed: boolean
}

/** The most fields an update matches on. */
export const matchLimit = 4

/** A field a column may go into: stored, not summarising, not read-only. */
export const assignable = (field: FieldDef): boolean => !field.calculated && !field.summarises && !field.read_only

const sameName = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase()

export const copyPlan = (plan: ImportPlan): ImportPlan => ({
  ...plan,
  fields: plan.fields.map((f) => ({ ...f, field_type: { ...f.field_type } })),
  update: plan.update === null ? null : { ...plan.update, match_on: [...plan.update.match_on] },
})

/** The fields some column goes into. */
export const aimedFields = (plan: ImportPlan): Set<string> =>
  new Set(plan.fields.map((f) => f.target).filter((t): t is string => t !== null))

/** An update choice kept for a plan: its match fields cut to those still aimed at, its
 *  reading let go (the check reads again). */
export function keptUpdate(update: Updating, plan: ImportPlan): Updating {
  const aimed = aimedFields(plan)
  return { ...update, match_on: update.match_on.filter((f) => aimed.has(f)), read: null }
}

/** Aims every column of `plan` at the table: by the preview's source names, each at the
 *  first free assignable field of the same name (case and outer spaces ignored), taking
 *  its type; a column named like a read-only field is held back. */
export function aimAt(plan: ImportPlan, preview: Preview, table: TableDef): { plan: ImportPlan; heldBack: HeldBack[] } {
  const taken = new Set<string>()
  const heldBack: HeldBack[] = []
  const fields = plan.fields.map((planned, i) => {
    const name = preview.fields[i]?.source_name ?? planned.display_name
    const into = table.fields.find((f) => assignable(f) && !taken.has(f.ident) && sameName(f.display_name, name))
    if (into) {
      taken.add(into.ident)
      return { display_name: name, field_type: { ...into.field_type }, target: into.ident }
    }
    const readOnly = table.fields.find((f) => f.read_only && sameName(f.display_name, name))
    if (readOnly) heldBack.push({ column: name, field: readOnly.display_name, agreed: false })
    return { ...planned, display_name: name, target: null }
  })
  return { plan: { ...plan, fields, into: table.ident, table_name: table.display_name }, heldBack }
}

export function rowsDoOf(plan: ImportPlan | null): RowsDo {
  if (plan?.update == null) return 'add'
  return plan.update.add_rest ? 'updateOrAdd' : 'update'
}

export const matchOnOf = (plan: ImportPlan | null): string[] => plan?.update?.match_on ?? []

/** The match list after choosing `field` (or none) at `position`. */
export function placeMatch(list: readonly string[], position: number, field: string | null): string[] {
  if (field === null) return list.filter((_, i) => i !== position)
  const out = [...list]
  let at = position
  const earlier = list.findIndex((f, i) => f === field && i !== position)
  if (earlier >= 0) {
    out.splice(earlier, 1)
    if (earlier < position) at -= 1
  }
  if (at < out.length) out[at] = field
  else out.push(field)
  return out.slice(0, matchLimit)
}

/** The target's fields some column goes into, sorted by name. */
export function matchable(target: TableDef | null, plan: ImportPlan | null, language: string): FieldDef[] {
  if (!target || !plan) return []
  const aimed = aimedFields(plan)
  return target.fields.filter((f) => aimed.has(f.ident)).sort(nameOrder(language, (f: FieldDef) => f.display_name, (f) => f.ident))
}

/** The names of the match fields no column goes into. */
export function matchUnaimed(target: TableDef | null, plan: ImportPlan | null): string[] {
  if (!target || !plan) return []
  const aimed = aimedFields(plan)
  return matchOnOf(plan)
    .filter((f) => !aimed.has(f))
    .map((f) => target.fields.find((d) => d.ident === f)?.display_name ?? f)
}

export const needsMatch = (plan: ImportPlan | null): boolean => rowsDoOf(plan) !== 'add' && matchOnOf(plan).length === 0

/** Adding to an existing table: the required fields without a default that no column fills. */
export function unfilled(target: TableDef | null, plan: ImportPlan | null): string[] {
  if (!target || !plan || plan.into === null || plan.update !== null) return []
  const aimed = aimedFields(plan)
  return target.fields
    .filter((f) => f.required && assignable(f) && f.default_value === null && !aimed.has(f.ident))
    .map((f) => f.display_name)
}

export const nothingAimed = (plan: ImportPlan | null): boolean =>
  plan !== null && plan.into !== null && plan.fields.every((f) => f.target === null)

/** Whether the plan cannot be checked as it stands: something must be chosen first. */
export function gated(target: TableDef | null, plan: ImportPlan | null): boolean {
  if (unfilled(target, plan).length > 0 || nothingAimed(plan)) return true
  return rowsDoOf(plan) !== 'add' && (needsMatch(plan) || matchUnaimed(target, plan).length > 0)
}

export const mayUpdate = (target: TableDef | null): boolean => target?.rights?.update !== false
export const mayAdd = (target: TableDef | null): boolean => target?.rights?.create !== false

/** What stops the import as planned: the check's stops when adding, the update's otherwise. */
export function stopsOf(plan: ImportPlan | null, check: ImportCheck | null) {
  if (!check) return []
  return rowsDoOf(plan) === 'add' ? check.stops : (check.update?.stops ?? [])
}

export function stopsMostRows(check: ImportCheck | null): boolean {
  const u = check?.update
  if (!u) return false
  return u.stopping_rows * 2 > u.updated + u.unchanged + u.added + u.unmatched + u.blank + u.stopping_rows
}

export interface ImportGate {
  plan: ImportPlan | null
  target: TableDef | null
  check: ImportCheck | null
  heldBack: readonly HeldBack[]
  busy: boolean
  running: boolean
}

/** Whether the import button may be pressed. */
export function canImport(g: ImportGate): boolean {
  if (!g.plan || g.busy || g.running) return false
  if (g.plan.into === null) return g.plan.table_name.trim() !== ''
  if (!g.target || unfilled(g.target, g.plan).length > 0 || nothingAimed(g.plan)) return false
  if (g.heldBack.some((h) => !h.agreed)) return false
  if (rowsDoOf(g.plan) === 'add') return g.check !== null && g.check.stops.length === 0
  if (needsMatch(g.plan) || matchUnaimed(g.target, g.plan).length > 0) return false
  return g.check?.update != null && g.check.update.stops.length === 0
}

/** The encodings offered, with the one shown first when it is not among them. */
export const encodings = [
  'UTF-8', 'windows-1252', 'ISO-8859-1', 'windows-1250', 'windows-1251', 'IBM437', 'IBM850', 'IBM852', 'GBK', 'Big5',
  'Shift_JIS', 'EUC-KR', 'macintosh',
] as const

export function encodingChoices(shown: string): string[] {
  const known = encodings.some((e) => e.toLowerCase() === shown.toLowerCase())
  return known ? [...encodings] : [shown, ...encodings]
}

/** The part a file of several opens on: the first by the page's name order. */
export function firstPart(parts: readonly string[], language: string): string | null {
  const sorted = [...parts].sort(nameOrder(language, (p: string) => p))
  return sorted[0] ?? null
}

/** The file's name: the last part of its path. */
export const fileName = (path: string): string => path.split(/[/\\]/).pop() ?? path
