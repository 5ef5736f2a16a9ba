// The reports screen against the real program, on a table of 500 accounts: a list grouped by
// area with totals is designed, tried out, saved, pinned and opened from Home, and printed to
// PDF on A4 and on US Letter; the printed group headings and totals are those the sqlite3
// tool works out on the same file. Labels are checked for where they fall on the sheet, the
// charts for their figures, and the screen is used once more with the keyboard alone.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, shoot, startBridge, startBrowser } from './harness.mjs'
import { openReports as openReportsScreen, printTo, sqliteRows } from './reports_screen.mjs'

let bridge
let browser
let accounts
let file
const scratch = mkdtempSync(join(tmpdir(), 'orvan-reports-'))

const exec = (command, args) => execute(bridge, command, args)
const areas = ['North', 'South', 'East', 'West', "O'Hare"]
const hostile = '<img src=x onerror="window.__hit=1">'
const rowsOf = (statement) => sqliteRows(file, statement)
const col = (i) => `"${accounts.fields[i].ident}"`
const grouped = (n) => new Intl.NumberFormat('en').format(n)

before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
  file = join(bridge.data, 'Reports.crv')
  await bridge.ipc('create_database', { path: file, displayName: 'Reports' })
  accounts = await exec('create_table', {
    display_name: 'Accounts',
    fields: [field('Name'), field('Area'), field('Balance', { kind: 'integer' })],
  })
  const [name, area, balance] = accounts.fields.map((f) => f.ident)
  for (let from = 0; from < 500; from += 250) {
    const edits = []
    for (let i = from; i < from + 250; i++) {
      edits.push({
        edit: 'insert',
        values: {
          [name]: { type: 'text', value: i === 7 ? hostile : `Account ${i}` },
          [area]: { type: 'text', value: areas[i % areas.length] },
          [balance]: { type: 'integer', value: (i * 37) % 1000 },
        },
      })
    }
    await exec('commit_edit', { table: accounts.ident, edits })
  }
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

const openReports = () => openReportsScreen(browser, bridge, accounts)

async function startReport(page, name, kind) {
  await page.click('[data-test=reports-new]')
  await page.fill('[data-test=reports-new-name]', name)
  await page.selectOption('[data-test=reports-new-kind]', kind)
  await page.press('[data-test=reports-new-name]', 'Enter')
  await page.waitForSelector('[data-test=report-editor]')
}

const printed = (page, name, format) => printTo(page, join(scratch, name), format)

