import { test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { field, openPage, realProblems, shoot, startBrowser, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()

const sidebarTables = (page) => page.locator('[data-test=sidebar-tables]').textContent()

test('a table made in another window reaches this side panel through news, without a reload', async (t) => {
  const path = join(held.bridge.data, 'News.crv')
  const made = await held.bridge.ipc('create_database', { path, displayName: 'News' })
  assert.ok('ok' in made, JSON.stringify(made))
  // The page's clock stands still once it has started: only the test lets its 5 s pass. The
  // clock is its browser's, so the browser is its own.
  const browser = await startBrowser()
  t.after(() => browser.close())
  const { page, problems } = await openPage(browser.context, held.bridge.page(), (p) => p.clock.install())
  await page.waitForFunction(() => document.title.startsWith('Orvanta | News'))
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1_000))
  assert.match(await sidebarTables(page), /^\s*$/)
  const loads = []
  page.on('framenavigated', () => loads.push('navigated'))

  // The second window works in the same database, as Bea at a desk of her own.
  const bea = await held.bridge.ipc('execute', {
    command: { command: 'create_user', args: { login: 'bea', display_name: 'Bea', password: 'correct horse battery', role: 'Administrator' } },
  })
  const desk = await fetch(`${held.bridge.origin}/control/desk?label=second`, { method: 'POST', body: JSON.stringify({ name: 'Bea', user_id: bea.ok.data }) })
  assert.equal(desk.status, 200, await desk.text())
  const create = (name) =>
    held.bridge.ipc('execute', { command: { command: 'create_table', args: { display_name: name, fields: [field('Title')] } } }, 'second')
  assert.ok('ok' in (await create('Invoices')))

  // Without a nudge the page's own 5 s catch-up brings it.
  await page.clock.runFor(5_000)
  await page.waitForFunction(() => document.querySelector('[data-test=sidebar-tables]')?.textContent?.includes('Invoices'))

  // A nudge above the number seen catches up at once, with the page's clock standing still.
  assert.ok('ok' in (await create('Suppliers')))
  const news = await held.bridge.ipc('execute', { command: { command: 'catch_up', args: { seen: 0 } } }, 'second')
  await held.bridge.control('news', undefined, `?label=main&n=${news.ok.data.high}`)
  await page.waitForFunction(() => document.querySelector('[data-test=sidebar-tables]')?.textContent?.includes('Suppliers'))
  assert.deepEqual(loads, [])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('home shows its empty state in words, and about names the version and the failed check', async () => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.waitForSelector('[data-test=sidebar]')
  await page.keyboard.press('Control+h')
  await page.waitForSelector('[data-test=home-empty]')
  assert.equal(await page.locator('[data-test=home-empty] p').first().textContent(), 'Nothing is pinned yet.')
  assert.equal(await page.title(), 'Orvanta | News | Home')
  await shoot(page, 'home.png')

  await page.click('[data-test=sidebar-about]')
  await page.waitForSelector('[data-test=about-version]')
  assert.equal(await page.locator('[data-test=about-version]').textContent(), 'Version 1.6.0')
  // The bridge keeps the check on this machine, where no downloads site answers.
  await page.click('[data-test=about-check]')
  await page.waitForFunction(() => document.querySelector('[data-test=about-result]')?.textContent === 'The downloads site could not be reached to check.')
  assert.equal(await page.locator('[data-test=update-strip]').count(), 0)
  await shoot(page, 'about.png')
  assert.deepEqual(realProblems(problems).filter((p) => !p.includes('status of 5')), [])
  await page.close()
})

test('a newer release is offered above the screens until Later, and the about screen reports it', async () => {
  const { page } = await openPage(held.browser.context, held.bridge.page())
  await page.route('**/ipc/check_for_update', (route) =>
    route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: { version: '1.7.0', url: 'https://orvanta.example/get', notes: 'Faster finds.' } }) }),
  )
  await page.reload()
  await page.waitForSelector('[data-test=update-strip]')
  assert.match(await page.locator('[data-test=update-strip]').textContent(), /Orvanta 1\.7\.0 is available\.\s*Faster finds\./)
  await shoot(page, 'update-offer.png')
  await page.click('[data-test=sidebar-about]')
  await page.waitForSelector('[data-test=about-result]')
  assert.equal(await page.locator('[data-test=about-result]').textContent(), 'A newer version, 1.7.0, is available.')
  await page.click('[data-test=update-later]')
  assert.equal(await page.locator('[data-test=update-strip]').count(), 0)
  await page.close()
})
