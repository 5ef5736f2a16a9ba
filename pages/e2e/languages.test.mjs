// The table screen, the schema designer, its templates, the apps screen, the report designer,
// the form designer and the sharing, restore and import screens in every language at the
// window's smallest size: no button's words are cut off, and axe finds nothing serious.
// Pictures are saved when ORVAN_SCREENSHOTS names a folder.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { assertAccessible, execute, field, listReport, openPage, realProblems, shoot, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()
const languages = ['en', 'de', 'el', 'es', 'fr', 'it', 'ja', 'pl', 'pt-BR']
const pictured = ['en', 'de', 'ja']
// The window's least size while the side panel stands, and while it is hidden.
const smallest = { width: 900, height: 600 }
const narrowest = { width: 720, height: 600 }

async function makeBooks() {
  await held.bridge.ipc('create_database', { path: join(held.bridge.data, 'Shop.crv'), displayName: 'Shop' })
  const books = await execute(held.bridge, 'create_table', {
    display_name: 'Books',
    fields: [field('Title'), field('Price', { kind: 'decimal', scale: 2 }), field('Bought', { kind: 'date' }), field('Signed', { kind: 'boolean' })],
  })
  await execute(held.bridge, 'save_app', { app: { name: 'Bookshop', tables: [books.ident] }, rename_from: null })
  const [title, price] = books.fields
  await execute(held.bridge, 'save_form', { table: books.ident, rename_from: null, form: { name: 'Card', width: 96, when_opened: null, when_new: null, items: [] } })
  await execute(held.bridge, 'save_report', { report: listReport('Prices', books.ident, [title.ident, price.ident]), folder: null, rename_from: null })
  await execute(held.bridge, 'pin_report', { name: 'Prices' })
  await execute(held.bridge, 'commit_edit', {
    table: books.ident,
    edits: ['Dune', 'Emma', 'Ulysses'].map((t) => ({
      edit: 'insert',
      values: { [title.ident]: { type: 'text', value: t }, [price.ident]: { type: 'decimal', value: '12.50' } },
    })),
  })
}

/** Forgets the language and the hidden side panel a test chose, so the next starts afresh,
 *  and closes the page once nothing went wrong on it. */
async function closeClean(page, problems) {
  await page.evaluate(() => {
    localStorage.removeItem('orvan.language')
    localStorage.removeItem('orvan.hideSidePanel')
  })
  assert.deepEqual(realProblems(problems), [])
  await page.close()
}

/** The buttons whose words do not fit inside them. */
const clipped = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#screen button, [data-test=sidebar] button')]
      .filter((b) => b.offsetParent !== null && !b.classList.contains('truncate') && !b.closest('[data-test=cell]'))
      .filter((b) => b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1)
      .map((b) => `${b.getAttribute('data-test') ?? ''} “${b.textContent.trim()}” ${b.scrollWidth}>${b.clientWidth}`),
  )

/** Within `scope`, the buttons whose words run onto a second line and the pickers whose
 *  chosen words do not fit beside their arrow. */
