// Sharing between programs through the real bridges, with the keyboard alone: one shares
// its database and adds a computer by a code; a second finds it nearby, pairs with the code
// after comparing the fingerprint, signs in and works in it, leaves and comes back as a
// computer paired before; a third connects through its commands only. Each of the host's
// buttons hands the focus on to the one that follows it. Closing the sharing
// window with two computers connected asks first, and Cancel keeps it. When the host stops
// answering, the desk shows that it waits, and stopping the wait gives the focus back.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { assertAccessible, execute, keyboard, openPage, realProblems, startBridge, startBrowser, until, untilTexts } from './harness.mjs'

const folder = mkdtempSync(join(tmpdir(), 'orvan-nearby-'))
const held = { host: undefined, desk: undefined, third: undefined, browser: undefined }
const password = 'correct horse 7'

before(async () => {
  held.host = await startBridge({ nearby: folder })
  held.desk = await startBridge({ nearby: folder })
  held.third = await startBridge({ nearby: folder })
  held.browser = await startBrowser()
})

after(async () => {
  await held.browser?.close()
  for (const bridge of [held.third, held.desk, held.host]) await bridge?.stop()
  rmSync(folder, { recursive: true, force: true })
})

const groups = /^([0-9a-f]{4} ){15}[0-9a-f]{4}$/
const focusedTest = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-test') ?? null)
/** Waits until the focus is on the control `test`, after `what` took away the one it was on. */
const focusMovesTo = (page, test, what) => until(async () => (await focusedTest(page)) === test, `the focus on ${test} after ${what}`)
const ipcOk = async (bridge, command, args) => {
  const answer = await bridge.ipc(command, args)
  if (answer.err !== undefined) throw new Error(`${command}: ${JSON.stringify(answer.err)}`)
  return answer.ok
}

/** A window of `bridge` with a database of its own, driven by the keyboard, on the sharing
 *  screen (reached by its shortcut once the window has chosen its first screen). */
