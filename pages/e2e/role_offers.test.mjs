// A person whose role may not change the tables, working from a desk against the real
// program: the side panel and the table designer offer nothing the program would refuse,
// and show the tables as they are; an administrator's desk is offered it all.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { assertAccessible, keyboard, openPage, realProblems } from './harness.mjs'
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
