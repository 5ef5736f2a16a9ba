// The import wizard against the real program through the bridge, the file dialog answered
// by the test: a CSV of Python's csv module into a new table (a field renamed, a type
// changed), into an existing table whose too narrow text field is offered wider, and as an
// update of the records it matches. What lands in the file is read with the sqlite3 tool.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { execute, field, keyboard, openPage, realProblems, shoot, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()
const sql = (file, statement) => JSON.parse(execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' }) || '[]')

// A CSV written by Python's csv module from rows of cells.
function csvFile(name, rows) {
  const path = join(held.bridge.data, name)
  const script = 'import csv,json,sys\nw=csv.writer(open(sys.argv[1],"w",newline="",encoding="utf-8"))\nfor r in json.loads(sys.argv[2]): w.writerow(r)\n'
  execFileSync('/usr/bin/python3', ['-c', script, path, JSON.stringify(rows)])
  return path
}

// The records of a table by its display name, its columns named by field display names.
function records(file, table) {
  const [meta] = sql(file, `SELECT table_ident FROM _sys_table_meta WHERE display_name = '${table}'`)
  if (!meta) return null
  const fields = sql(file, `SELECT field_ident, display_name FROM _sys_field_meta WHERE table_ident = '${meta.table_ident}' ORDER BY display_order`)
  const columns = fields.map((f) => `"${f.field_ident}" AS "${f.display_name}"`).join(', ')
  return sql(file, `SELECT ${columns} FROM "${meta.table_ident}" ORDER BY _id`)
}
const typeOf = (file, table, name) =>
  sql(file, `SELECT f.type_json FROM _sys_field_meta f JOIN _sys_table_meta t USING (table_ident) WHERE t.display_name = '${table}' AND f.display_name = '${name}'`)[0]?.type_json

let shop
let page
let problems

test('a CSV becomes a new table with a field renamed and a type changed, with the keyboard alone', async () => {
  shop = join(held.bridge.data, 'Shop.crv')
  assert.ok('ok' in (await held.bridge.ipc('create_database', { path: shop, displayName: 'Shop' })))
  await execute(held.bridge, 'create_table', { display_name: 'Clients', fields: [field('Name', { kind: 'text', max_len: 5 }), field('Town')] })
  const members = csvFile('members.csv', [
    ['Name', 'Amount', 'Joined'],
    ['Ann, A.', '12', '2024-01-02'],
    ['Bo "B"', 'n/a', '2024-02-03'],
    ['Cy', '30', '2024-03-04'],
  ])
  await held.bridge.control('dialogs', { choose: [members] })

  ;({ page, problems } = await openPage(held.browser.context, held.bridge.page()))
  await page.setViewportSize({ width: 1280, height: 900 })
  await page.waitForSelector('[data-test=sidebar-import]')
  const keys = keyboard(page)
  await page.locator('body').focus()
  await keys.press('Control+i')
  await page.waitForSelector('[data-test=import-choose]')
  await shoot(page, 'import-choose.png')

  await keys.tabTo('[data-test=import-pick]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-check]')
  await page.waitForSelector('[data-test=import-check-title]:focus, #import-check-title:focus')
  assert.match(await page.locator('[data-test=import-found]').innerText(), /3 records, 3 columns/)
  assert.equal(await page.locator('[data-test=import-header]').isChecked(), true)
  await shoot(page, 'import-check-new.png')

  await keys.retype('[data-test=import-table-name]', 'Members')
  await keys.retype('[data-test=import-name-0]', 'Full name')
  await keys.tabTo('[data-test=import-change-type-1]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-type-picker-1] select:focus')
  await page.keyboard.press('Home') // the first kind, then two down: whole numbers
  await keys.press('ArrowDown', 2)
  assert.equal(await page.locator('[data-test=import-type-picker-1] select').inputValue(), 'integer')
  await keys.tabTo('[data-test=import-type-save-1]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-emptied-1]')
  assert.match(await page.locator('[data-test=import-total-emptied]').innerText(), /1 value will be left empty/)
  await shoot(page, 'import-check-retyped.png')

  await keys.tabTo('[data-test=import-run]')
  assert.match(await page.locator('[data-test=import-run]').innerText(), /Import 3 records/)
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-done]')
  assert.equal(await page.locator('[data-test=import-done-title]').innerText(), '3 records imported into Members.')
  assert.match(await page.locator('[data-test=import-done-emptied]').innerText(), /1 value could not be held/)
  await shoot(page, 'import-done-new.png')

  assert.deepEqual(records(shop, 'Members'), [
    { 'Full name': 'Ann, A.', Amount: 12, Joined: '2024-01-02' },
    { 'Full name': 'Bo "B"', Amount: null, Joined: '2024-02-03' },
    { 'Full name': 'Cy', Amount: 30, Joined: '2024-03-04' },
  ])
  assert.equal(JSON.parse(typeOf(shop, 'Members', 'Amount')).kind, 'integer')

  // The new table is in the side panel; the done step opens it.
  await page.waitForSelector('[data-test=sidebar-tables] [data-table]:has-text("Members")')
  await keys.tabTo('[data-test=import-done-open]', { back: true })
  await keys.press('Enter')
  await page.waitForFunction(() => !document.querySelector('[data-test=import-screen]'))
  assert.deepEqual(realProblems(problems), [])
})

