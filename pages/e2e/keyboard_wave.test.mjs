// The screens of the import, structure, restore and web-page work with the keyboard alone,
// against the real program: each task is done once with Tab, Shift+Tab, Enter, Space, the
// arrows and typing, every key counted, and once more with the pointer, a click counted as
// one key beside the keys typed. The keyboard may take at most half as many keys again as
// the pointer. axe checks the states the keyboard reaches.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { basename, join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, until } from './harness.mjs'
import { withLibrary } from './library.mjs'

/** The keyboard may take this many times the pointer's count. */
const most = 1.5

/** The pointer, counting one key a click and one a character typed. A list is opened and an
 *  option chosen: two clicks. A text box is clicked into and its text selected with Ctrl+A
 *  before the new text is typed. */
function pointer(page) {
  let count = 0
  const at = (target) => (typeof target === 'string' ? page.locator(target) : target)
  return {
    async click(target) {
      await at(target).click()
      count += 1
    },
    async choose(target, label) {
      await at(target).selectOption({ label })
      count += 2
    },
    async retype(target, text) {
      await at(target).click()
      await page.keyboard.press('Control+a')
      await page.keyboard.type(text)
      count += 2 + [...text].length
    },
    take() {
      const was = count
      count = 0
      return was
    },
  }
}

/** Chooses the option labelled `label` of the focused list with the arrow keys, counted. */
async function choose(page, keys, label) {
  const [at, to] = await page.evaluate((l) => {
    const list = document.activeElement
    if (!(list instanceof HTMLSelectElement)) return [-1, -1]
    return [list.selectedIndex, [...list.options].findIndex((o) => o.textContent?.trim() === l)]
  }, label)
  if (at < 0 || to < 0) throw new Error(`no option ${label} in the focused list`)
  await keys.press(to < at ? 'ArrowUp' : 'ArrowDown', Math.abs(to - at))
}

/** What a desktop file dialog takes, the same with either hand: the file's name typed, then
 *  Enter or a click on its button. The test answers the dialog for the program. */
const dialogKeys = (path) => [...basename(path)].length + 1

/** Fails when the keyboard's count is past `most` times the pointer's; writes both. */
function within(t, task, byKeys, byPointer) {
  t.diagnostic(`${task}: ${byKeys} keys alone, ${byPointer} with the pointer (${(byKeys / byPointer).toFixed(2)}×)`)
  assert.ok(byKeys <= most * byPointer, `${task}: ${byKeys} keys against ${byPointer} with the pointer`)
}

// An Approach folder of two dBase tables made by python3-dbf.
const dbfScript = `
import dbf, json, sys
folder, tables = sys.argv[1], json.load(sys.stdin)
for stem, specs, rows in tables:
    t = dbf.Table(f"{folder}/{stem}.DBF", specs, dbf_type='db3')
    t.open(dbf.READ_WRITE)
    for row in rows:
        t.append(tuple(row))
    t.close()
`
function approachFolder(root, name, stems) {
  const folder = join(root, name)
  mkdirSync(folder, { recursive: true })
  const tables = stems.map((stem, i) => [stem, 'NAME C(20); QTY N(4,0)', [[`${stem} one`, i], [`${stem} two`, i + 1]]])
  execFileSync('/usr/bin/python3', ['-c', dbfScript, folder], { input: JSON.stringify(tables) })
  return folder
}

/** A snapshot stamp of yesterday at five in the afternoon, local time. */
function yesterday() {
  const at = new Date()
  at.setDate(at.getDate() - 1)
  at.setHours(17, 0, 0, 0)
  const two = (n) => String(n).padStart(2, '0')
  return `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}-170000`
}
const stamp = yesterday()

