// Crosstab reports against the real program: a grid of sales by area and item, far too wide
// for one sheet of A4, is designed on the reports screen, printed to PDF and read back. Each
// printed page carries its own band of item headings with the area headings down its side,
// and every figure is the one the sqlite3 tool's GROUP BY gives on the same file.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, realProblems, shoot, startBridge, startBrowser } from './harness.mjs'
import { openReports as openReportsScreen, printTo, sqliteRows } from './reports_screen.mjs'

let bridge
let browser
let sales
let file
const scratch = mkdtempSync(join(tmpdir(), 'orvan-crosstab-'))

const exec = (command, args) => execute(bridge, command, args)
const areas = ['North', 'South', 'East', 'West', 'Central']
const items = Array.from({ length: 24 }, (_, i) => `Item ${String(i + 1).padStart(2, '0')}`)
const rowsOf = (statement) => sqliteRows(file, statement)
const grouped = (n) => new Intl.NumberFormat('en').format(n)

before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
  file = join(bridge.data, 'Sales.crv')
  await bridge.ipc('create_database', { path: file, displayName: 'Sales' })
  sales = await exec('create_table', {
    display_name: 'Sales',
    fields: [field('Area'), field('Item'), field('Quarter'), field('Amount', { kind: 'integer' })],
  })
  const [area, item, quarter, amount] = sales.fields.map((f) => f.ident)
  const edits = []
  for (let i = 0; i < 300; i++) {
    edits.push({
      edit: 'insert',
      values: {
        [area]: { type: 'text', value: areas[i % areas.length] },
        [item]: { type: 'text', value: items[i % items.length] },
        [quarter]: { type: 'text', value: `Q${(i % 4) + 1}` },
        [amount]: { type: 'integer', value: 100 + ((i * 7919) % 9000) },
      },
    })
  }
  await exec('commit_edit', { table: sales.ident, edits })
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

const openReports = () => openReportsScreen(browser, bridge, sales)