test('rows are added to an existing table, its too narrow field offered wider', async () => {
  const more = csvFile('clients.csv', [
    ['name', ' Town '],
    ['Bartholomew', 'Leeds'],
    ['Eve', 'York'],
  ])
  await held.bridge.control('dialogs', { choose: [more] })
  await page.locator('[data-test=sidebar-import]').click()
  await page.locator('[data-test=import-pick]').click()
  await page.waitForSelector('[data-test=import-check]')
  await page.locator('[data-test=import-to-existing]').check()
  await page.locator('[data-test=import-table]').selectOption({ label: 'Clients' })
  await page.waitForSelector('[data-test=import-widenings]')
  assert.equal(await page.locator('[data-test=import-into-0] option:checked').innerText(), 'Name')
  assert.equal(await page.locator('[data-test=import-into-1] option:checked').innerText(), 'Town')
  assert.equal(await page.locator('[data-test=import-widen]').isChecked(), true)
  const offer = await page.locator('[data-test=import-widenings]').innerText()
  assert.match(offer, /Name/)
  await shoot(page, 'import-check-widen.png')

  // Turned off, the offer stays in sight and the values that do not fit are counted.
  await page.locator('[data-test=import-widen]').uncheck()
  await page.waitForSelector('[data-test=import-widen-off]')
  assert.equal(await page.locator('[data-test=import-widenings]').innerText(), offer)
  await page.waitForSelector('[data-test=import-emptied-0]')
  await page.locator('[data-test=import-widen]').check()
  await page.waitForFunction(() => !document.querySelector('[data-test=import-emptied-0]'))

  assert.match(await page.locator('[data-test=import-run]').innerText(), /Add 2 records to Clients/)
  await page.locator('[data-test=import-run]').click()
  await page.waitForSelector('[data-test=import-done]')
  assert.equal(await page.locator('[data-test=import-done-title]').innerText(), '2 records added to Clients.')
  assert.deepEqual(records(shop, 'Clients'), [
    { Name: 'Bartholomew', Town: 'Leeds' },
    { Name: 'Eve', Town: 'York' },
  ])
  assert.notEqual(JSON.parse(typeOf(shop, 'Clients', 'Name')).max_len, 5)
  assert.deepEqual(realProblems(problems), [])
})

test('a file updates the records it matches and adds the rest', async () => {
  const moved = csvFile('moved.csv', [
    ['Name', 'Town'],
    ['Eve', 'Hull'],
    ['Bartholomew', 'Leeds'],
    ['Flo', 'Bath'],
  ])
  await held.bridge.control('dialogs', { choose: [moved] })
  await page.locator('[data-test=import-done-another]').click()
  await page.locator('[data-test=import-pick]').click()
  await page.waitForSelector('[data-test=import-check]')
  await page.locator('[data-test=import-to-existing]').check()
  await page.locator('[data-test=import-table]').selectOption({ label: 'Clients' })
  await page.waitForSelector('[data-test=import-update]')
  await page.locator('[data-test=import-rows-updateOrAdd]').check()
  await page.waitForSelector('[data-test=import-footer-stop]')
  assert.equal(await page.locator('[data-test=import-run]').isDisabled(), true)
  await page.locator('[data-test=import-match-0]').selectOption({ label: 'Name' })
  await page.waitForSelector('[data-test=import-update-counts]')
  const counts = await page.locator('[data-test=import-update-counts]').innerText()
  assert.match(counts, /1 record will be changed/)
  assert.match(counts, /1 record that matches already has the values in the file/)
  assert.match(counts, /1 row matches no record\. It will be added/)
  assert.match(await page.locator('[data-test=import-column-0]').innerText(), /Matched on/)
  await shoot(page, 'import-check-update.png')

  assert.equal(await page.locator('[data-test=import-run]').innerText(), 'Update Clients')
  await page.locator('[data-test=import-run]').click()
  await page.waitForSelector('[data-test=import-done]')
  assert.equal(await page.locator('[data-test=import-done-title]').innerText(), 'Clients is updated.')
  const lines = await page.locator('[data-test=import-done-lines]').innerText()
  assert.match(lines, /1 record was changed/)
  assert.match(lines, /1 row was added as a new record/)
  await shoot(page, 'import-done-update.png')
  assert.deepEqual(records(shop, 'Clients'), [
    { Name: 'Bartholomew', Town: 'Leeds' },
    { Name: 'Eve', Town: 'Hull' },
    { Name: 'Flo', Town: 'Bath' },
  ])

  // The done step hands this import to the structure screen as the last import report.
  await page.locator('[data-test=import-done-summary]').click()
  await page.waitForSelector('[data-test=structure-import]')
  assert.match(await page.locator('[data-test=structure-import]').innerText(), /moved\.csv/)
  assert.deepEqual(realProblems(problems), [])
})

test('the header box shows how the file was read, and unticking it reads the first row as data', async () => {
  const numbers = csvFile('numbers.csv', [
    ['1', '2'],
    ['3', '4'],
  ])
  await held.bridge.control('dialogs', { choose: [numbers] })
  await page.locator('[data-test=sidebar-import]').click()
  await page.locator('[data-test=import-pick]').click()
  await page.waitForSelector('[data-test=import-check]')
  assert.equal(await page.locator('[data-test=import-header]').isChecked(), false)
  assert.match(await page.locator('[data-test=import-found]').innerText(), /2 records/)
  await page.locator('[data-test=import-header]').check()
  await page.waitForFunction(() => /1 record,/.test(document.querySelector('[data-test=import-found]')?.textContent ?? ''))
  assert.equal(await page.locator('[data-test=import-header]').isChecked(), true)
  assert.deepEqual(realProblems(problems), [])
})