const cramped = (page, scope) =>
  page.evaluate((scope) => {
    const pen = document.createElement('canvas').getContext('2d')
    const wraps = (button) => {
      const range = document.createRange()
      range.selectNodeContents(button)
      const rects = [...range.getClientRects()].filter((r) => r.width > 0)
      if (rects.length === 0) return false
      const line = parseFloat(getComputedStyle(button).lineHeight) || 20
      return Math.max(...rects.map((r) => r.bottom)) - Math.min(...rects.map((r) => r.top)) > line * 1.5
    }
    const cut = (select) => {
      const style = getComputedStyle(select)
      pen.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`
      // Chromium draws the arrow inside the padding box, about 18px wide.
      const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 18
      return pen.measureText(select.selectedOptions[0]?.textContent ?? '').width > room
    }
    return [...document.querySelectorAll(`${scope} button, ${scope} select`)]
      .filter((el) => el.offsetParent !== null)
      .filter((el) => (el.tagName === 'SELECT' ? cut(el) : wraps(el)))
      .map((el) => `${el.getAttribute('data-test') ?? ''} “${(el.tagName === 'SELECT' ? el.selectedOptions[0]?.textContent : el.textContent)?.trim()}”`)
  }, scope)

/** The buttons reaching past the right edge of the window (the sheet itself scrolls). */
const pastTheEdge = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#screen button')]
      .filter((b) => b.offsetParent !== null && !b.closest('[data-test=grid-table]'))
      .filter((b) => b.getBoundingClientRect().right > document.documentElement.clientWidth + 1)
      .map((b) => `${b.getAttribute('data-test') ?? ''} “${b.textContent.trim()}”`),
  )

/** Within `scope`, the short values (a date, a number, a code) whose words run onto a second
 *  line, and, in Japanese, the numbers parted from the counter after them ("1" and "回"). */
const broken = (page, scope) =>
  page.evaluate((scope) => {
    const lines = (range) => {
      const rects = [...range.getClientRects()].filter((r) => r.width > 0)
      return new Set(rects.map((r) => Math.round(r.top))).size
    }
    const found = []
    for (const value of document.querySelectorAll(`${scope} [data-value]`)) {
      if (value.offsetParent === null || value.textContent.trim().length > 24) continue
      const range = document.createRange()
      range.selectNodeContents(value)
      if (lines(range) > 1) found.push(`value “${value.textContent.trim()}”`)
    }
    if (document.documentElement.lang === 'ja') {
      const walker = document.createTreeWalker(document.querySelector(scope) ?? document.body, NodeFilter.SHOW_TEXT)
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.parentElement?.offsetParent === null) continue
        for (const m of node.textContent.matchAll(/\d[\s\u00a0]?[\u3040-\u30ff\u4e00-\u9fff]/g)) {
          const range = document.createRange()
          range.setStart(node, m.index)
          range.setEnd(node, m.index + m[0].length)
          if (lines(range) > 1) found.push(`count “${m[0]}” in “${node.textContent.trim()}”`)
        }
      }
    }
    return found
  }, scope)

test('the table screen and the schema designer in every language', async () => {
  await makeBooks()
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.setViewportSize(smallest)
  for (const language of languages) {
    await page.evaluate((l) => localStorage.setItem('orvan.language', l), language)
    await page.reload()
    await page.waitForSelector('[data-test=grid-table] [data-test=row]')
    assert.equal(await page.evaluate(() => document.documentElement.lang), language)
    // The history panel open, as its button is the widest of a row.
    await page.locator('[data-row="1"] [data-test=history-open]').press('Enter')
    await page.waitForSelector('[data-test=history-panel]')
    assert.deepEqual(await clipped(page), [], `${language}: table screen`)
    if (pictured.includes(language)) await shoot(page, `table-${language}.png`)
    else await assertAccessible(page, `table screen in ${language}`)

    await page.keyboard.press('Control+d')
    await page.waitForSelector('[data-test=designed-table]')
    assert.deepEqual(await clipped(page), [], `${language}: schema designer`)
    if (pictured.includes(language)) await shoot(page, `schema-${language}.png`)
    else await assertAccessible(page, `schema designer in ${language}`)
  }
  await page.evaluate(() => localStorage.removeItem('orvan.language'))
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

/** From a fresh start with the side panel hidden, shows it, presses `clicks` in turn and waits for `shown`. */
async function fromTheSidebar(page, clicks, shown) {
  await page.reload()
  await page.waitForSelector('[data-test=side-strip]')
  await page.locator('[data-test=side-strip-show]').click()
  for (const click of clicks) await page.locator(click).click()
  await page.waitForSelector(shown)
}

test('with the side panel hidden, every button fits the narrowest window in every language', async () => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.setViewportSize(narrowest)
  await page.evaluate(() => localStorage.setItem('orvan.hideSidePanel', 'on'))
  for (const language of languages) {
    await page.evaluate((l) => localStorage.setItem('orvan.language', l), language)
    await page.reload()
    await page.waitForSelector('[data-test=side-strip]')
    await page.waitForSelector('[data-test=grid-table] [data-test=row]')
    await page.locator('[data-row="1"] [data-test=history-open]').press('Enter')
    await page.waitForSelector('[data-test=history-panel]')
    assert.deepEqual(await clipped(page), [], `${language}: table screen at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: table screen at 720`)

    await page.keyboard.press('Control+d')
    await page.waitForSelector('[data-test=designed-table]')
    assert.deepEqual(await clipped(page), [], `${language}: schema designer at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: schema designer at 720`)
    if (language === 'de') await assertAccessible(page, 'schema designer at 720 in de')

    await page.locator('[data-test=templates-button]').click()
    await page.waitForSelector('[data-test=templates-gallery]')
    assert.deepEqual(await clipped(page), [], `${language}: template gallery at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: template gallery at 720`)

    await page.locator('[data-test=side-strip-show]').click()
    await page.locator('[data-test=sidebar-apps]').click()
    await page.locator('[data-test=app-edit]').click()
    assert.deepEqual(await clipped(page), [], `${language}: apps screen at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: apps screen at 720`)
    if (language === 'pl') await assertAccessible(page, 'apps screen at 720 in pl')

    // The report designer, with its totals row: a field picker, what to work out, and Add.
    await fromTheSidebar(page, ['[data-test=sidebar-reports] > button', '[data-test=reports-open]'], '[data-test=report-totals-panel]')
    assert.deepEqual(await clipped(page), [], `${language}: report designer at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: report designer at 720`)
    assert.deepEqual(await cramped(page, '[data-test=report-totals-panel]'), [], `${language}: report totals at 720`)
    await page.selectOption('[data-test=report-total-field]', { index: 2 })
    assert.deepEqual(await cramped(page, '[data-test=report-totals-panel]'), [], `${language}: report totals with a field picked at 720`)

    // The form designer, with its buttons that add a text, a box, a panel and a button.
    await fromTheSidebar(page, ['[data-test=design-forms]', '[data-test=saved-form]'], '[data-test=sheet]')
    assert.deepEqual(await clipped(page), [], `${language}: form designer at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: form designer at 720`)
    assert.deepEqual(await cramped(page, '#screen aside'), [], `${language}: form designer's palette at 720`)

    // Home with a pinned report: its card stays inside its column, Unpin within the window.
    await page.keyboard.press('Control+h')
    await page.waitForSelector('[data-test=home-report-card]')
    assert.deepEqual(await clipped(page), [], `${language}: home at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: home at 720`)
  }
  await closeClean(page, problems)
})

