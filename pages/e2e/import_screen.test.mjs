// What a user meets on the import screen, through the real bridge and the keyboard alone: a
// run that goes on while another screen is shown, is found again with its progress and Stop
// and tells its end wherever the user is; a file that cannot be read; the check step's
// controls keeping the focus while the file is read again; the joins offered after an old
// dBase table, and none after a CSV. The run is held back by the test where it must last.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { execute, field, keyboard, openPage, realProblems, shoot, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()

// A CSV written by Python's csv module from rows of cells.
function csvFile(name, rows) {
  const path = join(held.bridge.data, name)
  const script = 'import csv,json,sys\nw=csv.writer(open(sys.argv[1],"w",newline="",encoding="utf-8"))\nfor r in json.loads(sys.argv[2]): w.writerow(r)\n'
  execFileSync('/usr/bin/python3', ['-c', script, path, JSON.stringify(rows)])
  return path
}

// A dBase table made by python3-dbf: its field specs and records.
function dbfFile(name, specs, rows) {
  const folder = join(held.bridge.data, 'old')
  mkdirSync(folder, { recursive: true })
  const script = 'import dbf,json,sys\nt=dbf.Table(sys.argv[1], sys.argv[2], dbf_type="db3")\nt.open(dbf.READ_WRITE)\nfor r in json.loads(sys.argv[3]): t.append(tuple(r))\nt.close()\n'
  const path = join(folder, name)
  execFileSync('/usr/bin/python3', ['-c', script, path, specs, JSON.stringify(rows)])
  return path
}

/** Holds every call of `command` the page makes until the answer's release is called. */
async function holdCalls(page, command) {
  let release
  const gate = new Promise((done) => (release = done))
  await page.route(`**/ipc/${command}`, async (route) => {
    await gate
    await route.continue()
  })
  // Released, the route lets every later call through.
  return () => release()
}

const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-test') ?? document.activeElement?.tagName)
// Until no control of the check step waits for the program.
const settled = (page) => page.waitForFunction(() => document.querySelector('[data-test=import-check]') && !document.querySelector('[data-test=import-check] [aria-busy=true]'))

let page
let problems
let keys

test('a run goes on while another screen is shown, is found again with its Stop, and its end is told on the screen shown', async () => {
  const depot = join(held.bridge.data, 'Depot.crv')
  assert.ok('ok' in (await held.bridge.ipc('create_database', { path: depot, displayName: 'Depot' })))
  const members = csvFile('members.csv', [['Name', 'Amount'], ['Ann', '12'], ['Bo', '7'], ['Cy', '30']])
  await held.bridge.control('dialogs', { choose: [members] })
  ;({ page, problems } = await openPage(held.browser.context, held.bridge.page()))
  await page.setViewportSize({ width: 1280, height: 900 })
  await page.waitForSelector('[data-test=sidebar-import]')
  keys = keyboard(page)
  await page.locator('body').focus()
  await keys.press('Control+i')
  await keys.tabTo('[data-test=import-pick]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-check]')

  const release = await holdCalls(page, 'run_import')
  await keys.tabTo('[data-test=import-run]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-stop]')
  // The button pressed keeps the keyboard while the run goes on.
  assert.equal(await focused(page), 'import-run')

  await keys.press('Control+h')
  await page.waitForFunction(() => !document.querySelector('[data-test=import-screen]'))
  // The side panel says that the run goes on, and how far it has come.
  const running = page.locator('[data-test=sidebar-import-running]')
  assert.equal(await running.innerText(), 'Importing…')
  // The program reports its progress while another screen is shown.
  await page.evaluate(() => window.__orvanImport?.(2, 3))
  await page.waitForFunction(() => /2 of 3 rows/.test(document.querySelector('[data-test=sidebar-import-running]')?.textContent ?? ''))
  await keys.press('Control+i')
  await page.waitForSelector('[data-test=import-check]')
  assert.equal(await page.locator('[data-test=import-choose]').count(), 0)
  assert.match(await page.locator('[data-test=import-progress]').innerText(), /2 of 3 rows/)
  assert.equal(await page.locator('[data-test=import-stop]').isVisible(), true)
  await shoot(page, 'import-running-again.png')

  await keys.press('Control+h')
  await page.waitForFunction(() => !document.querySelector('[data-test=import-screen]'))
  release()
  await page.waitForSelector('[data-test=import-end-notice]')
  assert.equal(await page.locator('[data-test=import-end-heading]').innerText(), '3 records imported into members.')
  assert.equal(await running.count(), 0)
  await shoot(page, 'import-ended-elsewhere.png')
  await keys.tabTo('[data-test=import-end-show]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-done]')
  assert.equal(await page.locator('[data-test=import-done-title]').innerText(), '3 records imported into members.')
  assert.equal(await page.locator('[data-test=import-end-notice]').count(), 0)
  // A CSV shares no joins an old application had: no heading for them.
  assert.equal(await page.locator('[data-test=join-offers]').count(), 0)
  assert.doesNotMatch(await page.locator('[data-test=import-done]').innerText(), /Joins Approach probably had/)
  assert.deepEqual(realProblems(problems), [])
})

