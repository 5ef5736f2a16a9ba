// The form designer against the real program: a form of three fields, a text, a box, a
// related panel and a button is placed by keyboard and by pointer, narrowed and widened, and
// saved; what the file holds (read with the sqlite3 tool) is what was placed, in squares.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { keyboard, openPage, realProblems, shoot } from './harness.mjs'
import { withLibrary } from './library.mjs'

const lib = withLibrary()

/** Drags with the pointer from one point of the sheet to another, in pixels from its top left. */
async function dragOnSheet(page, from, by) {
  const sheet = await page.locator('[data-test=sheet]').boundingBox()
  await page.mouse.move(sheet.x + from.x, sheet.y + from.y)
  await page.mouse.down()
  await page.mouse.move(sheet.x + from.x + by.x, sheet.y + from.y + by.y, { steps: 4 })
  await page.mouse.up()
}

const storedItems = (form) => form.items.map((i) => [i.item, i.at.x, i.at.y, i.at.w, i.at.h])

test('a form is designed by keyboard and pointer, saved, and stored in squares', async () => {
  const { bridge, browser, books, sql } = lib
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1400, height: 900 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  const [title, author, pages] = books.fields.map((f) => f.ident)

  // Keyboard alone: to the designer, a new empty form, two fields, a text, a box, a panel and a button.
  await keys.tabTo('[data-test=design-forms]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=forms-list]')
  assert.match(await page.locator('[data-test=forms-title]').innerText(), /^Forms for Books/)
  await keys.tabTo('[data-test=new-form]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=new-form-name]:focus')
  await keys.type('Book card')
  await keys.tabTo('[data-test=start-empty]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=sheet]')
  for (const which of [`add-${title}`, `add-${author}`, 'add-text', 'add-box', 'add-panel', 'add-button']) {
    await keys.tabTo(`[data-test="${which}"]`)
    await keys.press('Enter')
  }
  // The button is selected as it is added; the sheet's keys move and resize it.
  await keys.tabTo('[data-test=sheet]')
  await keys.press('ArrowRight', 3)
  await keys.press('Shift+ArrowDown', 2)
  await keys.press('Shift+ArrowRight')
  assert.equal(await page.locator('[data-handle="5"]').getAttribute('style'), 'left: 48px; top: 520px; width: 200px; height: 56px;')
  await keys.press('Escape')
  assert.equal(await page.locator('[data-test=resize-dot]').count(), 0)

  // The pointer: move the text by five squares across and two down, then widen it by two and heighten it by one.
  await dragOnSheet(page, { x: 3 * 8 + 3, y: 18 * 8 + 3 }, { x: 40, y: 16 })
  await page.locator('[data-test=resize-dot]').waitFor()
  await dragOnSheet(page, { x: (8 + 40) * 8 + 3, y: (20 + 4) * 8 + 3 }, { x: 16, y: 8 })
  // A field dragged in from the palette lands where the pointer lets go.
  const sheet = await page.locator('[data-test=sheet]').boundingBox()
  const source = await page.locator(`[data-palette="${pages}"]`).boundingBox()
  await page.mouse.move(source.x + 10, source.y + 5)
  await page.mouse.down()
  await page.mouse.move(sheet.x + 50 * 8 + 3, sheet.y + 2 * 8 + 3, { steps: 6 })
  await page.locator('[data-test=ghost]').waitFor()
  await page.mouse.up()
  assert.equal(await page.locator('[data-item]').count(), 7)

  // The width handle: End goes to the widest, Home stops at the panel's right edge and says so.
  await keys.tabTo('[data-test=width-handle]')
  await keys.press('End')
  assert.equal(await page.locator('[data-test=width-handle]').getAttribute('aria-valuenow'), '400')
  assert.match(await page.locator('[data-test=width-badge]').innerText(), /A form is from 24 to 400 squares wide\./)
  await keys.press('Home')
  assert.equal(await page.locator('[data-test=width-handle]').getAttribute('aria-valuenow'), '91')
  assert.match(await page.locator('[data-test=width-badge]').innerText(), /“Loans of a book” ends at square 91\./)
  // The width box keeps a width it cannot take and says why; a whole number it can take applies.
  await keys.tabTo('[data-test=form-width]')
  await page.keyboard.press('Control+a')
  await keys.type('500')
  await keys.press('Enter')
  assert.equal(await page.locator('[data-test=width-problem]').innerText(), 'A form is from 24 to 400 squares wide.')
  await page.keyboard.press('Control+a')
  await keys.type('120')
  await keys.press('Enter')
  assert.equal(await page.locator('[data-test=width-problem]').count(), 0)
  await shoot(page, 'form-designer.png')

  await keys.tabTo('[data-test=form-save]')
  await keys.press('Enter')
  // Disabled while it saves, and then because nothing is left to save.
  await page.waitForFunction(() => document.querySelector('[data-test=form-save]')?.textContent?.trim() === 'Saved')
  assert.equal(await page.locator('[data-test=form-save]').isDisabled(), true)

  // What the file holds, in squares.
  const [row] = sql(`SELECT definition FROM _sys_forms WHERE table_ident = '${books.ident}' AND name = 'Book card'`)
  const stored = JSON.parse(row.definition)
  assert.equal(stored.width, 120)
  assert.deepEqual(storedItems(stored), [
    ['field', 3, 2, 30, 7],
    ['field', 3, 10, 30, 7],
    ['text', 8, 20, 42, 5],
    ['box', 2, 23, 60, 20],
    ['related', 3, 44, 88, 20],
    ['button', 6, 65, 25, 7],
    ['field', 50, 2, 30, 7],
  ])
  assert.deepEqual(stored.items.filter((i) => i.item === 'field').map((i) => i.field), [title, author, pages])
  assert.deepEqual([stored.items[4].relationship, stored.items[5].label, stored.items[5].steps], ['Loans of a book', 'Do something', []])

  // Read again after a reload, the form opens as it was stored.
  await page.reload()
  await page.waitForSelector('[data-test=grid-table]')
  await page.click('[data-test=design-forms]')
  await page.click('[data-test=saved-form]')
  await page.waitForSelector('[data-test=sheet]')
  assert.equal(await page.locator('[data-test=form-width]').inputValue(), '120')
  assert.equal(await page.locator('[data-item]').count(), 7)
  assert.equal(await page.locator('[data-item="2"]').getAttribute('style'), 'left: 64px; top: 160px; width: 336px; height: 40px; z-index: 3;')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('deleting a form asks first: Escape keeps it, Delete takes it out of the file', async () => {
  const { bridge, browser, books, sql } = lib
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  const stored = () => sql(`SELECT name FROM _sys_forms WHERE table_ident = '${books.ident}'`).map((r) => r.name)
  await keys.tabTo('[data-test=design-forms]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=saved-form]')
  assert.deepEqual(await page.locator('[data-test=saved-form]').allInnerTexts(), ['Book card'])
  await keys.tabTo('[data-test=delete-form]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=form-delete-dialog]')
  await shoot(page, 'form-delete-question.png')
  await keys.press('Escape')
  await page.waitForSelector('[data-test=form-delete-dialog]', { state: 'detached' })
  assert.deepEqual(stored(), ['Book card'])
  await keys.tabTo('[data-test=delete-form]')
  await keys.press('Enter')
  await keys.tabTo('[data-test=form-delete-go]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=saved-form]', { state: 'detached' })
  assert.deepEqual(stored(), [])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