const lib = withLibrary(async (held) => {
  const { bridge, exec, books, saveListReport } = held
  // Customers keyed by CustID, which orders imported later point at.
  const customers = await exec('create_table', { display_name: 'Customers', fields: [field('CustID'), field('Name')] })
  const [custId, name] = customers.fields.map((f) => f.ident)
  await exec('commit_edit', {
    table: customers.ident,
    edits: [['C1', 'Ann'], ['C2', 'Bo'], ['C3', 'Cy']].map(([id, who]) => ({ edit: 'insert', values: { [custId]: { type: 'text', value: id }, [name]: { type: 'text', value: who } } })),
  })
  held.customers = customers
  // Orders kept by an old dBase application: joins are offered only after such a table.
  held.orders = (file) => {
    const folder = join(bridge.data, 'shop')
    mkdirSync(folder, { recursive: true })
    const rows = [[1, 'C1', 'first'], [2, 'C1', 'again'], [3, 'C2', 'late'], [4, 'C3', '']]
    execFileSync('/usr/bin/python3', ['-c', dbfScript, folder], { input: JSON.stringify([[file, 'ORDERNO N(4,0); CUSTID C(6); NOTE C(20)', rows]]) })
    return join(folder, `${file}.DBF`)
  }
  held.folders = [approachFolder(bridge.data, 'stock', ['PARTS', 'BINS', 'TOOLS']), approachFolder(bridge.data, 'depot', ['GOODS', 'SHELVES', 'CRATES'])]
  // A copy of the library taken yesterday, in the folder the snapshots go to.
  const backups = join(bridge.data, 'Library Backups')
  mkdirSync(backups, { recursive: true })
  execFileSync('sqlite3', [join(bridge.data, 'Library.crv'), `VACUUM INTO '${join(backups, `Library-${stamp}.crv`).replaceAll("'", "''")}'`])
  const [title] = books.fields.map((f) => f.ident)
  await saveListReport('Shelf', [title], 'The shelf')
}, { snapshots: true })

async function openLibrary() {
  const { page, problems } = await openPage(lib.browser.context, lib.bridge.page())
  await page.setViewportSize({ width: 1300, height: 900 })
  await page.waitForSelector('[data-test=grid-table]')
  return { page, problems }
}

const show = (page, view) =>
  page.evaluate((v) => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('navigation').show(v), view)

/** Back on the books, where each task starts, uncounted. */
async function onBooks(page) {
  await show(page, { screen: 'table', table: lib.books.ident })
  await page.waitForSelector('[data-test=grid-table]')
  await page.waitForFunction(() => document.activeElement?.tagName === 'H1')
}

const tableNamed = async (name) => (await execute(lib.bridge, 'list_tables')).find((t) => t.display_name === name)

