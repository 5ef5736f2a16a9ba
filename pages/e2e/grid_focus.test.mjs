// What the sheet does with a value or a save it refuses, against the real program, by the
// keyboard alone: the reason is seen wherever the cell is, the next keys replace what was
// refused, and the focus after a refused save is on nothing that throws work away.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, startBridge, startBrowser } from './harness.mjs'

const held = {}
let trips

before(async () => {
  held.bridge = await startBridge()
  held.browser = await startBrowser()
  const { bridge } = held
  await bridge.ipc('create_database', { path: join(bridge.data, 'Trips.crv'), displayName: 'Trips' })
  trips = await execute(bridge, 'create_table', {
    display_name: 'Trips',
    fields: [{ ...field('Place'), required: true }, field('Leaves', { kind: 'date' })],
  })
  await execute(bridge, 'commit_edit', { table: trips.ident, edits: [{ edit: 'insert', values: { [trips.fields[0].ident]: { type: 'text', value: 'Oslo' } } }] })
})

after(async () => {
  await held.browser?.close()
  await held.bridge?.stop()
})

async function openTrips() {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.setViewportSize({ width: 1100, height: 700 })
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  return { page, problems, keys: keyboard(page) }
}

const leaves = () => `[data-test=row] [data-field="${trips.fields[1].ident}"]`

test('a date refused in the only row shows its reason in sight, and the next keys replace it', async () => {
  const { page, problems, keys } = await openTrips()
  // The focus coming to a cell opens its entry box.
  await keys.tabTo(`${leaves()} [data-test=cell-editor]`)
  await keys.type('31/12/2027')
  await keys.press('Enter')
  const reason = page.locator('[data-test=cell-problem]')
  await reason.waitFor()
  assert.match(await reason.textContent(), /^Dates are written like 03\/25\/\d{4}\.$/)
  // Seen: the point at the middle of the reason is the reason itself, not the sheet over it.
  const seen = await reason.evaluate((element) => {
    const box = element.getBoundingClientRect()
    const there = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
    return box.height > 0 && (there === element || element.contains(there))
  })
  assert.equal(seen, true, 'the reason is drawn where it is seen')
  const box = page.locator(`${leaves()} [data-test=cell-editor]`)
  assert.equal(await box.evaluate((element) => element === document.activeElement), true)
  await assertAccessible(page, 'a refused date')
  await keys.type('12/31/2027')
  assert.equal(await box.inputValue(), '12/31/2027')
  await keys.press('Enter')
  await page.locator('[data-test=cell-problem]').waitFor({ state: 'detached' })
  await keys.press('Escape')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('after a refused save the focus is on Save, and discarding unsaved records asks first', async () => {
  const { page, problems, keys } = await openTrips()
  await keys.tabTo('[data-test=new-record]')
  for (const place of ['Bergen', 'Rome']) {
    await keys.press('Control+n')
    await keys.type(place)
  }
  // The third has no place, which the table requires.
  await keys.press('Control+n')
  await keys.press('Tab')
  await keys.type('12/31/2027')
  const count = page.locator('[data-test=unsaved-count]')
  const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-test'))
  for (const save of [() => keys.press('Control+s'), () => keys.press('Enter')]) {
    await save()
    await page.locator('[data-test=unsaved-bar] [data-test=host-failure]').waitFor()
    assert.match(await page.locator('[data-test=host-failure]').textContent(), /Place/)
    assert.equal(await focused(), 'save')
    assert.equal(await count.textContent(), '3 unsaved changes')
  }
  await assertAccessible(page, 'a refused save')
  // Discard asks, and the first answer keeps the work.
  await keys.press('Shift+Tab')
  assert.equal(await focused(), 'discard')
  await keys.press('Enter')
  await page.locator('[data-test=discard-dialog]').waitFor()
  assert.match(await page.locator('[data-test=discard-title]').textContent(), /3 unsaved changes/)
  await assertAccessible(page, 'the question before discarding')
  await keys.press('Enter')
  await page.locator('[data-test=discard-dialog]').waitFor({ state: 'detached' })
  assert.equal(await count.textContent(), '3 unsaved changes')
  assert.equal(await focused(), 'discard')
  await keys.press('Enter')
  await keys.tabTo('[data-test=discard-confirm]')
  await keys.press('Enter')
  await page.locator('[data-test=unsaved-bar]').waitFor({ state: 'detached' })
  assert.equal((await execute(held.bridge, 'read_records', { table: trips.ident, ids: [1, 2, 3, 4] })).rows.length, 1)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
