// Browse on a saved form against the real program: moving through the found set one record
// at a time, editing a value and working with related records in the form's panel; what the
// file holds afterwards is read with the sqlite3 tool.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { assertAccessible, keyboard, openPage, realProblems, shoot } from './harness.mjs'
import { at, withLibrary } from './library.mjs'

const lib = withLibrary(async ({ books, loans, saveBookForm }) => {
  const [title, , pages] = books.fields.map((f) => f.ident)
  const reader = loans.fields[1].ident
  await saveBookForm('Book card', [
    { item: 'text', text: '<b>Card</b>', at: at(3, 1, 40, 4), style: 'heading', style_name: null },
    { item: 'field', field: pages, at: at(40, 6, 30, 7), label: null, label_at: 'above', style_name: null },
    { item: 'field', field: title, at: at(3, 6, 30, 7), label: 'Name', label_at: 'above', style_name: null },
    { item: 'related', relationship: 'Loans of a book', columns: [reader], at: at(3, 15, 88, 20), sort: null, read_only: false },
    { item: 'button', label: 'Do something', at: at(3, 37, 24, 5), steps: [] },
  ])
})

test('browsing on a form: twenty records, an edit and related records, all in the file', async () => {
  const { bridge, browser, books, loans, sql } = lib
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 900 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  const [title, , pages] = books.fields.map((f) => f.ident)

  // Keyboard alone: the side panel's form of the table shows it in place of the grid.
  await keys.tabTo('[data-test=side-form]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=form-view]')
  const position = page.locator('[data-test=record-position]')
  assert.equal(await position.innerText(), 'Record 1 of 20')
  assert.equal(await page.locator('[data-test=form-canvas] [data-kind=text]').innerText(), '<b>Card</b>')
  assert.equal(await page.locator('[data-test=record-previous]').isDisabled(), true)

  // The Tab order follows the canvas: the name (left) before the pages (right), then the panel.
  await keys.tabTo(`[data-field="${title}"] [data-test=cell-editor]`)
  await keys.press('Tab')
  assert.equal(await page.evaluate(() => document.activeElement?.closest('[data-field]')?.getAttribute('data-field')), pages)

  await keys.tabTo('[data-test=record-next]', { back: true })
  for (let at = 2; at <= 20; at++) {
    await keys.press('Enter')
    await page.waitForFunction((want) => document.querySelector('[data-test=record-position]')?.textContent === want, `Record ${at} of 20`)
  }
  assert.equal(await page.locator('[data-test=record-next]').isDisabled(), true)
  assert.match(await page.locator(`[data-field="${title}"]`).first().innerText(), /Book 20/)

  // An edit of the record shown, saved from the bar of unsaved changes.
  await page.locator(`[data-field="${pages}"] [data-test=cell-shown]`).first().click()
  await page.keyboard.press('Control+a')
  await page.keyboard.type('321')
  await page.keyboard.press('Enter')
  await page.locator('[data-test=unsaved-bar] [data-test=save]').click()
  await page.waitForSelector('[data-test=unsaved-bar]', { state: 'detached' })
  assert.deepEqual(sql(`SELECT "${pages}" AS pages FROM "${books.ident}" WHERE _id = 20`), [{ pages: 321 }])

  // "Copy link" puts the record's link on the clipboard and says so; the history toggle opens
  // the record's history, which has the edit.
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bridge.origin })
  await keys.tabTo('[data-test=form-copy-link]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=form-view] [data-test=copied]')
  assert.match(await page.evaluate(() => navigator.clipboard.readText()), new RegExp(`^orvan://record/[^/]+/${books.ident}/20\\?`))
  await keys.tabTo('[data-test=form-history-toggle]')
  await keys.press('Enter')
  await page.locator('[data-test=form-view] [data-test=history-panel] [data-test=history-lines]').waitFor()
  assert.match(await page.locator('[data-test=form-view] [data-test=history-lines]').innerText(), /321/)
  await assertAccessible(page, 'a record on a form with its history open')
  await keys.tabTo('[data-test=form-history-toggle]', { back: true })
  assert.equal(await page.locator('[data-test=form-history-toggle]').innerText(), 'Hide history')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=form-view] [data-test=history-panel]', { state: 'detached' })

  // The panel lists the book's loans; a new line is added and one deleted.
  const panel = page.locator('[data-test=related-panel]')
  await panel.locator('[data-test=related-line]').first().waitFor()
  assert.equal(await panel.locator('[data-test=related-line]').count(), 2)
  await shoot(page, 'form-in-use.png')
  await panel.locator('[data-test=related-new-line] [data-test=cell-shown]').first().click()
  await page.keyboard.type('Cy')
  await page.keyboard.press('Enter')
  await page.keyboard.press('Tab')
  await page.waitForFunction(() => document.querySelectorAll('[data-test=related-panel] [data-test=related-line]').length === 3)
  const readers = () => sql(`SELECT "${loans.fields[1].ident}" AS who FROM "${loans.ident}" ORDER BY _id`).map((r) => r.who)
  await page.waitForFunction(() => !document.querySelector('[data-test=related-sent-line]'))
  assert.deepEqual(readers(), ['Ann', 'Bo', 'Cy'])
  // Deleting a line asks first; Escape keeps it, and the question's Delete takes it.
  await panel.locator('[data-test=related-line]').first().locator('[data-test=related-remove]').click()
  await page.waitForSelector('[data-test=related-delete-go]')
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'related-delete-go')
  await page.keyboard.press('Escape')
  await page.waitForSelector('[data-test=related-delete-go]', { state: 'detached' })
  assert.deepEqual(readers(), ['Ann', 'Bo', 'Cy'])
  await panel.locator('[data-test=related-line]').first().locator('[data-test=related-remove]').click()
  await page.keyboard.press('Enter')
  await page.waitForFunction(() => document.querySelectorAll('[data-test=related-panel] [data-test=related-line]').length === 2)
  assert.deepEqual(readers(), ['Bo', 'Cy'])

  // Moving on and back finds the record as saved.
  await page.locator('[data-test=record-previous]').click()
  await page.waitForFunction(() => document.querySelector('[data-test=record-position]')?.textContent === 'Record 19 of 20')
  assert.match(await page.locator(`[data-field="${title}"]`).first().innerText(), /Book 19/)

  // Leaving the table with an unsaved edit on the form asks first; staying keeps the edit.
  await page.locator(`[data-field="${pages}"] [data-test=cell-shown]`).first().click()
  await page.keyboard.press('Control+a')
  await page.keyboard.type('999')
  await page.keyboard.press('Enter')
  await page.locator('[data-test=sidebar-tables] button', { hasText: 'Loans' }).click()
  await page.waitForSelector('[data-test=leaving-dialog]')
  await page.click('[data-test=leaving-stay]')
  await page.waitForSelector('[data-test=form-view]')
  assert.match(await page.locator(`[data-field="${pages}"]`).first().innerText(), /999/)
  assert.deepEqual(sql(`SELECT "${pages}" AS pages FROM "${books.ident}" WHERE _id = 19`), [{ pages: 118 }])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
