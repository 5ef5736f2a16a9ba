// Copies off this machine against the real program and the S3 test server on 127.0.0.1,
// with the keyboard alone: offsite settings that other users could read are refused and
// the settings screen says how to mend them; a database whose snapshots go to the bucket
// shows them on the settings screen and the restore screen, where a copy kept only in the
// bucket is fetched, examined and staged; a bucket that refuses the keys is told on both.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { createInterface } from 'node:readline'
import { chmodSync, existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, shoot, until, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser({ snapshots: true })
const bucket = 'pages-offsite'
const s3 = {}

// The S3 test server of the cloud package: it prints its port and keys once it listens.
before(async () => {
  const script = new URL('../../orvan-cloud/tests/s3_server.sh', import.meta.url).pathname
  s3.child = spawn('sh', [script, bucket], { stdio: ['pipe', 'pipe', 'inherit'] })
  const [line] = await once(createInterface({ input: s3.child.stdout }), 'line')
  Object.assign(s3, JSON.parse(line))
})
after(async () => {
  s3.child?.stdin.end()
  if (s3.child && s3.child.exitCode === null) await once(s3.child, 'exit')
})

const storeName = () => `the bucket '${bucket}' on 127.0.0.1:${s3.port}`
const settingsFor = (secret, prefix) => ({
  s3: { bucket, region: s3.region, endpoint: `127.0.0.1:${s3.port}`, path_style: true, insecure_http: true },
  access_key_id: s3.access_key_id,
  secret_access_key: secret,
  prefix,
})

/** A database made in the window, with a table of three titles, open in it. */
async function databaseWithTitles(name) {
  const database = join(held.bridge.data, `${name}.crv`)
  const opened = await held.bridge.ipc('create_database', { path: database, displayName: name })
  assert.ok('ok' in opened, JSON.stringify(opened))
  // The new database's own snapshot first: were it taken after the titles, the opening
  // below would find nothing new to copy.
  await statusWhen((s) => s.snapshots >= 1, 'the snapshot of the new database')
  const titles = await execute(held.bridge, 'create_table', { display_name: 'Titles', fields: [field('Name')] })
  await execute(held.bridge, 'commit_edit', {
    table: titles.ident,
    edits: ['Emma', 'Persuasion', 'Sanditon'].map((t) => ({ edit: 'insert', values: { [titles.fields[0].ident]: { type: 'text', value: t } } })),
  })
  // Opened again, its first snapshot holds the titles (the next would be 15 minutes away).
  assert.ok('ok' in (await held.bridge.ipc('open_database', { path: database, createAs: null })))
  return database
}

/** The backup status once `holds` is true of it. */
async function statusWhen(holds, what) {
  let status = null
  try {
    await until(async () => {
      status = (await held.bridge.ipc('backup_status')).ok
      return status !== null && holds(status)
    }, what)
  } catch (e) {
    throw new Error(`${e.message}; the status read last: ${JSON.stringify(status)}`)
  }
  return status
}

/** Writes the offsite settings of the database at `database` with the file mode given. */
function settingsBeside(database, settings, mode = 0o600) {
  const folder = `${database}.host`
  mkdirSync(folder, { recursive: true })
  const file = join(folder, 'offsite.json')
  writeFileSync(file, JSON.stringify(settings))
  chmodSync(file, mode)
  return file
}

/** The settings screen, reached with the keyboard from the grid. */
async function settingsScreen() {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=sidebar-database]')
  const keys = keyboard(page)
  await keys.press('Control+,')
  await page.waitForSelector('[data-test=settings-off-machine]')
  return { page, problems, keys }
}

