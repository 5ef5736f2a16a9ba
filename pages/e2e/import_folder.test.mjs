// A folder of dBase tables with memo files, made by python3-dbf beside an Approach view file,
// imported from the import screen through the real bridge: listed at once, read one by one,
// imported in one run; stopped after the first file and the rest imported from the report;
// the values read back with the sqlite3 tool; the keyboard alone; axe on every state shot.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { execute, field, keyboard, openPage, realProblems, shoot, until, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()
// The folder import is reached from the import screen's choose step; a build without that
// screen has no way to it.
const screen = { skip: existsSync(new URL('../src/import/ImportScreen.vue', import.meta.url)) ? false : 'no import screen in this build' }
const sql = (file, statement) => JSON.parse(execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' }) || '[]')

// Each table, read from the standard input: its file stem, python3-dbf's field specs, its
// records. The memo fields put their text in a .dbt beside the .dbf.
const script = `
import dbf, json, sys, datetime
folder, tables = sys.argv[1], json.load(sys.stdin)
for stem, specs, rows in tables:
    t = dbf.Table(f"{folder}/{stem}.DBF", specs, dbf_type='db3')
    t.open(dbf.READ_WRITE)
    for row in rows:
        t.append(tuple(datetime.date.fromisoformat(v[5:]) if isinstance(v, str) and v.startswith('date:') else v for v in row))
    t.close()
`

/** A folder `name` of Approach tables and an .apr view file, and its path. */
function approachFolder(name, tables) {
  const folder = join(held.bridge.data, name)
  mkdirSync(folder, { recursive: true })
  execFileSync('/usr/bin/python3', ['-c', script, folder], { input: JSON.stringify(tables) })
  writeFileSync(join(folder, `${name.toUpperCase()}.APR`), 'forms and reports, no records')
  return folder
}

const notesOf = (i) => `Customer ${i} pays on time.\nPrefers letters to calls; ${'long text '.repeat(20).trim()}.`

async function folderStep(page, keys, folder) {
  await keys.press('Control+i')
  await held.bridge.control('dialogs', { choose: [folder] })
  await keys.tabToText('button', 'Import a folder of Approach files…')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder]')
}

const rowTexts = (page) => page.locator('[data-test=import-folder-rows] tbody tr').allInnerTexts()

