// The find and summarise screens against the real program, on a table of 1,000 records: the
// found set and the summary's rows are checked against the sqlite3 tool on the same file, and
// the whole task is done once more with the keyboard alone.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, startBridge, startBrowser } from './harness.mjs'

let bridge
let browser
let people
let file

const exec = (command, args) => execute(bridge, command, args)
const cities = ['Ohio', 'Oslo', 'Maine', 'Utah', 'Texas', "O'Hare"]
const sql = (statement) => execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' })
const rowsOf = (statement) => JSON.parse(sql(statement) || '[]')

before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
  file = join(bridge.data, 'Finds.crv')
  await bridge.ipc('create_database', { path: file, displayName: 'Finds' })
  people = await exec('create_table', {
    display_name: 'People',
    fields: [field('Name'), field('City'), field('Balance', { kind: 'integer' }), field('Active', { kind: 'boolean' })],
  })
  const [name, city, balance, active] = people.fields.map((f) => f.ident)
  for (let from = 0; from < 1000; from += 250) {
    const edits = []
    for (let i = from; i < from + 250; i++) {
      edits.push({
        edit: 'insert',
        values: {
          [name]: { type: 'text', value: `Person ${i}` },
          [city]: { type: 'text', value: cities[i % cities.length] },
          [balance]: { type: 'integer', value: (i * 37) % 500 },
          [active]: { type: 'boolean', value: i % 3 === 0 },
        },
      })
    }
    await exec('commit_edit', { table: people.ident, edits })
  }
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
})

const col = (i) => `"${people.fields[i].ident}"`
const countIn = (text) => Number(/([\d,.\s]+) of/.exec(text)?.[1].replace(/\D/g, '') ?? NaN)
/** The found bar's count once the grid has read the found set (it may still show the last page). */
async function foundCount(page, expected) {
  await page
    .waitForFunction(
      (want) => new RegExp(`^${want}\\b`).test(document.querySelector('[data-test=found-bar]')?.textContent?.trim().replace(/[,.\s](?=\d)/g, '') ?? ''),
      String(expected),
    )
    .catch(() => undefined)
  return countIn(await page.locator('[data-test=found-bar]').innerText())
}

async function openPeople() {
  const opened = await openPage(browser.context, bridge.page())
  await opened.page.click(`[data-table="${people.ident}"]`)
  await opened.page.waitForSelector('[data-test=grid-table] [data-test=row]')
  return opened
}

async function fillRow(row, fieldName, typed) {
  await row.locator('[data-test=find-field]').selectOption({ label: fieldName })
  await row.locator('[data-test=find-value]').fill(typed)
}