test('an old dBase table imported as a new table with a field retyped, and the join its summary offers made', async (t) => {
  const { page, problems } = await openLibrary()
  const keys = keyboard(page)
  const mouse = pointer(page)
  const [fileA, fileB] = [lib.orders('ORDERS-A'), lib.orders('ORDERS-B')]

  // The keyboard: Ctrl+I, the file, the table's name, the first column as text, the import;
  // then the summary, where the join from the customers' key is offered, and the join.
  await lib.bridge.control('dialogs', { choose: [fileA] })
  await onBooks(page)
  await keys.press('Control+i')
  await page.waitForSelector('[data-test=import-choose]')
  await keys.tabTo('[data-test=import-pick]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-check]')
  await assertAccessible(page, 'the import wizard’s check step')
  await keys.retype('[data-test=import-table-name]', 'Orders from the shop')
  await keys.tabTo('[data-test=import-change-type-0]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-type-picker-0] select:focus')
  await choose(page, keys, 'Text')
  // Enter on the list saves the kind chosen.
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-type-picker-0]', { state: 'detached' })
  assert.equal(await page.locator('[data-test=import-type-0]').innerText(), 'Text')
  await keys.tabTo('[data-test=import-run]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-done]')
  await assertAccessible(page, 'the import wizard’s done step')
  await keys.tabTo('[data-test=import-done-summary]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=structure-import] [data-test=join-offer]')
  // Opened after the import, the focus is on what the import did.
  await page.waitForSelector('#structure-import-title:focus')
  await assertAccessible(page, 'the structure screen offering a join')
  await keys.tabTo('[data-test=join-ticked]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=structure-joins-made]')
  await assertAccessible(page, 'the structure screen with the join made')
  const byKeys = keys.take() + dialogKeys(fileA)

  // The pointer, on another copy of the file.
  await lib.bridge.control('dialogs', { choose: [fileB] })
  await onBooks(page)
  await mouse.click('[data-test=sidebar-import]')
  await mouse.click('[data-test=import-pick]')
  await page.waitForSelector('[data-test=import-check]')
  await mouse.retype('[data-test=import-table-name]', 'Orders from the till')
  await mouse.click('[data-test=import-change-type-0]')
  await mouse.choose('[data-test=import-type-picker-0] select', 'Text')
  await mouse.click('[data-test=import-type-save-0]')
  await mouse.click('[data-test=import-run]')
  await page.waitForSelector('[data-test=import-done]')
  await mouse.click('[data-test=import-done-summary]')
  await page.waitForSelector('[data-test=structure-import] [data-test=join-offer]')
  await mouse.click('[data-test=join-ticked]')
  await page.waitForSelector('[data-test=structure-joins-made]')
  const byPointer = mouse.take() + dialogKeys(fileB)

  for (const name of ['Orders from the shop', 'Orders from the till']) {
    const table = await tableNamed(name)
    assert.ok(table, name)
    const described = await execute(lib.bridge, 'describe_table', { table: table.ident })
    assert.equal(described.fields[0].field_type.kind, 'text', name)
    const rows = await execute(lib.bridge, 'query_rows', { table: table.ident, find: null, sort: [], offset: 0, limit: 10 })
    assert.equal(rows.total, 4, name)
  }
  const joins = (await execute(lib.bridge, 'list_relationships')).filter((r) => r.from.table === lib.customers.ident)
  assert.equal(joins.length, 2, JSON.stringify(joins))
  within(t, 'import a dBase table with a field retyped and make the join offered', byKeys, byPointer)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a folder of Approach tables imported, one renamed and one left out', async (t) => {
  const { page, problems } = await openLibrary()
  const keys = keyboard(page)
  const mouse = pointer(page)
  const [stock, depot] = lib.folders

  await onBooks(page)
  await keys.press('Control+i')
  await page.waitForSelector('[data-test=import-choose]')
  await lib.bridge.control('dialogs', { choose: [stock] })
  await keys.tabToText('button', 'Import a folder of Approach files…')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder]')
  // The button that chose the folder has gone: the focus is on the first file's tick.
  await page.waitForSelector('[data-test=import-folder-row-0] [data-test=import-folder-tick]:focus')
  await page.waitForFunction(() => !document.querySelector('[data-test=import-folder-rows]')?.textContent?.includes('Reading…'))
  await assertAccessible(page, 'the folder import, its files read')
  await keys.retype('[data-test=import-folder-row-1] [data-test=import-folder-name]', 'Spare parts')
  await keys.tabTo('[data-test=import-folder-row-2] [data-test=import-folder-tick]')
  await keys.press('Space')
  await keys.tabTo('[data-test=import-folder-import]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-folder-done]')
  await assertAccessible(page, 'the folder import done')
  const byKeys = keys.take() + dialogKeys(stock)

  // The report of the folder just imported stays on the import screen until another import starts.
  await page.evaluate(() => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('importFolder').reset())
  await onBooks(page)
  await mouse.click('[data-test=sidebar-import]')
  await page.waitForSelector('[data-test=import-choose]')
  await lib.bridge.control('dialogs', { choose: [depot] })
  await mouse.click(page.getByRole('button', { name: 'Import a folder of Approach files…' }))
  await page.waitForSelector('[data-test=import-folder]')
  await page.waitForFunction(() => !document.querySelector('[data-test=import-folder-rows]')?.textContent?.includes('Reading…'))
  await mouse.retype('[data-test=import-folder-row-1] [data-test=import-folder-name]', 'Spare goods')
  await mouse.click('[data-test=import-folder-row-2] [data-test=import-folder-tick]')
  await mouse.click('[data-test=import-folder-import]')
  await page.waitForSelector('[data-test=import-folder-done]')
  const byPointer = mouse.take() + dialogKeys(depot)

  const names = (await execute(lib.bridge, 'list_tables')).map((t) => t.display_name)
  for (const kept of ['Spare parts', 'Spare goods']) assert.ok(names.includes(kept), names.join(', '))
  // The third file of each folder by name was left out.
  for (const left of ['TOOLS', 'SHELVES']) assert.ok(!names.some((n) => n.toUpperCase() === left), names.join(', '))
  within(t, 'import a folder with one table renamed and one left out', byKeys, byPointer)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('yesterday’s backup chosen and its restore staged for the next opening, then cancelled', async (t) => {
  const { page, problems } = await openLibrary()
  const keys = keyboard(page)
  const mouse = pointer(page)
  const point = `[data-test=restore-point][data-stamp="${stamp}"]`

  await onBooks(page)
  await keys.press('Control+b')
  // Once the moments are read the focus is on the newest.
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-test') === 'restore-point')
  await assertAccessible(page, 'the restore screen')
  await keys.tabTo(point)
  await keys.press('Enter')
  // It can be restored from: the focus is on its Restore button, which reads what the panel says.
  await page.waitForSelector('[data-test=restore-offer]:focus')
  const described = await page.evaluate(() =>
    (document.activeElement?.getAttribute('aria-describedby') ?? '').split(' ').map((id) => document.getElementById(id)?.textContent?.trim()),
  )
  assert.match(described[0], /^Restore from yesterday at /)
  await assertAccessible(page, 'a backup chosen')
  await keys.press('Enter')
  await page.waitForSelector('#restore-question:focus')
  await keys.tabTo('[data-test=restore-confirm]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-pending] h2:focus')
  await assertAccessible(page, 'a restore waiting')
  const byKeys = keys.take()
  await keys.tabTo('[data-test=restore-pending-cancel]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-pending]', { state: 'detached' })
  t.diagnostic(`keys pressed to cancel the waiting restore: ${keys.take()}`)

  await onBooks(page)
  await mouse.click('[data-test=sidebar-restore]')
  await mouse.click(point)
  await mouse.click('[data-test=restore-offer]')
  await mouse.click('[data-test=restore-confirm]')
  await page.waitForSelector('[data-test=restore-pending]')
  const byPointer = mouse.take()
  await page.locator('[data-test=restore-pending-cancel]').click()
  await page.waitForSelector('[data-test=restore-pending]', { state: 'detached' })
  within(t, 'stage the restore of yesterday’s backup', byKeys, byPointer)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a report saved as a web page, then to the same file again', async (t) => {
  const { page, problems } = await openLibrary()
  const keys = keyboard(page)
  const mouse = pointer(page)

  const task = async (file, path) => {
    await show(page, { screen: 'reports', table: lib.books.ident })
    await page.waitForSelector('[data-test=reports-screen] [data-test=reports-open]')
    await path.open()
    await page.waitForSelector('[data-test=report-web-page]')
    await page.waitForFunction(() => !document.querySelector('[data-test=report-web-save]')?.disabled)
    await lib.bridge.control('dialogs', { choose: [file] })
    await path.save()
    await page.waitForSelector('[data-test=web-page-saved]')
    await until(() => existsSync(file), `${file} written`)
    writeFileSync(file, 'old')
    await path.again()
    await until(() => readFileSync(file, 'utf8').includes('The shelf'), `${file} written again`)
    await page.locator('[data-test=report-close]').click()
    await page.waitForSelector('[data-test=reports-screen] [data-test=reports-open]')
  }

  const byKeysFile = join(lib.bridge.data, 'shelf.html')
  await task(byKeysFile, {
    open: async () => {
      await page.waitForFunction(() => document.activeElement?.tagName === 'H1')
      await keys.tabToText('[data-test=reports-open]', 'Shelf')
      await keys.press('Enter')
    },
    save: async () => {
      await keys.tabTo('[data-test=report-web-save]')
      await keys.press('Enter')
    },
    again: async () => {
      // Saved, the focus is on the card that can save it again and says where it went.
      await page.waitForSelector('[data-test=web-again]:focus')
      await assertAccessible(page, 'the web page saved')
      await keys.press('Enter')
    },
  })
  const byKeys = keys.take() + dialogKeys(byKeysFile)

  const byPointerFile = join(lib.bridge.data, 'books.html')
  await task(byPointerFile, {
    open: () => mouse.click(page.locator('[data-test=reports-open]', { hasText: 'Shelf' })),
    save: () => mouse.click('[data-test=report-web-save]'),
    again: () => mouse.click('[data-test=web-again]'),
  })
  const byPointer = mouse.take() + dialogKeys(byPointerFile)
  within(t, 'save a report as a web page, and again', byKeys, byPointer)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
