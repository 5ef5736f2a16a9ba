// Which joins to offer after an import: fields that new tables share by name and kind with
// each other and with the tables already here, which side of each pair looks like the key,
// and the names the joins would be saved under. Pure: the store asks the host, this decides.

import type { FieldDef, FieldType, Related, TableDef } from '../generated/protocol'

export type OfferMode = 'single' | 'set'

export interface OfferSide {
  table: string
  tableName: string
  field: string
  fieldName: string
}

export interface JoinOffer {
  name: string
  from: OfferSide
  to: OfferSide
  checked: boolean
  /** The key of the group of three or more tables the offer belongs to, or none. */
  group: string | null
  groupName: string | null
  /** A join from a new table to one that was already here (folder imports). */
  existing: boolean
  /** Making the join needs the `from` field declared unique first. */
  makesUnique: boolean
}

/** A name shared by two or more tables that does not look like a key. */
export interface NotOffered {
  name: string
  tables: number
}

/** Whether a field holds each value once: asked of the records, "cannot" when they cannot say. */
export type HoldsOnce = 'yes' | 'no' | 'cannot'

export interface Member {
  table: TableDef
  field: FieldDef
  isNew: boolean
  position: number
}

export interface SharedGroup {
  key: string
  members: Member[]
}

// Names that tables share without meaning the same record.
const notKeys = new Set([
  'name', 'title', 'description', 'notes', 'note', 'memo', 'comments', 'comment', 'remarks', 'address',
  'address1', 'address2', 'street', 'city', 'town', 'state', 'county', 'country', 'zip', 'zipcode',
  'postcode', 'postalcode', 'phone', 'telephone', 'fax', 'mobile', 'email', 'date', 'created', 'updated',
  'modified', 'amount', 'total', 'subtotal', 'tax', 'price', 'cost', 'qty', 'quantity', 'status', 'type',
  'category', 'active', 'deleted',
])

export const normalisedName = (name: string): string => name.toLowerCase().replace(/[\s_.-]+/g, '')

export function kindFamily(type: FieldType): string {
  if (type.kind === 'text' || type.kind === 'memo') return 'text'
  if (type.kind === 'integer' || type.kind === 'number' || type.kind === 'decimal') return 'number'
  return type.kind
}

export function keyLike(field: FieldDef): boolean {
  const kind = field.field_type.kind
  return (kind === 'text' || kind === 'integer') && !notKeys.has(normalisedName(field.display_name))
}

const stored = (field: FieldDef) => !field.calculated

/** The new tables in their order, then the others in the list's order. */
export function sequence(newTables: readonly TableDef[], others: readonly TableDef[]): Member['table'][] {
  const ids = new Set(newTables.map((t) => t.ident))
  return [...newTables, ...others.filter((t) => !ids.has(t.ident))]
}

/** The keys shared by two or more tables of which one at least is new, each table giving only
 *  its first field to a key. `takes` picks the fields that count. */
export function sharedGroups(
  newIds: ReadonlySet<string>,
  tables: readonly TableDef[],
  takes: (field: FieldDef) => boolean = keyLike,
): SharedGroup[] {
  const byKey = new Map<string, Member[]>()
  tables.forEach((table, position) => {
    const seen = new Set<string>()
    for (const field of [...table.fields].sort((a, b) => a.display_order - b.display_order)) {
      if (!stored(field) || !takes(field)) continue
      const key = `${normalisedName(field.display_name)}:${kindFamily(field.field_type)}`
      if (seen.has(key)) continue
      seen.add(key)
      const members = byKey.get(key) ?? []
      members.push({ table, field, isNew: newIds.has(table.ident), position })
      byKey.set(key, members)
    }
  })
  return [...byKey]
    .filter(([, members]) => members.length >= 2 && members.some((m) => m.isNew))
    .map(([key, members]) => ({ key, members }))
}

export const memberKey = (m: Pick<Member, 'table' | 'field'>) => `${m.table.ident}\u0000${m.field.ident}`

/** What the offers need to know beyond the tables. */
export interface Findings {
  holdsOnce: ReadonlyMap<string, HoldsOnce>
  relationships: readonly Pick<Related, 'name' | 'from' | 'to'>[]
  /** The values each member's field holds (by `memberKey`), as far as the records tell them;
   *  when given, a pair is offered only when the two share a value. */
  values?: ReadonlyMap<string, ReadonlySet<string>>
}

const isOne = (m: Member, f: Findings) => m.field.unique || f.holdsOnce.get(memberKey(m)) === 'yes'

/** The pair as from (the key side) and to. */
export function ordered(a: Member, b: Member, f: Findings): [Member, Member] {
  if (a.field.unique !== b.field.unique) return a.field.unique ? [a, b] : [b, a]
  const oneA = isOne(a, f)
  if (oneA !== isOne(b, f)) return oneA ? [a, b] : [b, a]
  if (a.isNew !== b.isNew) return a.isNew ? [b, a] : [a, b]
  return b.position < a.position ? [b, a] : [a, b]
}

function joined(a: Member, b: Member, f: Findings): boolean {
  return f.relationships.some(
    (r) =>
      (r.from.table === a.table.ident && r.to.table === b.table.ident) ||
      (r.from.table === b.table.ident && r.to.table === a.table.ident),
  )
}