test('a find of two requests and an omit counts what sqlite3 counts, and is kept, reopened, renamed and forgotten', async () => {
  const { page, problems } = await openPeople()
  await page.click('[data-test=mode-switch] [data-mode=find]')
  await page.waitForSelector('[data-test=find-screen] [data-test=find-request]')
  assert.equal(await page.locator('[data-test=find-run]').isDisabled(), true)

  // City starts with "O" and a balance over 100, or anyone in Maine; less the active.
  const first = page.locator('[data-test=find-request]').nth(0)
  await fillRow(first.locator('[data-test=find-row]').nth(0), 'City', 'O')
  await first.locator('[data-test=find-add-row]').click()
  await fillRow(first.locator('[data-test=find-row]').nth(1), 'Balance', '>100')
  assert.equal(await first.locator('[data-test=find-row]').nth(1).locator('[data-test=find-test]').inputValue(), 'more_than')
  await page.click('[data-test=find-add-request]')
  const second = page.locator('[data-test=find-request]').nth(1)
  await fillRow(second.locator('[data-test=find-row]').nth(0), 'City', '=Maine')
  await page.click('[data-test=find-add-request]')
  const third = page.locator('[data-test=find-request]').nth(2)
  await third.locator('[data-test=find-omit]').check()
  await fillRow(third.locator('[data-test=find-row]').nth(0), 'Active', 'maybe')
  // A word that is neither yes nor no cannot be used, and holds the find back.
  await third.locator('[data-test=find-unusable]').waitFor()
  assert.equal(await page.locator('[data-test=find-run]').isDisabled(), true)
  await third.locator('[data-test=find-value]').fill('yes')
  assert.match(await page.locator('[data-test=find-count]').innerText(), /4 criteria/)
  await assertAccessible(page, 'find screen with three requests')

  await page.click('[data-test=find-run]')
  await page.waitForSelector('[data-test=table-screen] [data-test=found-bar]')
  const [{ n }] = rowsOf(
    `SELECT count(*) AS n FROM "${people.ident}" WHERE ((${col(1)} LIKE 'O%' AND ${col(2)} > 100) OR lower(${col(1)}) = 'maine') AND NOT (${col(3)} = 1)`,
  )
  assert.ok(n > 0)
  assert.equal(await foundCount(page, n), n)

  // Kept under a name, from the find screen.
  await page.click('[data-test=mode-switch] [data-mode=find]')
  await page.click('[data-test=find-save]')
  await page.fill('[data-test=find-name]', 'Owing outside')
  await page.press('[data-test=find-name]', 'Enter')
  await page.waitForSelector('[data-test=find-saved-entry]')
  await assertAccessible(page, 'find screen with a saved find')

  // After a reload, the side panel runs it straight into the grid.
  await page.reload()
  await page.click(`[data-table="${people.ident}"]`)
  await page.locator('[data-test=sidebar-table-designs] button', { hasText: 'Owing outside' }).click()
  await page.waitForSelector('[data-test=found-bar]')
  assert.equal(await foundCount(page, n), n)
  assert.match(await page.locator('[data-test=found-bar]').innerText(), /Owing outside/)

  // Opened on the find screen and saved under another name: renamed, not copied.
  await page.click('[data-test=mode-switch] [data-mode=find]')
  await page.locator('[data-test=find-open-saved]', { hasText: 'Owing outside' }).click()
  assert.equal(await page.locator('[data-test=find-request]').count(), 3)
  await page.click('[data-test=find-save]')
  await page.fill('[data-test=find-name]', 'Owing, not active')
  await page.locator('[data-test=find-renames]').waitFor()
  await page.click('[data-test=find-name-save]')
  await page.waitForSelector('[data-test=find-naming]', { state: 'detached' })
  const names = (await exec('list_finds', { table: people.ident })).map((f) => f.name)
  assert.deepEqual(names, ['Owing, not active'])
  await page.locator('[data-test=sidebar-table-designs] button', { hasText: 'Owing, not active' }).waitFor()

  // Forgotten: nothing uses it, so no question is asked.
  await page.click('[data-test=find-forget]')
  await page.waitForSelector('[data-test=find-saved]', { state: 'detached' })
  assert.deepEqual(await exec('list_finds', { table: people.ident }), [])
  // The side panel reads its lists again after the forget: it follows a moment later.
  await page.locator('[data-test=sidebar-table-designs] button', { hasText: 'Owing' }).first().waitFor({ state: 'detached' })
  assert.equal(await page.locator('[data-test=sidebar-table-designs] button', { hasText: 'Owing' }).count(), 0)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a summary by city equals sqlite3’s GROUP BY, sorts by a heading, and is kept, renamed, pinned and deleted', async () => {
  const { page, problems } = await openPeople()
  await page.click('[data-test=mode-switch] [data-mode=summarise]')
  await page.waitForSelector('[data-test=query-screen] [data-test=query-start-hint]')
  await assertAccessible(page, 'summarise screen, empty')

  await page.selectOption('[data-test=query-add-group]', { label: 'City' })
  await page.click('[data-test=query-add-group-go]')
  await page.selectOption('[data-test=query-total-field]', { label: 'Balance' })
  await page.selectOption('[data-test=query-total-kind]', 'sum')
  await page.click('[data-test=query-add-total]')
  await page.selectOption('[data-test=query-total-field]', { label: 'Name' })
  // Only count, least and greatest are offered for text.
  assert.deepEqual(await page.locator('[data-test=query-total-kind] option').evaluateAll((os) => os.map((o) => o.value)), ['count', 'least', 'greatest'])
  await page.click('[data-test=query-add-total]')
  // The run with the first total alone has six rows too: wait for the one with both totals.
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('[data-test=query-row]')]
    return rows.length === 6 && rows.every((r) => r.querySelectorAll('td').length === 3)
  })

  const shown = async () =>
    page.locator('[data-test=query-row]').evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent.trim())))
  const fmt = (n) => new Intl.NumberFormat('en').format(n)
  const expected = (order) =>
    rowsOf(`SELECT ${col(1)} AS c, sum(${col(2)}) AS s, count(${col(0)}) AS k FROM "${people.ident}" GROUP BY ${col(1)} ORDER BY ${order}`).map(
      (r) => [r.c, fmt(r.s), fmt(r.k)],
    )
  assert.deepEqual(await shown(), expected(`lower(${col(1)})`))
  assert.match(await page.locator('[data-test=query-row-count]').innerText(), /6 rows/)

  // The sum's heading sorts up, then down, then not at all.
  const sumHeading = page.locator('[data-test=query-heading]').nth(1)
  assert.equal(await sumHeading.innerText(), 'Total of Balance')
  await sumHeading.click()
  await page.waitForFunction(() => document.querySelectorAll('[data-test=query-heading]')[1].textContent.includes('↑'))
  await page.waitForFunction(
    (want) => JSON.stringify([...document.querySelectorAll('[data-test=query-row] td:first-child')].map((td) => td.textContent.trim())) === want,
    JSON.stringify(expected('s, c').map((r) => r[0])),
  )
  await sumHeading.click()
  await page.waitForFunction(() => document.querySelectorAll('[data-test=query-heading]')[1].textContent.includes('↓'))
  // The mark moves at once; the rows when the new run answers.
  const top = expected('s DESC')[0]
  await page.waitForFunction((want) => document.querySelector('[data-test=query-row] td')?.textContent.trim() === want, top[0])
  assert.deepEqual((await shown())[0], top)
  await assertAccessible(page, 'summarise screen with a result')

  // Kept, renamed, pinned (a card on Home), unpinned, deleted.
  await page.fill('[data-test=query-name]', 'By city')
  await page.click('[data-test=query-keep-save]')
  await page.locator('[data-test=query-open-kept]', { hasText: 'By city' }).waitFor()
  await page.fill('[data-test=query-name]', 'Balances by city')
  await page.locator('[data-test=query-renames]').waitFor()
  await page.click('[data-test=query-keep-save]')
  await page.locator('[data-test=query-open-kept]', { hasText: 'Balances by city' }).waitFor()
  assert.deepEqual((await exec('list_queries')).map((q) => q.name), ['Balances by city'])
  await page.locator('[data-test=sidebar-queries] button', { hasText: 'Balances by city' }).waitFor()

  await page.click('[data-test=query-pin]')
  await page.locator('[data-test=query-pin]', { hasText: 'Pinned' }).waitFor()
  assert.deepEqual((await exec('list_pins')).queries, ['Balances by city'])
  await page.keyboard.press('Control+h')
  const card = page.locator('[data-test=home-query-card]')
  await card.waitFor()
  assert.match(await card.innerText(), /Balances by city/)
  assert.equal(await card.locator('tbody tr').count(), 6)
  await card.locator('button', { hasText: 'Balances by city' }).click()
  await page.waitForSelector('[data-test=query-screen] [data-test=query-row]')
  await page.click('[data-test=query-pin]')
  await page.locator('[data-test=query-pin]', { hasText: 'Pin to Home' }).waitFor()
  assert.deepEqual((await exec('list_pins')).queries, [])

  await page.click('[data-test=query-delete]')
  await page.waitForSelector('[data-test=query-kept]', { state: 'detached' })
  assert.deepEqual(await exec('list_queries'), [])
  assert.equal(await page.locator('[data-test=query-name]').inputValue(), '')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

