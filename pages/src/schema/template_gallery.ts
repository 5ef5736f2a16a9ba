// What the template gallery says about a template before and after it is applied: its parts,
// the tables it would share, whether its app is already here, and how a kept style differs.

import { ref } from 'vue'
import type { App, Style, TableSummary } from '../generated/protocol'
import type { KeptStyle } from '../apps/apply'
import { nameKey, type Template } from '../apps/template'

/** Whether the user asked for the gallery, from the designer's header or the new-table form. */
export const galleryAsked = ref(false)

export const partKinds = ['tables', 'forms', 'reports', 'finds', 'queries'] as const
export type PartKind = (typeof partKinds)[number]
export type Parts = Record<PartKind, number>

export function partsOf(t: Template): Parts {
  return {
    tables: t.tables.length,
    forms: t.forms?.length ?? 0,
    reports: t.reports?.length ?? 0,
    finds: t.finds?.length ?? 0,
    queries: t.queries?.length ?? 0,
  }
}

/** The parts worth naming: the tables always, the others when there are any. */
export function namedParts(parts: Parts): [PartKind, number][] {
  return partKinds.filter((k) => k === 'tables' || parts[k] > 0).map((k) => [k, parts[k]])
}

/** The app of the template's name already in the database (trimmed, ignoring case). */
export function appOf(t: Template, apps: readonly App[]): App | null {
  return apps.find((a) => nameKey(a.name) === nameKey(t.name)) ?? null
}

/** The template's tables whose names are already those of tables in the database. */
export function sharedNames(t: Template, tables: readonly Pick<TableSummary, 'display_name'>[]): string[] {
  const here = new Set(tables.map((s) => nameKey(s.display_name)))
  return t.tables.filter((e) => here.has(nameKey(e.name))).map((e) => e.name)
}

export type Look =
  | { look: 'size'; size: number }
  | { look: 'bold' | 'regular' | 'italic' | 'upright' | 'left' | 'center' | 'right' }
  | { look: 'colour'; colour: string }

function looks(s: Style, as: readonly string[]): Look[] {
  const out: Look[] = []
  if (as.includes('size')) out.push({ look: 'size', size: s.size_pt })
  if (as.includes('bold')) out.push({ look: s.bold ? 'bold' : 'regular' })
  if (as.includes('italic')) out.push({ look: s.italic ? 'italic' : 'upright' })
  if (as.includes('align')) out.push({ look: s.align })
  if (as.includes('colour')) out.push({ look: 'colour', colour: s.color })
  return out
}

/** How a kept style differs from the template's: only what differs is named, on both sides. */
export function keptLooks(kept: KeptStyle): { name: string; ours: Look[]; theirs: Look[] } {
  const { ours, theirs } = kept
  const differ = [
    ...(ours.size_pt !== theirs.size_pt ? ['size'] : []),
    ...(ours.bold !== theirs.bold ? ['bold'] : []),
    ...(ours.italic !== theirs.italic ? ['italic'] : []),
    ...(ours.align !== theirs.align ? ['align'] : []),
    ...(ours.color.toLowerCase() !== theirs.color.toLowerCase() ? ['colour'] : []),
  ]
  return { name: ours.name, ours: looks(ours, differ), theirs: looks(theirs, differ) }
}