async function sharingWindow(bridge, name) {
  await ipcOk(bridge, 'create_database', { path: join(bridge.data, `${name}.crv`), displayName: name })
  const { page, problems } = await openPage(held.browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  const keys = keyboard(page)
  await openSharing(page, keys)
  return { page, problems, keys }
}

async function openSharing(page, keys) {
  await page.waitForSelector('#screen h1')
  await keys.press('Control+Shift+S')
  await page.waitForSelector('[data-test=sharing-screen] [data-test=sharing-nearby]')
}

test('a database shared, a computer added by its code, signed in, gone and back, and the close asked about', async () => {
  const { host, desk, third } = held

  // The sharing computer: nobody has an account yet, and it says so.
  const { page: hosting, problems: hostProblems, keys: hostKeys } = await sharingWindow(host, 'Stock')
  await hosting.waitForSelector('[data-test=sharing-no-accounts]')
  assert.equal(await hosting.locator('[data-test=sidebar-sharing]').getAttribute('aria-current'), 'page')
  await assertAccessible(hosting, 'sharing off')

  await hostKeys.tabTo('[data-test=sharing-start]')
  await hostKeys.press('Enter')
  await hosting.waitForSelector('[data-test=sharing-fingerprint]')
  await focusMovesTo(hosting, 'sharing-add', 'Start sharing')
  const status = await ipcOk(host, 'sharing_status')
  assert.equal(status.on, true)
  assert.equal(await hosting.locator('[data-test=sharing-address]').innerText(), status.address)
  const shownPrint = await hosting.locator('[data-test=sharing-fingerprint]').innerText()
  assert.match(shownPrint, groups)
  assert.equal(shownPrint.replaceAll(' ', ''), status.fingerprint)
  assert.equal(await hosting.locator('[data-test=sharing-not-announced]').count(), status.announced ? 0 : 1)
  assert.equal(await hosting.locator('[data-test=sharing-nobody]').innerText(), 'Nobody is connected right now.')

  // An account to sign in with, made where accounts are made; the notice goes with it.
  await execute(host, 'create_user', { login: 'dee', display_name: 'Dee Ramos', password, role: 'User' })
  await hostKeys.press('Control+h')
  await hostKeys.press('Control+Shift+S')
  await hosting.waitForSelector('[data-test=sharing-fingerprint]')
  await until(async () => (await hosting.locator('[data-test=sharing-no-accounts]').count()) === 0, 'the notice about accounts to go')

  await hostKeys.tabTo('[data-test=sharing-add]')
  await hostKeys.press('Enter')
  await hosting.waitForSelector('[data-test=sharing-code]')
  await focusMovesTo(hosting, 'sharing-cancel-pairing', 'Add a computer')
  // A code taken back, and a new one: each time the focus is on the button that follows.
  await hostKeys.press('Enter')
  await until(async () => (await hosting.locator('[data-test=sharing-code]').count()) === 0, 'the code to go')
  await focusMovesTo(hosting, 'sharing-add', 'Stop adding')
  await hostKeys.press('Enter')
  await hosting.waitForSelector('[data-test=sharing-code]')
  await focusMovesTo(hosting, 'sharing-cancel-pairing', 'Add a computer again')
  const code = await hosting.locator('[data-test=sharing-code]').innerText()
  assert.match(code, /^[A-Z0-9]{4}-[A-Z0-9]{4}$/)
  assert.match(await hosting.locator('[data-test=sharing-time-left]').innerText(), /^Time left: 1[45]:\d\d$/)
  assert.equal(await hosting.locator('[data-test=sharing-add]').count(), 0)
  assert.equal(await hosting.locator('[data-test=sharing-pairing-fingerprint]').innerText(), shownPrint)
  const firstLeft = await hosting.locator('[data-test=sharing-time-left]').innerText()
  await until(async () => (await hosting.locator('[data-test=sharing-time-left]').innerText()) !== firstLeft, 'the time left to count down')
  await assertAccessible(hosting, 'sharing with a code open')

  // The computer being added, with a database of its own, finds the share nearby and pairs,
  // comparing the fingerprint first.
  const { page: joining, problems: deskProblems, keys: deskKeys } = await sharingWindow(desk, 'Desk')
  await joining.waitForSelector('[data-test=sharing-nearby-host]')
  const listed = await joining.locator('[data-test=sharing-nearby-host]').allInnerTexts()
  assert.equal(listed.length, 1)
  assert.match(listed[0], /^Stock on .+ · .+ · 127\.0\.0\.1:\d+/)
  await assertAccessible(joining, 'nearby')

  await deskKeys.tabTo('[data-test=sharing-pair]')
  await deskKeys.press('Enter')
  await joining.waitForSelector('[data-test=sharing-join-code]:focus')
  assert.equal(await joining.locator('[data-test=sharing-join-title]').innerText().then((t) => t.replace('?', '').trim()), 'Pair with “Stock”')
  assert.equal(await joining.locator('[data-test=sharing-join-fingerprint]').innerText(), shownPrint)
  await assertAccessible(joining, 'pairing: the code')
  await deskKeys.type(code)
  await deskKeys.press('Tab')
  await deskKeys.press(' ')
  await deskKeys.press('Enter')
  await joining.waitForSelector('[data-test=sharing-join-login]:focus')
  assert.equal(await joining.locator('[data-test=sharing-join-paired-fingerprint]').innerText(), shownPrint)
  assert.match(await joining.locator('[data-test=sharing-join-step]').innerText(), /Paired with “Stock”\./)
  await assertAccessible(joining, 'pairing: signing in')
  await deskKeys.type('dee')
  await deskKeys.press('Tab')
  await deskKeys.type(password)
  await deskKeys.press('Enter')
  await joining.waitForSelector('[data-test=sharing-join-connected]')
  assert.match(await joining.locator('[data-test=sharing-join-connected]').innerText(), /^Connected to “Stock” as /)
  await joining.waitForSelector('[data-test=sidebar-connection]')
  assert.match(await joining.locator('[data-test=sidebar-where]').innerText(), /^On /)
  await assertAccessible(joining, 'pairing: connected')
  assert.equal(await joining.evaluate(() => document.activeElement?.getAttribute('data-test')), 'sharing-join-close')
  await deskKeys.press('Enter')
  await until(async () => (await joining.locator('[data-test=sharing-join-dialog]').count()) === 0, 'the dialog to close')

  // The code is spent: the sharing computer shows it no more, and lists the desk once refreshed.
  await until(async () => (await hosting.locator('[data-test=sharing-code]').count()) === 0, 'the spent code to go')
  await hostKeys.tabTo('[data-test=sharing-refresh]')
  await hostKeys.press('Enter')
  await until(async () => (await hosting.locator('[data-test=sharing-desk]').count()) === 1, 'the desk to be listed')
  assert.match(await hosting.locator('[data-test=sharing-desk]').innerText(), /^Dee Ramos — .+ · 127\.0\.0\.1(:\d+)?$/)

  // The desk leaves, and comes back as a computer paired before: signing in is all it takes.
  await deskKeys.tabTo('[data-test=sidebar-disconnect]', { back: true })
  await deskKeys.press('Enter')
  await until(async () => (await joining.locator('[data-test=sidebar-connection]').count()) === 0, 'the desk to disconnect')
  await until(async () => (await joining.locator('[data-test=sidebar-database]').innerText()).startsWith('Desk'), 'the desk’s own database back')
  assert.equal(await joining.locator('[data-test=sidebar-where]').innerText(), 'On this computer')
  await hostKeys.tabTo('[data-test=sharing-refresh]', { back: true })
  await hostKeys.press('Enter')
  await untilTexts(hosting.locator('[data-test=sharing-nobody]'), ['Nobody is connected right now.'])

  await openSharing(joining, deskKeys)
  await joining.waitForSelector('[data-test=sharing-known-host]')
  await deskKeys.tabTo('[data-test=sharing-known-connect]')
  await deskKeys.press('Enter')
  await joining.waitForSelector('[data-test=sharing-join-login]:focus')
  assert.match(await joining.locator('[data-test=sharing-join-step]').innerText(), /is already paired with .+ — just sign in\./)
  await deskKeys.type('dee')
  await deskKeys.press('Tab')
  await deskKeys.type(password)
  await deskKeys.press('Enter')
  await joining.waitForSelector('[data-test=sharing-join-connected]')

  // A third computer, through its commands alone, with a new code.
  await hostKeys.tabTo('[data-test=sharing-add]')
  await hostKeys.press('Enter')
  await hosting.waitForSelector('[data-test=sharing-code]')
  const secondCode = await hosting.locator('[data-test=sharing-code]').innerText()
  const nearby = await ipcOk(third, 'nearby_hosts')
  const target = nearby.find((h) => h.fingerprint === status.fingerprint)
  assert.ok(target, `the share among ${JSON.stringify(nearby)}`)
  await ipcOk(third, 'pair_with_host', { host: target, code: secondCode, fingerprint: status.fingerprint })
  await ipcOk(third, 'connect_to_host', { host: target, login: 'dee', password })
  await until(async () => (await ipcOk(host, 'connected_desks')).length === 2, 'two desks connected')

  // Closing the sharing window asks first; Cancel keeps it open and sharing.
  assert.equal(await host.control('close', undefined, '?label=main'), 'offered')
  await hosting.waitForSelector('[data-test=sharing-close-dialog]')
  assert.equal(await hosting.locator('[data-test=sharing-close-title]').innerText(), '2 computers are working in this database')
  assert.equal(await hosting.evaluate(() => document.activeElement?.getAttribute('data-test')), 'sharing-close-cancel')
  await assertAccessible(hosting, 'closing while shared')
  await hostKeys.press('Enter')
  await until(async () => (await host.control('state')).closing === 0, 'the close to be called off')
  assert.deepEqual((await host.control('state')).destroyed, [])
  assert.equal((await ipcOk(host, 'sharing_status')).on, true)

  // Stopping: the desks lose the share, and the screen offers to start again.
  await hostKeys.tabTo('[data-test=sharing-stop]')
  await hostKeys.press('Enter')
  await hosting.waitForSelector('[data-test=sharing-start]')
  assert.equal((await ipcOk(host, 'sharing_status')).on, false)
  await focusMovesTo(hosting, 'sharing-start', 'Stop sharing')
  await assertAccessible(hosting, 'sharing stopped')

  assert.deepEqual(realProblems(hostProblems), [])
  assert.deepEqual(realProblems(deskProblems), [])
  await hosting.close()
  await joining.close()
})

test('a host that stops answering: the desk shows the wait, and stopping it by the keyboard hands the focus back', async () => {
  const { host, third } = held
  // The host shares again; the third computer, paired before, signs in again.
  const status = await ipcOk(host, 'start_sharing')
  const target = (await ipcOk(third, 'nearby_hosts')).find((h) => h.fingerprint === status.fingerprint)
  assert.ok(target, 'the share nearby')
  await ipcOk(third, 'connect_to_host', { host: target, login: 'dee', password })
  const { page, problems } = await openPage(held.browser.context, third.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  const keys = keyboard(page)
  await page.waitForSelector('[data-test=sidebar-connection]')
  await page.waitForSelector('#screen h1:focus')

  // The host freezes: its connections stay open and nothing answers. The page's next
  // catching up with the news waits on it.
  process.kill(host.pid, 'SIGSTOP')
  try {
    await page.waitForSelector('[data-test=host-wait]', { timeout: 20_000 })
    assert.match(await page.locator('[data-test=host-wait]').innerText(), /^Waiting for .+ to answer…/)
    assert.equal(await focusedTest(page), null, 'the focus stays on the screen’s heading meanwhile')
    await assertAccessible(page, 'waiting on the host')
    await keys.tabTo('[data-test=host-wait-stop]', { back: true })
    await keys.press('Enter')
    await until(async () => (await page.locator('[data-test=host-wait]').count()) === 0, 'the wait to end')
    assert.equal(await page.evaluate(() => document.activeElement?.matches('#screen h1') ?? false), true, 'the focus back on the heading')
  } finally {
    process.kill(host.pid, 'SIGCONT')
  }
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
