// What the real program refuses on each designer reaches the user in its words: the Said in
// the interface language, or the program's own sentence when it gives no Said; the general
// sentence is for internal failures only.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()
const exec = (command, args) => execute(held.bridge, command, args)
const general = 'Something went wrong, so this was not done.'

/** The database of the test: people, with a form, a find, a macro and an account already there. */
async function refusals() {
  await held.bridge.ipc('create_database', { path: join(held.bridge.data, 'Refusals.crv'), displayName: 'Refusals' })
  const people = await exec('create_table', {
    display_name: 'People',
    fields: [field('Name'), field('Birthday', { kind: 'date' }), field('Age', { kind: 'integer' })],
  })
  const name = people.fields[0].ident
  await exec('save_form', { table: people.ident, rename_from: null, form: { name: 'Card', width: 96, when_opened: null, when_new: null, items: [] } })
  await exec('save_find', { table: people.ident, name: 'Adults', rename_from: null, find: { requests: [{ criteria: [{ field: name, test: 'not_empty' }], omit: false }] } })
  await exec('save_macro', { table: people.ident, rename_from: null, macro: { name: 'Tidy', steps: [] } })
  await exec('create_user', { login: 'ann', display_name: 'Ann', password: 'a long enough secret', role: 'User' })
}

/** The words shown in the first element of `selector` once it is there. */
async function shown(page, selector) {
  await page.locator(selector).first().waitFor()
  return (await page.locator(selector).first().innerText()).trim()
}

test('each designer shows what the program refuses in the program’s words, with the keyboard alone', async () => {
  await refusals()
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  const keys = keyboard(page)
  await page.waitForSelector('[data-test=grid-table], [data-test=grid-empty]')
  const seen = []
  const expect = async (designer, selector, words) => {
    const text = await shown(page, selector)
    seen.push([designer, text.includes(words) && !text.includes(general) ? 'its words' : text])
    await assertAccessible(page, `${designer} refusal`)
  }

  // Schema designer: a formula the program will not store, as it is typed, and a field name taken.
  await keys.press('Control+D')
  await page.waitForFunction(() => document.querySelector('[data-test=designed-table]')?.textContent === 'People')
  await keys.tabTo('[data-field=age] [data-test=field-formula]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=formula-editor]')
  await keys.type('Year(Today()) - Year(Birthday)')
  await expect('schema, formula', '[data-test=formula-refused]', 'a calculation cannot use today’s date')
  await keys.press('Escape')
  await page.waitForSelector('[data-test=formula-editor]', { state: 'detached' })
  await keys.tabTo('[data-test=add-name]')
  await keys.type('Name')
  await keys.press('Enter')
  await expect('schema, field', '[data-test=host-failure]', 'There is already a field called “Name”.')

  // Form designer: a new form under the name of one the table has.
  await keys.tabTo('[data-test=design-forms]', { most: 120 })
  await keys.press('Enter')
  await keys.tabTo('[data-test=new-form]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=new-form-name]')
  await keys.type('Card')
  await keys.press('Enter')
  await keys.tabTo('[data-test=form-save]')
  await keys.press('Enter')
  await expect('forms', '[data-test=host-failure]', '“People” already has a form called “Card” — choose another name.')

  // Macros: a new macro under a name the table has.
  await keys.tabTo('[data-test=design-macros]', { back: true, most: 120 })
  await keys.press('Enter')
  await keys.tabTo('[data-test=new-macro]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=macro-name]')
  await page.locator('[data-test=macro-name]').focus()
  await keys.press('Control+a')
  await keys.type('Tidy')
  await keys.tabTo('[data-test=macro-save]')
  await keys.press('Enter')
  await expect('macros', '[data-test=host-failure]', '“People” already has a macro called “Tidy” — choose another name.')

  // Finds: a find kept under the name of a saved one.
  await keys.press('Control+f')
  await page.waitForSelector('[data-test=find-screen] [data-test=find-request]')
  await keys.tabTo('[data-test=find-row] [data-test=find-field]')
  await keys.type('Name')
  await page.waitForFunction(() => document.querySelector('[data-test=find-row] [data-test=find-field]')?.selectedOptions[0]?.textContent === 'Name')
  await keys.tabTo('[data-test=find-row] [data-test=find-value]')
  await keys.type('A')
  await keys.tabTo('[data-test=find-save]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=find-name]')
  await keys.type('Adults')
  await keys.tabTo('[data-test=find-name-save]')
  await keys.press('Enter')
  await expect('finds', '[data-test=find-screen] [data-test=host-failure]', '“People” already has a saved find called “Adults” — choose another name.')

  // People: an account under a login that is taken.
  await keys.press('Control+u')
  await page.waitForSelector('[data-test=people-users]')
  await keys.tabTo('[data-test=add-user]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=add-user-form] [data-test=new-name]')
  await keys.tabTo('[data-test=add-user-form] [data-test=new-name]')
  await keys.type('Ann Again')
  await keys.tabTo('[data-test=new-login]')
  await keys.type('ann')
  await keys.tabTo('[data-test=new-password]')
  await keys.type('another long secret')
  await keys.tabTo('[data-test=new-add]')
  await keys.press('Enter')
  await expect('people', '[data-test=people-action-failure]', 'A user with the login “ann” already exists.')

  assert.deepEqual(seen, [
    ['schema, formula', 'its words'],
    ['schema, field', 'its words'],
    ['forms', 'its words'],
    ['macros', 'its words'],
    ['finds', 'its words'],
    ['people', 'its words'],
  ])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
