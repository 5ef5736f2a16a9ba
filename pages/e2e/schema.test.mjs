import { test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { openPage, realProblems, shoot, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()

// A window without a database reports "no database is open" for its first reads.

test('a table with three fields is made in the schema designer and shows in the side panel', async () => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.waitForSelector('[data-test=sidebar]')
  await page.keyboard.press('Control+Shift+N')
  await page.waitForSelector('[data-test=databases-screen]')
  await held.bridge.control('dialogs', { choose: [join(held.bridge.data, 'Shop.crv')] })
  await page.fill('[data-test=new-name]', 'Shop')
  await page.click('[data-test=new-go]')
  await page.waitForSelector('[data-test=schema-screen] [data-test=designer-empty]')

  // Ctrl+D with no table comes back to the designer from another screen.
  await page.keyboard.press('Control+,')
  await page.waitForSelector('[data-test=settings-screen]')
  await page.locator('[data-test=settings-screen] h1').click()
  await page.keyboard.press('Control+D')
  await page.waitForSelector('[data-test=schema-screen]')

  await page.click('[data-test=designer-new-table]')
  await page.waitForSelector('[data-test=create-table]')
  await page.keyboard.type('Customers')
  await page.fill('[data-test=row-name-0]', 'Name')
  await page.click('[data-test=add-row]')
  await page.keyboard.type('Born')
  await page.selectOption('[data-test=field-kind-1]', 'date')
  await page.click('[data-test=add-row]')
  await page.keyboard.type('Balance')
  await page.selectOption('[data-test=field-kind-2]', 'decimal')
  await page.click('[data-test=create-go]')

  await page.waitForSelector('[data-test=designed-table]')
  assert.equal(await page.locator('[data-test=designed-table]').textContent(), 'Customers')
  assert.deepEqual(await page.locator('[data-test=field-list] [data-test=field-name]').allTextContents(), ['Name', 'Born', 'Balance'])
  await page.waitForFunction(() => document.querySelector('[data-test=sidebar]')?.textContent?.includes('Customers'))
  const described = await held.bridge.ipc('execute', { command: { command: 'describe_table', args: { table: 'customers' } } })
  assert.deepEqual(
    described.ok.data.fields.map((f) => [f.display_name, f.field_type]),
    [['Name', { kind: 'text', max_len: null }], ['Born', { kind: 'date' }], ['Balance', { kind: 'decimal', scale: 2 }]],
  )

  // A calculated field shows what its formula works out to while it is typed.
  await page.fill('[data-test=add-name]', 'Twice')
  await page.check('[data-test=add-calculated]')
  await page.fill('[data-test=add-formula]', 'Balance *')
  await page.waitForSelector('[data-test=formula-refused]')
  await page.fill('[data-test=add-formula]', 'Balance * 2')
  await page.waitForSelector('[data-test=formula-works]')
  assert.match(await page.locator('[data-test=formula-works]').textContent(), /This works out to an amount\./)
  await page.setViewportSize({ width: 1280, height: 1000 })
  await page.locator('[data-test=formula-works]').scrollIntoViewIfNeeded()
  await shoot(page, 'schema.png')
  await page.click('[data-test=add-go]')
  await page.waitForFunction(() => document.querySelectorAll('[data-test=field-list] [data-test=field-name]').length === 4)

  // Fields move with the keyboard and the order is kept by the program.
  await page.waitForSelector('[data-field=balance] [data-test=field-up]:not([disabled])')
  await page.locator('[data-field=balance] [data-test=field-up]').focus()
  await page.keyboard.press('Alt+ArrowUp')
  await page.waitForFunction(() =>
    [...document.querySelectorAll('[data-test=field-list] [data-test=field-name]')].map((n) => n.textContent).join() === 'Name,Balance,Born,Twice')
  const reordered = await held.bridge.ipc('execute', { command: { command: 'describe_table', args: { table: 'customers' } } })
  assert.deepEqual(reordered.ok.data.fields.map((f) => f.display_name), ['Name', 'Balance', 'Born', 'Twice'])

  // A second table joined to the first by its record number.
  await page.click('[data-test=designer-new-table]')
  await page.waitForSelector('[data-test=create-table]')
  await page.keyboard.type('Orders')
  await page.fill('[data-test=row-name-0]', 'Customer')
  await page.selectOption('[data-test=field-kind-0]', 'integer')
  await page.click('[data-test=create-go]')
  await page.waitForFunction(() => document.querySelector('[data-test=designed-table]')?.textContent === 'Orders')
  await page.click('[data-test=join-add]')
  await page.fill('[data-test=join-name]', 'Buyer')
  await page.selectOption('[data-test=join-table]', 'customers')
  await page.selectOption('[data-test=join-here-0]', 'customer')
  await page.waitForSelector('[data-test=join-there-0] option[value=name]', { state: 'attached' })
  await page.selectOption('[data-test=join-there-0]', '_id')
  await page.click('[data-test=join-save]')
  await page.waitForSelector('[data-test=join-list]')
  assert.match(await page.locator('[data-test=join-list]').textContent(), /relates to one record in Customers/)
  assert.match(await page.locator('[data-test=join-list]').textContent(), /Orders\.Customer = Customers\.Record number/)
  await page.locator('[data-test=joins]').scrollIntoViewIfNeeded()
  await shoot(page, 'schema-joins.png')

  // Home shows pinned reports and queries only; with nothing pinned it offers to summarise
  // the tables it now knows.
  await page.click('[data-test=sidebar-home]')
  await page.waitForSelector('[data-test=home-empty] [data-test=home-go-summarise]')

  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