test('a crosstab too wide for A4 prints in bands, each with its headings and the figures sqlite3 gives', async () => {
  const { page, problems } = await openReports()
  await page.click('[data-test=reports-new]')
  await page.fill('[data-test=reports-new-name]', 'Sales by area and item')
  await page.selectOption('[data-test=reports-new-kind]', 'crosstab')
  await page.press('[data-test=reports-new-name]', 'Enter')
  await page.waitForSelector('[data-test=report-editor] [data-test=report-crosstab]')
  // A new crosstab has the first field down the side and the second across the top.
  assert.equal(await page.inputValue('[data-side=down][data-level="0"][data-part=pick]'), sales.fields[0].ident)
  assert.equal(await page.inputValue('[data-side=across][data-level="0"][data-part=pick]'), sales.fields[1].ident)
  await page.selectOption('[data-test=report-cell-field]', { label: 'Amount' })
  await page.selectOption('[data-test=report-cell-summary]', 'sum')
  await page.waitForSelector('[data-cross-page="1"]')

  const [area, item, , amount] = sales.fields.map((f) => `"${f.ident}"`)
  const cells = rowsOf(`SELECT ${area} AS a, ${item} AS i, sum(${amount}) AS s FROM "${sales.ident}" GROUP BY ${area}, ${item}`)
  const byArea = rowsOf(`SELECT ${area} AS a, sum(${amount}) AS s FROM "${sales.ident}" GROUP BY ${area}`)
  const byItem = rowsOf(`SELECT ${item} AS i, sum(${amount}) AS s FROM "${sales.ident}" GROUP BY ${item}`)
  const [{ s: all }] = rowsOf(`SELECT sum(${amount}) AS s FROM "${sales.ident}"`)
  assert.equal(cells.length, areas.length * items.length)
  const figure = (a, i) => {
    if (a === 'Total') return i === 'Total' ? all : byItem.find((r) => r.i === i).s
    return i === 'Total' ? byArea.find((r) => r.a === a).s : cells.find((r) => r.a === a && r.i === i).s
  }

  const onScreen = await page.locator('[data-cross-page]').count()
  assert.ok(onScreen >= 2, `${onScreen} pages`)
  await shoot(page, 'report-crosstab.png', { fullPage: false })

  const { path, pages, size } = await printTo(page, join(scratch, 'crosstab.pdf'))
  assert.equal(pages, onScreen)
  assert.ok(Math.abs(size[0] - 595.28) < 1 && Math.abs(size[1] - 841.89) < 1, `${size}`)

  const seen = []
  for (let p = 1; p <= onScreen; p++) {
    const text = execFileSync('pdftotext', ['-layout', '-f', String(p), '-l', String(p), path, '-'], { encoding: 'utf8' })
    const lines = text.split('\n').map((l) => l.trim()).filter((l) => l !== '')
    assert.match(text, /Sales by area and item/)
    assert.match(text, new RegExp(`Page ${p} of ${onScreen}`))
    // The band's own headings, in order, on the line that starts with the across field's name.
    const head = lines.find((l) => l.startsWith('Item ') && /Item \d\d/.test(l.slice(5)))
    assert.ok(head, `page ${p}: a heading line in\n${text}`)
    const band = head.split(/\s{2,}/).slice(1)
    assert.ok(band.length > 0 && band.every((h) => items.includes(h) || h === 'Total'), `page ${p}: ${band}`)
    seen.push(...band)
    // The down field's name heads the side, and every area and the total row follow with
    // one figure per column of the band.
    assert.ok(lines.some((l) => l === 'Area'), `page ${p}: the side heading`)
    for (const a of [...areas, 'Total']) {
      const line = lines.find((l) => l.split(/\s{2,}/)[0] === a && l !== 'Total')
      assert.ok(line, `page ${p}: a row for ${a}`)
      assert.deepEqual(line.split(/\s{2,}/).slice(1), band.map((i) => grouped(figure(a, i))), `page ${p}, ${a}`)
    }
  }
  // Every item heads exactly one band, in order, and the total column comes last.
  assert.deepEqual(seen, [...[...items].sort(), 'Total'])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the grid is designed with the keyboard alone, the focus staying where the work is', async () => {
  const { page, problems } = await openReports()
  const keys = keyboard(page)
  await keys.tabTo('[data-test=reports-new]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=reports-new-name]:focus')
  await keys.type('Grid by keyboard')
  await keys.press('Tab')
  // The kind picker: down from "A list" to "A crosstab".
  await page.waitForSelector('[data-test=reports-new-kind]:focus')
  for (let i = 0; i < 6 && (await page.inputValue('[data-test=reports-new-kind]')) !== 'crosstab'; i++) await keys.press('ArrowDown')
  assert.equal(await page.inputValue('[data-test=reports-new-kind]'), 'crosstab')
  await keys.press('Shift+Tab')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=report-crosstab]')

  // Adding a level down the side (the quarter, the first field not yet used) puts the focus
  // on its picker.
  await keys.tabTo('[data-test=report-add-level-down]')
  await keys.press('ArrowDown')
  await keys.press('Enter')
  await page.waitForSelector('[data-side=down][data-level="1"][data-part=pick]:focus')
  await page.waitForSelector('[data-cross-page] [data-test=crosstab-row].cross-sub-row', { state: 'attached' })
  // Making it the outer level keeps the focus on the moved field's button the way it went,
  // or, that being disabled at the top, on the other.
  await keys.tabTo('[data-side=down][data-level="1"][data-part=outer]')
  await keys.press('Enter')
  await page.waitForSelector('[data-side=down][data-level="0"][data-part=inner]:focus')
  // Removing it leaves the focus on the remove button in its place, or its picker.
  await keys.tabTo('[data-side=down][data-level="0"][data-part=remove]')
  await keys.press('Enter')
  await page.waitForSelector('[data-side=down][data-level="0"][data-part=pick]:focus')
  assert.equal(await page.locator('[data-test=report-levels-down] [data-test=report-level]').count(), 1)
  await assertAccessible(page, 'reports screen with a crosstab open')

  await keys.tabTo('[data-test=report-save]', { back: true })
  await keys.press('Enter')
  await page.waitForFunction(() => document.querySelector('[data-test=report-save]')?.textContent?.trim() === 'Saved')
  const listed = await exec('list_reports')
  assert.ok(listed.some((entry) => entry.report.name === 'Grid by keyboard' && entry.report.layout.layout === 'crosstab'))
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
