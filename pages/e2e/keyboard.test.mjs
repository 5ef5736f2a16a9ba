// A new user's first tasks with the keyboard alone, against the real program: every key is
// counted and each task's count is written to the test output. axe checks each screen and
// state the tasks reach.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { assertAccessible, execute, keyboard, openPage, realProblems, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()

const focused = (page) => page.evaluate(() => {
  const at = document.activeElement
  return at ? { tag: at.tagName, test: at.getAttribute('data-test'), text: at.textContent?.trim() ?? '' } : null
})

/** Chooses the option labelled `label` of the focused list with the arrow keys. */
async function choose(page, keys, label, most = 20) {
  for (let i = 0; i < most; i++) {
    const shown = await page.evaluate(() => {
      const list = document.activeElement
      return list instanceof HTMLSelectElement ? list.selectedOptions[0]?.textContent?.trim() : undefined
    })
    if (shown === label) return
    await keys.press('ArrowDown')
  }
  throw new Error(`no option ${label} in the focused list`)
}

test('a new user’s tasks, with the keyboard alone', async (t) => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.waitForSelector('[data-test=sidebar]')
  const keys = keyboard(page)
  const counted = (task) => t.diagnostic(`keys pressed to ${task}: ${keys.take()}`)

  // With no database the window starts on the databases screen, the focus already in it past
  // the side panel; the skip link stays the first stop of the Tab order for whoever comes
  // back to the top.
  await page.waitForSelector('[data-test=databases-screen]')
  assert.ok(await page.evaluate(() => !!document.activeElement?.closest('[data-test=databases-screen]')))
  const firstStop = await page.evaluate(
    () => document.querySelector('a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])')?.getAttribute('data-test'),
  )
  assert.equal(firstStop, 'skip-panel')
  await assertAccessible(page, 'first start')

  // Create a database.
  await keys.press('Control+Shift+N')
  await page.waitForSelector('[data-test=databases-screen]')
  assert.equal((await focused(page)).test, 'new-name')
  await held.bridge.control('dialogs', { choose: [join(held.bridge.data, 'Shop.crv')] })
  await keys.type('Shop')
  await assertAccessible(page, 'databases screen')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=schema-screen] [data-test=designer-empty]')
  // The new screen has the focus on its heading.
  assert.equal((await focused(page)).tag, 'H1')
  counted('create a database')

  // Make two related tables.
  const newTable = async (name, firstField) => {
    await keys.tabTo('[data-test=designer-new-table]')
    await keys.press('Enter')
    await page.waitForSelector('[data-test=create-table]')
    assert.equal((await focused(page)).test, 'table-name')
    await keys.type(name)
    await keys.tabTo('[data-test=row-name-0]')
    await keys.type(firstField)
  }
  await newTable('Authors', 'Name')
  // Enter on a tick box does not make the table with the fields typed so far.
  await keys.tabTo('[data-test=row-required-0]')
  await keys.press('Enter')
  await assertAccessible(page, 'new table form')
  assert.deepEqual(await execute(held.bridge, 'list_tables'), [])
  assert.equal(await page.locator('[data-test=create-table]').count(), 1)
  await keys.tabTo('[data-test=create-go]')
  await keys.press('Enter')
  await page.waitForFunction(() => document.querySelector('[data-test=designed-table]')?.textContent === 'Authors')

  await newTable('Books', 'Title')
  await keys.tabTo('[data-test=add-row]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=row-name-1]')
  assert.equal((await focused(page)).test, 'row-name-1')
  await keys.type('Author')
  await keys.tabTo('[data-test=field-kind-1]')
  await choose(page, keys, 'Whole number')
  await keys.tabTo('[data-test=create-go]')
  await keys.press('Enter')
  await page.waitForFunction(() => document.querySelector('[data-test=designed-table]')?.textContent === 'Books')
  await keys.tabTo('[data-test=join-add]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=join-name]')
  await keys.tabTo('[data-test=join-name]')
  await keys.type('Written by')
  await keys.tabTo('[data-test=join-table]')
  await choose(page, keys, 'Authors')
  await keys.tabTo('[data-test=join-here-0]')
  await choose(page, keys, 'Author')
  await keys.tabTo('[data-test=join-there-0]')
  await page.waitForSelector('[data-test=join-there-0] option[value=name]', { state: 'attached' })
  await choose(page, keys, 'Record number')
  await assertAccessible(page, 'relationship form')
  await keys.tabTo('[data-test=join-save]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=join-list]')
  assert.match(await page.locator('[data-test=join-list]').textContent(), /Books\.Author = Authors\.Record number/)
  counted('make two related tables')

  // Enter and edit five records.
  await keys.tabTo('[data-test=sidebar-tables] button[data-table=books]', { back: true, most: 120 })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=grid-empty], [data-test=grid-table]')
  assert.equal((await focused(page)).tag, 'H1')
  await assertAccessible(page, 'empty table')
  const titles = ['Dune', 'Emma', 'Ulysses', 'Beloved', 'Ivanhoe']
  for (const title of titles) {
    await keys.press('Control+n')
    await page.waitForFunction((n) => document.querySelectorAll('[data-test=draft]').length === n, titles.indexOf(title) + 1)
    // A new record starts in its first field.
    await page.waitForFunction(() => document.activeElement?.matches('[data-test=draft] [data-field=title] [data-test=cell-editor]'))
    await keys.type(title)
    // Tab finishes the entry and moves on to the next field.
    await keys.press('Tab')
    await page.waitForFunction(() => document.activeElement?.matches('[data-test=draft] [data-field=author] [data-test=cell-editor]'))
    await keys.type('1')
    await keys.press('Enter')
  }
  await assertAccessible(page, 'five new records')
  await keys.press('Control+s')
  await page.waitForSelector('[data-test=unsaved-bar]', { state: 'detached' })
  const saved = await execute(held.bridge, 'query_rows', { table: 'books', find: null, sort: [], offset: 0, limit: 10 })
  assert.deepEqual(saved.rows.map((r) => r.values[0].value).sort(), [...titles].sort())
  assert.deepEqual(saved.rows.map((r) => r.values[1].value), [1, 1, 1, 1, 1])
  // Save leaves the focus in the sheet, where Ctrl+Z and the rows are.
  await page.waitForFunction(() => document.querySelector('[data-test=data-grid]')?.contains(document.activeElement))

  // A cell the focus reaches opens its editor.
  await keys.tabTo('[data-row="2"] [data-field=title] [data-test=cell-editor]', { back: true, most: 40 })
  await keys.press('End')
  await keys.type(' (1815)')
  await keys.press('Enter')
  await keys.press('Control+s')
  await page.waitForSelector('[data-test=unsaved-bar]', { state: 'detached' })
  const [emma] = (await execute(held.bridge, 'read_records', { table: 'books', ids: [2] })).rows
  assert.equal(emma.values[0].value, 'Emma (1815)')
  // The focus comes back to the sheet once the saved rows are drawn again; on a loaded
  // machine that can be after the unsaved bar has gone.
  await page.waitForFunction(() => document.querySelector('[data-test=data-grid]')?.contains(document.activeElement))
  counted('enter and edit five records')

  // Restore a deleted one. Tab goes from field to field across the records; a record's own
  // buttons are reached with Shift+Tab from its first field.
  await keys.tabTo('[data-row="3"] [data-field=title] [data-test=cell-editor]', { most: 40 })
  await keys.tabTo('[data-row="3"] [data-test=delete-toggle]', { back: true, most: 3 })
  await keys.press('Enter')
  await keys.press('Control+s')
  await page.waitForSelector('[data-test=undo-toast]')
  await assertAccessible(page, 'undo offered')
  await keys.press('Control+z')
  await page.waitForFunction(() => document.querySelector('[data-test=undo-toast]')?.textContent?.includes('put back'))
  const back = (await execute(held.bridge, 'read_records', { table: 'books', ids: [3] })).rows
  assert.equal(back[0].values[0].value, 'Ulysses')
  counted('restore a deleted record')

  // Open a record's history.
  await keys.tabTo('[data-row="2"] [data-field=title] [data-test=cell-editor]', { most: 60 })
  await keys.tabTo('[data-row="2"] [data-test=history-open]', { back: true, most: 3 })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=history-line]')
  await assertAccessible(page, 'record history')
  assert.match(await page.locator('[data-test=history-panel]').textContent(), /Emma \(1815\)/)
  counted('open a record’s history')

  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
