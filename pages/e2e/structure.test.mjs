// The structure screen and the joins offered after an import, against the real program with
// the keyboard alone: a CSV of orders imported beside a table of customers through the import
// commands (the file dialog answered by the test), the join from the customers' key offered
// and made, and the summary showing the tables, fields, counts, the import and the join.
// What the database holds is read back with the sqlite3 tool.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, shoot, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()
const sql = (file, statement) => JSON.parse(execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' }) || '[]')

// A CSV written by Python's csv module from its rows, the first the header.
function csvFile(path, rows) {
  const script = 'import csv,json,sys\nw=csv.writer(open(sys.argv[1],"w",newline=""))\nfor r in json.loads(sys.argv[2]): w.writerow(r)\n'
  execFileSync('/usr/bin/python3', ['-c', script, path, JSON.stringify(rows)])
  return path
}

test('an import offers the join from the key, makes it, and the structure screen shows it all', async () => {
  const shop = join(held.bridge.data, 'Shop.crv')
  assert.ok('ok' in (await held.bridge.ipc('create_database', { path: shop, displayName: 'Shop' })))
  const customers = await execute(held.bridge, 'create_table', { display_name: 'Customers', fields: [field('CustID'), field('Name')] })
  const [custId, custName] = customers.fields.map((f) => f.ident)
  const text = (value) => ({ type: 'text', value })
  await execute(held.bridge, 'commit_edit', {
    table: customers.ident,
    edits: [['C1', 'Ann'], ['C2', 'Bo'], ['C3', 'Cy']].map(([id, name]) => ({ edit: 'insert', values: { [custId]: text(id), [custName]: text(name) } })),
  })

  // The orders arrive from a file the user chose.
  const path = csvFile(join(held.bridge.data, 'Orders.csv'), [['OrderNo', 'CustID'], [1, 'C1'], [2, 'C1'], [3, 'C2'], [4, 'C3'], [5, 'C2']])
  await held.bridge.control('dialogs', { choose: [path] })
  assert.deepEqual(await held.bridge.ipc('choose_import_file'), { ok: path })
  const preview = (await held.bridge.ipc('preview_import', { path, options: {} })).ok
  const plan = { ...preview.plan, table_name: 'Orders' }
  assert.ok('ok' in (await held.bridge.ipc('check_import', { path, options: {}, plan })))
  const outcome = (await held.bridge.ipc('run_import', { path, options: {}, plan })).ok
  assert.equal(outcome.rows_imported, 5, JSON.stringify(outcome))
  const orders = (await execute(held.bridge, 'list_tables')).find((t) => t.display_name === 'Orders')
  const ordersDef = await execute(held.bridge, 'describe_table', { table: orders.ident })
  const ordersCust = ordersDef.fields.find((f) => f.display_name === 'CustID').ident

  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.setViewportSize({ width: 1200, height: 900 })
  await page.waitForSelector('[data-test=sidebar-tables] [data-table]')
  const keys = keyboard(page)

  // From the schema designer: the whole structure, and no import report.
  await keys.press('Control+d')
  await page.waitForSelector('[data-test=schema-screen]')
  await keys.tabTo('[data-test=designer-structure]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=structure-table]')
  assert.equal(await page.locator('[data-test=structure-import]').count(), 0)
  assert.deepEqual(await page.locator('[data-test=structure-table-name]').allInnerTexts(), ['Customers', 'Orders'])
  assert.deepEqual(await page.locator('[data-test=structure-records]').allInnerTexts(), ['3 records', '5 records'])
  const ordersCard = page.locator(`[data-test=structure-table][data-table=${orders.ident}]`)
  assert.deepEqual(await ordersCard.locator('[data-test=structure-field] th').allInnerTexts(), ['OrderNo', 'CustID'])
  assert.match(await ordersCard.locator('[data-test=structure-field]').first().innerText(), /Whole number/)
  assert.match(await ordersCard.innerText(), /Not joined to any other table\./)
  assert.match(await page.locator('[data-test=structure-heading]').innerText(), /^Shop — structure, /)
  assert.equal(await page.title(), 'Orvanta | Shop | Structure summary')
  await shoot(page, 'structure-screen.png', { fullPage: true })

  // What the import wizard's done step does once the file is in, through the page's own
  // stores: it keeps the report, asks for the joins around the new table and opens this
  // screen after the import.
  const report = {
    folder: null,
    files: [{
      name: 'Orders.csv', table: outcome.table, records: outcome.rows_imported, emptied: outcome.emptied.reduce((a, b) => a + b, 0),
      state: 'imported', reason: null, row: null, added: false, updated: null, unchanged: null, notes: [], widened: [],
    }],
    leftOut: [],
    folders: [],
  }
  await page.evaluate(async ([report, table]) => {
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
    pinia._s.get('structure').keepImport(report)
    await pinia._s.get('joinOffer').offerAmong([table], 'single')
    pinia._s.get('navigation').show({ screen: 'structure', afterImport: true })
  }, [report, orders.ident])
  await page.waitForSelector('[data-test=structure-import] [data-test=join-offer]')
  assert.equal(await page.locator('[data-test=structure-import-file]').innerText(), 'Orders.csv became Orders, with 5 records.')
  assert.equal(await page.locator('[data-test=join-from-name]').innerText(), 'Customers')
  assert.equal(await page.locator('[data-test=join-label]').innerText(), 'Orders, on CustID')
  assert.equal(
    await page.locator('[data-test=join-keeps-unique]').innerText(),
    'CustID in Customers will be kept unique, so each record in Customers can have many in Orders.',
  )
  assert.equal(await page.locator('[data-test=join-tick]').isChecked(), true)
  assert.equal(await page.locator('[data-test=structure-no-joins-made]').innerText(), 'None yet.')
  await shoot(page, 'structure-after-import.png', { fullPage: true })

  // Unticked, nothing can be joined; ticked again, the join is made.
  await page.locator('[data-test=structure-to-schema]').focus()
  await keys.tabTo('[data-test=join-tick]')
  await keys.press('Space')
  await page.waitForSelector('[data-test=join-none-ticked]')
  assert.equal(await page.locator('[data-test=join-ticked]').isDisabled(), true)
  await keys.press('Space')
  await keys.tabTo('[data-test=join-ticked]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=structure-joins-made]')
  assert.equal(await page.locator('[data-test=structure-joins-made]').innerText(), 'Orders')
  assert.equal(await page.locator('[data-test=structure-import] [data-test=join-intro]').innerText(), 'None left.')

  assert.deepEqual(
    sql(shop, 'SELECT r.name, r.from_table, r.to_table, f.from_field, f.to_field FROM _sys_relationships r JOIN _sys_relationship_fields f ON f.relationship = r.id'),
    [{ name: 'Orders', from_table: customers.ident, to_table: orders.ident, from_field: custId, to_field: ordersCust }],
  )
  const uniqueOn = (table) =>
    sql(shop, `SELECT ii.name FROM pragma_index_list('${table}') il, pragma_index_info(il.name) ii WHERE il."unique" = 1 AND il.origin = 'c'`).map((r) => r.name)
  assert.ok(uniqueOn(customers.ident).includes(custId), JSON.stringify(uniqueOn(customers.ident)))

  // The summary reads the database again: the join, seen from both tables, and the key's rule.
  const customersCard = page.locator(`[data-test=structure-table][data-table=${customers.ident}]`)
  await customersCard.locator('[data-test=structure-joins]').waitFor()
  assert.equal(await customersCard.locator('[data-test=structure-joins]').innerText(), 'Orders: Each record in Customers can relate to several records in Orders, through CustID = CustID.')
  assert.equal(await ordersCard.locator('[data-test=structure-joins]').innerText(), 'Orders: Each record in Customers can relate to several records in Orders, through CustID = CustID.')
  assert.match(await customersCard.locator('[data-test=structure-field]').first().innerText(), /no duplicates/)
  await shoot(page, 'structure-joined.png', { fullPage: true })

  // Back to Tables and fields, and to the structure again from there: no import report.
  await keys.tabTo('[data-test=structure-to-schema]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=schema-screen]')
  await keys.tabTo('[data-test=designer-structure]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=structure-table]')
  assert.equal(await page.locator('[data-test=structure-import]').count(), 0)

  assert.deepEqual(realProblems(problems), [])
})

// The database the first test left: two tables joined.
test('the structure screen in every language, its words all there and its buttons whole', async () => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.setViewportSize({ width: 900, height: 600 })
  for (const language of ['en', 'de', 'el', 'es', 'fr', 'it', 'ja', 'pl', 'pt-BR']) {
    await page.evaluate((l) => localStorage.setItem('orvan.language', l), language)
    await page.reload()
    await page.waitForSelector('[data-test=sidebar-tables] [data-table]')
    await page.keyboard.press('Control+d')
    await page.locator('[data-test=designer-structure]').press('Enter')
    await page.waitForSelector('[data-test=structure-joins]')
    assert.equal(await page.evaluate(() => document.documentElement.lang), language)
    const words = await page.locator('[data-test=structure-screen]').innerText()
    assert.doesNotMatch(words, /\b(structure|designer|import)\.[a-z]/, `${language}: a key shown for its words`)
    const clipped = await page.evaluate(() =>
      [...document.querySelectorAll('[data-test=structure-screen] button')]
        .filter((b) => b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1)
        .map((b) => b.textContent.trim()),
    )
    assert.deepEqual(clipped, [], `${language}: buttons whose words do not fit`)
    if (['en', 'de', 'ja'].includes(language)) await shoot(page, `structure-${language}.png`)
    else await assertAccessible(page, `structure screen in ${language}`)
  }
  await page.evaluate(() => localStorage.removeItem('orvan.language'))
  assert.deepEqual(realProblems(problems), [])
})