test('settings that other users could read are not used, and the card says how to mend them', async () => {
  const database = join(held.bridge.data, 'Shop.crv')
  const file = settingsBeside(
    database,
    { s3: { bucket: 'shop', region: 'us-east-1', endpoint: '127.0.0.1:9', path_style: true, insecure_http: true }, access_key_id: 'AKID', secret_access_key: 'never-shown-secret' },
    0o644,
  )
  const opened = await held.bridge.ipc('create_database', { path: database, displayName: 'Shop' })
  assert.ok('ok' in opened, JSON.stringify(opened))
  const report = await held.bridge.ipc('open_report')
  assert.equal(report.ok.off_machine, null)
  assert.match(report.ok.off_machine_error, /chmod 600/)
  assert.equal(report.ok.backups_running, true)

  const { page, problems } = await settingsScreen()
  const card = page.locator('[data-test=settings-off-machine]')
  await page.waitForSelector('[data-test=off-machine-unusable]')
  const text = await card.innerText()
  assert.match(text, /could not be used, so the backups stay on this computer only/)
  assert.ok(text.includes(`chmod 600 '${file}'`), text)
  assert.ok(text.includes(file), text)
  assert.ok(!text.includes('never-shown-secret'), text)
  assert.equal(await page.locator('[data-test=off-machine-where]').count(), 0)
  await page.waitForSelector('[data-test=off-machine-file]')
  await assertAccessible(page, 'settings screen with unusable offsite settings')
  await shoot(page, 'settings-offsite-unusable.png')
  assert.ok(!(await page.content()).includes('never-shown-secret'))
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('snapshots go to the bucket, and a copy kept only there is fetched, examined and staged', async () => {
  const database = join(held.bridge.data, 'Books.crv')
  settingsBeside(database, settingsFor(s3.secret_access_key, 'pages'))
  await databaseWithTitles('Books')
  const report = (await held.bridge.ipc('open_report')).ok
  assert.equal(report.off_machine, storeName())
  assert.equal(report.off_machine_error, null)
  // The card is asked once, so it waits for the copy of the titles to be in the bucket.
  await statusWhen((s) => s.snapshots >= 2 && s.snapshots === s.remote_snapshots, 'the copy of the titles in the bucket')

  const { page, problems, keys } = await settingsScreen()
  await page.waitForSelector('[data-test=off-machine-where]')
  assert.equal(await page.locator('[data-test=off-machine-where]').innerText(), `Copies are kept in ${storeName()}.`)
  assert.match(await page.locator('[data-test=off-machine-count]').innerText(), /^Copies kept there: [1-9]/)
  assert.match(await page.locator('[data-test=off-machine-in-clear]').innerText(), /unencrypted, over plain HTTP/)
  assert.equal(await page.locator('[data-test=off-machine-failed]').count(), 0)
  assert.ok((await page.locator('[data-test=off-machine-file]').innerText()).includes(`${database}.host/offsite.json`))
  assert.ok(!(await page.content()).includes(s3.secret_access_key))
  await assertAccessible(page, 'settings screen with a bucket')
  await shoot(page, 'settings-offsite.png')

  // On the restore screen the copies are in both places: no note on the rows.
  await keys.press('Control+b')
  await page.waitForSelector('[data-test=restore-point]')
  assert.equal(await page.locator('[data-test=restore-off-machine]').innerText(), `Kept off this computer in ${storeName()}.`)
  assert.equal(await page.locator('[data-test=restore-point-note]').filter({ hasText: /\S/ }).count(), 0)

  // Without the local copies, the newest point is only in the bucket.
  const folder = join(held.bridge.data, 'Books Backups')
  for (const name of readdirSync(folder)) if (/^Books-\d{8}-\d{6}(-\d\d)?\.crv$/.test(name)) rmSync(join(folder, name))
  await keys.tabTo('[data-test=restore-refresh]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-point-note]:has-text("Only off this computer")')
  const first = page.locator('[data-test=restore-point]').first()
  const stamp = await first.getAttribute('data-stamp')
  assert.equal(await first.locator('[data-test=restore-point-note]').innerText(), 'Only off this computer')
  await keys.tabTo(`[data-stamp="${stamp}"]`)
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-heading]')
  assert.equal(await page.locator('[data-warning=CameFromOffMachine]').innerText(),
    `There is no copy of this on this computer, so it was fetched from ${storeName()}.`)
  assert.equal(await page.locator('[data-test=restore-fact-rows]').innerText(), '3')
  assert.ok(existsSync(join(folder, `Books-fetched-${stamp}.crv`)))
  await assertAccessible(page, 'restore screen with a point only in the bucket')
  await shoot(page, 'restore-offsite-only.png')

  await keys.tabTo('[data-test=restore-offer]')
  await keys.press('Enter')
  await keys.tabTo('[data-test=restore-confirm]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-pending]')
  // Staged beside the database: the fetched copy is gone, the waiting restore is not.
  assert.equal(existsSync(join(folder, `Books-fetched-${stamp}.crv`)), false)
  assert.ok(existsSync(join(held.bridge.data, 'Books.crv.restore-pending')))
  await keys.tabTo('[data-test=restore-pending-cancel]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-pending]', { state: 'detached' })
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a bucket that refuses the keys is told on the settings screen and the restore screen', async () => {
  const database = join(held.bridge.data, 'Ledger.crv')
  settingsBeside(database, settingsFor('not-the-secret', 'ledger'))
  await databaseWithTitles('Ledger')
  const status = await statusWhen((s) => s.snapshots >= 2 && s.remote_error !== null, 'the refused upload')
  assert.match(status.remote_error, /^the copy could not be sent to /)

  const { page, problems, keys } = await settingsScreen()
  await page.waitForSelector('[data-test=off-machine-failed]')
  const failed = await page.locator('[data-test=off-machine-failed]').innerText()
  assert.match(failed, /The last copy could not be made\./)
  assert.ok(failed.includes(`The reason given was: The copy could not be sent to ${storeName()}: `), failed)
  assert.ok(!(await page.content()).includes('not-the-secret'))
  await assertAccessible(page, 'settings screen with a refusing bucket')

  await keys.press('Control+b')
  await page.waitForSelector('[data-test=restore-incomplete]')
  assert.match(await page.locator('[data-test=restore-incomplete]').innerText(), /The copies kept off this computer could not be listed/)
  await page.waitForSelector('[data-test=restore-point]')
  assert.equal(await page.locator('[data-test=restore-point-note]').first().innerText(), 'Not copied off yet')
  await assertAccessible(page, 'restore screen with a refusing bucket')
  await shoot(page, 'restore-offsite-refused.png')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
