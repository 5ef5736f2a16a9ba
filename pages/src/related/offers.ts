// What a related panel offers: whether its rows can be typed into and deleted, why there is
// no new row, and whether a refused row is one the user can put right. The same rights and
// fields the program checks when the rows are saved, so nothing is offered that it refuses.

import type { RecordRights, Related } from '../generated/protocol'
import type { HostError } from '../host/host_error'
import type { FieldLike, Value } from '../values/value'

/** A far table's field as a panel needs it: what its role sees of it. */
export interface PanelField extends FieldLike {
  read_only?: boolean
}

/** The two ends of the relationship, read from the near table's side. */
export interface Ends {
  near: { table: string; fields: string[]; names: string[] }
  far: { table: string; fields: string[]; names: string[]; tableName: string }
}

/** The ends of `relationship` seen from `near`, or null when it does not touch that table;
 *  a table joined to itself starts from its from side. */
export function endsOf(relationship: Related, near: string): Ends | null {
  const r = relationship
  const from = { table: r.from.table, fields: r.from.fields, names: r.from_field_names }
  const to = { table: r.to.table, fields: r.to.fields, names: r.to_field_names }
  if (r.from.table === near) return { near: from, far: { ...to, tableName: r.to_table_name } }
  if (r.to.table === near) return { near: to, far: { ...from, tableName: r.from_table_name } }
  return null
}

/** Whether a column can be typed into: not worked out, not held read-only by the role, and
 *  not one of the join fields `locked`, which the record a line belongs to gives. */
export function typeable(field: PanelField, locked: readonly string[]): boolean {
  return !field.calculated && !field.summarises && !field.read_only && !locked.includes(field.ident)
}

/** The values a new line under `parent` takes for the far join fields: the parent's values of
 *  the paired near fields (its id for the record number; 0 while it has none). A far record
 *  number is given as the record is made, so it takes nothing. */
export function joinFills(ends: Ends, parent: number | null, nearValues: Readonly<Record<string, Value>>): Record<string, Value> {
  const out: Record<string, Value> = {}
  ends.far.fields.forEach((farField, i) => {
    const nearField = ends.near.fields[i]
    if (farField === '_id' || nearField === undefined) return
    out[farField] = nearField === '_id' ? { type: 'integer', value: parent ?? 0 } : (nearValues[nearField] ?? { type: 'null' })
  })
  return out
}

export type ReadOnlyBy = 'setting' | 'role' | null

export interface PanelAccess {
  readOnly: ReadOnlyBy
  /** Rows can be typed into. */
  typing: boolean
  /** Loaded rows can be deleted. */
  deleting: boolean
}

/** Who may change what: absent rights withhold nothing. */
export function panelAccess(input: { readOnly: boolean; editable: boolean; maintenance: boolean; rights: RecordRights | undefined }): PanelAccess {
  const readOnly: ReadOnlyBy = input.readOnly ? 'setting' : input.rights?.update === false ? 'role' : null
  const typing = input.editable && readOnly === null && !input.maintenance
  return { readOnly, typing, deleting: typing && input.rights?.delete !== false }
}

/** A reason why there is no new row: a catalogue key with the far table's name, one field's
 *  name or the names of several fields (to be joined with the language's list separator). */
export interface NoNewReason {
  key:
    | 'panel.noNew.rights'
    | 'panel.noNew.recordNumber'
    | 'panel.noNew.hidden'
    | 'panel.noNew.workedOut'
    | 'panel.noNew.readOnly'
    | 'panel.noNew.nearHidden'
    | 'panel.noNew.emptyKey'
  table: string
  field?: string
  fields?: string[]
}

/** Whether a join value meets nothing (or only by chance): missing, null or blank text. */
export function isEmptyKey(value: Value | undefined): boolean {
  return value === undefined || value.type === 'null' || (value.type === 'text' && value.value.trim() === '')
}

export interface NewRowFacts {
  ends: Ends
  rights: RecordRights | undefined
  /** The far table's fields as the role sees them, and its name. */
  farFields: readonly PanelField[]
  farName: string
  /** The near table's fields the form's table shows to the user. */
  nearFields: readonly FieldLike[]
  /** The saved record shown, its id and values by field; none while a new one is shown. */
  parent: { id: number; values: Readonly<Record<string, Value>> } | null
}

/** The first reason why the panel offers no new row, or null when it may offer one. */
export function noNewReason(facts: NewRowFacts): NoNewReason | null {
  const { ends, farName: table } = facts
  if (facts.rights?.create === false) return { key: 'panel.noNew.rights', table }
  for (const [i, ident] of ends.far.fields.entries()) {
    if (ident === '_id') return { key: 'panel.noNew.recordNumber', table }
    const field = facts.farFields.find((f) => f.ident === ident)
    const name = field?.display_name ?? ends.far.names[i] ?? ident
    if (field === undefined) return { key: 'panel.noNew.hidden', table, field: name }
    if (field.calculated || field.summarises) return { key: 'panel.noNew.workedOut', table, field: name }
    if (field.read_only) return { key: 'panel.noNew.readOnly', table, field: name }
  }
  const nearName = (ident: string, i: number) => facts.nearFields.find((f) => f.ident === ident)?.display_name ?? ends.near.names[i] ?? ident
  const keyFields = ends.near.fields.map((ident, i) => ({ ident, name: nearName(ident, i) })).filter((f) => f.ident !== '_id')
  const hidden = keyFields.filter((f) => !facts.nearFields.some((shown) => shown.ident === f.ident))
  if (hidden.length > 0) return { key: 'panel.noNew.nearHidden', table, fields: hidden.map((f) => f.name) }
  const parent = facts.parent
  if (parent !== null) {
    const empty = keyFields.filter((f) => isEmptyKey(parent.values[f.ident]))
    if (empty.length > 0) return { key: 'panel.noNew.emptyKey', table, fields: empty.map((f) => f.name) }
  }
  return null
}

/** A catalogue key with its parameters. */
export interface Wording {
  key: string
  params: Record<string, string>
}

/** What a panel's footer says after its count: that its rows are for reading only, by the
 *  item's setting or by the role, or, on a form that may be edited, why there is no new row.
 *  Several fields are named joined by `separator`, the language's list separator. */
export function footerNote(access: PanelAccess, reason: NoNewReason | null, editable: boolean, table: string, separator: string): Wording | null {
  if (access.readOnly === 'setting') return { key: 'panel.readOnly', params: {} }
  if (access.readOnly === 'role') return { key: 'panel.readOnlyRole', params: { table } }
  if (!editable || reason === null) return null
  const params: Record<string, string> = { table: reason.table }
  if (reason.field !== undefined) params.field = reason.field
  // The sentence of the empty fields names them {fields}; that of the hidden ones, {field}.
  if (reason.fields !== undefined) params[reason.key === 'panel.noNew.emptyKey' ? 'fields' : 'field'] = reason.fields.join(separator)
  return { key: reason.key, params }
}

const unmendable = new Set(['lock', 'maintenance', 'net', 'record', 'denied', 'signIn'])

/** Whether the user can put right what refused a row by changing what they typed. */
export function canMend(refusal: HostError): boolean {
  if (refusal.kind !== 'invalid' && refusal.kind !== 'conflict') return false
  const key = refusal.said?.key
  return key === undefined || !unmendable.has(key.split('.')[0]!)
}
