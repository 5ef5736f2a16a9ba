// Working out a step's formula on the record in front of the user, as it stands now: staged
// edits count, and calculated fields those edits move are worked out again on the page.

import { compileFormula, summarisedRelationships } from '../formulas/compile'
import type { FieldDef, TableDef } from '../generated/protocol'
import type { Value } from '../values/value'
import { currentValues, stagedFields, type Current, type GridView } from './current'
import { problem } from './stops'

/** The fields of this table a named relationship matches on. */
export type MatchedOn = (relationship: string, table: string) => readonly string[] | null

function workedOutAgain(def: TableDef, field: FieldDef, values: Record<string, Value>, isNew: boolean, staged: Set<string>): Value {
  const stored: TableDef = { ...def, fields: def.fields.filter((f) => !f.calculated) }
  let compiled
  try {
    compiled = compileFormula(field.formula ?? '', stored)
  } catch (failure) {
    if (isNew || staged.size > 0) throw failure
    return values[field.ident] ?? { type: 'null' }
  }
  if (isNew || compiled.uses.some((used) => staged.has(used))) return compiled.run(values)
  return values[field.ident] ?? { type: 'null' }
}

/** The formula's value on the record; throws the formula's problem, or a step problem when a
 *  summary it reads would count records matched on a field changed but not saved. */
export function workOut(formula: string, grid: GridView, current: Current, matchedOn: MatchedOn): Value {
  const def = grid.def
  if (def === null) throw problem('formView.steps.noRecord')
  const compiled = compileFormula(formula, { table: def, readsWorkedOut: true })
  const values = currentValues(grid, current)
  const staged = stagedFields(grid, current)
  const isNew = current.kind === 'new'
  for (const used of compiled.uses) {
    const field = def.fields.find((f) => f.ident === used)
    if (!field?.calculated) continue
    if (field.summarises) {
      for (const name of summarisedRelationships(field.formula ?? '')) {
        const changed = (matchedOn(name, def.ident) ?? []).find((f) => staged.has(f))
        if (changed === undefined) continue
        const joined = def.fields.find((f) => f.ident === changed)?.display_name ?? changed
        throw problem('formView.steps.summaryUnsaved', { field: field.display_name, joined })
      }
      // A new record has no related records yet to add up.
      if (isNew) values[field.ident] = { type: 'null' }
      continue
    }
    values[field.ident] = workedOutAgain(def, field, values, isNew, staged)
  }
  return compiled.run(values)
}

/** Whether a formula failure names a field the role does not show. */
export function namesHiddenField(failure: unknown): boolean {
  const said = (failure as { said?: { key?: string } | null } | null)?.said
  return said?.key === 'formula.noSuchField'
}
