// How long the window's reads take while a CSV import of a million rows runs into a new
// table, through the real bridge: a page of the record grid of another table and the side
// panel's lists, asked one after another for as long as the run lasts, beside the same calls
// before it starts. Prints, per call, the count, median, 95th percentile and largest time.
//
// Run by hand, never by a test (the pages need `npm ci` for the harness):
//   ORVAN_BRIDGE=build-dev/orvan-shell/orvan-ipc-bridge node bench/window/import_answers.mjs [rows]
import { createWriteStream } from 'node:fs'
import { once } from 'node:events'
import { join } from 'node:path'
import { execute, field, startBridge } from '../../pages/e2e/harness.mjs'

const rows = Number(process.argv[2] ?? 1_000_000)

// Ten columns of the kinds files hold, the same every run.
async function writeCsv(path, count) {
  const out = createWriteStream(path)
  const names = ['Pen', 'Ink', 'Paper', 'Stapler', 'Crème', 'Zoë']
  const cities = ['Genève', 'Köln', 'Lyon', 'Oslo', 'Cork']
  out.write('Id,Name,City,Price,Qty,Ordered,Paid,Note,Ratio,Code\r\n')
  let chunk = ''
  for (let i = 1; i <= count; i++) {
    const r = (i * 2654435761) >>> 8
    const day = String(1 + (r % 28)).padStart(2, '0')
    const month = String(1 + (r % 12)).padStart(2, '0')
    const note = r % 10 === 0 ? '"said ""fine"", then left"' : 'plain note'
    chunk += `${i},${names[r % 6]} ${r % 1000},${cities[r % 5]},${r % 5000}.${String(r % 100).padStart(2, '0')},${r % 37},20${10 + (r % 15)}-${month}-${day},${r & 1 ? 'yes' : 'no'},${note},${r % 9}.5,A${String(r % 100000).padStart(5, '0')}\r\n`
    if (chunk.length > 1 << 20) {
      if (!out.write(chunk)) await once(out, 'drain')
      chunk = ''
    }
  }
  out.end(chunk)
  await once(out, 'finish')
}

const millis = (start) => Number(process.hrtime.bigint() - start) / 1e6

function figures(times) {
  const sorted = [...times].sort((a, b) => a - b)
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  return sorted.length === 0 ? 'none' : `n=${sorted.length} median=${at(0.5).toFixed(1)} p95=${at(0.95).toFixed(1)} max=${sorted.at(-1).toFixed(1)} ms`
}

const bridge = await startBridge()
try {
  await bridge.ipc('create_database', { path: join(bridge.data, 'Shop.crv'), displayName: 'Shop' })
  const people = await execute(bridge, 'create_table', { display_name: 'People', fields: [field('Name'), field('City')] })
  const [name, city] = people.fields.map((f) => f.ident)
  const edits = Array.from({ length: 2000 }, (_, i) => ({
    edit: 'insert',
    values: { [name]: { type: 'text', value: `Person ${i}` }, [city]: { type: 'text', value: i % 2 ? 'Lyon' : 'Graz' } },
  }))
  await execute(bridge, 'commit_edit', { table: people.ident, edits })

  // The calls a window makes: a grid page and the side panel's lists of the current table.
  const calls = {
    grid_page: ['query_rows', { table: people.ident, find: null, sort: [{ field: name, descending: false }], offset: 0, limit: 50 }],
    list_tables: ['list_tables', undefined],
    list_finds: ['list_finds', { table: people.ident }],
    list_forms: ['list_forms', { table: people.ident }],
    list_reports: ['list_reports', undefined],
    list_queries: ['list_queries', undefined],
  }
  const times = (into, refused) => async () => {
    for (const [label, [command, args]] of Object.entries(calls)) {
      const start = process.hrtime.bigint()
      const answer = await bridge.ipc('execute', { command: args === undefined ? { command } : { command, args } })
      ;(into[label] ??= []).push(millis(start))
      if (answer.err !== undefined) refused.push(`${label}: ${JSON.stringify(answer.err)}`)
    }
  }

  const before = {}
  const beforeRefused = []
  for (let i = 0; i < 20; i++) await times(before, beforeRefused)()

  const path = join(bridge.data, 'Orders.csv')
  await writeCsv(path, rows)
  await bridge.control('dialogs', { choose: [path] })
  await bridge.ipc('choose_import_file')
  const preview = await bridge.ipc('preview_import', { path, options: {} })
  const plan = { ...preview.ok.plan, table_name: 'Orders' }

  const during = {}
  const refused = []
  const started = process.hrtime.bigint()
  let outcome
  const run = bridge.ipc('run_import', { path, options: {}, plan }).then((answer) => (outcome = answer))
  while (outcome === undefined) {
    await times(during, refused)()
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
  await run
  const seconds = millis(started) / 1000

  console.log(`import of ${rows} rows: ${seconds.toFixed(1)} s, ${outcome.ok ? `${outcome.ok.rows_imported} rows imported` : JSON.stringify(outcome.err)}`)
  for (const label of Object.keys(calls)) {
    console.log(`${label.padEnd(13)} before: ${figures(before[label] ?? [])}`)
    console.log(`${''.padEnd(13)} during: ${figures(during[label] ?? [])}`)
  }
  for (const line of [...new Set([...beforeRefused, ...refused])].slice(0, 10)) console.log(`refused: ${line}`)
} finally {
  await bridge.stop()
}