test('a file that cannot be read is headed so, and the focus stays on the button that chose it', async () => {
  const broken = join(held.bridge.data, 'broken.dbf')
  writeFileSync(broken, Buffer.from('not a dBase table at all, only a few words'))
  await held.bridge.control('dialogs', { choose: [broken] })
  await keys.tabTo('[data-test=import-done-another]')
  await keys.press('Enter')
  await keys.tabTo('[data-test=import-pick]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-problem]')
  assert.equal(await page.locator('[data-test=import-problem-heading]').innerText(), 'That file could not be read')
  // The program's reason in the page's own words, by its key (the program quotes the name).
  assert.match(await page.locator('[data-test=import-problem]').innerText(), /^broken\.dbf could not be read: it is empty, damaged/m)
  assert.equal(await focused(page), 'import-pick')
  await shoot(page, 'import-unreadable.png')

  // A view file of Approach is sent to its .dbf files, in the page's words too.
  const view = join(held.bridge.data, 'SHOP.APR')
  writeFileSync(view, 'forms and reports, no records')
  await held.bridge.control('dialogs', { choose: [view] })
  await keys.press('Enter')
  await page.waitForFunction(() => /Approach view file/.test(document.querySelector('[data-test=import-problem]')?.textContent ?? ''))
  assert.equal(await page.locator('[data-test=import-problem-heading]').innerText(), 'That file could not be read')
  assert.match(await page.locator('[data-test=import-problem]').innerText(), /^This is a Lotus Approach view file \(\.apr\): the forms, reports and joins/m)
  assert.equal(await focused(page), 'import-pick')
  assert.deepEqual(realProblems(problems), [])
})

test('the header box, the delimiter and encoding lists and the destination keep the focus while the file is read again', async () => {
  await execute(held.bridge, 'create_table', { display_name: 'Clients', fields: [field('Name'), field('Town')] })
  await page.waitForSelector('[data-test=sidebar-tables] [data-table]:has-text("Clients")')
  const clients = csvFile('clients.csv', [['Name', 'Town'], ['Ann', 'Leeds'], ['Bo', 'York']])
  await held.bridge.control('dialogs', { choose: [clients] })
  await keys.tabTo('[data-test=import-pick]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-check]')

  // A key on a control that makes the page ask the program again; the focus then stays on
  // `stays` (the control itself, or the radio button the arrow went to).
  const after = async (control, key, command, stays = control) => {
    await keys.tabTo(`[data-test=${control}]`)
    const answered = page.waitForResponse((r) => r.url().endsWith(`/ipc/${command}`))
    await keys.press(key)
    await answered
    await settled(page)
    assert.equal(await focused(page), stays, `after ${key} on ${control}`)
  }
  // Two tables are here: the arrow only opens the choice, which asks the program once made.
  await keys.tabTo('[data-test=import-to-new]')
  await keys.press('ArrowRight')
  await page.waitForSelector('[data-test=import-table]')
  await after('import-table', 'ArrowDown', 'check_import')
  assert.notEqual(await page.locator('[data-test=import-table]').inputValue(), '')
  await after('import-to-existing', 'ArrowLeft', 'check_import', 'import-to-new')
  assert.equal(await page.locator('[data-test=import-to-new]').isChecked(), true)
  await after('import-header', 'Space', 'preview_import')
  assert.equal(await page.locator('[data-test=import-header]').isChecked(), false)
  await after('import-delimiter', 'ArrowDown', 'preview_import')
  assert.equal(await page.locator('[data-test=import-delimiter]').inputValue(), ';')
  await after('import-encoding', 'ArrowDown', 'preview_import')
  assert.equal(await page.locator('[data-test=import-encoding]').inputValue(), 'windows-1252')
  await shoot(page, 'import-check-keyboard.png')
  assert.deepEqual(realProblems(problems), [])
})

