// The table screen's links against the real program: a record link copied from the grid,
// saved into a field and followed from that cell, lands on the record, marked and in view;
// the toolbar exports the found set to the file chosen in the dialog.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { execute, field, openPage, realProblems, shoot, startBridge, startBrowser } from './harness.mjs'


let bridge
let browser
let books
let databaseId

const exec = (command, args, label) => execute(bridge, command, args, label)


before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bridge.origin })
  assert.ok('ok' in (await bridge.ipc('create_database', { path: join(bridge.data, 'Shop.crv'), displayName: 'Shop' })))
  books = await exec('create_table', { display_name: 'Books', fields: [field('Title'), field('Note')] })
  const title = books.fields[0].ident
  const edits = Array.from({ length: 70 }, (_, i) => ({ edit: 'insert', values: { [title]: { type: 'text', value: `Book ${i + 1}` } } }))
  await exec('commit_edit', { table: books.ident, edits })
  databaseId = (await exec('describe_database')).database_id
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
})

test('a record link copied from the grid and followed from a cell lands on that record, marked', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1100, height: 700 })
  await page.waitForSelector('[data-test=grid-table] [data-row="1"]')
  await page.click('[data-test=next]')
  await page.waitForSelector('[data-row="60"]')
  await page.click('[data-row="60"] [data-test=copy-record-link]')
  await page.waitForSelector('[data-test=copied]')
  const link = await page.evaluate(() => navigator.clipboard.readText())
  assert.match(link, new RegExp(`^orvan://record/${databaseId}/${books.ident}/60\\?db=Shop&table=Books&made=\\S+$`))

  // The link goes into a note of the first record, saved as any value is, and read again.
  await page.click('[data-test=previous]')
  await page.waitForSelector('[data-row="1"]')
  const [first] = (await exec('read_records', { table: books.ident, ids: [1] })).rows
  const note = { [books.fields[1].ident]: { type: 'text', value: link } }
  await exec('commit_edit', { table: books.ident, edits: [{ edit: 'update', id: 1, version: first.version, values: note }] })
  await page.click('[data-test=refresh]')
  await page.waitForSelector('[data-row="1"] [data-test=follow-inside]')

  const follow = page.locator('[data-row="1"] [data-test=follow-inside]')
  assert.equal(await follow.getAttribute('title'), `Go to ${link}`)
  await follow.click()
  const landed = page.locator('[data-test=grid-table] [data-landed=true]')
  await landed.waitFor({ timeout: 5_000 })
  assert.equal(await landed.getAttribute('data-row'), '60')
  assert.equal(await landed.getAttribute('aria-current'), 'location')
  assert.equal(await page.locator('[data-row="1"]').count(), 0)
  assert.equal(await page.locator('[data-test=link-dialog]').count(), 0)
  // Brought into view within the sheet.
  const box = await landed.boundingBox()
  assert.ok(box !== null && box.y >= 0 && box.y + box.height <= 700, JSON.stringify(box))
  await shoot(page, 'table-link-landed.png')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the toolbar exports the records to the file chosen, and says how many', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.waitForSelector('[data-test=grid-table] [data-row="1"]')
  const path = join(bridge.data, 'books.csv')
  await bridge.control('dialogs', { choose: [path] })
  await page.click('[data-test=export]')
  const said = page.locator('[data-test=exported]')
  await said.waitFor({ timeout: 5_000 })
  assert.equal(await said.textContent(), 'Exported 70 records')
  const lines = readFileSync(path, 'utf8').split(/\r\n/).filter((line) => line !== '')
  assert.equal(lines.length, 71)
  // The file opens with a byte order mark, so that spreadsheets read it as UTF-8.
  assert.equal(lines[0], '\uFEFFTitle,Note')
  assert.equal(lines[70], 'Book 70,')
  const state = await bridge.control('state')
  assert.equal(state.dialogs.at(-1).proposed_name, 'Books.csv')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
