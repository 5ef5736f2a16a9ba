// Two databases with a table of the same name, one after the other in the same window, against
// the real program: nothing of the first one's screens is carried into the second, and a record
// added under a find stays in the found set until the next find.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()
const exec = (command, args) => execute(held.bridge, command, args)
const titles = (file, table) =>
  JSON.parse(execFileSync('sqlite3', ['-json', file, `SELECT title FROM "${table}" ORDER BY _id`], { encoding: 'utf8' }) || '[]').map((r) => r.title)
const shownTitles = (page) => page.locator('[data-test=grid-table] [data-test=row] [data-field=title] [data-test=cell-shown]').allInnerTexts()

/** A table "Books" of those titles in the database open now, and its identifier. */
async function books(names) {
  const made = await exec('create_table', { display_name: 'Books', fields: [field('Title')] })
  const edits = names.map((value) => ({ edit: 'insert', values: { [made.fields[0].ident]: { type: 'text', value } } }))
  if (edits.length > 0) await exec('commit_edit', { table: made.ident, edits })
  return made.ident
}

/** Runs a find of the titles that contain `typed`, from the find screen, with the keyboard. */
async function findTitles(page, keys, typed) {
  await keys.press('Control+f')
  await page.waitForSelector('[data-test=find-screen] [data-test=find-request]')
  await page.locator('[data-test=find-row] [data-test=find-field]').first().selectOption({ label: 'Title' })
  await keys.tabTo('[data-test=find-row] [data-test=find-value]')
  await keys.type(typed)
  await keys.tabTo('[data-test=find-run]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=table-screen] [data-test=found-bar]')
}

test('a second database with a table of the same name opens it unfound, without the first one’s forms, and keeps a new record in its found set', async () => {
  const first = join(held.bridge.data, 'First.crv')
  await held.bridge.ipc('create_database', { path: first, displayName: 'First' })
  const ident = await books(['Alpha', 'Beta', 'Gamma'])
  await exec('save_form', { table: ident, rename_from: null, form: { name: 'Card', width: 96, when_opened: null, when_new: null, items: [] } })

  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  const keys = keyboard(page)
  await page.click(`[data-table="${ident}"]`)
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  await findTitles(page, keys, 'Alpha')
  await page.waitForFunction(() => document.querySelectorAll('[data-test=grid-table] [data-test=row]').length === 1)
  await page.click('[data-test=design-forms]')
  await page.locator('[data-test=saved-form]', { hasText: 'Card' }).waitFor()

  // The second database, made from the databases screen, gets a table of the same name.
  const second = join(held.bridge.data, 'Second.crv')
  await keys.press('Control+Shift+N')
  await page.waitForSelector('[data-test=databases-screen]')
  await held.bridge.control('dialogs', { choose: [second] })
  await keys.type('Second')
  await keys.press('Enter')
  await page.waitForFunction(() => document.title === 'Orvanta | Second | Tables and fields')
  assert.equal(await books(['Alpha two', 'Delta', 'Epsilon']), ident)
  await page.locator(`[data-table="${ident}"]`).click()
  await page.waitForFunction(() => document.querySelectorAll('[data-test=grid-table] [data-test=row]').length === 3)
  assert.equal(await page.locator('[data-test=found-bar]').count(), 0)
  assert.deepEqual(await shownTitles(page), ['Alpha two', 'Delta', 'Epsilon'])
  await assertAccessible(page, 'the second database’s table')
  await page.click('[data-test=design-forms]')
  await page.waitForSelector('[data-test=forms-list]')
  assert.equal(await page.locator('[data-test=saved-form]').count(), 0)
  await assertAccessible(page, 'the second database’s forms')

  // A record that the find does not select is saved under it and stays shown, until the next find.
  await page.locator(`[data-table="${ident}"]`).click()
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  await findTitles(page, keys, 'Alpha')
  await page.waitForFunction(() => document.querySelectorAll('[data-test=grid-table] [data-test=row]').length === 1)
  await keys.press('Control+n')
  await page.waitForFunction(() => document.activeElement?.matches('[data-test=draft] [data-field=title] [data-test=cell-editor]'))
  await keys.type('Zeta')
  await keys.press('Enter')
  await keys.press('Control+s')
  await page.waitForSelector('[data-test=unsaved-bar]', { state: 'detached' })
  assert.deepEqual(titles(second, ident), ['Alpha two', 'Delta', 'Epsilon', 'Zeta'])
  await page.waitForFunction(() => document.querySelectorAll('[data-test=grid-table] [data-test=row]').length === 2)
  assert.deepEqual(await shownTitles(page), ['Alpha two', 'Zeta'])
  assert.match(await page.locator('[data-test=found-bar]').innerText(), /^2 of 4/)
  await assertAccessible(page, 'a new record kept in the found set')
  await findTitles(page, keys, 'Alpha')
  await page.waitForFunction(() => document.querySelectorAll('[data-test=grid-table] [data-test=row]').length === 1)
  assert.deepEqual(await shownTitles(page), ['Alpha two'])

  assert.deepEqual(titles(first, ident), ['Alpha', 'Beta', 'Gamma'])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