test('the sharing, restore and import screens fit the narrowest window in every language', async () => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.setViewportSize(narrowest)
  await page.evaluate(() => localStorage.setItem('orvan.hideSidePanel', 'on'))
  // Shared and a code open, so the address, the fingerprint, the code and its time all show.
  await held.bridge.ipc('start_sharing')
  await held.bridge.ipc('begin_pairing')
  const newScreens = ['de', 'ja', 'pl']
  for (const language of languages) {
    await page.evaluate((l) => localStorage.setItem('orvan.language', l), language)
    await page.reload()
    await page.waitForSelector('[data-test=grid-table] [data-test=row]')

    await page.keyboard.press('Control+Shift+S')
    await page.waitForSelector('[data-test=sharing-code]')
    await page.waitForSelector('[data-test=sharing-nearby-none]')
    assert.deepEqual(await clipped(page), [], `${language}: sharing screen at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: sharing screen at 720`)
    if (newScreens.includes(language)) await shoot(page, `sharing-${language}.png`)

    await page.keyboard.press('Control+b')
    await page.waitForSelector('[data-test=restore-screen]')
    assert.deepEqual(await clipped(page), [], `${language}: restore screen at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: restore screen at 720`)
    if (newScreens.includes(language)) await shoot(page, `restore-${language}.png`)

    await fromTheSidebar(page, ['[data-test=sidebar-import]'], '[data-test=import-screen]')
    assert.deepEqual(await clipped(page), [], `${language}: import screen at 720`)
    assert.deepEqual(await pastTheEdge(page), [], `${language}: import screen at 720`)
    if (language === 'el') await assertAccessible(page, 'import screen at 720 in el')
  }
  await held.bridge.ipc('stop_sharing')
  await closeClean(page, problems)
})

/** A CSV written by Python's csv module whose last sample, an address with no space to break
 *  at, widens its column and crowds the button beside each column's type. */
function membersFile() {
  const path = join(held.bridge.data, 'members.csv')
  const script = 'import csv,sys\nw=csv.writer(open(sys.argv[1],"w",newline=""))\n' +
    'w.writerow(["Title","Price","Bought","Shelf mark of the copy"])\n' +
    'w.writerow(["Dune","12.50","2024-01-02","https://library.example.org/catalogue/shelves/upper-floor/second-case-from-the-window/third-shelf"])\n'
  execFileSync('/usr/bin/python3', ['-c', script, path])
  return path
}

