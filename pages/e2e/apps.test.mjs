// The apps screen against the real program, with the keyboard alone: apps made by ticking
// tables, a clashing name held back, the order changed, the side panel switched to one app,
// an app deleted after the question, and an app written to a template file that, applied from
// the schema designer to a fresh database, makes the same tables and fields. What the files
// hold is read back with the sqlite3 tool.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { execute, field, keyboard, openPage, realProblems, shoot, untilTexts, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()
const sql = (file, statement) => JSON.parse(execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' }) || '[]')
const apps = (file) =>
  sql(file, "SELECT name, position, (SELECT group_concat(table_ident || ':' || position, ',') FROM (SELECT * FROM _sys_app_tables WHERE app_id = a.id ORDER BY position)) AS tables FROM _sys_apps a ORDER BY position")
// The design of a file's tables by display names, which a template keeps and identifiers it does not.
const design = (file) =>
  sql(file, "SELECT t.display_name AS tbl, f.display_name AS fld, f.type_tag, f.display_order FROM _sys_table_meta t JOIN _sys_field_meta f USING (table_ident) ORDER BY 1, 4")

test('apps are made, ordered, switched, deleted and written as a template, with the keyboard alone', async () => {
  const shop = join(held.bridge.data, 'Shop.crv')
  assert.ok('ok' in (await held.bridge.ipc('create_database', { path: shop, displayName: 'Shop' })))
  const make = (display_name, fields) => execute(held.bridge, 'create_table', { display_name, fields })
  const customers = await make('Customers', [field('Name'), field('Town')])
  const orders = await make('Orders', [field('Number', { kind: 'integer' }), field('Placed', { kind: 'date' }), field('Total', { kind: 'decimal', scale: 2 })])
  const stock = await make('Stock', [field('Item'), field('On hand', { kind: 'integer' })])
  await execute(held.bridge, 'save_relationship', {
    relationship: { name: 'Orders of a customer', from: { table: orders.ident, fields: [orders.fields[0].ident] }, to: { table: customers.ident, fields: ['_id'] } },
  })

  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.setViewportSize({ width: 1200, height: 900 })
  await page.waitForSelector('[data-test=sidebar-apps]')
  const keys = keyboard(page)

  // With tables but no apps, the side panel offers to group them.
  await keys.tabTo('[data-test=sidebar-apps]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=apps-none]')
  await shoot(page, 'apps-none.png')

  // Sales shows Orders, then Customers: the order of ticking.
  await keys.tabTo('[data-test=app-new]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=app-new-name]:focus')
  await keys.type('Sales')
  await keys.tabTo(`[data-test=app-table][data-table=${orders.ident}]`)
  await keys.press('Space')
  await keys.tabTo(`[data-test=app-table][data-table=${customers.ident}]`, { back: true })
  await keys.press('Space')
  await keys.tabTo('[data-test=app-make]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=app-row][data-app=Sales]')
  assert.deepEqual(apps(shop), [{ name: 'Sales', position: 1, tables: `${orders.ident}:0,${customers.ident}:1` }])

  // A name that differs only in letter case is held back in the page.
  await keys.tabTo('[data-test=app-new]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=app-new-name]:focus')
  await keys.type(' SALES')
  await page.waitForSelector('[data-test=app-name-taken]')
  assert.equal(await page.locator('[data-test=app-make]').isDisabled(), true)
  await shoot(page, 'apps-name-taken.png')
  await keys.press('Control+a')
  await keys.type('Stores')
  await keys.tabTo(`[data-test=app-table][data-table=${stock.ident}]`)
  await keys.press('Space')
  await keys.press('Enter') // Enter in the form makes the app
  await page.waitForSelector('[data-test=app-row][data-app=Stores]')
  assert.deepEqual(apps(shop).map((a) => [a.name, a.position]), [['Sales', 1], ['Stores', 2]])

  // The new app is current: the side panel lists its table alone.
  await page.waitForFunction(() => document.querySelector('[data-test=app-switch]')?.textContent.includes('Stores'))
  await untilTexts(page.locator('[data-test=sidebar-tables] [data-table]'), ['Stock'])

  // Stores moves up; the focus stays with it.
  await keys.tabTo('[data-app=Stores] [data-test=app-move-up]')
  await keys.press('Enter')
  await page.waitForFunction(() => document.querySelector('[data-test=app-row]')?.getAttribute('data-app') === 'Stores')
  assert.deepEqual(apps(shop).map((a) => [a.name, a.position]), [['Stores', 1], ['Sales', 2]])
  assert.equal(await page.evaluate(() => document.activeElement?.closest('[data-test=app-row]')?.getAttribute('data-app')), 'Stores')

  // Switching to Sales from the side panel opens its first table.
  await keys.tabTo('[data-test=app-switch]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=app-choice][aria-pressed=true]:focus')
  await keys.tabTo('[data-test=app-choice][data-app=Sales]')
  await keys.press('Enter')
  await page.waitForSelector(`[data-test=sidebar-tables] [data-table=${orders.ident}][aria-current=page]`)
  await untilTexts(page.locator('[data-test=sidebar-tables] [data-table]'), ['Orders', 'Customers'])
  assert.equal(await page.evaluate(() => localStorage.getItem('orvAn.app.current')), 'Sales')

  // Stores is deleted once the question is answered.
  await keys.tabTo('[data-test=sidebar-apps]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=apps-screen]')
  await keys.tabTo('[data-app=Stores] [data-test=app-edit]')
  await keys.press('Enter')
  await keys.tabTo('[data-test=app-delete]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=app-delete-cancel]:focus')
  await shoot(page, 'apps-delete.png')
  await keys.tabTo('[data-test=app-delete-confirm]')
  await keys.press('Enter')
  await page.waitForFunction(() => document.querySelectorAll('[data-test=app-row]').length === 1)
  assert.deepEqual(apps(shop).map((a) => a.name), ['Sales'])

  // Sales is written as a template where the save dialog says.
  const file = join(held.bridge.data, 'Sales.crvt')
  await held.bridge.control('dialogs', { choose: [file] })
  await keys.tabTo('[data-app=Sales] [data-test=app-export]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=app-exported]')
  assert.match(await page.locator('[data-test=app-exported]').innerText(), /“Sales” was saved as a template: .*Sales\.crvt\./)
  const state = await held.bridge.control('state')
  assert.equal(state.dialogs.at(-1).proposed_name, 'Sales.crvt')
  const written = JSON.parse(readFileSync(file, 'utf8'))
  assert.deepEqual([written.format, written.name, written.tables.map((t) => t.name), written.joins.map((j) => j.name)], [
    'orvanta-template', 'Sales', ['Orders', 'Customers'], ['Orders of a customer'],
  ])
  await shoot(page, 'apps-exported.png')

  // A cancelled save dialog says nothing and writes nothing.
  await held.bridge.control('dialogs', { choose: [null] })
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'app-export')
  await keys.press('Enter')
  await page.waitForFunction(() => !document.querySelector('[data-test=app-exported]'))
  assert.equal(await page.locator('[data-test=app-export-failure]').count(), 0)

  // Applied to a fresh database from the designer's gallery, the template makes the same design.
  const fresh = join(held.bridge.data, 'Fresh.crv')
  assert.ok('ok' in (await held.bridge.ipc('create_database', { path: fresh, displayName: 'Fresh' })))
  await page.reload()
  await page.waitForSelector('[data-test=templates-gallery]')
  await held.bridge.control('dialogs', { choose: [file] })
  await keys.tabTo('[data-test=templates-from-file]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=templates-made]')
  assert.deepEqual(design(fresh), design(shop).filter((f) => f.tbl !== 'Stock'))
  assert.deepEqual(apps(fresh).map((a) => a.name), ['Sales'])
  assert.deepEqual(sql(fresh, 'SELECT name FROM _sys_relationships'), [{ name: 'Orders of a customer' }])
  assert.equal(await page.locator('[data-test=designed-table]').innerText(), 'Orders')

  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
