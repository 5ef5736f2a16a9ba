// A person whose role may not change the tables, working from a desk against the real
// program: the side panel and the table designer offer nothing the program would refuse,
// and show the tables as they are; an administrator's desk is offered it all.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { assertAccessible, field, keyboard, openPage, realProblems } from './harness.mjs'
import { withLibrary } from './library.mjs'

const library = withLibrary(async ({ bridge, exec }) => {
  for (const [login, role] of [['eve', 'User'], ['ada', 'Administrator']]) {
    const id = await exec('create_user', { login, display_name: login, password: `${login} long password`, role })
    const made = await fetch(`${bridge.origin}/control/desk?label=${login}`, { method: 'POST', body: JSON.stringify({ name: login, user_id: id }) })
    assert.equal(made.status, 200, await made.text())
  }
})

const changing = ['sidebar-new-table', 'designer-new-table', 'templates-button', 'table-rename', 'add-field', 'field-change', 'field-up']

test('the designer offers changes to the tables only to a role that may make them', async () => {
  const offered = {}
  for (const login of ['eve', 'ada']) {
    const { page, problems } = await openPage(library.browser.context, library.bridge.page(login))
    await page.setViewportSize({ width: 1300, height: 1000 })
    await page.waitForSelector('[data-test=sidebar-disconnect]')
    await page.waitForSelector('[data-test=grid-table] [data-test=row]')
    const keys = keyboard(page)
    await keys.press('Control+d')
    await page.waitForFunction(() => document.querySelector('[data-test=designed-table]')?.textContent === 'Books')
    await page.locator('[data-test=field-name]').first().waitFor()
    const counts = []
    for (const name of changing) counts.push((await page.locator(`[data-test=${name}]`).count()) > 0)
    offered[login] = counts
    assert.deepEqual(await page.locator('[data-test=field-name]').allTextContents(), ['Title', 'Author', 'Pages'], login)
    if (login === 'eve') {
      assert.match(await page.locator('[data-test=designer-read-only]').textContent(), /only an administrator changes the tables/)
      await assertAccessible(page, 'the tables seen by a role that may not change them')
    }
    assert.deepEqual(realProblems(problems), [], login)
    await page.close()
  }
  assert.deepEqual(offered, { eve: changing.map(() => false), ada: changing.map(() => true) })
})

test('a role that may only read and change some of a table is offered only that, and what it saves is saved', async () => {
  const { bridge, browser, books, loans, exec, sql } = library
  const [title, author, pages] = books.fields.map((f) => f.ident)
  const none = { read: false, create: false, update: false, delete: false }
  await exec('grant', { role: 'User', table: books.ident, permissions: { read: true, create: false, update: true, delete: false }, filter: null, field_access: { [author]: 'read_only', [pages]: 'hidden' } })
  await exec('grant', { role: 'User', table: loans.ident, permissions: none, filter: null, field_access: {} })
  try {
    const { page, problems } = await openPage(browser.context, bridge.page('eve'))
    await page.setViewportSize({ width: 1300, height: 1000 })
    await page.waitForSelector('[data-test=grid-table] [data-test=row]')
    const keys = keyboard(page)
    // The side list offers the table it may read, not the one it may not, and no new table.
    assert.deepEqual(await page.locator('[data-test=sidebar-tables] button').allInnerTexts(), ['Books'])
    assert.equal(await page.locator('[data-test=sidebar-new-table]').count(), 0)
    // No new record, no delete, no change of fields; the hidden field is not there at all.
    for (const control of ['new-record', 'delete-toggle', 'design-table']) assert.equal(await page.locator(`[data-test=${control}]`).count(), 0, control)
    assert.equal(await page.locator(`[data-field="${pages}"]`).count(), 0)
    const first = page.locator('[data-test=row]').first()
    const authorCell = first.locator(`[data-field="${author}"] [data-test=cell-shown]`)
    assert.match(await authorCell.getAttribute('aria-label'), /\(read-only\)$/)
    await authorCell.click()
    assert.equal(await first.locator(`[data-field="${author}"] [data-test=cell-editor]`).count(), 0)
    await keys.press('Control+n')
    assert.equal(await page.locator('[data-test=draft]').count(), 0)
    // What it may change it changes: Tab from nowhere reaches the title, typed over and saved.
    await first.locator(`[data-field="${title}"] [data-test=cell-shown]`).focus()
    const box = first.locator(`[data-field="${title}"] [data-test=cell-editor]`)
    await box.waitFor()
    await keys.type('Renamed by Eve')
    await keys.press('Enter')
    await keys.press('Control+s')
    await page.waitForFunction(() => !document.querySelector('[data-test=unsaved-bar]'))
    assert.deepEqual(sql(`SELECT "${title}" AS t FROM "${books.ident}" WHERE _id = 1`), [{ t: 'Renamed by Eve' }])
    // Every enabled button of the table's toolbar is one the role may press.
    const offered = await page.locator('[role=toolbar] button:not([disabled])').evaluateAll((buttons) => buttons.map((b) => b.dataset.test ?? b.textContent.trim()))
    for (const name of offered) assert.ok(['refresh', 'export', 'copy-table-link', 'reset-widths'].includes(name) || /^\?$/.test(name), name)
    await assertAccessible(page, 'the grid of a role that may only read and change some of a table')
    assert.deepEqual(realProblems(problems), [])
    await page.close()
  } finally {
    const all = { read: true, create: true, update: true, delete: true }
    await exec('grant', { role: 'User', table: books.ident, permissions: all, filter: null, field_access: {} })
    await exec('grant', { role: 'User', table: loans.ident, permissions: all, filter: null, field_access: {} })
  }
})

