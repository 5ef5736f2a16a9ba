// A button's steps that preview and print a report, against the real program, with the
// keyboard alone: the preview opens the report on the reports screen, the print runs it and
// prints what the screen shows (read back from the printed PDF), and a report that finds
// nothing prints nothing and says so.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { keyboard, openPage, realProblems, shoot } from './harness.mjs'
import { at, withLibrary } from './library.mjs'

const library = withLibrary(async ({ books, exec, saveBookForm }) => {
  const [title, , pages] = books.fields.map((f) => f.ident)
  const report = (name, records) => ({
    name,
    table: books.ident,
    title: `${name} of the shelf`,
    page: { paper: 'a4', orientation: 'portrait', margin_mm: 15 },
    layout: { layout: 'list', columns: [{ via: null, field: title, heading: null, width: 2 }, { via: null, field: pages, heading: null, width: 1 }], group_by: null, totals: [] },
    records,
    sort: [],
    parameters: [],
    text_pt: null,
    web_template: null,
  })
  await exec('save_find', { table: books.ident, name: 'Huge', rename_from: null, find: { requests: [{ criteria: [{ field: pages, test: 'at_least', value: { type: 'integer', value: '5000' } }], omit: false }] } })
  await exec('save_report', { report: report('Titles', { records: 'all' }), folder: null, rename_from: null })
  await exec('save_report', { report: report('Huge books', { records: 'saved', value: 'Huge' }), folder: null, rename_from: null })
  const button = (label, y, steps) => ({ item: 'button', label, at: at(3, y, 30, 5), steps })
  await saveBookForm('Desk', [
    { item: 'field', field: title, at: at(3, 2, 40, 7), label: null, label_at: 'above', style_name: null },
    button('Preview the titles', 11, [{ step: 'preview_report', name: 'Titles' }]),
    button('Print the titles', 17, [{ step: 'print_report', name: 'Titles' }]),
    button('Print the huge books', 23, [{ step: 'print_report', name: 'Huge books' }]),
  ])
})

async function pressButton(page, keys, label) {
  await keys.tabToText('[data-test=form-button]', label)
  await keys.press('Enter')
}

async function openDesk(page, keys) {
  await keys.tabToText('[data-test=side-form]', 'Desk', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=form-view]')
}

test('a button previews a report, another prints it, and one over no records prints nothing', async () => {
  const { bridge, browser } = library
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 900 })
  // The window's print is counted; what it would print is taken as a PDF.
  await page.evaluate(() => {
    window.__printed = 0
    window.print = () => void (window.__printed += 1)
  })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)

  await openDesk(page, keys)
  await pressButton(page, keys, 'Preview the titles')
  await page.waitForSelector('[data-test=reports-screen] [data-test=report-pages]')
  await page.waitForFunction(() => document.querySelector('[data-test=report-count]')?.textContent === '20 records')
  assert.equal(await page.locator('[data-test=report-heading]').inputValue(), 'Titles of the shelf')
  assert.equal(await page.evaluate(() => window.__printed), 0)
  await shoot(page, 'steps-report-preview.png')

  await openDesk(page, keys)
  await pressButton(page, keys, 'Print the titles')
  await page.waitForFunction(() => window.__printed === 1)
  assert.equal(await page.locator('[data-test=reports-screen] [data-test=report-count]').innerText(), '20 records')
  const pdf = join(bridge.data, 'titles.pdf')
  writeFileSync(pdf, await page.pdf({ preferCSSPageSize: true, printBackground: true }))
  const printed = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' })
  assert.match(printed, /Titles of the shelf/)
  for (const n of [1, 10, 20]) assert.match(printed, new RegExp(`Book ${n}\\b`))
  assert.doesNotMatch(printed, /Print the titles|Preview the titles/)

  await openDesk(page, keys)
  await pressButton(page, keys, 'Print the huge books')
  const problem = page.locator('[data-test=step-problem]')
  await problem.waitFor()
  assert.equal(await problem.innerText(), '“Huge books” has nothing to print for these records, so nothing was printed.')
  assert.equal(await page.evaluate(() => window.__printed), 1)
  await shoot(page, 'steps-report-nothing.png')
  console.log(`keys pressed: ${keys.count}`)
  assert.deepEqual(realProblems(problems), [])
})
