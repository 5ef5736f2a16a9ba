// A stored field made worked out from a formula in the schema designer, with the keyboard
// alone: the preview names the records that would hold something else, and the file then holds
// what the preview said. A field that another is worked out from is deleted only once the user
// has said that one goes too. What the page says is checked against the file with sqlite3.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, startBridge, startBrowser } from './harness.mjs'

let bridge
let browser
let file

const exec = (command, args) => execute(bridge, command, args)
const rowsOf = (statement) => JSON.parse(execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' }) || '[]')
const whole = (value) => (value === null ? { type: 'null' } : { type: 'integer', value })
const text = (value) => ({ type: 'text', value })

// Price, Total as typed by hand, Note. Record 2 holds a total the formula does not give, and
// record 3 none at all.
const items = [
  [5, 10, 'red'],
  [3, 7, 'blue'],
  [4, null, 'green'],
  [2, 4, 'red'],
]

before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
  file = join(bridge.data, 'Formulas.crv')
  await bridge.ipc('create_database', { path: file, displayName: 'Formulas' })
  await exec('create_table', {
    display_name: 'Items',
    fields: [
      field('Price', { kind: 'integer' }),
      field('Total', { kind: 'integer' }),
      field('Note'),
      { ...field('Shout'), formula: 'Note & "!"' },
    ],
  })
  await exec('commit_edit', {
    table: 'items',
    edits: items.map(([price, total, note]) => ({
      edit: 'insert', values: { price: whole(price), total: whole(total), note: text(note) },
    })),
  })
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
})

const textOf = (page, selector) => page.locator(selector).innerText()
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-test'))

test('a field is worked out from a formula as previewed, and a delete takes a worked-out field along only when asked', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  const keys = keyboard(page)
  await page.waitForSelector('[data-test=grid-table]')
  await keys.press('Control+D')
  await page.waitForFunction(() => document.querySelector('[data-test=designed-table]')?.textContent === 'Items')

  // The formula is checked as it is typed; the preview comes once it works and has rested.
  await keys.tabTo('[data-field=total] [data-test=field-formula]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=formula-editor]')
  assert.equal(await focused(page), 'formula-text')
  await keys.type('Price *')
  await page.waitForSelector('[data-test=formula-refused]')
  assert.equal(await page.locator('[data-test=formula-summary]').count(), 0)
  await keys.type(' 2')
  await page.waitForSelector('[data-test=formula-summary]')
  assert.equal(
    await textOf(page, '[data-test=formula-summary]'),
    '1 of 4 records holds something else now, and will hold what the formula works out. 1 empty record will be filled in.',
  )
  assert.deepEqual(await page.locator('[data-test=formula-examples] li').allInnerTexts(), [
    'Record 2 holds 7; the formula says 6',
    'Record 3 holds nothing; the formula says 8',
  ])
  assert.match(await textOf(page, '[data-test=formula-consequences]'), /What Total holds now is replaced by what the formula works out/)
  await assertAccessible(page, 'formula preview')
  await keys.press('Control+Enter')
  await page.waitForSelector('[data-test=formula-editor]', { state: 'detached' })
  assert.equal(await focused(page), 'field-formula')
  assert.match(await textOf(page, '[data-field=total]'), /= Price \* 2/)

  // The catalogue holds the formula, and every record what the preview said it would.
  assert.deepEqual(rowsOf("SELECT formula FROM _sys_field_meta WHERE table_ident = 'items' AND field_ident = 'total'"), [{ formula: 'Price * 2' }])
  assert.deepEqual(rowsOf('SELECT _id, total FROM items ORDER BY _id'), [
    { _id: 1, total: 10 }, { _id: 2, total: 6 }, { _id: 3, total: 8 }, { _id: 4, total: 4 },
  ])
  assert.throws(() => execFileSync('sqlite3', [file, 'UPDATE items SET total = 1 WHERE _id = 1'], { stdio: 'pipe' }))

  // Stored again, it keeps what it shows, and can be typed in once more.
  await keys.tabTo('[data-field=total] [data-test=field-type]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=retype-summary]')
  assert.equal(await textOf(page, '[data-test=retype-summary]'), 'It stops being worked out and keeps what it shows now. All 4 of its values are kept.')
  await keys.tabTo('[data-test=retype-go]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=retype-editor]', { state: 'detached' })
  assert.deepEqual(rowsOf("SELECT formula FROM _sys_field_meta WHERE table_ident = 'items' AND field_ident = 'total'"), [{ formula: null }])
  execFileSync('sqlite3', [file, 'UPDATE items SET total = 11 WHERE _id = 1'])
  assert.deepEqual(rowsOf('SELECT _id, total FROM items ORDER BY _id').map((r) => r.total), [11, 6, 8, 4])

  // Shout is worked out from Note: the delete names it, and goes on only once that is ticked.
  await keys.tabTo('[data-field=note] [data-test=field-change]')
  await keys.press('Enter')
  await keys.tabTo('[data-test=field-drop]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=field-drop-along]')
  assert.match(await textOf(page, '[data-test=field-drop-along]'), /1 field of this table is worked out from it, and is deleted with it:\s+Shout/)
  assert.equal(await page.locator('[data-test=field-drop-go]').isDisabled(), true)
  await assertAccessible(page, 'delete taking a field along')
  await keys.tabTo('[data-test=field-drop-along-too]')
  await keys.press('Space')
  await keys.tabTo('[data-test=field-drop-go]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=field-drop-dialog]', { state: 'detached' })
  await page.waitForFunction(() => document.querySelector('[data-field=note]') === null)
  assert.equal(await focused(page), 'field-list-title')
  assert.deepEqual(await page.locator('[data-test=field-list] [data-test=field-name]').allInnerTexts(), ['Price', 'Total'])
  assert.deepEqual(rowsOf("SELECT field_ident FROM _sys_field_meta WHERE table_ident = 'items' ORDER BY display_order"), [
    { field_ident: 'price' }, { field_ident: 'total' },
  ])
  assert.deepEqual(
    rowsOf("SELECT name FROM pragma_table_xinfo('items') ORDER BY cid").map((c) => c.name).filter((n) => !n.startsWith('_')),
    ['price', 'total'],
  )
  assert.ok(keys.count > 0)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