test('after a folder of old dBase tables the joins they had are offered, and making one leaves the focus by them', async () => {
  dbfFile('CUSTOMER.DBF', 'CUSTID C(6); NAME C(20)', [['C1', 'Ann'], ['C2', 'Bo']])
  dbfFile('ORDERS.DBF', 'CUSTID C(6); TOTAL N(8,2)', [['C1', 12.5], ['C1', 3], ['C2', 7.25]])
  await held.bridge.control('dialogs', { choose: [join(held.bridge.data, 'old')] })
  await keys.tabTo('[data-test=import-another]', { back: true })
  await keys.press('Enter')
  await keys.tabTo('[data-test=import-choose-folder]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder]')
  await page.waitForFunction(() => !document.querySelector('[data-test=import-folder-rows]')?.textContent?.includes('Reading…'))
  // The run ends while another screen is shown, and says so there.
  const release = await holdCalls(page, 'run_import')
  await keys.tabTo('[data-test=import-folder-import]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder-cancel]')
  await keys.press('Control+h')
  await page.waitForFunction(() => !document.querySelector('[data-test=import-screen]'))
  release()
  await page.waitForSelector('[data-test=import-end-notice]')
  assert.equal(await page.locator('[data-test=import-end-heading]').innerText(), '2 of 2 tables imported.')
  await keys.tabTo('[data-test=import-end-show]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder-done] [data-test=join-offer]')
  assert.equal(await page.locator('[data-test=join-label]').innerText(), 'ORDERS, on CUSTID')
  // The joins are a guess from the fields' names and values, and the screen says so.
  const intro = await page.locator('[data-test=join-intro]').innerText()
  assert.match(intro, /same name in two of the tables, and their values match: a guess/)
  assert.doesNotMatch(intro, /joined its tables|the way they were/)
  await keys.tabTo('[data-test=join-ticked]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=structure-joins-made]')
  // The offer made has left; the keyboard stays with the joins rather than on the page.
  assert.equal(await page.evaluate(() => document.activeElement?.closest('[data-test=join-offers]') !== null), true)
  await shoot(page, 'import-joined.png', { fullPage: true })
  await keys.tabTo('[data-test=import-folder-another]')
  await keys.press('Enter')
  assert.deepEqual(realProblems(problems), [])
})

test('in German, what the program says of a CSV is said in German', async () => {
  const short = csvFile('kurz.csv', [['Name', 'Ort'], ['Ann', 'Leeds'], ['Bo']])
  await held.bridge.control('dialogs', { choose: [short] })
  await page.evaluate(() => localStorage.setItem('orvan.language', 'de'))
  await page.reload()
  await page.waitForSelector('[data-test=sidebar-import]')
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'de')
  await page.locator('body').focus()
  await keys.press('Control+i')
  await keys.tabTo('[data-test=import-pick]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-check]')
  assert.equal(await page.locator('[data-test=import-from-file-0]').innerText(), 'Name in der Datei · Text (bis 64)')
  assert.match(await page.locator('[data-test=import-notes]').innerText(), /1 Zeile hat weniger Werte, als es Spalten gibt; die fehlenden bleiben leer\./)
  assert.doesNotMatch(await page.locator('[data-test=import-check]').innerText(), /fewer values|up to 64/)
  await shoot(page, 'import-check-de.png')
  await page.evaluate(() => localStorage.removeItem('orvan.language'))
  assert.deepEqual(realProblems(problems), [])
})
