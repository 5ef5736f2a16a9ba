// The import commands through the bridge over HTTP: a file the user chose in the dialog is
// previewed, checked and run into the window's database, its progress reaches the window's
// page calls, and a path nobody chose is refused before it is read.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { execute, startBridge } from './harness.mjs'

let bridge
let database

// A CSV written by Python's csv module: a header and `rows` records.
function csvFile(name, rows) {
  const path = join(bridge.data, name)
  const script = 'import csv,sys\nw=csv.writer(open(sys.argv[1],"w",newline=""))\nw.writerow(["Name","Amount"])\n' +
    'for i in range(int(sys.argv[2])): w.writerow([f"item, {i}", i])\n'
  execFileSync('/usr/bin/python3', ['-c', script, path, String(rows)])
  return path
}

before(async () => {
  bridge = await startBridge()
  database = join(bridge.data, 'Shop.crv')
})
after(async () => {
  await bridge?.stop()
})

test('a path nobody chose is refused by every import command', async () => {
  const path = join(bridge.data, 'typed.csv')
  const refusal = {
    err: { error: 'invalid', data: { message: `${path} was not chosen in a file dialog, so it is not written or read`, said: null } },
  }
  const plan = { table_name: 'T', fields: [] }
  assert.deepEqual(await bridge.ipc('preview_import', { path, options: {} }), refusal)
  assert.deepEqual(await bridge.ipc('check_import', { path, options: {}, plan }), refusal)
  assert.deepEqual(await bridge.ipc('run_import', { path, options: {}, plan }), refusal)
})

test('a chosen file is previewed, checked and run into the window\'s database with progress', async () => {
  const path = csvFile('Sales.csv', 7000)
  await bridge.control('dialogs', { choose: [path] })
  assert.deepEqual(await bridge.ipc('choose_import_file'), { ok: path })
  const preview = await bridge.ipc('preview_import', { path, options: [',', true] })
  assert.equal(preview.ok.kind, 'delimited')
  assert.deepEqual(preview.ok.preview.fields.map((f) => f.source_name), ['Name', 'Amount'])
  const plan = preview.ok.plan

  const empty = await bridge.ipc('check_import', { path, options: {}, plan })
  assert.equal(empty.err.data.message, 'no database is open')

  await bridge.ipc('create_database', { path: database, displayName: 'Shop' })
  assert.ok((await bridge.ipc('check_import', { path, options: {}, plan })).ok)
  const outcome = await bridge.ipc('run_import', { path, options: {}, plan })
  assert.equal(outcome.ok.rows_imported, 7000, JSON.stringify(outcome))
  const [table] = await execute(bridge, 'list_tables')
  assert.equal((await execute(bridge, 'found_ids', { table: table.ident, find: null, sort: [] })).length, 7000)

  const progress = (await bridge.control('state')).page_calls.filter((c) => c.global === '__orvanImport')
  assert.ok(progress.length >= 2, JSON.stringify(progress))
  assert.ok(progress.every((c) => c.label === 'main'))
  assert.equal(progress.at(-1).argument, 7000)
  assert.deepEqual(await bridge.ipc('stop_import'), { ok: false })
})