test('at the narrowest windows, no button or picker of the schema designer and the import, restore and sharing screens breaks or cuts its words in German and Japanese', async () => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await held.bridge.ipc('start_sharing')
  await held.bridge.ipc('begin_pairing')
  const file = membersFile()
  // The least window with the side panel hidden, and the least while it stands.
  const windows = [
    ['de', narrowest, true],
    ['ja', narrowest, true],
    ['de', smallest, false],
    ['ja', smallest, false],
  ]
  for (const [language, size, hidden] of windows) {
    const where = `${language} at ${size.width}`
    await page.setViewportSize(size)
    await page.evaluate((hide) => (hide ? localStorage.setItem('orvan.hideSidePanel', 'on') : localStorage.removeItem('orvan.hideSidePanel')), hidden)
    await page.evaluate((l) => localStorage.setItem('orvan.language', l), language)
    await page.reload()
    await page.waitForSelector('[data-test=grid-table] [data-test=row]')

    // The schema designer with a field's new type being chosen.
    await page.keyboard.press('Control+d')
    await page.waitForSelector('[data-test=designed-table]')
    await page.locator('[data-test=field-type]').first().click()
    await page.waitForSelector('[data-test=retype-go]')
    assert.deepEqual(await cramped(page, '#screen'), [], `schema designer in ${where}`)
    await page.locator('[data-test=retype-go] + button').click()
    await page.waitForSelector('[data-test=retype-go]', { state: 'detached' })

    await page.keyboard.press('Control+Shift+S')
    await page.waitForSelector('[data-test=sharing-nearby-none]')
    assert.deepEqual(await cramped(page, '#screen'), [], `sharing screen in ${where}`)
    assert.deepEqual(await broken(page, '#screen'), [], `sharing screen in ${where}`)
    await shoot(page, `narrow-sharing-${language}-${size.width}.png`)

    await page.keyboard.press('Control+b')
    await page.waitForSelector('[data-test=restore-screen]')
    assert.deepEqual(await cramped(page, '#screen'), [], `restore screen in ${where}`)
    assert.deepEqual(await broken(page, '#screen'), [], `restore screen in ${where}`)
    await shoot(page, `narrow-restore-${language}-${size.width}.png`)

    // A new table, with a button to change each column's type, then into Books, with a
    // picker per column whose first choice leaves the column out.
    await held.bridge.control('dialogs', { choose: [file] })
    if (hidden) await fromTheSidebar(page, ['[data-test=sidebar-import]', '[data-test=import-pick]'], '[data-test=import-check]')
    else {
      await page.locator('[data-test=sidebar-import]').click()
      await page.locator('[data-test=import-pick]').click()
      await page.waitForSelector('[data-test=import-check]')
    }
    await page.waitForSelector('[data-test=import-change-type-3]')
    assert.deepEqual(await cramped(page, '#screen'), [], `import into a new table in ${where}`)
    assert.deepEqual(await broken(page, '#screen'), [], `import into a new table in ${where}`)
    assert.deepEqual(await pastTheEdge(page), [], `import into a new table in ${where}`)
    await page.locator('[data-test=import-change-type-3]').scrollIntoViewIfNeeded()
    await shoot(page, `narrow-import-${language}-${size.width}.png`)
    await page.locator('[data-test=import-to-existing]').check()
    await page.locator('[data-test=import-table]').selectOption({ label: 'Books' })
    await page.waitForSelector('[data-test=import-into-3]')
    assert.equal(await page.locator('[data-test=import-into-3]').inputValue(), '', 'the unmatched column is left out')
    assert.deepEqual(await cramped(page, '#screen'), [], `import into Books in ${where}`)
    assert.deepEqual(await broken(page, '#screen'), [], `import into Books in ${where}`)
    assert.deepEqual(await pastTheEdge(page), [], `import into Books in ${where}`)
    await page.locator('[data-test=import-into-3]').scrollIntoViewIfNeeded()
    await shoot(page, `narrow-import-existing-${language}-${size.width}.png`)
  }
  await held.bridge.ipc('stop_sharing')
  await closeClean(page, problems)
})

test('every kind of total fits its picker and its line in the report designer at the narrowest window in every language', async () => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.setViewportSize(narrowest)
  await page.evaluate(() => localStorage.setItem('orvan.hideSidePanel', 'on'))
  for (const language of languages) {
    await page.evaluate((l) => localStorage.setItem('orvan.language', l), language)
    await fromTheSidebar(page, ['[data-test=sidebar-reports] > button', '[data-test=reports-open]'], '[data-test=report-totals-panel]')
    await page.selectOption('[data-test=report-total-field]', { label: 'Price' })
    const kinds = await page.locator('[data-test=report-total-kind] option').evaluateAll((options) => options.map((o) => o.value))
    for (const kind of kinds) {
      await page.selectOption('[data-test=report-total-kind]', kind)
      assert.deepEqual(await cramped(page, '[data-test=report-totals-panel]'), [], `${language}: ${kind} picked at 720`)
      await page.locator('[data-test=report-add-total]').click()
      await page.selectOption('[data-test=report-total-field]', { label: 'Price' })
    }
    const cut = await page.locator('[data-test=report-total]').evaluateAll((lines) =>
      lines.filter((line) => [...line.children].some((c) => c.scrollWidth > c.clientWidth + 1 || c.getBoundingClientRect().right > line.getBoundingClientRect().right + 1)).map((line) => line.textContent.trim()),
    )
    assert.deepEqual(cut, [], `${language}: the totals list at 720`)
    assert.equal(await page.locator('[data-test=report-total]').count(), kinds.length)
  }
  await closeClean(page, problems)
})