const focusedTest = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-test') ?? document.activeElement?.tagName)

test('a find and a summary with the keyboard alone', async (t) => {
  const { page, problems } = await openPeople()
  const keys = keyboard(page)
  await page.locator('[data-test=grid-table]').focus().catch(() => undefined)
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur())

  // Ctrl+F opens the find screen; Tab reaches the first value box; Enter runs the find.
  await keys.press('Control+f')
  await page.waitForSelector('[data-test=find-screen] [data-test=find-request]')
  await keys.tabTo('[data-test=find-field]')
  // The first field in name order is Active; on past Balance to City.
  await keys.press('ArrowDown', 2)
  assert.equal(await page.locator('[data-test=find-field]').inputValue(), people.fields[1].ident)
  await keys.tabTo('[data-test=find-value]')
  await keys.type('Oslo')
  await assertAccessible(page, 'find screen, typed with the keyboard')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=table-screen] [data-test=found-bar]')
  const [{ n }] = rowsOf(`SELECT count(*) AS n FROM "${people.ident}" WHERE ${col(1)} LIKE 'Oslo%'`)
  assert.equal(await foundCount(page, n), n)
  t.diagnostic(`keys pressed to find: ${keys.take?.() ?? keys.count}`)

  // The naming panel closes with Escape and keeps nothing.
  await keys.press('Control+f')
  await page.waitForSelector('[data-test=find-screen]')
  await keys.tabTo('[data-test=find-save]')
  await keys.press('Enter')
  assert.equal(await focusedTest(page), 'find-name')
  await keys.press('Escape')
  await page.waitForSelector('[data-test=find-naming]', { state: 'detached' })
  assert.deepEqual(await exec('list_finds', { table: people.ident }), [])

  // The help of finding opens in the page; Escape closes it and gives the focus back.
  await keys.tabTo('[data-test=find-screen] h1 .help-link')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=help-finding-dialog] [data-test=help-words]')
  assert.equal(await focusedTest(page), 'help-close')
  await assertAccessible(page, 'the help of finding')
  await keys.press('Escape')
  await page.waitForSelector('[data-test=help-finding-dialog]', { state: 'detached' })
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('help-link')), true)

  // The summarise mode, from the mode switch.
  await keys.tabTo('[data-test=mode-switch] [data-mode=summarise]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=query-screen] [data-test=query-start-hint]')
  await keys.tabTo('[data-test=query-add-group]')
  await keys.press('ArrowDown')
  await keys.press('ArrowDown')
  assert.equal(await page.locator('[data-test=query-add-group]').inputValue(), people.fields[2].ident)
  await keys.press('Tab')
  await keys.press('Enter')
  await keys.tabTo('[data-test=query-total-field]')
  await keys.press('ArrowDown')
  await keys.press('Tab')
  await keys.press('Tab')
  await keys.press('Enter')
  // Grouped by balance, only within the found set: the found Oslo people.
  await page.waitForFunction(() => document.querySelectorAll('[data-test=query-row]:first-child td').length === 2)
  const counted = await page.locator('[data-test=query-row] td:last-child').evaluateAll((tds) => tds.reduce((sum, td) => sum + Number(td.textContent.replace(/\D/g, '')), 0))
  assert.equal(counted, n)

  // Keep, rename, pin and delete.
  await keys.tabTo('[data-test=query-name]')
  await keys.type('Oslo balances')
  await keys.press('Enter')
  await page.locator('[data-test=query-open-kept]', { hasText: 'Oslo balances' }).waitFor()
  await keys.press('Control+a')
  await keys.type('Balances in Oslo')
  await keys.press('Enter')
  await page.locator('[data-test=query-open-kept]', { hasText: 'Balances in Oslo' }).waitFor()
  assert.deepEqual((await exec('list_queries')).map((q) => q.name), ['Balances in Oslo'])
  await keys.tabTo('[data-test=query-pin]')
  await keys.press('Enter')
  await page.locator('[data-test=query-pin]', { hasText: 'Pinned' }).waitFor()
  assert.deepEqual((await exec('list_pins')).queries, ['Balances in Oslo'])
  await keys.press('Tab')
  assert.equal(await focusedTest(page), 'query-delete')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=query-kept]', { state: 'detached' })
  assert.deepEqual(await exec('list_queries'), [])
  assert.deepEqual((await exec('list_pins')).queries, [])
  await assertAccessible(page, 'summarise screen after the keyboard task')
  t.diagnostic(`keys pressed in all: ${keys.count}`)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
