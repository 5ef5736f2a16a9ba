// The table screen, the schema designer, its templates and the apps screen in every language
// at the window's smallest size: no button's words are cut off, and axe finds nothing
// serious. Pictures in English, German and Japanese are saved when ORVAN_SCREENSHOTS names a
// folder.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { assertAccessible, execute, field, openPage, realProblems, shoot, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()
const languages = ['en', 'de', 'el', 'es', 'fr', 'it', 'ja', 'pl', 'pt-BR']
const pictured = ['en', 'de', 'ja']
// The window's least size while the side panel stands, and while it is hidden.
const smallest = { width: 900, height: 600 }
const narrowest = { width: 720, height: 600 }

async function makeBooks() {
  await held.bridge.ipc('create_database', { path: join(held.bridge.data, 'Shop.crv'), displayName: 'Shop' })
  const books = await execute(held.bridge, 'create_table', {
    display_name: 'Books',
    fields: [field('Title'), field('Price', { kind: 'decimal', scale: 2 }), field('Bought', { kind: 'date' }), field('Signed', { kind: 'boolean' })],
  })
  await execute(held.bridge, 'save_app', { app: { name: 'Bookshop', tables: [books.ident] }, rename_from: null })
  const [title, price] = books.fields
  await execute(held.bridge, 'commit_edit', {
    table: books.ident,
    edits: ['Dune', 'Emma', 'Ulysses'].map((t) => ({
      edit: 'insert',
      values: { [title.ident]: { type: 'text', value: t }, [price.ident]: { type: 'decimal', value: '12.50' } },
    })),
  })
}

/** The buttons whose words do not fit inside them. */
const clipped = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#screen button, [data-test=sidebar] button')]
      .filter((b) => b.offsetParent !== null && !b.classList.contains('truncate') && !b.closest('[data-test=cell]'))
      .filter((b) => b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1)
      .map((b) => `${b.getAttribute('data-test') ?? ''} “${b.textContent.trim()}” ${b.scrollWidth}>${b.clientWidth}`),
  )

/** The buttons reaching past the right edge of the window (the sheet itself scrolls). */
const pastTheEdge = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#screen button')]
      .filter((b) => b.offsetParent !== null && !b.closest('[data-test=grid-table]'))
      .filter((b) => b.getBoundingClientRect().right > document.documentElement.clientWidth + 1)
      .map((b) => `${b.getAttribute('data-test') ?? ''} “${b.textContent.trim()}”`),
  )

test('the table screen and the schema designer in every language', async () => {
  await makeBooks()
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.setViewportSize(smallest)
  for (const language of languages) {
    await page.evaluate((l) => localStorage.setItem('orvan.language', l), language)
    await page.reload()
    await page.waitForSelector('[data-test=grid-table] [data-test=row]')
    assert.equal(await page.evaluate(() => document.documentElement.lang), language)
    // The history panel open, as its button is the widest of a row.
    await page.locator('[data-row="1"] [data-test=history-open]').press('Enter')
    await page.waitForSelector('[data-test=history-panel]')
    assert.deepEqual(await clipped(page), [], `${language}: table screen`)
    if (pictured.includes(language)) await shoot(page, `table-${language}.png`)
    else await assertAccessible(page, `table screen in ${language}`)

    await page.keyboard.press('Control+d')
    await page.waitForSelector('[data-test=designed-table]')
    assert.deepEqual(await clipped(page), [], `${language}: schema designer`)
    if (pictured.includes(language)) await shoot(page, `schema-${language}.png`)
    else await assertAccessible(page, `schema designer in ${language}`)
  }
  await page.evaluate(() => localStorage.removeItem('orvan.language'))
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('with the side panel hidden, every button fits the narrowest window in every language', async () => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.setViewportSize(narrowest)
  await page.evaluate(() => localStorage.setItem('orvan.hideSidePanel', 'on'))
  for (const language of languages) {
    await page.evaluate((l) => localStorage.setItem('orvan.language', l), language)
    await page.reload()
    await page.waitForSelector('[data-test=side-strip]')
    await page.waitForSelector('[data-test=grid-table] [data-test=row]')
    await page.locator('[data-row="1"] [data-test=history-open]').press('Enter')
    await page.waitForSelector('[data-test=history-panel]')
    assert.deepEqual(await clipped(page), [], `${language}: table screen at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: table screen at 720`)

    await page.keyboard.press('Control+d')
    await page.waitForSelector('[data-test=designed-table]')
    assert.deepEqual(await clipped(page), [], `${language}: schema designer at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: schema designer at 720`)
    if (language === 'de') await assertAccessible(page, 'schema designer at 720 in de')

    await page.locator('[data-test=templates-button]').click()
    await page.waitForSelector('[data-test=templates-gallery]')
    assert.deepEqual(await clipped(page), [], `${language}: template gallery at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: template gallery at 720`)

    await page.locator('[data-test=side-strip-show]').click()
    await page.locator('[data-test=sidebar-apps]').click()
    await page.locator('[data-test=app-edit]').click()
    assert.deepEqual(await clipped(page), [], `${language}: apps screen at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: apps screen at 720`)
    if (language === 'pl') await assertAccessible(page, 'apps screen at 720 in pl')
  }
  await page.evaluate(() => {
    localStorage.removeItem('orvan.language')
    localStorage.removeItem('orvan.hideSidePanel')
  })
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
