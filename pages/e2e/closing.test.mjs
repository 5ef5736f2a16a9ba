import { test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { field, openPage, until, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()

const closingState = async () => (await held.bridge.control('state')).closing

test('a close with unsaved record work asks first: staying cancels, going without saving closes', async () => {
  await held.bridge.ipc('create_database', { path: join(held.bridge.data, 'Close.crv'), displayName: 'Close' })
  const made = await held.bridge.ipc('execute', { command: { command: 'create_table', args: { display_name: 'Notes', fields: [field('Text')] } } })
  const notes = made.ok.data
  await held.bridge.ipc('execute', {
    command: { command: 'commit_edit', args: { table: notes.ident, edits: [{ edit: 'insert', values: { [notes.fields[0].ident]: { type: 'text', value: 'first' } } }] } },
  })
  const { page } = await openPage(held.browser.context, held.bridge.page())
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  const cell = page.locator(`[data-row="1"] [data-field="${notes.fields[0].ident}"][data-test=cell]`)
  await cell.locator('[data-test=cell-shown]').click()
  await cell.locator('[data-test=cell-editor]').fill('changed')
  await cell.locator('[data-test=cell-editor]').press('Enter')

  assert.equal(await held.bridge.control('close', undefined, '?label=main'), 'offered')
  await page.waitForSelector('[data-test=leaving-dialog]')
  assert.equal(await closingState(), 2)
  // While the page asks, another close request is stopped.
  assert.equal(await held.bridge.control('close', undefined, '?label=main'), 'stopped')
  await page.click('[data-test=leaving-stay]')
  await until(async () => (await closingState()) === 0, 'the close to be called off')
  assert.deepEqual((await held.bridge.control('state')).destroyed, [])

  assert.equal(await held.bridge.control('close', undefined, '?label=main'), 'offered')
  await page.click('[data-test=leaving-discard]')
  await until(async () => (await held.bridge.control('state')).destroyed.length > 0, 'the window to close')
  assert.deepEqual((await held.bridge.control('state')).destroyed, ['main'])
  await page.close()
})
