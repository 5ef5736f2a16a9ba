// The open database's file through the real program, as another program and a failing disk
// leave it: renamed over while the window edits, the window knows from its folder, says so in
// its words at the save and keeps the edit unsaved; a file SQLite finds damaged is said to be
// so, takes no more changes and offers the Backup & restore screen.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { closeSync, existsSync, openSync, renameSync, writeSync } from 'node:fs'
import { join } from 'node:path'
import { execute, field, openPage, realProblems, shoot, startBridge, startBrowser, until } from './harness.mjs'

let bridge
let browser

before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
})

const exec = (command, args) => execute(bridge, command, args)
const text = (value) => ({ type: 'text', value })
const sqlite3 = (file, sql) => execFileSync('sqlite3', ['-list', file, sql], { encoding: 'utf8' })

/** A new database of one table of books with `titles`, open in the window. */
async function books(name, titles) {
  const file = join(bridge.data, `${name}.crv`)
  assert.ok('ok' in (await bridge.ipc('create_database', { path: file, displayName: name })))
  const table = await exec('create_table', { display_name: 'Books', fields: [field('Title')] })
  if (titles.length > 0)
    await exec('commit_edit', { table: table.ident, edits: titles.map((t) => ({ edit: 'insert', values: { [table.fields[0].ident]: text(t) } })) })
  return { file, table }
}

test('a file renamed over the open one is told at the save, the edit stays unsaved, and the other file stays whole', async () => {
  const other = await books('Other', ['o1', 'o2'])
  const shop = await books('Shop', ['Dune', 'Emma'])
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  const title = shop.table.fields[0].ident
  const cell = page.locator(`[data-row="1"] [data-field="${title}"][data-test=cell]`)
  await cell.locator('[data-test=cell-shown]').click()
  const box = cell.locator('[data-test=cell-editor]')
  await box.fill('Dune Messiah')
  await box.press('Enter')

  renameSync(other.file, shop.file)
  // The window knows from its folder, before any save: its log is gone from beside the path.
  await until(() => !existsSync(`${shop.file}-wal`) && !existsSync(`${shop.file}-shm`), 'the window to let its log go')
  assert.equal(sqlite3(shop.file, 'SELECT title FROM books ORDER BY _id; PRAGMA integrity_check'), 'o1\no2\nok\n')

  await page.click('[data-test=save]')
  const strip = page.locator('[data-test=file-gone]')
  await strip.waitFor()
  assert.equal(
    (await strip.locator('p').innerText()).trim(),
    `${shop.file} is no longer the file this window opened: another program moved or replaced it, so nothing more is saved. Open it again to go on with what is there now`,
  )
  assert.equal(await page.locator('[data-test=file-gone-restore]').count(), 0)
  await page.waitForSelector('[data-test=unsaved-bar]')
  await shoot(page, 'file-replaced.png')
  assert.equal(sqlite3(shop.file, 'SELECT title FROM books ORDER BY _id; PRAGMA integrity_check'), 'o1\no2\nok\n')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a file SQLite finds damaged is told in words, takes no more changes and offers its backups', async () => {
  const shop = await books('Damaged', Array.from({ length: 400 }, (_, i) => `Book ${i + 1}`))
  // Another database takes the window, so the file closes before a page of it goes bad.
  await books('Elsewhere', [])
  const [page1] = sqlite3(shop.file, "SELECT pageno FROM dbstat WHERE name = 'books' AND pagetype = 'leaf' ORDER BY path LIMIT 1").split('\n')
  const fd = openSync(shop.file, 'r+')
  writeSync(fd, Buffer.alloc(64, 0xff), 0, 64, (Number(page1) - 1) * 4096 + 8)
  closeSync(fd)
  assert.ok('ok' in (await bridge.ipc('open_database', { path: shop.file, createAs: null })))

  const { page, problems } = await openPage(browser.context, bridge.page())
  const strip = page.locator('[data-test=file-gone]')
  await strip.waitFor()
  assert.equal(
    (await strip.locator('p').innerText()).trim(),
    'This database file is damaged: SQLite found it malformed, so nothing more is saved into it. Restore it from one of its backups, or open it again to go on with what it holds',
  )
  await shoot(page, 'file-damaged.png')
  const refused = await bridge.ipc('execute', {
    command: { command: 'commit_edit', args: { table: shop.table.ident, edits: [{ edit: 'insert', values: { [shop.table.fields[0].ident]: text('one more') } }] } },
  })
  assert.equal(refused.err?.data?.said?.key, 'file.damaged')
  await page.click('[data-test=file-gone-restore]')
  await until(async () => (await page.locator('[data-test=sidebar-restore]').getAttribute('aria-current')) === 'page', 'the Backup & restore screen')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
