// Values the import would not store as the file writes them, through the real bridge: a
// letter the chosen encoding lacks is noted above the columns, shown after the first values
// of its column and counted beside it; a code a whole-number type would shorten is counted;
// the result repeats both counts.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { keyboard, openPage, realProblems, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()

// UTF-8 rows by Python's csv module, and one row at 40 written by a Windows-1252 writer.
function mixedFile(name) {
  const path = join(held.bridge.data, name)
  const script = [
    'import csv,sys',
    'def w(rows, enc, mode): csv.writer(open(sys.argv[1], mode, newline="", encoding=enc)).writerows(rows)',
    'w([["Code", "Name"]] + [["0%d" % (1000 + i), "Zoë %d" % i] for i in range(1, 40)], "utf-8", "w")',
    'w([["01040", "José"]], "cp1252", "a")',
    'w([["0%d" % (1000 + i), "Ana %d" % i] for i in range(41, 61)], "utf-8", "a")',
  ].join('\n')
  execFileSync('/usr/bin/python3', ['-c', script, path])
  return path
}

test('a letter the chosen encoding lacks is noted, shown and counted, and digits a type loses are counted', async () => {
  assert.ok('ok' in (await held.bridge.ipc('create_database', { path: join(held.bridge.data, 'Codes.crv'), displayName: 'Codes' })))
  await held.bridge.control('dialogs', { choose: [mixedFile('mixed.csv')] })
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.waitForSelector('[data-test=sidebar-import]')
  const keys = keyboard(page)
  await page.locator('body').focus()
  await keys.press('Control+i')
  await keys.tabTo('[data-test=import-pick]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=import-check]')

  await page.locator('[data-test=import-encoding]').selectOption('UTF-8')
  await page.waitForFunction(() => document.querySelector('[data-test=import-notes]')?.textContent?.includes('no letter for'))
  assert.match(await page.locator('[data-test=import-notes]').innerText(), /1 value holds bytes that UTF-8 has no letter for; it is shown after the first few values of its column\./)
  const samples = await page.locator('[data-test=import-column-1] [data-value]').allInnerTexts()
  assert.equal(samples.at(-1), 'Jos\uFFFD')
  await page.waitForSelector('[data-test=import-kept-1]')
  assert.equal(await page.locator('[data-test=import-kept-1]').innerText(), '1 of these values holds letters that may not be read as written; see the notes above.')

  // The codes keep their leading zero as text; made whole numbers, every one loses it.
  assert.equal(await page.locator('[data-test=import-type-0]').innerText(), 'Text (64)')
  await page.locator('[data-test=import-change-type-0]').click()
  await page.locator('[data-test=import-type-picker-0] select').selectOption('integer')
  await page.locator('[data-test=import-type-save-0]').click()
  await page.waitForSelector('[data-test=import-kept-0]')
  assert.equal(await page.locator('[data-test=import-kept-0]').innerText(), '60 of these values will lose digits they are written with, such as leading or trailing zeros.')

  // The result repeats both counts beside the preview's note.
  await page.locator('[data-test=import-run]').click()
  await page.waitForSelector('[data-test=import-done]')
  assert.equal(await page.locator('[data-test=import-done-misread]').innerText(), '1 value was stored with letters that may not be as they are written in the file.')
  assert.equal(await page.locator('[data-test=import-done-reshaped]').innerText(), '60 values were stored without some of the digits they are written with, such as leading or trailing zeros.')
  assert.match(await page.locator('[data-test=import-done-lines]').innerText(), /1 value holds bytes that UTF-8 has no letter for/)
  assert.deepEqual(realProblems(problems), [])
})
