// Links of the program's own scheme against the real program: a record link made for a
// database that another window has open is handed to that window, which lands on the record;
// a link to a table that is gone says so.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { assertAccessible, execute, field, openPage, realProblems, shoot, startBridge, startBrowser } from './harness.mjs'


let bridge
let browser
let books
let databaseId
let shopWindow

const exec = (command, args, label) => execute(bridge, command, args, label)


before(async () => {
  // The settings screen's backup card is walked here too: the real snapshot thread.
  bridge = await startBridge({ snapshots: true })
  browser = await startBrowser()
  const shop = join(bridge.data, 'Shop.crv')
  assert.ok('ok' in (await bridge.ipc('create_database', { path: shop, displayName: 'Shop' })))
  books = await exec('create_table', { display_name: 'Books', fields: [field('Title')] })
  const edits = Array.from({ length: 70 }, (_, i) => ({ edit: 'insert', values: { [books.fields[0].ident]: { type: 'text', value: `Book ${i + 1}` } } }))
  await exec('commit_edit', { table: books.ident, edits })
  databaseId = (await exec('describe_database')).database_id
  assert.match(databaseId, /^[0-9a-f]{32}$/)
  // The first window goes on to another database; Shop opens in a window of its own.
  assert.ok('ok' in (await bridge.ipc('create_database', { path: join(bridge.data, 'Other.crv'), displayName: 'Other' })))
  const opened = await bridge.ipc('open_in_new_window', { path: shop })
  assert.equal(opened.ok?.display_name, 'Shop', JSON.stringify(opened))
  // The program names a new window by the first free "window-{n}", from 2 on.
  shopWindow = 'window-2'
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
})

