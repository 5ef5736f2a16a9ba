// The designs steps name, looked up by exact name in the lists the page has read: macros
// (read again at the first lookup of each table in a press, so a press runs them as last
// saved), finds, forms and relationships (read again only when the name is missing).

import type { Form, Macro, SavedFind, Step } from '../generated/protocol'
import { useFindStore } from '../finds/find_store'
import { useFormsListStore } from '../stores/forms_list'
import { useMacrosListStore } from '../stores/macros_list'
import { useRelationshipsStore } from '../schema/relationships'
import { macroNamed } from '../stores/steps_reached'

/** The macros of a table as steps look them up, over the pages' one list of macros. */
export function useStepMacros() {
  const list = useMacrosListStore()
  const saved = (table: string): Macro[] => list.forTable(table).filter((s) => !s.refused).map((s) => s.macro)
  const named = (table: string, name: string) => macroNamed(saved(table), name)
  return {
    /** The macros of a table as already read (none when not read yet). */
    loaded: saved,
    has: (table: string) => list.byTable[table] !== undefined,
    read: (table: string) => list.load(table),
    /** The steps of the macro `name`; `fresh` reads the list again first. */
    async stepsOf(table: string, name: string, fresh: boolean): Promise<Step[] | null> {
      if (fresh) await list.load(table)
      let steps = named(table, name)
      if (steps === null && !fresh) {
        await list.load(table)
        steps = named(table, name)
      }
      return steps
    },
  }
}

/** The macro lists read again in the press under way, by table. */
export class PressReads {
  private readonly read = new Set<string>()
  /** Whether this lookup is the first of the press for the table (and marks it). */
  first(table: string): boolean {
    if (this.read.has(table)) return false
    this.read.add(table)
    return true
  }
}

/** The saved find `name` of the table, its list read again when the name is not in it. */
export async function savedFind(table: string, name: string): Promise<SavedFind | null> {
  const store = useFindStore()
  const named = () => store.savedOf(table).find((f) => !f.refused && f.name === name) ?? null
  const known = named()
  if (known) return known
  const failed = await store.readList(table)
  if (failed) throw failed
  return named()
}

export async function formNamed(table: string, name: string): Promise<Form | null> {
  const list = useFormsListStore()
  const known = list.named(table, name)
  if (known) return known
  await list.load(table)
  return list.named(table, name)
}

export async function relationshipNamed(name: string) {
  const store = useRelationshipsStore()
  if (!store.named(name)) await store.load()
  return store.named(name) ?? null
}
