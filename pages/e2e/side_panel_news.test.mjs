// What the frame shows of work done elsewhere, against the real program and by the keyboard:
// a report saved in its designer is listed in the side panel at once, the toast of an undo
// goes by itself, and an import running behind another screen is seen from there.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { holdNews, keyboard, openPage, realProblems, until } from './harness.mjs'
import { withLibrary } from './library.mjs'

const library = withLibrary()

async function openLibrary() {
  const { page, problems } = await openPage(library.browser.context, library.bridge.page())
  await page.setViewportSize({ width: 1300, height: 900 })
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  return { page, problems, keys: keyboard(page) }
}

const sideReports = (page) => page.locator('[data-test=sidebar-reports] [data-test=side-report]').allTextContents()

test('a report saved in the designer is listed in the side panel at once', async () => {
  const { page, problems, keys } = await openLibrary()
  assert.deepEqual(await sideReports(page), [])
  await keys.tabToText('[data-test=sidebar-reports] button', 'Design reports', { back: true })
  await keys.press('Enter')
  await keys.tabTo('[data-test=reports-new]')
  await keys.press('Enter')
  await page.locator('[data-test=reports-new-name]:focus').waitFor()
  await keys.type('Shelf list')
  await keys.press('Enter')
  await page.locator('[data-test=report-name]').waitFor()
  // The news of the save is held back: the panel learns of the report from the save itself.
  const letNewsThrough = await holdNews(page)
  await keys.press('Control+s')
  await until(async () => (await sideReports(page)).includes('Shelf list'), 'the side panel lists the report')
  letNewsThrough()
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

/** Shows a screen through the page's own navigation, as the side panel's entries do. */
const show = (page, view) =>
  page.evaluate((v) => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('navigation').show(v), view)

test('the toast of records put back goes by itself, and does not come back with the sheet', async () => {
  const { page, problems, keys } = await openLibrary()
  await page.clock.install()
  const toast = page.locator('[data-test=undo-toast]')
  await keys.tabTo('[data-row="1"] [data-test=delete-toggle]')
  await keys.press('Enter')
  await keys.press('Control+s')
  await until(async () => (await toast.textContent())?.includes('1 record deleted.'), 'the toast offers the undo')
  // The save is over once the focus is back on the sheet (its row went with the delete):
  // an undo asked while it still runs is not taken.
  await page.locator('[data-test=grid-title]:focus').waitFor()
  await keys.press('Control+z')
  await until(async () => (await toast.textContent())?.includes('1 record put back.'), 'the toast tells the put-back')
  // Another screen and back draws the sheet again; the toast's time runs on.
  await show(page, { screen: 'home' })
  await page.locator('[data-test=grid-table]').waitFor({ state: 'detached' })
  await show(page, { screen: 'table', table: library.books.ident })
  await page.locator('[data-test=grid-table] [data-test=row]').first().waitFor()
  await page.clock.fastForward(5_000)
  await toast.waitFor({ state: 'detached' })
  await show(page, { screen: 'home' })
  await show(page, { screen: 'table', table: library.books.ident })
  await page.locator('[data-test=grid-table] [data-test=row]').first().waitFor()
  assert.equal(await toast.count(), 0)
  assert.equal((await library.exec('read_records', { table: library.books.ident, ids: [1] })).rows.length, 1)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