test('a record link followed from outside is handed to the window that has its database, and lands on the record', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page(shopWindow))
  await page.waitForSelector('[data-test=grid-table] [data-row="1"]')
  const link = `orvan://record/${databaseId.toUpperCase()}/${books.ident}/60?db=Shop&table=Books`
  // The first window does not hold Shop: the program gives the link to the one that does.
  const handed = await bridge.ipc('hand_over_link', { link }, 'main')
  assert.equal(handed.ok, true, JSON.stringify(handed))
  await page.waitForSelector('[data-test=grid-table] [data-row="60"]')
  assert.equal(await page.locator('[data-test=grid-table] [data-row="1"]').count(), 0)
  assert.equal(await page.locator('[data-test=link-notes]').count(), 0)
  assert.equal(await page.locator('[data-test=link-dialog]').count(), 0)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a record link moves only the sheet to the record: the window stays put, its heading and toolbar in view', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page(shopWindow))
  // A window too low for the records of a page, so the sheet has to scroll to the record.
  await page.setViewportSize({ width: 900, height: 400 })
  await page.waitForSelector('[data-test=grid-table] [data-row="1"]')
  const handed = await bridge.ipc('hand_over_link', { link: `orvan://record/${databaseId}/${books.ident}/60` }, 'main')
  assert.equal(handed.ok, true, JSON.stringify(handed))
  await page.waitForFunction(() => {
    const row = document.querySelector('[data-test=grid-table] [data-row="60"][data-landed=true]')
    const box = row?.closest('.overflow-auto')
    if (!row || !box) return false
    const r = row.getBoundingClientRect()
    const b = box.getBoundingClientRect()
    return r.top >= b.top && r.bottom <= b.bottom
  })
  const placed = await page.evaluate(() => {
    const box = document.querySelector('[data-test=grid-table]').closest('.overflow-auto')
    const shown = (selector) => {
      const r = document.querySelector(selector).getBoundingClientRect()
      return r.top >= 0 && r.bottom <= window.innerHeight
    }
    return {
      sheet: box.scrollTop > 0,
      heading: shown('[data-test=grid-title]'),
      toolbar: shown('[data-test=refresh]'),
      window: [document.scrollingElement, document.body, document.getElementById('screen')].map((e) => e.scrollTop),
    }
  })
  assert.deepEqual(placed, { sheet: true, heading: true, toolbar: true, window: [0, 0, 0] })
  await assertAccessible(page, 'a record a link landed on')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a link followed while a find is being typed says the find was put away, and the find is still there', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page(shopWindow))
  await page.waitForSelector('[data-test=grid-table] [data-row="1"]')
  await page.keyboard.press('Control+f')
  await page.fill('[data-test=find-value]', 'Book 4')
  const handed = await bridge.ipc('hand_over_link', { link: `orvan://record/${databaseId}/${books.ident}/45` }, 'main')
  assert.equal(handed.ok, true, JSON.stringify(handed))
  const notes = page.locator('[data-test=link-notes]')
  await notes.waitFor()
  assert.equal(await notes.locator('li').textContent(), 'The find you were typing was closed to show this record.')
  assert.match(await notes.getAttribute('class'), /strip-info/)
  await page.waitForSelector('[data-test=grid-table] [data-row="45"][data-landed=true]')
  await assertAccessible(page, 'a find left unfinished by a link')
  await page.keyboard.press('Control+f')
  assert.equal(await page.locator('[data-test=find-value]').inputValue(), 'Book 4')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a link to a table that is gone says so, and the note can be dismissed', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page(shopWindow))
  await page.waitForSelector('[data-test=grid-table] [data-row="1"]')
  const handed = await bridge.ipc('hand_over_link', { link: `orvan://table/${databaseId}/loans?db=Shop&table=Loans` }, 'main')
  assert.equal(handed.ok, true)
  const notes = page.locator('[data-test=link-notes]')
  await notes.waitFor()
  assert.equal(await notes.locator('li').textContent(), 'This link says it’s for a table called “Loans”, which is not in this database any more.')
  assert.match(await notes.getAttribute('class'), /strip-warning/)
  await shoot(page, 'link-table-gone.png')
  await page.click('[data-test=link-notes-dismiss]')
  await notes.waitFor({ state: 'detached' })
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a link to a deleted record says so and offers its history', async () => {
  const [row] = (await exec('read_records', { table: books.ident, ids: [5] }, shopWindow)).rows
  await exec('commit_edit', { table: books.ident, edits: [{ edit: 'delete', id: 5, version: row.version }] }, shopWindow)
  const { page, problems } = await openPage(browser.context, bridge.page(shopWindow))
  await page.waitForSelector('[data-test=grid-table] [data-row="1"]')
  const handed = await bridge.ipc('hand_over_link', { link: `orvan://record/${databaseId}/${books.ident}/5` }, 'main')
  assert.equal(handed.ok, true)
  const notes = page.locator('[data-test=link-notes]')
  await notes.waitFor()
  assert.match(await notes.locator('li').textContent(), /record 5 in “Books” any more — it has been deleted/)
  assert.equal(await notes.getByRole('button', { name: 'Show its history' }).count(), 1)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the databases and settings screens of a window, and a kind of link added from settings', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page(shopWindow))
  await page.setViewportSize({ width: 1100, height: 900 })
  await page.waitForSelector('[data-test=grid-table] [data-row="1"]')
  await page.click('[data-test=sidebar-database]')
  await page.waitForSelector('[data-test=databases-screen] [data-test=recent-list] li')
  assert.equal(await page.locator('[data-test=current-database]').textContent(), 'Shop')
  await shoot(page, 'databases.png', { fullPage: true })

  await page.locator('[data-test=databases-screen] h1').click()
  await page.keyboard.press('Control+,')
  await page.waitForSelector('[data-test=settings-screen] [data-test=link-kinds-built-in]')
  await page.fill('[data-test=link-kind-box]', ' Obsidian:// ')
  await page.click('[data-test=link-kind-add]')
  await page.waitForSelector('[data-test=link-kinds-added]')
  assert.match(await page.locator('[data-test=link-kinds-added]').textContent(), /obsidian/)
  await page.fill('[data-test=link-kind-box]', 'javascript')
  await page.click('[data-test=link-kind-add]')
  assert.match(await page.locator('[data-test=link-kind-refused]').textContent(), /never opened from a record/)
  await shoot(page, 'settings.png')
  // The window's snapshots have their card on the settings screen.
  await page.waitForSelector('[data-test=settings-backups]')
  await page.locator('[data-test=settings-maintenance]').scrollIntoViewIfNeeded()
  await shoot(page, 'settings-database.png')
  const kinds = await bridge.ipc('link_kinds', {}, shopWindow)
  assert.deepEqual(kinds.ok.added, ['obsidian'])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
