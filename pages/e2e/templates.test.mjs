// The schema designer's template gallery against the real program, with the keyboard alone:
// a file that is not a template it can read is refused and leaves the database as it was, a
// starter applied from its card makes its tables, app, relationship and designs, and the
// gallery then offers to open it rather than make it again. The file is read back with the
// sqlite3 tool.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { keyboard, openPage, realProblems, shoot, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()
const sql = (file, statement) => JSON.parse(execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' }) || '[]')
const names = (file, table) => sql(file, `SELECT name FROM ${table} ORDER BY name`).map((r) => r.name)
// Everything a template could have made, so that a refusal is seen to have made none of it.
const designCounts = (file) =>
  sql(file, `SELECT ${['_sys_table_meta', '_sys_field_meta', '_sys_apps', '_sys_relationships', '_sys_finds', '_sys_forms', '_sys_reports', '_sys_queries'].map((t) => `(SELECT count(*) FROM ${t}) AS ${t}`).join(', ')}`)[0]

test('a starter is applied from the gallery and a bad file refused, with the keyboard alone', async () => {
  const office = join(held.bridge.data, 'Office.crv')
  assert.ok('ok' in (await held.bridge.ipc('create_database', { path: office, displayName: 'Office' })))
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.setViewportSize({ width: 1200, height: 900 })
  // With no tables the designer opens on the gallery, which has no close button then.
  await page.waitForSelector('[data-test=templates-gallery]')
  assert.equal(await page.locator('[data-test=template-card]').count(), 10)
  assert.equal(await page.locator('[data-test=templates-close]').count(), 0)
  await shoot(page, 'templates-gallery.png')
  const keys = keyboard(page)
  const empty = designCounts(office)

  // A template of a newer version is refused whole, before anything is written.
  const newer = join(held.bridge.data, 'Newer.crvt')
  writeFileSync(newer, JSON.stringify({ format: 'orvanta-template', version: 3, name: 'Later', tables: [{ name: 'T', fields: [] }] }))
  await held.bridge.control('dialogs', { choose: [newer] })
  await keys.tabTo('[data-test=templates-from-file]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=templates-problem]')
  assert.match(await page.locator('[data-test=templates-problem]').innerText(), /newer Orvanta \(format 3\)/)
  assert.deepEqual(designCounts(office), empty)

  // The Customer Manager starter.
  await keys.tabTo('[data-key=customers] [data-test=template-use]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=templates-made]')
  assert.equal(await page.locator('[data-test=templates-problem]').count(), 0)
  assert.match(await page.locator('[data-test=templates-made]').innerText(), /^Customer Manager is ready: 2 tables, 2 forms, 2 reports, 2 saved finds, 1 summary/)
  assert.equal(await page.locator('[data-test=designed-table]').innerText(), 'Customers')
  assert.equal(await page.locator('[data-test=templates-gallery]').count(), 0)
  assert.deepEqual(sql(office, 'SELECT display_name FROM _sys_table_meta ORDER BY 1').map((r) => r.display_name), ['Customers', 'Interactions'])
  assert.deepEqual(
    sql(office, "SELECT a.name, count(t.table_ident) AS n FROM _sys_apps a JOIN _sys_app_tables t ON t.app_id = a.id GROUP BY a.id"),
    [{ name: 'Customer Manager', n: 2 }],
  )
  assert.deepEqual(names(office, '_sys_relationships'), ['Interactions'])
  assert.deepEqual(names(office, '_sys_finds'), ['Active customers', 'Follow-ups due'])
  assert.deepEqual(names(office, '_sys_forms'), ['Customer card', 'Interaction'])
  assert.deepEqual(names(office, '_sys_reports'), ['Customer list', 'Follow-ups'])
  assert.deepEqual(names(office, '_sys_queries'), ['Interactions by type'])
  assert.equal(await page.evaluate(() => localStorage.getItem('orvAn.app.current')), 'Customer Manager')

  // Asked again, the gallery offers to open the app, and names the tables another starter shares.
  await keys.tabTo('[data-test=templates-button]', { most: 120 })
  await keys.press('Enter')
  await page.waitForSelector('[data-key=customers] [data-test=template-open]')
  assert.equal(await page.locator('[data-key=sales] [data-test=template-shares]').innerText(), 'Shares the Customers table already in this database.')
  await shoot(page, 'templates-again.png')
  await keys.tabTo('[data-key=customers] [data-test=template-open]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=sidebar-tables] [aria-current=page]')
  assert.equal(await page.locator('[data-test=sidebar-tables] [aria-current=page]').innerText(), 'Customers')

  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
