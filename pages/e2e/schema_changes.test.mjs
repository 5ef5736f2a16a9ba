// Changing a table that holds records, in the schema designer with the keyboard alone: a
// field renamed, a field given another type after its preview, required and no-duplicates
// refused while records stand in the way, a folder, the table renamed, and a field deleted
// after its uses were read. What the page says is checked against the file
// with the sqlite3 tool.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, startBridge, startBrowser } from './harness.mjs'

let bridge
let browser
let file

const exec = (command, args) => execute(bridge, command, args)
const rowsOf = (statement) => JSON.parse(execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' }) || '[]')
const schemaOf = (table) => execFileSync('sqlite3', [file, `.schema ${table}`], { encoding: 'utf8' })
const text = (value) => (value === null ? { type: 'null' } : { type: 'text', value })

// Name, Age as typed text, City.
const people = [
  ['Ann', '12', 'Oslo'],
  [null, '12.5', 'Oslo'],
  ['Bob', ' 7 ', 'Rome'],
  ['Bob', 'x', null],
  ['Cy', null, 'Rome'],
]

before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
  file = join(bridge.data, 'Changes.crv')
  await bridge.ipc('create_database', { path: file, displayName: 'Changes' })
  await exec('create_table', { display_name: 'People', fields: [field('Name'), field('Age'), field('City')] })
  await exec('commit_edit', {
    table: 'people',
    edits: people.map(([name, age, city]) => ({ edit: 'insert', values: { name: text(name), age: text(age), city: text(city) } })),
  })
  const find = (criterion) => ({ requests: [{ criteria: [criterion], omit: false }] })
  await exec('save_find', { table: 'people', name: 'Aged', find: find({ field: 'age', test: 'not_empty' }), rename_from: null })
  await exec('save_find', { table: 'people', name: 'Romans', find: find({ field: 'city', test: 'is', value: text('Rome') }), rename_from: null })
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
})

const textOf = (page, selector) => page.locator(selector).innerText()
/** Opens the delete question of a field from its editor, and waits for the uses it lists. */
async function askToDelete(keys, page, field) {
  await keys.tabTo(`[data-field=${field}] [data-test=field-change]`)
  await keys.press('Enter')
  await keys.tabTo('[data-test=field-drop]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=field-drop-uses]')
}
const fieldNames = (page) => page.locator('[data-test=field-list] [data-test=field-name]').allInnerTexts()

