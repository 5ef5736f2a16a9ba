// A find filled in on a saved form against the real program, with the keyboard alone: three
// requests, one of them left out, typed into the form's boxes; the records found are those
// the sqlite3 tool finds with the same conditions, and they are shown on the same form.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { assertAccessible, keyboard, openPage, realProblems, shoot } from './harness.mjs'
import { at, withLibrary } from './library.mjs'

const lib = withLibrary(async ({ books, saveBookForm }) => {
  const [title, , pages] = books.fields.map((f) => f.ident)
  await saveBookForm('Book card', [
    { item: 'field', field: pages, at: at(40, 2, 30, 7), label: null, label_at: 'above', style_name: null },
    { item: 'field', field: title, at: at(3, 2, 30, 7), label: 'Name', label_at: 'above', style_name: null },
    { item: 'related', relationship: 'Loans of a book', columns: [], at: at(3, 11, 88, 12), sort: null, read_only: false },
  ])
})

const focusedField = (page) => page.evaluate(() => document.activeElement?.closest('[data-field]')?.getAttribute('data-field') ?? null)

test('a find filled in on a form with the keyboard alone finds what sqlite3 finds, and shows it on the form', async (t) => {
  const { bridge, browser, books, sql } = lib
  const [title, , pages] = books.fields.map((f) => f.ident)
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 900 })
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  const keys = keyboard(page)
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur())

  // Ctrl+F, then "Fill in" on the table's form.
  await keys.press('Control+f')
  await page.waitForSelector('[data-test=find-screen] [data-test=find-request]')
  await keys.tabTo('[data-test=find-fill-in]')
  await keys.press('ArrowDown')
  await page.waitForSelector('[data-test=find-on-form] [data-test=form-canvas]')
  assert.equal(await page.locator('[data-test=find-request]').count(), 0)
  assert.equal(await page.locator('[data-test=find-not-in-find]').innerText(), 'Related records are not part of a find.')

  // The first request: pages 100 to 104. Tab follows the form: the name before the pages.
  await keys.tabTo('[data-test=find-form-box]')
  assert.equal(await focusedField(page), title)
  await keys.press('Tab')
  assert.equal(await focusedField(page), pages)
  await keys.type('100..104')
  assert.match(await page.locator('[data-test=find-form-row]', { hasText: 'Pages' }).innerText(), /between “100” and “104”/)

  // A second request, which the form now fills: names starting "Book 2", typed as a pattern.
  await keys.tabTo('[data-test=find-add-request]')
  await keys.press('Enter')
  assert.equal(await page.locator('[data-test=find-showing]').inputValue(), await page.locator('[data-test=find-showing] option').nth(1).getAttribute('value'))
  assert.equal(await page.locator(`[data-field="${pages}"] input`).inputValue(), '')
  await keys.tabTo(`[data-field="${title}"] input`, { back: true })
  await keys.type('Book 2*')

  // A third, left out: 102 pages.
  await keys.tabTo('[data-test=find-add-request]')
  await keys.press('Enter')
  await keys.tabTo('[data-test=find-omit]', { back: true })
  await keys.press('Space')
  await page.waitForSelector('[data-test=find-omit-note]')
  await keys.tabTo(`[data-field="${pages}"] input`)
  await keys.type('102')
  assert.equal(await page.locator(`[data-field="${pages}"] input`).getAttribute('data-marked'), 'true')
  assert.equal(await page.locator('[data-test=find-count]').innerText(), '3 criteria.')
  await shoot(page, 'find-on-form.png')

  // Back to the first request: its boxes show what was typed into them.
  await keys.tabTo('[data-test=find-showing]', { back: true })
  await keys.press('Home')
  assert.equal(await page.locator(`[data-field="${pages}"] input`).inputValue(), '100..104')
  await assertAccessible(page, 'find on a form, the first request shown')

  // Enter in a box runs the find, and the records come up on the same form.
  await keys.tabTo(`[data-field="${pages}"] input`)
  await keys.press('Enter')
  await page.waitForSelector('[data-test=table-screen] [data-test=form-view]')
  const [{ n }] = sql(`SELECT count(*) AS n FROM "${books.ident}" WHERE ("${pages}" BETWEEN 100 AND 104 OR "${title}" GLOB 'Book 2*') AND NOT ("${pages}" = 102)`)
  assert.equal(n, 5)
  await page.waitForFunction((want) => document.querySelector('[data-test=record-position]')?.textContent === want, `Record 1 of ${n}`)
  const seen = []
  for (let i = 0; i < n; i++) {
    seen.push(await page.locator(`[data-test=form-view] [data-test=cell][data-field="${title}"]`).innerText())
    if (i < n - 1) {
      await keys.tabTo('[data-test=record-next]')
      await keys.press('Enter')
      await page.waitForFunction((want) => document.querySelector('[data-test=record-position]')?.textContent === want, `Record ${i + 2} of ${n}`)
    }
  }
  const wanted = sql(`SELECT "${title}" AS t FROM "${books.ident}" WHERE ("${pages}" BETWEEN 100 AND 104 OR "${title}" GLOB 'Book 2*') AND NOT ("${pages}" = 102) ORDER BY _id`).map((r) => r.t)
  assert.deepEqual(seen.map((s) => s.trim()), wanted)
  t.diagnostic(`keys pressed: ${keys.count}`)

  // Ctrl+F from the form comes back to the find on that form, the requests as they were.
  await keys.press('Control+f')
  await page.waitForSelector('[data-test=find-on-form]')
  assert.equal(await page.locator('[data-test=find-showing] option').count(), 3)
  // "A list of criteria" shows the same three requests as lists.
  await keys.tabTo('[data-test=find-fill-in]', { back: true })
  await keys.press('Home')
  await page.waitForSelector('[data-test=find-request]')
  assert.equal(await page.locator('[data-test=find-request]').count(), 3)
  // Another layout is another view of the screen: the focus starts again on its heading.
  assert.equal(await page.evaluate(() => document.activeElement?.matches('[data-test=find-screen] h1')), true)

  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
