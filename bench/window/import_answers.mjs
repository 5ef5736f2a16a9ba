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
import { startBridge } from '../../pages/e2e/harness.mjs'
import { millis, peopleAndCalls, printFigures, timeRound, timeUntil } from './answers.mjs'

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

const bridge = await startBridge()
try {
  await bridge.ipc('create_database', { path: join(bridge.data, 'Shop.crv'), displayName: 'Shop' })
  // The calls a window makes: a grid page and the side panel's lists of the current table.
  const calls = await peopleAndCalls(bridge)

  const before = {}
  const beforeRefused = []
  for (let i = 0; i < 20; i++) await timeRound(bridge, calls, before, beforeRefused)

  const path = join(bridge.data, 'Orders.csv')
  await writeCsv(path, rows)
  await bridge.control('dialogs', { choose: [path] })
  await bridge.ipc('choose_import_file')
  const preview = await bridge.ipc('preview_import', { path, options: {} })
  const plan = { ...preview.ok.plan, table_name: 'Orders' }

  const started = process.hrtime.bigint()
  let outcome
  const run = bridge.ipc('run_import', { path, options: {}, plan }).then((answer) => (outcome = answer))
  const { during, refused } = await timeUntil(bridge, calls, () => outcome !== undefined)
  await run
  const seconds = millis(started) / 1000

  console.log(`import of ${rows} rows: ${seconds.toFixed(1)} s, ${outcome.ok ? `${outcome.ok.rows_imported} rows imported` : JSON.stringify(outcome.err)}`)
  printFigures(calls, before, during, [...beforeRefused, ...refused])
} finally {
  await bridge.stop()
}
