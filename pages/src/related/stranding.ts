// Before the grid saves, the records of other tables that the save would leave matching
// nothing: those related through a relationship on which this table is the "one" side, when
// their record is deleted or the fields they are matched on are changed. The related records
// themselves are never touched; the user is only asked whether to save anyway.

import type { Related } from '../generated/protocol'
import type { RowEdit, TableDef } from '../generated/protocol'
import type { RelatedCommands } from './related_commands'

export interface StrandedCase {
  how: 'deleting' | 'changing'
  /** The record's name for messages. */
  record: string
  /** The display names of the changed link fields (none when deleting). */
  fields: string[]
  count: number
  /** The display name of the table whose records would match nothing. */
  table: string
}

/** The facts about the saving table the check needs. */
export interface Saving {
  table: string
  def: TableDef | null
  recordName(id: number): string
  /** Whether a calculated field's value moves when these fields change; false when unknown. */
  movesWith?: (field: string, values: Record<string, unknown>) => boolean
}

interface OneSide {
  relationship: Related
  fields: string[]
  farName: string
}

/** The relationships on which `table` is the "one" side, a table joined to itself left out. */
export function oneSides(relationships: readonly Related[], table: string): OneSide[] {
  const out: OneSide[] = []
  for (const r of relationships) {
    if (r.from.table === r.to.table) continue
    if (r.from.table === table && r.from_many === 'one') out.push({ relationship: r, fields: r.from.fields, farName: r.to_table_name })
    else if (r.to.table === table && r.to_many === 'one') out.push({ relationship: r, fields: r.to.fields, farName: r.from_table_name })
  }
  return out
}

/** Every case of the batch that leaves related records stranded; a count that cannot be read
 *  skips its case. */
export async function strandedCases(host: RelatedCommands, saving: Saving, edits: readonly RowEdit[]): Promise<StrandedCase[]> {
  const touched = edits.flatMap((edit) => (edit.edit === 'insert' ? [] : [edit]))
  if (touched.length === 0) return []
  let relationships: Related[]
  try {
    relationships = await host.relationships()
  } catch {
    return []
  }
  const sides = oneSides(relationships, saving.table)
  const cases: StrandedCase[] = []
  for (const side of sides) {
    for (const edit of touched) {
      let fields: string[] = []
      if (edit.edit === 'update') {
        fields = side.fields.filter((f) => f in edit.values || (saving.movesWith?.(f, edit.values) ?? false))
        if (fields.length === 0) continue
      }
      let count: number
      try {
        count = (await host.relatedRows(side.relationship.name, saving.table, edit.id, [], 0, 1)).total
      } catch {
        continue
      }
      if (count === 0) continue
      cases.push({
        how: edit.edit === 'delete' ? 'deleting' : 'changing',
        record: saving.recordName(edit.id),
        fields: fields.map((f) => saving.def?.fields.find((d) => d.ident === f)?.display_name ?? f),
        count,
        table: side.farName,
      })
    }
  }
  return cases
}
