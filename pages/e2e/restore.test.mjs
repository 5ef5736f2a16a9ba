// The restore screen against the real program, with the keyboard alone: snapshots of the
// library made by the sqlite3 tool on earlier days are listed by day, one is read with what
// the user should know, confirmed and staged for the next opening of the database, shown
// waiting after the page is opened again, and cancelled; a damaged copy cannot be restored
// from; the settings screen's backup card shows the status and leads to the screen; the
// screen reads in every language.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { assertAccessible, keyboard, openPage, realProblems, shoot } from './harness.mjs'
import { withLibrary } from './library.mjs'

// The settings screen shows the backup card only once the program answers the backup-status
// command; until then its walk waits.

const languages = ['en', 'de', 'el', 'es', 'fr', 'it', 'ja', 'pl', 'pt-BR']
const catalogue = (language) => JSON.parse(readFileSync(new URL(`../src/i18n/${language}.json`, import.meta.url), 'utf8'))

/** The local time `daysAgo` days back at that hour and minute, as a snapshot stamp. */
function stampOf(daysAgo, hour, minute) {
  const at = new Date()
  at.setDate(at.getDate() - daysAgo)
  at.setHours(hour, minute, 0, 0)
  const two = (n) => String(n).padStart(2, '0')
  return `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}-${two(at.getHours())}${two(at.getMinutes())}00`
}

const torn = stampOf(4, 8, 0)
const older = stampOf(3, 9, 30)
const damaged = stampOf(2, 12, 0)
const chosen = stampOf(1, 17, 0)
const today = stampOf(0, 0, 0)

const lib = withLibrary(async (held) => {
  const file = join(held.bridge.data, 'Library.crv')
  const folder = join(held.bridge.data, 'Library Backups')
  mkdirSync(folder, { recursive: true })
  const copy = (stamp) => {
    const to = join(folder, `Library-${stamp}.crv`)
    execFileSync('sqlite3', [file, `VACUUM INTO '${to.replaceAll("'", "''")}'`])
    return to
  }
  const text = (value) => ({ type: 'text', value })
  const addBooks = (n, from) =>
    held.exec('commit_edit', {
      table: held.books.ident,
      edits: Array.from({ length: n }, (_, i) => ({ edit: 'insert', values: { [held.books.fields[0].ident]: text(`More ${from + i}`) } })),
    })
  // A copy whose pages past the first are overwritten: the file is there, its contents are not.
  const broken = copy(torn)
  const bytes = readFileSync(broken)
  bytes.fill(0x5a, 4096, bytes.length)
  writeFileSync(broken, bytes)
  copy(older)
  // A copy that reads, but one of its tables has lost a column every table needs.
  execFileSync('sqlite3', [copy(damaged), `ALTER TABLE "${held.loans.ident}" DROP COLUMN _version`])
  await addBooks(5, 1)
  copy(chosen)
  await addBooks(2, 6)
  copy(today)
  held.file = file
  held.folder = folder
}, { snapshots: true })

const records = () => lib.sql('SELECT (SELECT count(*) FROM "' + lib.books.ident + '") + (SELECT count(*) FROM "' + lib.loans.ident + '") AS n')[0].n
const marker = () => join(lib.bridge.data, 'Library.crv.restore-marker.json')
const staged = () => join(lib.bridge.data, 'Library.crv.restore-pending')

// Once the point is examined (a busy machine takes a while), its offer is taken and the
// question confirmed, with the keyboard.
async function confirmOffer(page, keys) {
  await page.waitForSelector('[data-test=restore-offer]', { timeout: 120000 })
  await keys.tabTo('[data-test=restore-offer]')
  await keys.press('Enter')
  await page.waitForSelector('#restore-question:focus')
  await keys.tabTo('[data-test=restore-confirm]')
  await keys.press('Enter')
}

