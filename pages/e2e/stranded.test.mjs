import { test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { execute, field, openPage, realProblems, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()

test('“Save and go” from the databases screen asks about stranded orders there, and saving anyway deletes and opens the other database', async () => {
  const other = join(held.bridge.data, 'Other.crv')
  await held.bridge.ipc('create_database', { path: other, displayName: 'Other' })
  await held.bridge.ipc('create_database', { path: join(held.bridge.data, 'Shop.crv'), displayName: 'Shop' })
  const customers = await execute(held.bridge, 'create_table', { display_name: 'Customers', fields: [field('Name')] })
  const orders = await execute(held.bridge, 'create_table', {
    display_name: 'Orders',
    fields: [field('Item'), field('Customer', { kind: 'integer' })],
  })
  const [name] = customers.fields.map((f) => f.ident)
  const [item, customer] = orders.fields.map((f) => f.ident)
  await execute(held.bridge, 'commit_edit', { table: customers.ident, edits: [{ edit: 'insert', values: { [name]: { type: 'text', value: 'Ann' } } }] })
  await execute(held.bridge, 'commit_edit', {
    table: orders.ident,
    edits: [1, 2].map((n) => ({ edit: 'insert', values: { [item]: { type: 'text', value: `Order ${n}` }, [customer]: { type: 'integer', value: '1' } } })),
  })
  await execute(held.bridge, 'save_relationship', {
    relationship: { name: 'Orders of a customer', from: { table: orders.ident, fields: [customer] }, to: { table: customers.ident, fields: ['_id'] } },
  })

  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  assert.equal(await page.locator('[data-test=grid-title]').textContent(), 'Customers')
  await page.locator('[data-row="1"] [data-test=delete-toggle]').click()
  await page.click('[data-test=sidebar-database]')
  await page.waitForSelector('[data-test=databases-screen]')
  await page.fill('[data-test=open-path]', other)
  await page.press('[data-test=open-path]', 'Enter')

  await page.waitForSelector('[data-test=leaving-dialog]')
  await page.click('[data-test=leaving-save]')
  const dialog = page.locator('[data-test=stranded-dialog]')
  await dialog.waitFor()
  assert.deepEqual(await dialog.locator('[data-test=stranded-case]').allTextContents(), [
    'Deleting Ann leaves 2 records in Orders that match nothing.',
  ])
  await page.click('[data-test=stranded-save]')

  await page.waitForFunction(() => document.querySelector('[data-test=current-database]')?.textContent?.includes('Other'))
  assert.equal(await page.locator('[data-test=stranded-dialog]').count(), 0)
  assert.equal(await page.locator('[data-test=leaving-dialog]').count(), 0)
  await held.bridge.ipc('open_database', { path: join(held.bridge.data, 'Shop.crv'), createAs: null })
  const left = await execute(held.bridge, 'query_rows', { table: customers.ident, find: null, sort: [], offset: 0, limit: 50 })
  assert.equal(left.total, 0, 'the customer was deleted')
  const kept = await execute(held.bridge, 'query_rows', { table: orders.ident, find: null, sort: [], offset: 0, limit: 50 })
  assert.equal(kept.total, 2, 'the orders were kept')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
