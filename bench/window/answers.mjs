// What the window-answer benchmarks share: the calls a window makes while it shows a table
// (a page of the record grid and the side panel's lists), timed one after another through
// the bridge, and the figures printed for each call.
import { execFileSync } from 'node:child_process'
import { statSync } from 'node:fs'
import { join } from 'node:path'
import { execute, field } from '../../pages/e2e/harness.mjs'

export const millis = (start) => Number(process.hrtime.bigint() - start) / 1e6

/** Count, median, 95th percentile and largest of `times` (milliseconds). */
export function figures(times) {
  const sorted = [...times].sort((a, b) => a - b)
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  return sorted.length === 0 ? 'none' : `n=${sorted.length} median=${at(0.5).toFixed(1)} p95=${at(0.95).toFixed(1)} max=${sorted.at(-1).toFixed(1)} ms`
}

/** A table "People" of 2000 records in the open database, and the calls a window makes on it. */
export async function peopleAndCalls(bridge) {
  const people = await execute(bridge, 'create_table', { display_name: 'People', fields: [field('Name'), field('City')] })
  const [name, city] = people.fields.map((f) => f.ident)
  const edits = Array.from({ length: 2000 }, (_, i) => ({
    edit: 'insert',
    values: { [name]: { type: 'text', value: `Person ${i}` }, [city]: { type: 'text', value: i % 2 ? 'Lyon' : 'Graz' } },
  }))
  await execute(bridge, 'commit_edit', { table: people.ident, edits })
  return {
    grid_page: ['query_rows', { table: people.ident, find: null, sort: [{ field: name, descending: false }], offset: 0, limit: 50 }],
    list_tables: ['list_tables', undefined],
    list_finds: ['list_finds', { table: people.ident }],
    list_forms: ['list_forms', { table: people.ident }],
    list_reports: ['list_reports', undefined],
    list_queries: ['list_queries', undefined],
  }
}

/** A database "Shop" opened in the bridge with the table of `peopleAndCalls` and a table "Bulk"
 *  of rows of about 500 bytes, written beside the window by the sqlite3 tool until the file
 *  holds `megabytes`; its path and the calls. */
export async function bulkShop(bridge, megabytes) {
  const file = join(bridge.data, 'Shop.crv')
  await bridge.ipc('create_database', { path: file, displayName: 'Shop' })
  const calls = await peopleAndCalls(bridge)
  const bulk = await execute(bridge, 'create_table', { display_name: 'Bulk', fields: [field('Name'), field('Note')] })
  const [name, note] = bulk.fields.map((f) => `"${f.ident}"`)
  const fill = `PRAGMA busy_timeout = 10000; WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100000) INSERT INTO "${bulk.ident}" (${name}, ${note}) SELECT 'name ' || i, hex(randomblob(220)) FROM c; PRAGMA wal_checkpoint(TRUNCATE);`
  while (statSync(file).size < megabytes * 1e6) execFileSync('sqlite3', [file, fill], { stdio: 'ignore' })
  return { file, calls }
}

/** One round of `calls`, each timed into `into[label]`; refusals noted in `refused`. */
export async function timeRound(bridge, calls, into, refused) {
  for (const [label, [command, args]] of Object.entries(calls)) {
    const start = process.hrtime.bigint()
    const answer = await bridge.ipc('execute', { command: args === undefined ? { command } : { command, args } })
    ;(into[label] ??= []).push(millis(start))
    if (answer.err !== undefined) refused.push(`${label}: ${JSON.stringify(answer.err)}`)
  }
}

/** Rounds of `calls` 20 ms apart until `finished()` says so. */
export async function timeUntil(bridge, calls, finished) {
  const during = {}
  const refused = []
  while (!finished()) {
    await timeRound(bridge, calls, during, refused)
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
  return { during, refused }
}

/** The figures of each call before and during the work, and the first refusals. */
export function printFigures(calls, before, during, refused) {
  for (const label of Object.keys(calls)) {
    console.log(`${label.padEnd(13)} before: ${figures(before[label] ?? [])}`)
    console.log(`${''.padEnd(13)} during: ${figures(during[label] ?? [])}`)
  }
  for (const line of [...new Set(refused)].slice(0, 10)) console.log(`refused: ${line}`)
}