test('a point is read, confirmed and staged, shown waiting after a reload and cancelled, with the keyboard alone', async () => {
  const { bridge, browser } = lib
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)

  await keys.press('Control+b')
  await page.waitForSelector(`[data-test=restore-point][data-stamp="${chosen}"]`)
  assert.equal(await page.title(), 'Orvanta | Library | Backup & restore')
  assert.equal(await page.locator('[data-test=sidebar-restore]').getAttribute('aria-current'), 'page')
  // One heading a day, newest first: today's, yesterday's, then the older days by their weekdays.
  const days = await page.locator('[data-day]').evaluateAll((groups) => groups.map((g) => g.getAttribute('data-day')))
  assert.deepEqual(days, [today, chosen, damaged, older, torn].map((s) => s.slice(0, 8)))
  assert.equal(await page.locator(`[data-day="${today.slice(0, 8)}"] h2`).innerText(), 'TODAY')
  assert.equal(await page.locator(`[data-day="${chosen.slice(0, 8)}"] h2`).innerText(), 'YESTERDAY')
  assert.equal(await page.locator('[data-test=restore-nothing]').innerText(), 'Choose a moment on the left to see what is in it.')
  await shoot(page, 'restore-list.png')

  const before = records()
  await keys.tabTo(`[data-stamp="${chosen}"]`)
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-heading]')
  assert.match(await page.locator('[data-test=restore-heading]').innerText(), /^Restore from yesterday at /)
  assert.equal(await page.locator(`[data-stamp="${chosen}"]`).getAttribute('aria-current'), 'true')
  const facts = await Promise.all(['database', 'tables', 'rows'].map((f) => page.locator(`[data-test=restore-fact-${f}]`).innerText()))
  assert.deepEqual(facts, ['Library', '2', String(before - 2)])
  // Today's copy is newer, and so is any the program took itself since the library was opened.
  const newer = await page.locator('[data-test=restore-point]').evaluateAll((rows, s) => rows.findIndex((r) => r.dataset.stamp === s), chosen)
  const warnings = await page.locator('[data-warning]').evaluateAll((items) => items.map((w) => [w.getAttribute('data-warning'), w.textContent.trim()]))
  assert.deepEqual(warnings, [
    ['NotTheNewest', newer === 1 ? 'There is 1 newer backup than this one.' : `There are ${newer} newer backups than this one.`],
    ['RowsLost', `The database holds ${before} records now; this backup holds ${before - 2}.`],
  ])
  await shoot(page, 'restore-chosen.png')

  await keys.tabTo('[data-test=restore-offer]')
  await keys.press('Enter')
  await page.waitForSelector('#restore-question:focus')
  const question = await page.locator('[data-test=restore-question]').innerText()
  assert.match(question, /The change is made the next time this database is opened\./)
  assert.match(question, /The database as it is now is kept, not deleted, so this can be undone\./)
  await shoot(page, 'restore-question.png')
  await keys.tabTo('[data-test=restore-confirm]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-pending] h2:focus')
  assert.match(await page.locator('[data-test=restore-pending-body]').innerText(), /^The backup from yesterday at .+ will be restored the next time this database is opened\.$/)
  // Staged beside the database, and nothing else changed: the database still holds its records.
  const written = JSON.parse(readFileSync(marker(), 'utf8'))
  assert.ok(written.source.endsWith(`Library-${chosen}.crv`), written.source)
  assert.equal(statSync(staged()).size, statSync(written.source).size)
  assert.equal(records(), before)
  await shoot(page, 'restore-pending.png')

  // Opened again, the page learns of the waiting restore from the program itself.
  await page.reload()
  await page.waitForSelector('[data-test=grid-table]')
  await keys.press('Control+b')
  await page.waitForSelector('[data-test=restore-pending]')
  assert.match(await page.locator('[data-test=restore-pending-body]').innerText(), /yesterday at /)
  await keys.tabTo('[data-test=restore-pending-cancel]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-pending]', { state: 'detached' })
  assert.equal(existsSync(marker()), false)
  assert.equal(existsSync(staged()), false)
  await assertAccessible(page, 'restore screen after cancelling')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the database a restore set aside is listed, shown in the file manager with the keyboard, and so is the open one', async () => {
  const { bridge, browser } = lib
  // As applying a restore leaves it: the replaced file beside the database, named by the second.
  const aside = join(bridge.data, 'Library.crv.replaced-1765875600.crv')
  execFileSync('sqlite3', [lib.file, `VACUUM INTO '${aside.replaceAll("'", "''")}'`])
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  await keys.press('Control+b')
  await page.waitForSelector('[data-test=restore-replaced]')
  assert.equal(await page.locator('[data-test=restore-replaced-path]').innerText(), aside)
  assert.match(await page.locator('[data-test=restore-replaced-copy]').innerText(), /Set aside .*2025 · /)
  await keys.tabTo('[data-test=restore-replaced-show]')
  await keys.press('Enter')
  let state = await bridge.control('state')
  for (let i = 0; i < 50 && !state.opened.includes(`show ${aside}`); i++) {
    await new Promise((resolve) => setTimeout(resolve, 50))
    state = await bridge.control('state')
  }
  assert.ok(state.opened.includes(`show ${aside}`), JSON.stringify(state.opened))
  assert.equal(await page.locator('[data-test=restore-replaced-show]').evaluate((b) => b === document.activeElement), true)
  await assertAccessible(page, 'restore screen with a set-aside database')

  await page.click('[data-test=sidebar-database]')
  await page.waitForSelector('[data-test=databases-screen]')
  assert.equal(await page.locator('[data-test=current-folder]').innerText(), `Kept in ${bridge.data}`)
  await keys.tabTo('[data-test=show-in-file-manager]')
  await keys.press('Enter')
  for (let i = 0; i < 50 && !state.opened.includes(`show ${lib.file}`); i++) {
    await new Promise((resolve) => setTimeout(resolve, 50))
    state = await bridge.control('state')
  }
  assert.ok(state.opened.includes(`show ${lib.file}`), JSON.stringify(state.opened))
  await assertAccessible(page, 'databases screen')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a damaged copy is shown as such and cannot be restored from, and one that cannot be read says why', async () => {
  const { page, problems } = await openPage(lib.browser.context, lib.bridge.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  await keys.press('Control+b')
  await page.waitForSelector(`[data-stamp="${damaged}"]`)
  await keys.tabTo(`[data-stamp="${damaged}"]`)
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-unusable]')
  assert.equal(await page.locator('[data-test=restore-unusable]').innerText(), 'This backup cannot be restored from')
  assert.equal(await page.locator('[data-warning=Damaged] > p').innerText(), 'This backup is damaged and cannot be restored from.')
  const lines = await page.locator('[data-warning=Damaged] li').allInnerTexts()
  assert.ok(lines.some((line) => line.startsWith(`system-columns: '${lib.loans.ident}' has no '_version' column`)), lines.join('\n'))
  assert.equal(await page.locator('[data-test=restore-offer]').count(), 0)
  await shoot(page, 'restore-damaged.png')

  // A copy that cannot even be read is no choice at all: the program's own sentence says why.
  await keys.tabTo(`[data-stamp="${torn}"]`)
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-error]')
  assert.notEqual((await page.locator('[data-test=restore-error] p').innerText()).trim(), '')
  assert.equal(await page.locator('[data-test=restore-nothing]').count(), 1)
  assert.equal(await page.locator(`[data-stamp="${torn}"]`).getAttribute('aria-current'), 'true')
  await shoot(page, 'restore-unreadable.png')
  assert.equal(existsSync(marker()), false)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the backup card shows how the snapshots stand and leads to the restore screen', async () => {
  const { page, problems } = await openPage(lib.browser.context, lib.bridge.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  await keys.press('Control+,')
  await page.waitForSelector('[data-test=backup-snapshots]')
  const snapshots = () => readdirSync(lib.folder).filter((name) => /^Library-\d{8}-\d{6}(-\d\d)?\.crv$/.test(name))
  // The runner counts the folder at its own ticks: copies this test made by hand after the
  // window's first snapshot are counted at the next one, so the card shows at least that one.
  const shown = Number(await page.locator('[data-test=backup-snapshots]').innerText())
  assert.ok(shown >= 1 && shown <= snapshots().length, `${shown} of ${snapshots().length}`)
  assert.notEqual(await page.locator('[data-test=backup-latest]').innerText(), 'Never')
  assert.match(await page.locator('[data-test=backup-space]').innerText(), /\d/)
  await shoot(page, 'settings-backups.png')
  await keys.tabTo('[data-test=settings-go-restore]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-screen] [data-test=restore-point]')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the restore screen reads in every language', async () => {
  const { page, problems } = await openPage(lib.browser.context, lib.bridge.page())
  await page.setViewportSize({ width: 1024, height: 800 })
  for (const language of languages) {
    await page.evaluate((l) => localStorage.setItem('orvan.language', l), language)
    await page.reload()
    await page.waitForSelector('[data-test=grid-table]')
    await page.keyboard.press('Control+b')
    await page.locator(`[data-stamp="${chosen}"]`).click()
    await page.waitForSelector('[data-test=restore-heading]')
    const words = catalogue(language)
    assert.equal((await page.locator('#screen h1').innerText()).replace(/\s*\?$/, ''), words.sidebar.restore, language)
    assert.equal(await page.locator('[data-test=restore-offer]').innerText(), words.restore.chosen.confirm, language)
    if (language === 'ja' || language === 'de') await shoot(page, `restore-${language}.png`)
    else await assertAccessible(page, `restore screen in ${language}`)
  }
  await page.evaluate(() => localStorage.removeItem('orvan.language'))
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a long examination and a long staging show how far they are and are stopped with the keyboard, leaving nothing behind', async () => {
  const { bridge, browser } = lib
  // A copy with a large history whose index leads with random text, whose check takes seconds.
  const large = stampOf(5, 10, 0)
  const big = join(lib.folder, `Library-${large}.crv`)
  execFileSync('sqlite3', [lib.file, `VACUUM INTO '${big.replaceAll("'", "''")}'`])
  execFileSync('sqlite3', [big, "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1500000) INSERT INTO _sys_history (table_ident, row_id, at, by, kind) SELECT hex(randomblob(24)), i, '2020-01-01 09:00:00', 'bulk', 'added' FROM c;"])
  const files = () => readdirSync(bridge.data).filter((name) => !/-(wal|shm)$/.test(name)).sort()
  const before = { files: files(), backups: readdirSync(lib.folder), records: records() }
  // Files the screen's work left in the backups folder: any but the snapshots the program may take meanwhile.
  const leftInBackups = () => readdirSync(lib.folder).filter((name) => !before.backups.includes(name) && !/^Library-\d{8}-\d{6}(-\d\d)?\.crv$/.test(name))
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-test'))
  // The program's first report reaches the bar.
  const reported = () => page.waitForSelector('[data-test=restore-work] [role=progressbar][aria-valuenow]')

  await keys.press('Control+b')
  await page.waitForSelector(`[data-stamp="${large}"]`)
  await keys.tabTo(`[data-stamp="${large}"]`)
  await keys.press('Enter')
  await reported()
  assert.equal(await page.locator('[data-test=restore-examining]').innerText(), 'Opening the backup…')
  const bar = page.locator('[data-test=restore-work] [role=progressbar]')
  assert.equal(await bar.getAttribute('aria-valuemax'), '100')
  assert.match(await bar.getAttribute('aria-valuetext'), /^\d+% done$/)
  await assertAccessible(page, 'restore screen while a backup is opened')
  await shoot(page, 'restore-examining.png')
  await keys.tabTo('[data-test=restore-work] [data-test=work-stop]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-stopped]')
  assert.equal(await page.locator('[data-test=restore-stopped]').innerText(), 'Opening the backup was stopped. Nothing was changed.')
  assert.equal(await page.locator('[data-test=restore-error]').count(), 0)
  // The Stop went with the work: the keyboard is back on the moment.
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-stamp')), large)

  // Read to its end, then confirmed: the copy beside the database is stopped in its turn.
  await keys.press('Enter')
  await confirmOffer(page, keys)
  await page.waitForSelector('[data-test=restore-staging]')
  assert.equal(await focused(), 'work-stop')
  await reported()
  assert.equal(await page.locator('[data-test=restore-staging]').innerText(), 'Copying the backup beside the database…')
  await assertAccessible(page, 'restore screen while a restore is made ready')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-stopped]')
  assert.equal(await page.locator('[data-test=restore-stopped]').innerText(), 'The restore was stopped before it was ready. Nothing was changed.')
  assert.equal(await page.locator('[data-test=restore-pending]').count(), 0)
  assert.equal(await focused(), 'restore-offer')
  await assertAccessible(page, 'restore screen after a stop')

  // No side file, no marker, nothing fetched or half copied, the database as it was.
  assert.deepEqual(files(), before.files)
  assert.deepEqual(leftInBackups(), [])
  assert.equal(existsSync(marker()), false)
  assert.equal(existsSync(staged()), false)
  assert.equal(records(), before.records)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
  rmSync(big)
})

