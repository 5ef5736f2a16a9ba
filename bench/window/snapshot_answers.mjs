// How long the window's reads take while the snapshot thread copies a large database (about
// 1 GB; the first argument sets megabytes), through the real bridge with its snapshot thread:
// a page of the record grid and the side panel's lists, asked one after another from the
// reopening of the filled database until its first snapshot is listed, beside the same calls
// before. Prints the grid pages that took over 100 ms during the snapshot, then per call the
// count, median, 95th percentile and largest time.
//
// Run by hand, never by a test (the pages need `npm ci` for the harness; the sqlite3 tool fills
// the file):
//   ORVAN_BRIDGE=build-rel/orvan-shell/orvan-ipc-bridge node bench/window/snapshot_answers.mjs [MB]
import { statSync } from 'node:fs'
import { startBridge } from '../../pages/e2e/harness.mjs'
import { bulkShop, millis, printFigures, timeRound, timeUntil } from './answers.mjs'

const megabytes = Number(process.argv[2] ?? 1024)

const bridge = await startBridge({ snapshots: true })
try {
  const { file, calls } = await bulkShop(bridge, megabytes)
  const status = async () => (await bridge.ipc('backup_status')).ok
  const snapshotsBefore = (await status())?.snapshots ?? 0

  const before = {}
  const refusedBefore = []
  for (let i = 0; i < 20; i++) await timeRound(bridge, calls, before, refusedBefore)

  // Opening the file again starts a new snapshot thread, whose first look finds it changed.
  const started = process.hrtime.bigint()
  const reopened = await bridge.ipc('open_database', { path: file, createAs: null })
  if (reopened.err !== undefined) throw new Error(JSON.stringify(reopened.err))
  let done = false
  let latest
  const watch = (async () => {
    while (!done) {
      latest = await status()
      if ((latest?.snapshots ?? 0) > snapshotsBefore || (latest?.failures ?? 0) > 0) done = true
      else await new Promise((resolve) => setTimeout(resolve, 50))
    }
  })()
  const { during, refused } = await timeUntil(bridge, calls, () => done)
  console.log(`grid pages over 100 ms during the snapshot: ${during.grid_page.map((t, i) => [i, t]).filter(([, t]) => t > 100).map(([i, t]) => `#${i} ${t.toFixed(0)} ms`).join(", ") || "none"}`)
  await watch
  const seconds = millis(started) / 1000

  console.log(`snapshot of a ${(statSync(file).size / 1e6).toFixed(0)} MB database: listed ${seconds.toFixed(1)} s after the reopening, ${latest?.failures ? `failed: ${latest.last_error}` : `${latest?.snapshots} snapshots`}`)
  printFigures(calls, before, during, [...refusedBefore, ...refused])
} finally {
  await bridge.stop()
}
