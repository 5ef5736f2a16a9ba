// The reports screen's settings against the real program: a column read through a
// relationship, the records the grid has just found taken over with their criteria in words,
// a date question answered through its calendar, and the grid's Ctrl+P into the preview.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, startBridge, startBrowser } from './harness.mjs'
import { openReports as openReportsScreen, sqliteRows } from './reports_screen.mjs'

let bridge
let browser
let people
let towns
let file

const exec = (command, args) => execute(bridge, command, args)
const openReports = () => openReportsScreen(browser, bridge, people)
const today = new Date().toISOString().slice(0, 10)
const year = new Date().getFullYear()

before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
  file = join(bridge.data, 'People.crv')
  await bridge.ipc('create_database', { path: file, displayName: 'People' })
  towns = await exec('create_table', { display_name: 'Towns', fields: [field('Town'), field('Region')] })
  const [town, region] = towns.fields.map((f) => f.ident)
  await exec('commit_edit', {
    table: towns.ident,
    edits: ['Avon', 'Brill', 'Crewe'].map((name, i) => ({ edit: 'insert', values: { [town]: { type: 'text', value: name }, [region]: { type: 'text', value: `Region ${i + 1}` } } })),
  })
  people = await exec('create_table', {
    display_name: 'People',
    fields: [field('Name'), field('Joined', { kind: 'date' }), field('Lives in', { kind: 'integer' })],
  })
  const [name, joined, livesIn] = people.fields.map((f) => f.ident)
  const edits = []
  for (let i = 0; i < 60; i++) {
    const day = new Date(Date.UTC(year - 2, 0, 1) + i * 30 * 86400000).toISOString().slice(0, 10)
    edits.push({
      edit: 'insert',
      values: {
        [name]: { type: 'text', value: `Person ${i}` },
        [joined]: { type: 'date', value: day },
        [livesIn]: { type: 'integer', value: (i % 3) + 1 },
      },
    })
  }
  await exec('commit_edit', { table: people.ident, edits })
  await exec('save_relationship', { relationship: { name: 'Home town', from: { table: people.ident, fields: [livesIn] }, to: { table: towns.ident, fields: ['_id'] } } })
  await exec('save_find', {
    table: people.ident,
    name: 'In Avon',
    find: { requests: [{ omit: false, criteria: [{ field: livesIn, test: 'is', value: { type: 'integer', value: 1 } }] }] },
    rename_from: null,
  })
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
})

const rows = (statement) => sqliteRows(file, statement)
const col = (table, i) => `"${table.fields[i].ident}"`

test('a column through a relationship, the records just found, and a date answer from the calendar', async () => {
  const { page, problems } = await openReports()
  // The grid shows the saved find first, so the reports screen can take its records over.
  await page.click(`[data-table="${people.ident}"]`)
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  await page.getByText('In Avon', { exact: true }).first().click()
  await page.waitForFunction(() => document.querySelectorAll('[data-test=grid-table] [data-test=row]').length === 20)
  await page.click('[data-test=sidebar-reports] >> text=Design reports')
  await page.click('[data-test=reports-new]')
  await page.fill('[data-test=reports-new-name]', 'Where people live')
  await page.press('[data-test=reports-new-name]', 'Enter')
  await page.waitForSelector('[data-test=report-editor] [data-test=report-page]')

  // The column picker groups the far table's fields under the relationship; the focus goes
  // to the new column's heading box.
  const group = page.locator('[data-test=report-add-column] optgroup')
  assert.equal(await group.getAttribute('label'), 'Home town → Towns')
  const value = await group.locator('option', { hasText: 'Region' }).getAttribute('value')
  await page.selectOption('[data-test=report-add-column]', value)
  await page.waitForSelector('[data-test=report-column-heading][placeholder="Home town: Region"]:focus')
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test=report-page] thead th')].some((th) => th.textContent?.includes('Home town: Region')))
  const regions = await page.locator('[data-test=report-page] tbody tr.report-row td:last-child').allInnerTexts()
  assert.equal(regions.length, 60)
  assert.deepEqual([...new Set(regions)].sort(), ['Region 1', 'Region 2', 'Region 3'])
  // Removing a column leaves the focus on the remove button now in its place.
  await page.locator('[data-test=report-remove-column]').first().click()
  await page.waitForSelector('[data-test=report-column]:first-child [data-test=report-remove-column]:focus')

  // The records the grid has just found, with their criteria in words.
  const [{ n: inAvon }] = rows(`SELECT count(*) AS n FROM "${people.ident}" WHERE ${col(people, 2)} = 1`)
  await page.click(`[data-test=report-use-found] >> text=Use the ${inAvon} records I have just found`)
  await page.waitForFunction((want) => document.querySelector('[data-test=report-count]')?.textContent === `${want} records`, inAvon)
  assert.equal(await page.inputValue('[data-test=report-records]'), 'only')
  assert.equal(await page.locator('[data-test=report-criteria]').innerText(), 'Lives in is 1')

  // A date question: an example date as its placeholder, and a calendar on Alt+Down.
  await page.click('[data-test=report-add-question]')
  await page.locator('[data-test=report-question] select').first().selectOption({ label: 'Joined' })
  await page.locator('[data-test=report-question] select').nth(1).selectOption('at_least')
  const box = page.locator('[data-test=report-answer]')
  assert.match(await box.getAttribute('placeholder'), new RegExp(`\\b25\\b.*${year}|${year}.*\\b25\\b`))
  assert.equal(await page.locator('[data-test=report-question] [data-test=calendar-button]').count(), 1)
  await box.focus()
  await page.keyboard.press('Alt+ArrowDown')
  await page.waitForSelector('[data-test=calendar]')
  await assertAccessible(page, 'a report question with its calendar open')
  await page.keyboard.press('Enter')
  await page.waitForSelector('[data-test=calendar]', { state: 'detached' })
  assert.notEqual(await box.inputValue(), '')
  const [{ n: since }] = rows(`SELECT count(*) AS n FROM "${people.ident}" WHERE ${col(people, 2)} = 1 AND ${col(people, 1)} >= '${today}'`)
  await page.waitForFunction((want) => document.querySelector('[data-test=report-count]')?.textContent === (want === 0 ? 'no records' : want === 1 ? '1 record' : `${want} records`), since)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('Ctrl+P on the grid shows the table as it would print', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.click(`[data-table="${people.ident}"]`)
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  const keys = keyboard(page)
  await page.locator('[data-test=grid-table] [data-test=row]').first().locator('td').first().click()
  await keys.press('Control+p')
  await page.waitForSelector('[data-test=preview-screen] [data-test=report-page] tbody tr')
  assert.equal(await page.locator('[data-test=preview-count]').innerText(), 'A list of 60 records.')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
