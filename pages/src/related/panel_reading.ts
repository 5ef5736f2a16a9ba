// How a related panel reads its rows: a first page of 50 in the item's order, 50 more each
// time the list nears its end (or while it is too short to scroll), and, when records of the
// far table moved, as many again as were loaded, in requests of at most 1,000. Only the reply
// of the newest read is applied; a failure after the first read keeps the rows shown.

import { nextTick, ref, type Ref } from 'vue'
import type { Row, SortKey, TableDef } from '../generated/protocol'
import { toHostError, type HostError } from '../host/host_error'
import type { RelatedCommands } from './related_commands'

export const pageRows = 50
export const rereadCap = 1000
/** How near its end, in pixels, a scrolled list reads more. */
export const nearEnd = 48

export interface PanelPlace {
  relationship: string
  near: string
  /** The saved record the rows belong to; none while the form shows a new one. */
  parent: number | null
  far: string
  /** The item's order: a field of the far table, or none for the order they were added. */
  sort: SortKey | null
}

export function usePanelReading(place: () => PanelPlace | null, commands: () => RelatedCommands | null, named: (table: string, name: string) => void) {
  const def = ref<TableDef | null>(null)
  const rows = ref<Row[]>([])
  /** The fields the rows' values stand for, in order: only those the caller may see. */
  const columns = ref<string[]>([])
  const total = ref(0)
  const reading = ref(false)
  const failure = ref<HostError | null>(null)
  /** The failure of a read after the first, kept but not shown. */
  const later: Ref<HostError | null> = ref(null)
  let readings = 0

  // A sort on a field the far table no longer has reads in the order they were added.
  const order = (described: TableDef, sort: SortKey | null): SortKey[] =>
    sort !== null && described.fields.some((f) => f.ident === sort.field) ? [{ field: sort.field, descending: sort.descending }] : []

  async function describe(at: PanelPlace, calls: RelatedCommands): Promise<TableDef> {
    const described = await calls.table(at.far)
    named(at.far, described.display_name)
    return described
  }

  /** Reads from the top; answers whether it was the newest read and succeeded. */
  async function first(): Promise<boolean> {
    const at = place()
    const calls = commands()
    if (at === null || calls === null) return false
    const ticket = ++readings
    reading.value = true
    failure.value = null
    try {
      const described = await describe(at, calls)
      if (ticket !== readings) return false
      def.value = described
      if (at.parent === null) {
        columns.value = []
        rows.value = []
        total.value = 0
        return true
      }
      const page = await calls.relatedRows(at.relationship, at.near, at.parent, order(described, at.sort), 0, pageRows)
      if (ticket !== readings) return false
      columns.value = page.columns
      rows.value = page.rows
      total.value = page.total
      later.value = null
      return true
    } catch (problem) {
      if (ticket === readings) {
        failure.value = toHostError(problem, 'related_rows')
        rows.value = []
        total.value = 0
      }
      return false
    } finally {
      if (ticket === readings) reading.value = false
    }
  }

  /** Reads the next page when there is one and nothing else is being read; answers whether it did. */
  async function more(): Promise<boolean> {
    const at = place()
    const calls = commands()
    const described = def.value
    if (at === null || at.parent === null || calls === null || described === null || reading.value || rows.value.length >= total.value) return false
    const ticket = ++readings
    reading.value = true
    try {
      const page = await calls.relatedRows(at.relationship, at.near, at.parent, order(described, at.sort), rows.value.length, pageRows)
      if (ticket !== readings) return false
      const loaded = new Set(rows.value.map((r) => r.id))
      rows.value = [...rows.value, ...page.rows.filter((r) => !loaded.has(r.id))]
      total.value = page.total
      return page.rows.length > 0
    } catch (problem) {
      if (ticket === readings) later.value = toHostError(problem, 'related_rows')
      return false
    } finally {
      if (ticket === readings) reading.value = false
    }
  }

  /** Reads again as many rows as are loaded (at least a page), the definition first. */
  async function again(): Promise<boolean> {
    const at = place()
    const calls = commands()
    if (at === null || at.parent === null || calls === null) return false
    const parent = at.parent
    const ticket = ++readings
    const wanted = Math.max(rows.value.length, pageRows)
    reading.value = true
    try {
      const described = await describe(at, calls)
      if (ticket !== readings) return false
      const collected: Row[] = []
      const seen = new Set<number>()
      let offset = 0
      let page = null
      while (collected.length < wanted) {
        page = await calls.relatedRows(at.relationship, at.near, parent, order(described, at.sort), offset, Math.min(rereadCap, wanted - collected.length))
        if (ticket !== readings) return false
        offset += page.rows.length
        for (const row of page.rows) if (!seen.has(row.id)) (seen.add(row.id), collected.push(row))
        if (page.rows.length === 0 || offset >= page.total) break
      }
      def.value = described
      if (page !== null) {
        columns.value = page.columns
        total.value = page.total
      }
      rows.value = collected
      failure.value = null
      later.value = null
      return true
    } catch (problem) {
      if (ticket === readings) later.value = toHostError(problem, 'related_rows')
      return false
    } finally {
      if (ticket === readings) reading.value = false
    }
  }

  return { def, rows, columns, total, reading, failure, later, first, more, again }
}

/** The list scrolls on its own: scrolled near its end, or while it is too short to scroll,
 *  it reads more with `more`. */
export function listFilling(list: Ref<HTMLElement | null>, more: () => Promise<boolean>) {
  async function fillUp() {
    await nextTick()
    const box = list.value
    if (box !== null && box.scrollHeight <= box.clientHeight + 1 && (await more())) await fillUp()
  }

  function scrolled() {
    const box = list.value
    if (box === null || box.scrollHeight - box.scrollTop - box.clientHeight > nearEnd) return
    void more().then(async (read) => {
      if (read) await fillUp()
    })
  }

  return { fillUp, scrolled }
}