test('a list grouped by area with totals is tried out, saved, pinned, opened from Home and printed on A4 and Letter', async () => {
  const { page, problems } = await openReports()
  await assertAccessible(page, 'reports screen with no report')
  await startReport(page, 'Balances by area', 'list')
  await page.selectOption('[data-test=report-group-by]', { label: 'Area' })
  await page.selectOption('[data-test=report-total-field]', { label: 'Balance' })
  await page.selectOption('[data-test=report-total-kind]', 'sum')
  await page.click('[data-test=report-add-total]')
  await page.selectOption('[data-test=report-total-field]', { label: 'Name' })
  await page.click('[data-test=report-add-total]')
  // The preview is worked out again after each total is added: wait for the second one.
  await page.waitForFunction(
    () =>
      document.querySelectorAll('[data-test=report-group-heading]').length === 5 &&
      document.querySelector('[data-test=report-totals]') &&
      [...document.querySelectorAll('[data-test=report-group-totals]')].every((t) => t.innerText.includes('Count of Name')),
  )

  const expected = rowsOf(`SELECT ${col(1)} AS area, count(*) AS n, sum(${col(2)}) AS total FROM "${accounts.ident}" GROUP BY ${col(1)}`)
  const [{ n: all, total: sumAll }] = rowsOf(`SELECT count(*) AS n, sum(${col(2)}) AS total FROM "${accounts.ident}"`)
  assert.equal(expected.length, 5)
  const headings = await page.locator('[data-test=report-group-heading]').allInnerTexts()
  const totals = await page.locator('[data-test=report-group-totals]').allInnerTexts()
  for (const { area, n, total } of expected) {
    const at = headings.findIndex((h) => h.startsWith(`Area: ${area} `))
    assert.ok(at >= 0, `a heading for ${area} in ${headings.join(' / ')}`)
    assert.match(headings[at], new RegExp(`— ${n} records`))
    assert.match(totals[at], new RegExp(`Total of Balance: ${grouped(total)}`))
    assert.match(totals[at], new RegExp(`Count of Name: ${n}`))
  }
  assert.match(await page.locator('[data-test=report-totals]').innerText(), new RegExp(`Total of Balance: ${grouped(sumAll)}`))
  assert.equal(await page.locator('[data-test=report-count]').innerText(), `${all} records`)
  // A value that looks like markup is drawn as text.
  assert.equal(await page.locator('[data-test=report-pages] img').count(), 0)
  assert.equal(await page.getByText(hostile, { exact: true }).count(), 1)
  await shoot(page, 'report-list.png', { fullPage: false })

  // A question narrows the try-out at once; a blank answer means everything again.
  await page.click('[data-test=report-add-question]')
  await page.locator('[data-test=report-question] select').first().selectOption({ label: 'Area' })
  await page.fill('[data-test=report-answer]', 'North')
  const [{ n: north }] = rowsOf(`SELECT count(*) AS n FROM "${accounts.ident}" WHERE ${col(1)} = 'North'`)
  await page.waitForFunction((want) => document.querySelector('[data-test=report-count]')?.textContent === `${want} records`, north)
  assert.match(await page.locator('[data-test=report-answers]').innerText(), /Name: North|Area: North/)
  await page.fill('[data-test=report-answer]', '')
  await page.waitForFunction((want) => document.querySelector('[data-test=report-count]')?.textContent === `${want} records`, all)

  await page.click('[data-test=report-save]')
  await page.waitForFunction(() => document.querySelector('[data-test=report-save]')?.textContent?.trim() === 'Saved')
  await assertAccessible(page, 'reports screen with a list report open')

  // A4 and US Letter, each with the group headings and totals sqlite3 worked out.
  for (const [paper, size] of [['a4', [595.28, 841.89]], ['letter', [612, 792]]]) {
    await page.selectOption('[data-test=report-paper-size]', paper)
    await page.waitForFunction(
      (want) => document.querySelector('style[data-report-page]')?.textContent?.includes(want),
      paper === 'a4' ? 'A4 portrait' : 'letter portrait',
    )
    const pdf = await printed(page, `list-${paper}.pdf`)
    assert.ok(Math.abs(pdf.size[0] - size[0]) < 1 && Math.abs(pdf.size[1] - size[1]) < 1, `${paper}: ${pdf.size}`)
    // 500 rows and five group headings do not fit on one or two sheets, and the screen's
    // own frame prints nothing.
    assert.ok(pdf.pages >= 8 && pdf.pages <= 30, `${paper}: ${pdf.pages} pages`)
    assert.doesNotMatch(pdf.text, /Design reports|Which records/)
    for (const { area, total } of expected) {
      assert.match(pdf.text, new RegExp(`Area: ${area.replace("'", ".")}`))
      assert.match(pdf.text, new RegExp(`Total of Balance: ${grouped(total)}`))
    }
    assert.match(pdf.text, new RegExp(`Total of Balance: ${grouped(sumAll)}`))
  }
  // Changing the paper back leaves nothing unsaved but the paper itself.
  await page.click('[data-test=report-save]')
  await page.waitForFunction(() => document.querySelector('[data-test=report-save]')?.textContent?.trim() === 'Saved')

  // Pinned from the list, drawn on Home, and opened again from its card.
  await page.click('[data-test=report-close]')
  await page.waitForSelector('[data-test=reports-list]')
  await page.click('[data-test=reports-pin]')
  await page.waitForFunction(() => document.querySelector('[data-test=reports-pin]')?.textContent?.includes('Pinned'))
  await page.click('[data-test=sidebar-home]')
  await page.waitForSelector('[data-test=home-report-card] [data-test=report-pages]')
  assert.equal(await page.locator('[data-test=home-report-card] [data-test=report-count]').innerText(), `${all} records`)
  await assertAccessible(page, 'home with a pinned report')
  await page.click('[data-test=home-report-open]')
  await page.waitForSelector('[data-test=report-editor] [data-test=report-group-heading]')
  assert.equal(await page.inputValue('[data-test=report-name]'), 'Balances by area')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('closing a changed report asks first; a later run replaces an earlier one', async () => {
  const { page, problems } = await openReports()
  await startReport(page, 'Letters home', 'letter')
  await page.waitForSelector('[data-test=report-page]')
  assert.equal(await page.locator('[data-test=report-page]').count(), 500)
  await page.fill('[data-test=report-wording]', `Dear {${accounts.fields[0].ident}}, of {${accounts.fields[1].ident}}.`)
  await page.waitForFunction(() => document.querySelector('[data-test=report-page]')?.textContent?.includes('Dear Account 0, of North.'))
  await shoot(page, 'report-letter.png', { fullPage: false })
  await page.click('[data-test=report-close]')
  await page.waitForSelector('[data-test=designs-dialog]')
  await page.click('[data-test=designs-stay]')
  assert.equal(await page.locator('[data-test=report-editor]').count(), 1)
  await page.click('[data-test=report-close]')
  await page.click('[data-test=designs-discard]')
  await page.waitForSelector('[data-test=reports-start]')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('labels on a preset sheet print where the sheet says, one sheet per 30 or 21 records', async () => {
  const { page, problems } = await openReports()
  await startReport(page, 'Address labels', 'labels')
  await page.waitForSelector('[data-test=report-page] [data-label-cell]')
  const mm = 72 / 25.4
  for (const [preset, per, cols, sheet] of [
    ['avery5160', 30, 3, { w: 66.7, h: 25.4, top: 12.7, left: 4.8, gx: 3.2 }],
    ['averyL7160', 21, 3, { w: 63.5, h: 38.1, top: 15.1, left: 7.2, gx: 2.5 }],
  ]) {
    await page.selectOption('[data-test=report-preset]', preset)
    await page.waitForFunction((want) => document.querySelectorAll('[data-test=report-page]').length === want, Math.ceil(500 / per))
    const pdf = await printed(page, `labels-${preset}.pdf`)
    assert.equal(pdf.pages, Math.ceil(500 / per))
    // Where the first words of the first sheet's labels stand, from the paper's corner.
    const boxes = execFileSync('pdftotext', ['-bbox', '-f', '1', '-l', '1', pdf.path, '-'], { encoding: 'utf8' })
    const words = [...boxes.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
      x: Number(m[1]) / mm,
      y: Number(m[2]) / mm,
      bottom: Number(m[3]) / mm,
      text: m[4],
    }))
    const starts = words.filter((w) => w.text === 'Account' || w.text.startsWith('&lt;img'))
    // The text of a label starts at its box's left edge and, by the half-leading of its line,
    // just below its top edge: the same little way below it on every label.
    const first = starts.find((w) => Math.abs(w.x - sheet.left) < 0.5 && Math.abs(w.y - sheet.top) < 1.5)
    assert.ok(first, `${preset}: the first label at ${sheet.left}, ${sheet.top} mm`)
    const below = first.y - sheet.top
    // Records fill across: record k is in row floor(k / cols), column k mod cols.
    for (const k of [1, 2, 3, 4, 5, per - 1]) {
      const left = sheet.left + (k % cols) * (sheet.w + sheet.gx)
      const top = sheet.top + Math.floor(k / cols) * sheet.h
      const word = starts.find((w) => Math.abs(w.x - left) < 0.5 && Math.abs(w.y - below - top) < 0.5)
      assert.ok(word, `${preset}: record ${k} at ${left.toFixed(1)}, ${top.toFixed(1)} mm; words at ${starts.slice(0, 6).map((w) => `${w.x.toFixed(2)},${w.y.toFixed(2)}`).join(' ')}`)
    }
  }
  await shoot(page, 'report-labels.png', { fullPage: false })
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a bar, a line and a pie chart print the figures and total the run has', async () => {
  const { page, problems } = await openReports()
  await startReport(page, 'Accounts by area', 'chart')
  await page.selectOption('[data-test=report-chart-label]', { label: 'Area' })
  const expected = rowsOf(`SELECT ${col(1)} AS area, count(*) AS n FROM "${accounts.ident}" GROUP BY ${col(1)}`)
  await page.waitForFunction((want) => document.querySelectorAll('[data-test=chart-bar]').length === want, expected.length)
  const figures = await page.locator('[data-test=chart-figure]').allInnerTexts()
  assert.deepEqual([...figures].sort(), expected.map((e) => String(e.n)).sort())
  assert.match(await page.locator('[data-test=chart-total]').innerText(), /Count of Name: 500/)
  await shoot(page, 'report-chart-bars.png', { fullPage: false })

  await page.selectOption('[data-test=report-chart-kind]', 'line')
  // Five equal figures draw a flat line, which has no height to be seen by.
  await page.waitForSelector('[data-test=chart-line] polyline', { state: 'attached' })
  assert.equal(await page.locator('[data-test=chart-line] circle').count(), expected.length)
  assert.deepEqual((await page.locator('[data-test=chart-line] [data-test=chart-figure]').allTextContents()).sort(), expected.map((e) => String(e.n)).sort())
  await shoot(page, 'report-chart-line.png', { fullPage: false })

  await page.selectOption('[data-test=report-chart-kind]', 'pie')
  await page.waitForSelector('[data-test=chart-pie] path')
  assert.equal(await page.locator('[data-test=chart-slice]').count(), expected.length)
  const pdf = await printed(page, 'chart-pie.pdf')
  assert.equal(pdf.pages, 1)
  for (const { n } of expected) assert.match(pdf.text, new RegExp(`\\b${n}\\b`))
  assert.match(pdf.text, /Count of Name: 500/)
  await shoot(page, 'report-chart-pie.png', { fullPage: false })
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the keyboard alone starts, groups and saves a report', async () => {
  const { page, problems } = await openReports()
  const keys = keyboard(page)
  await keys.tabTo('[data-test=reports-new]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=reports-new-name]:focus')
  await keys.type('By keyboard')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=report-editor]')
  await keys.tabTo('[data-test=report-group-by]')
  // Down from "Not grouped" picks the first field.
  await keys.press('ArrowDown')
  await page.waitForSelector('[data-test=report-group-heading]')
  await keys.tabTo('[data-test=report-save]', { back: true })
  await keys.press('Enter')
  await page.waitForFunction(() => document.querySelector('[data-test=report-save]')?.textContent?.trim() === 'Saved')
  const listed = await exec('list_reports')
  assert.ok(listed.some((entry) => entry.report.name === 'By keyboard' && entry.report.layout.group_by === accounts.fields[0].ident))
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the preview shows the table as a list of every field on landscape A4 and prints it', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.click(`[data-table="${accounts.ident}"]`)
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  await page.click('[data-test=mode-switch] [data-mode=preview]')
  await page.waitForSelector('[data-test=preview-screen] [data-test=report-page] tbody tr')
  assert.equal(await page.locator('[data-test=preview-count]').innerText(), 'A list of 500 records.')
  assert.deepEqual(await page.locator('[data-test=report-page] thead th').allInnerTexts(), ['Name', 'Area', 'Balance'])
  await shoot(page, 'report-preview.png', { fullPage: false })
  const pdf = await printed(page, 'preview.pdf')
  assert.ok(Math.abs(pdf.size[0] - 841.89) < 1 && Math.abs(pdf.size[1] - 595.28) < 1, `${pdf.size}`)
  assert.match(pdf.text, /Account 499/)
  assert.doesNotMatch(pdf.text, /as it would print/)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