test('a staged restore is applied by opening the open database again from Databases, with the keyboard alone', async () => {
  const { bridge, browser } = lib
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  await keys.press('Control+b')
  await page.waitForSelector(`[data-stamp="${chosen}"]`)
  await keys.tabTo(`[data-stamp="${chosen}"]`)
  await keys.press('Enter')
  await confirmOffer(page, keys)
  await page.waitForSelector('[data-test=restore-pending]')
  const inBackup = JSON.parse(execFileSync('sqlite3', ['-json', join(lib.folder, `Library-${chosen}.crv`), `SELECT (SELECT count(*) FROM "${lib.books.ident}") + (SELECT count(*) FROM "${lib.loans.ident}") AS n`], { encoding: 'utf8' }))[0].n
  assert.notEqual(records(), inBackup)

  // The open database's own entry is offered while the restore waits, and opening it applies it.
  await page.click('[data-test=sidebar-database]')
  await page.waitForSelector('[data-test=databases-screen]')
  const openNow = page.locator('[data-test=recent-list] li', { hasText: lib.file }).locator('[data-test=recent-open]')
  assert.equal(await openNow.innerText(), 'Open now')
  assert.equal(await openNow.isDisabled(), false)
  await assertAccessible(page, 'databases screen while a restore waits')
  await openNow.focus()
  await keys.press('Enter')
  await page.waitForSelector('[data-test=restore-applied]')
  assert.equal(records(), inBackup)
  assert.equal(existsSync(marker()), false)
  // Applied, nothing waits: the entry is the open database again, not offered.
  await page.click('[data-test=sidebar-database]')
  await page.waitForSelector('[data-test=databases-screen]')
  assert.equal(await openNow.isDisabled(), true)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
