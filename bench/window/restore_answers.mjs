// How long the window's reads take while a restore point of a large database (about 1 GB;
// the first argument sets megabytes) is examined and then staged, through the real bridge:
// a page of the record grid and the side panel's lists, asked one after another while each
// runs, beside the same calls before. Prints how long each took and how many progress
// reports reached the page, then per call the count, median, 95th percentile and largest
// time; last, an examination stopped partway (at 40% of the time the first one took, inside
// the integrity check on a large file) and a staging stopped halfway, how soon each
// answered and what it left.
//
// Run by hand, never by a test (the pages need `npm ci` for the harness; the sqlite3 tool fills
// the file):
//   ORVAN_BRIDGE=build-rel/orvan-shell/orvan-ipc-bridge node bench/window/restore_answers.mjs [MB]
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { startBridge } from '../../pages/e2e/harness.mjs'
import { bulkShop, millis, printFigures, timeRound, timeUntil } from './answers.mjs'

const megabytes = Number(process.argv[2] ?? 1024)

const bridge = await startBridge()
try {
  const { file, calls } = await bulkShop(bridge, megabytes)
  // A snapshot of it as the snapshot thread names one.
  const folder = join(bridge.data, 'Shop Backups')
  mkdirSync(folder, { recursive: true })
  const stamp = '20200101-090000'
  execFileSync('sqlite3', [file, `VACUUM INTO '${join(folder, `Shop-${stamp}.crv`).replaceAll("'", "''")}'`])

  const before = {}
  const refusedBefore = []
  for (let i = 0; i < 20; i++) await timeRound(bridge, calls, before, refusedBefore)

  const reports = async () => (await bridge.control('state')).page_calls.filter((c) => c.global === '__orvanRestore').length
  const took = {}
  for (const [work, command] of [['examining', 'examine_restore_point'], ['staging', 'stage_restore']]) {
    const seen = await reports()
    const started = process.hrtime.bigint()
    let done = false
    let answer
    const running = bridge.ipc(command, { stamp }).then((a) => {
      answer = a
      done = true
    })
    const { during, refused } = await timeUntil(bridge, calls, () => done)
    await running
    if (answer.err !== undefined) throw new Error(`${command}: ${JSON.stringify(answer.err)}`)
    took[work] = millis(started)
    console.log(`${work} a ${(statSync(file).size / 1e6).toFixed(0)} MB backup: ${(took[work] / 1000).toFixed(1)} s, ${(await reports()) - seen} progress reports`)
    printFigures(calls, before, during, [...refusedBefore, ...refused])
  }
  await bridge.ipc('cancel_restore')

  // Stopped partway through its examination: how soon it answers.
  const examining = bridge.ipc('examine_restore_point', { stamp })
  await new Promise((resolve) => setTimeout(resolve, took.examining * 0.4))
  const askedWhileExamining = process.hrtime.bigint()
  await bridge.ipc('stop_restore')
  const stoppedExamining = await examining
  console.log(`stopped during the examination: answered ${millis(askedWhileExamining).toFixed(0)} ms after the stop with ${JSON.stringify(stoppedExamining.err?.data?.said?.key ?? stoppedExamining)}`)

  // Stopped halfway through its copy: how soon it answers, and that nothing is left.
  const staging = bridge.ipc('stage_restore', { stamp })
  const whole = statSync(join(folder, `Shop-${stamp}.crv`)).size
  for (;;) {
    const last = (await bridge.control('state')).page_calls.filter((c) => c.global === '__orvanRestore').at(-1)
    if (last && last.argument > whole * 1.5) break
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
  const asked = process.hrtime.bigint()
  await bridge.ipc('stop_restore')
  const stopped = await staging
  const left = readdirSync(bridge.data).filter((n) => n.includes('restore-') || n.endsWith('.part'))
  console.log(`stopped during the copy: answered ${millis(asked).toFixed(0)} ms after the stop with ${JSON.stringify(stopped.err?.data?.said?.key ?? stopped)}; left: ${left.length === 0 ? 'nothing' : left.join(', ')}; database there: ${existsSync(file)}`)
} finally {
  await bridge.stop()
}