test('a folder of dBase tables with memo files comes in in one run, each value as sqlite3 reads it', screen, async () => {
  const database = join(held.bridge.data, 'Shop.crv')
  await held.bridge.ipc('create_database', { path: database, displayName: 'Shop' })
  const folder = approachFolder('shop', [
    ['CUSTOMER', 'NAME C(20); NOTES M; SINCE D', [['Ann Lee', notesOf(1), 'date:1994-03-01'], ['Bob Ruiz', notesOf(2), 'date:1996-07-15']]],
    ['ORDERS', 'CUSTNAME C(20); TOTAL N(8,2); REMARK M', [['Ann Lee', 12.5, 'First order, paid by cheque.'], ['Bob Ruiz', 7.25, '']]],
    ['ITEMS', 'CODE C(6); QTY N(4,0)', [['A-1', 3], ['B-2', 40], ['C-3', 0]]],
  ])
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  const keys = keyboard(page)
  await page.waitForSelector('[data-test=app-sidebar], nav')
  await folderStep(page, keys, folder)

  await page.waitForFunction(() => !document.querySelector('[data-test=import-folder-rows]')?.textContent?.includes('Reading…'))
  assert.deepEqual((await page.locator('[data-test=import-folder-rows] tbody tr td:nth-child(2) .font-medium').allInnerTexts()), ['CUSTOMER.DBF', 'ITEMS.DBF', 'ORDERS.DBF'])
  const rows = await rowTexts(page)
  assert.match(rows[0], /long text from CUSTOMER\.DBT/)
  assert.match(rows[0], /2 records · 3 fields/)
  assert.match(rows[1], /3 records · 2 fields/)
  assert.match(await page.locator('[data-test=import-folder-left-out]').innerText(), /SHOP\.APR is an Approach file of forms, reports and macros/)
  await shoot(page, 'import-folder-planned.png', { fullPage: true })

  await keys.tabTo('[data-test=import-folder-import]')
  assert.equal(await page.locator('[data-test=import-folder-import]').innerText(), 'Import 3 tables')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder-done]')
  assert.match(await page.locator('[data-test=import-folder-done]').innerText(), /3 of 3 tables imported\./)
  await shoot(page, 'import-folder-done.png', { fullPage: true })

  const tables = await execute(held.bridge, 'list_tables')
  const ident = (name) => tables.find((t) => t.display_name === name).ident
  assert.deepEqual(tables.map((t) => t.display_name).sort(), ['CUSTOMER', 'ITEMS', 'ORDERS'])
  const customers = sql(database, `SELECT * FROM "${ident('CUSTOMER')}" ORDER BY _id`)
  const described = await execute(held.bridge, 'describe_table', { table: ident('CUSTOMER') })
  const column = (name) => described.fields.find((f) => f.display_name.toUpperCase() === name).ident
  assert.deepEqual(customers.map((c) => [c[column('NAME')], c[column('NOTES')], c[column('SINCE')]]), [
    ['Ann Lee', notesOf(1), '1994-03-01'],
    ['Bob Ruiz', notesOf(2), '1996-07-15'],
  ])
  const orders = await execute(held.bridge, 'describe_table', { table: ident('ORDERS') })
  const remark = orders.fields.find((f) => f.display_name.toUpperCase() === 'REMARK').ident
  assert.deepEqual(sql(database, `SELECT "${remark}" AS r FROM "${ident('ORDERS')}" ORDER BY _id`).map((r) => r.r), ['First order, paid by cheque.', null])
  assert.equal(sql(database, `SELECT count(*) AS n FROM "${ident('ITEMS')}"`)[0].n, 3)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('with the keyboard alone, a run stopped after its first file imports the rest from the report', screen, async () => {
  const database = join(held.bridge.data, 'Depot.crv')
  await held.bridge.ipc('create_database', { path: database, displayName: 'Depot' })
  const many = Array.from({ length: 3000 }, (_, i) => [`Client ${i}`, notesOf(i)])
  const folder = approachFolder('depot', [
    ['CLIENTS', 'NAME C(20); NOTES M', many],
    ['INVOICES', 'CLIENT C(20); AMOUNT N(8,2); MEMO M', [['Client 1', 99.5, 'Sent twice.']]],
    ['PARTS', 'CODE C(6)', [['X-9']]],
  ])
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  const keys = keyboard(page)
  await page.waitForSelector('[data-test=app-sidebar], nav')
  await folderStep(page, keys, folder)
  await page.waitForFunction(() => !document.querySelector('[data-test=import-folder-rows]')?.textContent?.includes('Reading…'))

  // PARTS is unticked and renamed back and forth; INVOICES gets a name of its own.
  await keys.tabTo('[data-test=import-folder-row-1] [data-test=import-folder-name]')
  await keys.press('Control+a')
  await keys.type('Bills')
  await keys.tabTo('[data-test=import-folder-row-2] [data-test=import-folder-tick]')
  await keys.press('Space')
  await keys.tabTo('[data-test=import-folder-import]')
  assert.equal(await page.locator('[data-test=import-folder-import]').innerText(), 'Import 2 tables')
  await keys.press('Enter')
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-test') === 'import-folder-cancel')
  assert.match(await page.locator('[data-test=import-folder-footer]').innerText(), /Importing 1 of 2: CLIENTS\.DBF/)
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder-done]')
  assert.match(await page.locator('[data-test=import-folder-done]').innerText(), /1 of 2 tables imported\./)
  assert.deepEqual((await execute(held.bridge, 'list_tables')).map((t) => t.display_name), ['CLIENTS'])
  await shoot(page, 'import-folder-stopped.png', { fullPage: true })

  await keys.tabTo('[data-test=structure-import-rest]')
  assert.equal(await page.locator('[data-test=structure-import-rest]').innerText(), 'Import the rest (1 file)')
  await keys.press('Enter')
  await page.waitForFunction(() => document.querySelector('[data-test=import-folder-done]')?.textContent?.includes('2 of 2 tables imported.'))
  const tables = await execute(held.bridge, 'list_tables')
  assert.deepEqual(tables.map((t) => t.display_name).sort(), ['Bills', 'CLIENTS'])
  const clients = tables.find((t) => t.display_name === 'CLIENTS').ident
  assert.equal(sql(database, `SELECT count(*) AS n FROM "${clients}"`)[0].n, 3000)
  const bills = tables.find((t) => t.display_name === 'Bills')
  const fields = (await execute(held.bridge, 'describe_table', { table: bills.ident })).fields
  const memo = fields.find((f) => f.display_name.toUpperCase() === 'MEMO').ident
  assert.deepEqual(sql(database, `SELECT "${memo}" AS m FROM "${bills.ident}"`), [{ m: 'Sent twice.' }])
  await shoot(page, 'import-folder-rest.png', { fullPage: true })
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('with the keyboard alone, one file of a folder is reviewed in the wizard, its plan kept and run with the folder', screen, async () => {
  const database = join(held.bridge.data, 'Club.crv')
  await held.bridge.ipc('create_database', { path: database, displayName: 'Club' })
  const folder = approachFolder('club', [
    ['MEMBERS', 'NAME C(20); TOWN C(20)', [['Ann Lee', 'Leeds'], ['Bob Ruiz', 'York']]],
    ['FEES', 'AMOUNT N(6,2)', [[12.5]]],
  ])
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  const keys = keyboard(page)
  await page.waitForSelector('[data-test=app-sidebar], nav')
  await folderStep(page, keys, folder)
  await page.waitForFunction(() => !document.querySelector('[data-test=import-folder-rows]')?.textContent?.includes('Reading…'))
  assert.deepEqual(await page.locator('[data-test=import-folder-rows] tbody tr td:nth-child(2) .font-medium').allInnerTexts(), ['FEES.DBF', 'MEMBERS.DBF'])

  // Back without changes leaves the row as it was.
  await keys.tabTo('[data-test=import-folder-row-0] [data-test=import-folder-review]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-review-banner]')
  await keys.tabTo('[data-test=import-review-back]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder]')
  await page.waitForFunction(() => document.activeElement?.closest('[data-test=import-folder-row-0]') && document.activeElement.getAttribute('data-test') === 'import-folder-review')
  assert.doesNotMatch((await rowTexts(page))[0], /plan you made/)

  await keys.tabTo('[data-test=import-folder-row-1] [data-test=import-folder-review]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-review-banner]')
  assert.equal(
    await page.locator('[data-test=import-review-banner]').innerText(),
    'MEMBERS.DBF is one of the folder’s files. Make its plan here, then go back to the folder; nothing is imported until you import the folder.',
  )
  assert.equal(await page.locator('[data-test=import-another]').count(), 0)
  assert.equal(await page.locator('[data-test=import-run]').count(), 0)
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'import-file')
  await keys.retype('[data-test=import-table-name]', 'Members')
  await keys.retype('[data-test=import-name-0]', 'Full name')
  await shoot(page, 'import-folder-review.png', { fullPage: true })

  // An empty table name shuts the way back with the plan.
  await keys.tabTo('[data-test=import-table-name]', { back: true })
  await keys.press('Control+a')
  await keys.press('Backspace')
  assert.equal(await page.locator('[data-test=import-review-keep]').isDisabled(), true)
  await keys.type('Members')
  await keys.tabTo('[data-test=import-review-keep]')
  assert.equal(await page.locator('[data-test=import-review-keep]').innerText(), 'Use this plan and go back to the folder')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder]')
  await page.waitForFunction(() => document.activeElement?.closest('[data-test=import-folder-row-1]') && document.activeElement.getAttribute('data-test') === 'import-folder-review')
  assert.match((await rowTexts(page))[1], /Will be imported with the plan you made for it\./)
  assert.equal(await page.locator('[data-test=import-folder-row-1] [data-test=import-folder-name]').inputValue(), 'Members')
  await shoot(page, 'import-folder-reviewed.png', { fullPage: true })

  await keys.tabTo('[data-test=import-folder-import]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder-done]')
  assert.match(await page.locator('[data-test=import-folder-done]').innerText(), /2 of 2 tables imported\./)

  const tables = await execute(held.bridge, 'list_tables')
  assert.deepEqual(tables.map((t) => t.display_name).sort(), ['FEES', 'Members'])
  const members = tables.find((t) => t.display_name === 'Members').ident
  const fields = sql(database, `SELECT field_ident AS f, display_name AS d FROM _sys_field_meta WHERE table_ident = '${members}' ORDER BY display_order`)
  assert.deepEqual(fields.map((f) => f.d), ['Full name', 'TOWN'])
  const [name, town] = fields.map((f) => f.f)
  assert.deepEqual(sql(database, `SELECT "${name}" AS n, "${town}" AS t FROM "${members}" ORDER BY _id`), [
    { n: 'Ann Lee', t: 'Leeds' },
    { n: 'Bob Ruiz', t: 'York' },
  ])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the screen\'s help opens; a typed folder path is listed once agreed; a file of it, reviewed, updates a table and says what it will change', screen, async () => {
  const database = join(held.bridge.data, 'Town.crv')
  await held.bridge.ipc('create_database', { path: database, displayName: 'Town' })
  const people = await execute(held.bridge, 'create_table', { display_name: 'People', fields: [field('NAME'), field('TOWN')] })
  const [name, town] = people.fields.map((f) => f.ident)
  const text = (value) => ({ type: 'text', value })
  await execute(held.bridge, 'commit_edit', { table: people.ident, edits: [{ edit: 'insert', values: { [name]: text('Ann Lee'), [town]: text('Leeds') } }] })
  const folder = approachFolder('town', [
    ['PEOPLE', 'NAME C(20); TOWN C(20)', [['Ann Lee', 'York'], ['Cy Moss', 'Bath']]],
    ['PLACES', 'TOWN C(20)', [['York']]],
  ])
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  const keys = keyboard(page)
  await page.waitForSelector('[data-test=app-sidebar], nav')
  await keys.press('Control+i')
  await page.waitForSelector('[data-test=import-choose]')

  // The screen's help opens the online help at importing.
  await keys.tabTo('[aria-label="Help: importing files"]', { back: true })
  await keys.press('Enter')
  await until(async () => (await held.bridge.control('state')).opened.includes('https://orvanta.example/help/#import'), 'the help page')

  // A chosen folder that cannot be listed says so over the file choice.
  await held.bridge.control('dialogs', { choose: [join(held.bridge.data, 'gone')] })
  await keys.tabToText('button', 'Import a folder of Approach files…')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder-problem]')
  assert.match(await page.locator('[data-test=import-folder-problem]').innerText(), /^That folder could not be imported\n+The folder [^']*gone could not be read; check that it is still there/)
  assert.equal(await page.locator('[data-test=import-choose]').count(), 1)
  await shoot(page, 'import-folder-unlisted.png', { fullPage: true })

  // Declined, the typed folder leaves the screen as it was; agreed, it is listed.
  const asked = async () => (await held.bridge.control('state')).questions.length
  const before = await asked()
  await held.bridge.control('dialogs', { answers: [false, true] })
  await keys.tabTo('[data-test=import-path]')
  await keys.type(folder)
  await keys.press('Enter')
  await until(async () => (await asked()) === before + 1, 'the first question')
  await page.waitForFunction(() => !document.querySelector('[data-test=import-open]')?.hasAttribute('disabled'))
  assert.equal(await page.locator('[data-test=import-folder]').count(), 0)
  assert.equal(await page.locator('[data-test=import-choose]').count(), 1)
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder]')
  const question = (await held.bridge.control('state')).questions.at(-1)
  assert.ok(question.text.includes(folder), question.text)
  await page.waitForFunction(() => !document.querySelector('[data-test=import-folder-rows]')?.textContent?.includes('Reading…'))
  assert.equal(await page.locator('[data-test=import-folder-problem]').count(), 0)
  // People is taken, so the file is proposed as a new table of a free name, which its row says.
  assert.match((await rowTexts(page))[0], /PEOPLE\.DBF/)
  assert.match((await rowTexts(page))[0], /There is already a table called “PEOPLE”, so the new table is called “PEOPLE 2”/)

  // Reviewed, the file is aimed at People and updates the records it matches by name.
  await keys.tabTo('[data-test=import-folder-row-0] [data-test=import-folder-review]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-review-banner]')
  await page.locator('[data-test=import-to-existing]').check()
  await page.waitForSelector('[data-test=import-update]')
  await page.locator('[data-test=import-rows-updateOrAdd]').check()
  await page.locator('[data-test=import-match-0]').selectOption({ label: 'NAME' })
  await page.waitForSelector('[data-test=import-update-counts]')
  await page.waitForFunction(() => !document.querySelector('[data-test=import-review-keep]')?.hasAttribute('disabled'))
  await keys.tabTo('[data-test=import-review-keep]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder]')
  const row = (await rowTexts(page))[0]
  assert.match(row, /Updates People/)
  assert.match(row, /1 record will be changed\./)
  assert.match(row, /1 row matches no record\. It will be added as a new record\./)
  assert.doesNotMatch(row, /already a table/)
  await shoot(page, 'import-folder-update.png', { fullPage: true })

  await keys.tabTo('[data-test=import-folder-import]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder-done]')
  assert.match(await page.locator('[data-test=import-folder-done]').innerText(), /2 of 2 tables imported\./)
  assert.deepEqual(sql(database, `SELECT "${name}" AS n, "${town}" AS t FROM "${people.ident}" ORDER BY _id`), [
    { n: 'Ann Lee', t: 'York' },
    { n: 'Cy Moss', t: 'Bath' },
  ])
  assert.deepEqual((await execute(held.bridge, 'list_tables')).map((t) => t.display_name).sort(), ['PLACES', 'People'])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
