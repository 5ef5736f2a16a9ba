// Values in the system's regional language through the real program: the bridge runs on an
// English system whose times and numbers are German, the page speaks English, and the sheet
// writes and reads German numbers and dates; a system that names no region leaves them to
// the interface language's own country.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, startBridge, startBrowser } from './harness.mjs'

const regions = {
  german: { LANG: 'en_US.UTF-8', LC_TIME: 'de_DE.UTF-8' },
  none: { LANG: 'C.UTF-8' },
}

const held = {}
before(async () => {
  held.browser = await startBrowser()
})
after(async () => {
  await held.browser?.close()
})

/** A bridge on `region` with one table of orders: an amount and a due date. */
async function ordersOn(region) {
  const bridge = await startBridge({ region })
  const file = join(bridge.data, 'Orders.crv')
  await bridge.ipc('create_database', { path: file, displayName: 'Orders' })
  const orders = await execute(bridge, 'create_table', {
    display_name: 'Orders',
    fields: [field('Amount', { kind: 'decimal', scale: 2 }), field('Due', { kind: 'date' })],
  })
  const [amount, due] = orders.fields.map((f) => f.ident)
  await execute(bridge, 'commit_edit', {
    table: orders.ident,
    edits: [{ edit: 'insert', values: { [amount]: { type: 'decimal', value: '1234.5' }, [due]: { type: 'date', value: '2025-07-19' } } }],
  })
  const sql = (statement) => JSON.parse(execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' }) || '[]')
  return { bridge, orders, amount, due, sql }
}

test('an English page on a system with German times and numbers writes and reads them the German way', async () => {
  const { bridge, orders, amount, due, sql } = await ordersOn(regions.german)
  try {
    const { page, problems } = await openPage(held.browser.context, bridge.page())
    await page.setViewportSize({ width: 1100, height: 700 })
    await page.waitForSelector('[data-test=grid-table] [data-test=row]')
    const keys = keyboard(page)
    assert.equal(await page.locator('html').getAttribute('lang'), 'en')
    const cell = (ident) => page.locator(`[data-test=row] [data-field="${ident}"] [data-test=cell-shown]`)
    assert.equal(await cell(amount).innerText(), '1.234,50')
    assert.equal(await cell(due).innerText(), '19. Juli 2025')
    assert.match(await page.locator('[data-test=grid-showing]').innerText(), /^1–1 of 1 record/)

    // Reached by Tab, the date is selected: what is typed replaces it and is read as the system writes dates.
    await keys.tabTo(`[data-test=row] [data-field="${amount}"] [data-test=cell-editor]`)
    assert.equal(await page.locator('[data-test=cell-editor]').inputValue(), '1234.50')
    await keys.press('Tab')
    const box = page.locator(`[data-test=row] [data-field="${due}"] [data-test=cell-editor]`)
    await box.waitFor()
    assert.equal(await box.inputValue(), '19.07.2025')
    await keys.type('31.12.2024')
    assert.equal(await box.inputValue(), '31.12.2024')
    await keys.press('Enter')
    await page.locator('[data-test=cell-problem]').waitFor({ state: 'detached' })
    await keys.press('Control+s')
    await page.waitForFunction(() => !document.querySelector('[data-test=unsaved-bar]'))
    assert.deepEqual(sql(`SELECT "${due}" AS due FROM "${orders.ident}"`), [{ due: '2024-12-31' }])
    assert.equal(await cell(due).innerText(), '31. Dez. 2024')
    await assertAccessible(page, 'German values on an English page')
    assert.deepEqual(realProblems(problems), [])
    await page.close()
  } finally {
    await bridge.stop()
  }
})

test('on a system that names no region an English page writes values the British way', async () => {
  const { bridge, amount, due } = await ordersOn(regions.none)
  try {
    const { page, problems } = await openPage(held.browser.context, bridge.page())
    await page.waitForSelector('[data-test=grid-table] [data-test=row]')
    const cell = (ident) => page.locator(`[data-test=row] [data-field="${ident}"] [data-test=cell-shown]`)
    assert.equal(await cell(amount).innerText(), '1,234.50')
    assert.equal(await cell(due).innerText(), '19 Jul 2025')
    assert.deepEqual(realProblems(problems), [])
    await page.close()
  } finally {
    await bridge.stop()
  }
})