test('a table with records is changed in the designer with the keyboard alone, as the file then shows', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  const keys = keyboard(page)
  // The only table opens on its own; Ctrl+D designs it.
  await page.waitForSelector('[data-test=grid-table]')
  await keys.press('Control+D')
  await page.waitForFunction(() => document.querySelector('[data-test=designed-table]')?.textContent === 'People')

  // A field renamed keeps its place and its identifier; the catalogue holds the new name.
  await keys.tabTo('[data-field=city] [data-test=field-change]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=field-changes]')
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'field-rename-name')
  await keys.press('Control+A')
  await keys.type('Town')
  await keys.press('Enter')
  await page.waitForFunction(() => document.querySelector('[data-field=city] [data-test=field-name]')?.textContent === 'Town')
  assert.deepEqual(await fieldNames(page), ['Name', 'Age', 'Town'])
  assert.deepEqual(rowsOf("SELECT display_name FROM _sys_field_meta WHERE table_ident = 'people' AND field_ident = 'city'"), [{ display_name: 'Town' }])
  await keys.press('Escape')
  await page.waitForSelector('[data-test=field-changes]', { state: 'detached' })

  // Age as whole numbers: the preview counts what the file holds, names what will be lost
  // and the saved find that reads the field; the change then does just that.
  const before = rowsOf('SELECT _id, age FROM people ORDER BY _id')
  const filled = before.filter((row) => row.age !== null)
  await keys.tabTo('[data-field=age] [data-test=field-type]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=retype-editor]')
  await keys.type('W')
  await page.waitForSelector('[data-test=retype-summary]')
  const preview = await exec('check_field_type', { table: 'people', field: 'age', field_type: { kind: 'integer' } })
  assert.equal(preview.kept + preview.lost, filled.length)
  assert.ok(preview.lost > 0 && preview.kept > 0)
  const summary = await textOf(page, '[data-test=retype-summary]')
  assert.ok(summary.startsWith(`${preview.kept} of ${filled.length} values can be held as whole number;`), summary)
  for (const example of preview.examples) assert.ok(summary.includes(`“${example}”`), `${example} in ${summary}`)
  assert.match(await textOf(page, '[data-test=retype-uses]'), /The saved find Aged looks in this field/)
  await assertAccessible(page, 'type-change preview')
  await keys.tabTo('[data-test=retype-go]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=retype-editor]', { state: 'detached' })
  await page.waitForFunction(() => document.querySelector('[data-field=age]')?.textContent?.includes('Whole number'))
  const after = rowsOf('SELECT _id, age, typeof(age) AS kind FROM people ORDER BY _id')
  const kept = after.filter((row) => row.age !== null)
  assert.equal(kept.length, preview.kept)
  assert.ok(kept.every((row) => row.kind === 'integer'))
  const emptied = after.filter((row) => row.age === null && before.find((b) => b._id === row._id).age !== null)
  assert.deepEqual(emptied.map((row) => before.find((b) => b._id === row._id).age), preview.examples)
  assert.deepEqual(
    kept.map((row) => [before.find((b) => b._id === row._id).age.trim(), row.age]),
    kept.map((row) => [String(row.age), row.age]),
  )

  // Required is refused while a record has no name, naming that record; accepted once it has one.
  await keys.tabTo('[data-field=name] [data-test=field-change]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=field-changes]')
  await keys.tabTo('[data-test=field-required]')
  await keys.press('Space')
  await page.waitForSelector('[data-test=host-failure]')
  const nameless = rowsOf('SELECT _id FROM people WHERE name IS NULL').map((row) => row._id)
  assert.deepEqual(nameless, [2])
  assert.match(await textOf(page, '[data-test=host-failure]'), /“Name” cannot be required: 1 record in “People” holds nothing there — record 2\./)
  assert.equal(await page.isChecked('[data-test=field-required]'), false)
  await assertAccessible(page, 'required refused')
  const [{ version }] = rowsOf('SELECT _version AS version FROM people WHERE _id = 2')
  await exec('commit_edit', { table: 'people', edits: [{ edit: 'update', id: 2, version, values: { name: text('Dee') } }] })
  await keys.press('Space')
  await page.waitForSelector('[data-test=host-failure]', { state: 'detached' })
  await page.waitForFunction(() => document.querySelector('[data-field=name]')?.textContent?.includes('must be filled in'))
  assert.equal(await page.isChecked('[data-test=field-required]'), true)
  assert.match(schemaOf('people'), /"name" TEXT[^,]*NOT NULL/)
  const refused = spawnSync('sqlite3', [file, 'INSERT INTO people (name) VALUES (NULL)'], { encoding: 'utf8' })
  assert.notEqual(refused.status, 0)
  assert.match(refused.stderr, /NOT NULL constraint failed: people\.name/)

  // No duplicates is refused while two records are called Bob, and says so.
  await keys.tabTo('[data-test=field-unique]')
  await keys.press('Space')
  await page.waitForSelector('[data-test=host-failure]')
  assert.match(await textOf(page, '[data-test=host-failure]'), /More than one record in “People” already has the same Name — “Bob” on 2 records\./)
  assert.equal(await page.isChecked('[data-test=field-unique]'), false)
  assert.doesNotMatch(schemaOf('people'), /UNIQUE/i)
  await keys.press('Escape')

  // Before a delete, the confirmation lists what uses the field; Escape leaves it all as it was.
  await askToDelete(keys, page, 'city')
  assert.equal(await textOf(page, '[data-test=field-drop-title]'), 'Delete the field “Town”?')
  assert.equal(await textOf(page, '[data-test=field-drop-heading]'), '1 saved find or report uses this field:')
  assert.equal(await textOf(page, '[data-test=field-drop-uses]'), 'Romans')
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'field-drop-cancel')
  await assertAccessible(page, 'delete confirmation')
  await keys.press('Escape')
  await page.waitForSelector('[data-test=field-drop-dialog]', { state: 'detached' })
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'field-drop')
  assert.deepEqual(await fieldNames(page), ['Name', 'Age', 'Town'])
  await keys.press('Escape')

  // A folder groups the table in the designer's list and in the side panel.
  await keys.tabTo('[data-test=table-folder-name]', { back: true })
  await keys.type('Staff')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=designer-folder] [data-test=designer-folder-name]')
  assert.equal(await textOf(page, '[data-test=designer-folder] [data-test=designer-folder-name]'), 'Staff')
  assert.match(await textOf(page, '[data-test=designer-folder]'), /People/)
  await page.waitForSelector('[data-test=sidebar-folder]')
  assert.match(await textOf(page, '[data-test=sidebar-folder]'), /Staff/)
  assert.deepEqual((await exec('list_tables')).map((t) => [t.display_name, t.folder]), [['People', 'Staff']])

  // The table renamed: the designer, the side panel and the catalogue follow.
  await keys.tabTo('[data-test=table-rename-name]', { back: true })
  await keys.press('Control+A')
  await keys.type('Staff members')
  await keys.press('Enter')
  await page.waitForFunction(() => document.querySelector('[data-test=designed-table]')?.textContent === 'Staff members')
  await page.waitForFunction(() => document.querySelector('[data-table=people]')?.textContent?.includes('Staff members'))
  assert.deepEqual((await exec('list_tables')).map((t) => [t.ident, t.display_name]), [['people', 'Staff members']])
  await assertAccessible(page, 'designer after the changes')
  // The table's grid, opened from the side panel, goes by the new name too.
  await keys.tabTo('[data-table=people]', { back: true, most: 120 })
  await keys.press('Enter')
  await page.waitForFunction(() => document.querySelector('[data-test=grid-title]')?.textContent?.includes('Staff members'))
  await keys.press('Control+D')
  await page.waitForFunction(() => document.querySelector('[data-test=designed-table]')?.textContent === 'Staff members')

  // Deleted after reading its uses: the field leaves the table, and no saved design names it.
  await askToDelete(keys, page, 'city')
  assert.equal(await textOf(page, '[data-test=field-drop-uses]'), 'Romans')
  await keys.tabTo('[data-test=field-drop-go]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=field-drop-dialog]', { state: 'detached' })
  await page.waitForFunction(() => document.querySelector('[data-field=city]') === null)
  assert.deepEqual(await fieldNames(page), ['Name', 'Age'])
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'field-list-title')
  assert.deepEqual(rowsOf("SELECT name FROM pragma_table_info('people') ORDER BY cid").map((c) => c.name).filter((n) => !n.startsWith('_')), ['name', 'age'])
  // The tables that hold saved designs and what they read; history keeps what records held.
  const designTables = ['_sys_field_meta', '_sys_finds', '_sys_queries', '_sys_forms', '_sys_reports', '_sys_macros', '_sys_permissions', '_sys_relationship_fields']
  const present = rowsOf("SELECT name FROM sqlite_master WHERE type = 'table'").map((t) => t.name)
  assert.ok(present.includes('_sys_finds'))
  for (const table of designTables.filter((name) => present.includes(name))) {
    const naming = rowsOf(`SELECT * FROM "${table}"`).filter((row) => JSON.stringify(row).includes('city'))
    assert.deepEqual(naming, [], `${table} still names the field`)
  }
  assert.deepEqual((await exec('list_finds', { table: 'people' })).map((f) => f.name).includes('Aged'), true)
  assert.ok(keys.count > 0)

  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