test('a table the role may not read is offered nowhere: not at the start, in the side list, the app switcher or the apps screen', async () => {
  const { bridge, browser, books, exec } = library
  const none = { read: false, create: false, update: false, delete: false }
  // It sorts before the tables the role may read, so a first table picked blindly is this one.
  const authors = await exec('create_table', { display_name: 'Authors', fields: [field('Name')] })
  await exec('grant', { role: 'User', table: authors.ident, permissions: none, filter: null, field_access: {} })
  await exec('grant', { role: 'User', table: books.ident, permissions: { read: true, create: true, update: true, delete: true }, filter: null, field_access: {} })
  await exec('save_app', { app: { name: 'Library', tables: [authors.ident, books.ident] }, rename_from: null })
  await exec('save_app', { app: { name: 'Archive', tables: [authors.ident] }, rename_from: null })
  try {
    const { page, problems } = await openPage(browser.context, bridge.page('eve'))
    await page.setViewportSize({ width: 1300, height: 1000 })
    // The window starts on the first table it may read.
    await page.waitForSelector('[data-test=grid-table] [data-test=row]')
    assert.equal(await page.locator('[data-test=host-failure]').count(), 0)
    assert.deepEqual(await page.locator('[data-test=sidebar-tables] button').allInnerTexts(), ['Books', 'Loans'])
    const keys = keyboard(page)
    await keys.tabTo('[data-test=app-switch]', { back: true })
    await keys.press('Enter')
    await page.waitForSelector('[data-test=app-choices]')
    assert.deepEqual(
      (await page.locator('[data-test=app-choice]').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim()),
      ['✓ All tables 2 tables', 'Library 1 table', 'Archive 0 tables'],
    )
    await keys.press('Escape')
    // The apps screen: what each app holds that the role reads; no change offered, no template
    // of an app it cannot read whole, and an app with nothing it reads opens at home.
    await keys.tabTo('[data-test=sidebar-apps]')
    await keys.press('Enter')
    await page.waitForSelector('[data-test=app-row]')
    assert.deepEqual(await page.locator('[data-test=app-tables]').allInnerTexts(), ['1 table: Books', '0 tables'])
    for (const control of ['app-new', 'app-edit', 'app-move-up', 'app-move-down', 'app-export']) assert.equal(await page.locator(`[data-test=${control}]`).count(), 0, control)
    await assertAccessible(page, 'the apps screen of a role that may read only some of their tables')
    await keys.tabTo('[data-app=Archive] [data-test=app-open]')
    await keys.press('Enter')
    await page.waitForSelector('[data-test=home-screen]')
    assert.deepEqual(realProblems(problems), [])
    await page.close()
  } finally {
    await exec('delete_app', { name: 'Library' })
    await exec('delete_app', { name: 'Archive' })
    await exec('drop_table', { table: authors.ident })
  }
})
