import { test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { openPage, realProblems, shoot, until, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()

// A window without a database reports "no database is open" for its first reads.

test('a database is created from the databases screen and the frame follows it', async () => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.waitForSelector('[data-test=sidebar]')
  await page.keyboard.press('Control+Shift+N')
  await page.waitForSelector('[data-test=databases-screen]')
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'new-name')
  assert.equal(await page.title(), 'Orvanta')

  const path = join(held.bridge.data, 'Shop.crv')
  await held.bridge.control('dialogs', { choose: [path] })
  await page.fill('[data-test=new-name]', 'Shop')
  await page.click('[data-test=new-go]')
  // With no table yet, the window lands on the schema designer.
  await page.waitForFunction(() => document.title === 'Orvanta | Shop | Tables and fields')
  assert.match(await page.locator('[data-test=sidebar-database]').textContent(), /Shop/)
  assert.match(await page.locator('[data-test=sidebar]').textContent(), /No tables yet\./)
  const state = await held.bridge.control('state')
  assert.equal(state.dialogs.at(-1).proposed_name, 'Shop.crv')
  assert.equal(state.windows.main.title, 'Orvanta | Shop | Tables and fields')

  // The databases screen lists it as the open one, which cannot be opened again.
  await page.click('[data-test=sidebar-database]')
  await page.waitForSelector('[data-test=databases-screen]')
  assert.equal(await page.locator('[data-test=current-database]').textContent(), 'Shop')
  const openNow = page.locator('[data-test=recent-list] li', { hasText: 'Shop' }).getByRole('button', { name: 'Open now' })
  assert.equal(await openNow.isDisabled(), true)
  await shoot(page, 'databases.png')

  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the frame switches to Japanese and keeps the choice', async () => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.waitForSelector('[data-test=sidebar]')
  await page.keyboard.press('Control+,')
  await page.waitForSelector('[data-test=settings-screen]')
  await shoot(page, 'settings.png')
  await page.selectOption('[data-test=language-picker]', 'ja')
  await page.waitForFunction(() => document.documentElement.lang === 'ja')
  assert.match(await page.locator('[data-test=sidebar]').textContent(), /テーブル/)
  assert.match(await page.locator('[data-test=sidebar-settings]').textContent(), /一般/)
  await page.reload()
  await page.waitForSelector('[data-test=sidebar]')
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja')
  await page.selectOption('[data-test=language-picker]', 'system').catch(() => undefined)
  await page.evaluate(() => localStorage.removeItem('orvan.language'))
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the text size keys zoom through the program but not while typing', async () => {
  const { page } = await openPage(held.browser.context, held.bridge.page())
  await page.waitForSelector('[data-test=sidebar]')
  await page.evaluate(() => localStorage.removeItem('orvan.textSize'))
  await page.click('[data-test=sidebar-settings]')
  await page.click('[data-test=size-100]')
  await page.locator('[data-test=sidebar] input[type=search]').press('Control+=')
  assert.equal((await held.bridge.control('state')).windows.main.zoom, 1)
  await page.locator('[data-test=settings-screen] h1').click()
  await page.keyboard.press('Control+=')
  await page.waitForSelector('[data-test=text-size-notice]')
  await until(async () => (await held.bridge.control('state')).windows.main.zoom === 1.1, 'the window to zoom to 110 %')
  assert.equal(await page.evaluate(() => localStorage.getItem('orvan.textSize')), '110')
  await page.click('[data-test=size-100]')
  await page.close()
})