function overlap(a: Member, b: Member, f: Findings): boolean {
  if (!f.values) return true
  const [mine, theirs] = [f.values.get(memberKey(a)), f.values.get(memberKey(b))]
  if (!mine || !theirs) return false
  const [small, large] = mine.size <= theirs.size ? [mine, theirs] : [theirs, mine]
  for (const v of small) if (large.has(v)) return true
  return false
}

const mayOffer = (a: Member, b: Member, f: Findings) =>
  (a.isNew || b.isNew) && !joined(a, b, f) && overlap(a, b, f)

interface Pair {
  from: Member
  to: Member
  checked: boolean
  group: string | null
  groupName: string | null
  existing: boolean
}

function pairOf(a: Member, b: Member, f: Findings, more: Omit<Pair, 'from' | 'to'>): Pair {
  const [from, to] = ordered(a, b, f)
  return { from, to, ...more }
}

/** The offers within one group of members, as pairs not yet named. */
function groupPairs(key: string, members: readonly Member[], f: Findings): Pair[] {
  const plain = { group: null, groupName: null, existing: false }
  if (members.length === 2) {
    const [a, b] = members as [Member, Member]
    return mayOffer(a, b, f) ? [pairOf(a, b, f, { checked: true, ...plain })] : []
  }
  const ones = members.filter((m) => isOne(m, f))
  if (ones.length === 1) {
    const one = ones[0]!
    return members
      .filter((m) => m !== one && mayOffer(one, m, f))
      .map((m) => ({ from: one, to: m, checked: true, ...plain }))
  }
  const groupName = (members.find((m) => m.isNew) ?? members[0]!).field.display_name
  const out: Pair[] = []
  members.forEach((a, i) => {
    for (const b of members.slice(i + 1)) {
      if (mayOffer(a, b, f)) out.push(pairOf(a, b, f, { checked: false, group: key, groupName, existing: false }))
    }
  })
  return out
}

function pairsOf(groups: readonly SharedGroup[], mode: OfferMode, f: Findings): Pair[] {
  if (mode === 'single') return groups.flatMap((g) => groupPairs(g.key, g.members, f))
  const own = groups.flatMap((g) => {
    const fresh = g.members.filter((m) => m.isNew)
    return fresh.length >= 2 ? groupPairs(g.key, fresh, f) : []
  })
  const toExisting = groups.flatMap((g) => {
    const fresh = g.members.filter((m) => m.isNew)
    const here = g.members.filter((m) => !m.isNew)
    const ones = here.filter((m) => isOne(m, f))
    const targets = ones.length === 1 ? ones : here
    return targets.flatMap((old) =>
      fresh
        .filter((m) => mayOffer(old, m, f))
        .map((m) => pairOf(old, m, f, { checked: false, group: null, groupName: null, existing: true })),
    )
  })
  return [...own, ...toExisting]
}

const sameName = (name: string) => name.trim().toLowerCase()

/** Names each pair after the table it reaches, then the new side's field, then a number,
 *  never one already taken by a relationship or an earlier offer. */
function named(pairs: readonly Pair[], f: Findings): JoinOffer[] {
  const used = new Set(f.relationships.map((r) => sameName(r.name)))
  return pairs.map((p) => {
    const t = p.to.table.display_name
    const field = (p.to.isNew ? p.to : p.from).field.display_name
    let name = t
    for (let n = 1; used.has(sameName(name)); n++) name = n === 1 ? `${t} (${field})` : `${t} (${field}) ${n}`
    used.add(sameName(name))
    const side = (m: Member): OfferSide => ({
      table: m.table.ident,
      tableName: m.table.display_name,
      field: m.field.ident,
      fieldName: m.field.display_name,
    })
    const makesUnique = !p.from.field.unique && f.holdsOnce.get(memberKey(p.from)) === 'yes' && !isOne(p.to, f)
    return { name, from: side(p.from), to: side(p.to), checked: p.checked, group: p.group, groupName: p.groupName, existing: p.existing, makesUnique }
  })
}

/** The offers for the groups found among the tables. */
export function offersFor(groups: readonly SharedGroup[], mode: OfferMode, f: Findings): JoinOffer[] {
  return named(pairsOf(groups, mode, f), f)
}

export const offerKey = (o: Pick<JoinOffer, 'from' | 'to'>) => [o.from.table, o.from.field, o.to.table, o.to.field].join('\u0000')

/** The names the tables share that do not look like keys, most widely shared first. */
export function notOfferedOf(
  newIds: ReadonlySet<string>,
  tables: readonly TableDef[],
  order: (a: NotOffered, b: NotOffered) => number,
): NotOffered[] {
  const merged = new Map<string, Member[]>()
  for (const group of sharedGroups(newIds, tables, () => true)) {
    if (group.members.every((m) => keyLike(m.field))) continue
    const name = normalisedName(group.members[0]!.field.display_name)
    merged.set(name, [...(merged.get(name) ?? []), ...group.members])
  }
  const out: NotOffered[] = []
  for (const members of merged.values()) {
    const shown = (members.find((m) => m.isNew) ?? members[0]!).field.display_name
    const tables = new Set(members.filter((m) => !keyLike(m.field)).map((m) => m.table.ident)).size
    if (tables >= 2) out.push({ name: shown, tables })
  }
  return out.sort((a, b) => b.tables - a.tables || order(a, b))
}
