// Keys a newcomer looked for on the earlier screens, against the real program: Ctrl+S in
// each designer, the focus after a rule is saved, and the sheet's Tab order with Ctrl+Home
// and Ctrl+End over a table of several pages. What is saved is read back through the
// program's own commands; axe checks the states reached.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { assertAccessible, keyboard, openPage, realProblems, until } from './harness.mjs'
import { at, withLibrary } from './library.mjs'

const library = withLibrary(async ({ books, exec, saveBookForm, saveListReport }) => {
  const [title, author, pages] = books.fields.map((f) => f.ident)
  // 130 books in all: three pages of the sheet.
  await exec('commit_edit', {
    table: books.ident,
    edits: Array.from({ length: 110 }, (_, i) => ({ edit: 'insert', values: { [title]: { type: 'text', value: `More ${i + 21}` }, [pages]: { type: 'integer', value: String(i) } } })),
  })
  await saveListReport('Shelf', [title])
  await saveBookForm('Card', [{ item: 'field', field: author, at: at(3, 2, 40, 7), label: null, label_at: 'above', style_name: null }])
  await exec('save_macro', { table: books.ident, macro: { name: 'Tidy', steps: [{ step: 'show_all' }] }, rename_from: null })
})

async function openLibrary() {
  const { page, problems } = await openPage(library.browser.context, library.bridge.page())
  await page.setViewportSize({ width: 1300, height: 900 })
  await page.waitForSelector('[data-test=grid-table]')
  return { page, problems, keys: keyboard(page) }
}

/** Shows a screen through the page's own navigation, as the side panel's entries do. */
const show = (page, view) =>
  page.evaluate((v) => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('navigation').show(v), view)

test('Ctrl+S saves the open design in the report, form and macro designers, the focus staying in the name box', async () => {
  const { books, exec } = library
  const { page, problems, keys } = await openLibrary()
  const designers = [
    {
      name: 'report',
      open: async () => {
        await show(page, { screen: 'reports', table: books.ident })
        await page.locator('[data-test=reports-open]', { hasText: 'Shelf' }).click()
      },
      box: '[data-test=report-name]',
      saveButton: '[data-test=report-save]',
      stored: async () => (await exec('list_reports')).map((r) => r.report.name),
    },
    {
      name: 'form',
      open: async () => {
        await show(page, { screen: 'forms', table: books.ident })
        await page.locator('[data-test=saved-form]', { hasText: 'Card' }).click()
      },
      box: '[data-test=form-name]',
      saveButton: '[data-test=form-save]',
      stored: async () => (await exec('list_forms', { table: books.ident })).map((f) => f.form.name),
    },
    {
      name: 'macro',
      open: async () => {
        await show(page, { screen: 'macros', table: books.ident })
        await page.locator('[data-test=saved-macro]', { hasText: 'Tidy' }).click()
      },
      box: '[data-test=macro-name]',
      saveButton: '[data-test=macro-save]',
      stored: async () => (await exec('list_macros', { table: books.ident })).map((m) => m.macro.name),
    },
  ]
  for (const designer of designers) {
    await designer.open()
    await page.waitForSelector(designer.box)
    await page.locator(designer.box).focus()
    await keys.press('End')
    await keys.type(' 2')
    await page.waitForFunction((s) => !document.querySelector(s)?.disabled, designer.saveButton)
    await keys.press('Control+s')
    await page.waitForFunction((s) => document.querySelector(s)?.disabled, designer.saveButton)
    const names = await until(async () => {
      const now = await designer.stored()
      return now.some((n) => n.endsWith(' 2')) && now
    }, `the ${designer.name} saved under its new name`)
    assert.ok(names.some((n) => /^(Shelf|Card|Tidy) 2$/.test(n)), `${designer.name}: ${names.join(', ')}`)
    assert.equal(await page.evaluate((s) => document.activeElement?.matches(s), designer.box), true, designer.name)
    await assertAccessible(page, `${designer.name} designer saved with Ctrl+S`)
  }
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('after a rule is saved or added the focus stays on the rule lists', async () => {
  const { books } = library
  const { page, problems, keys } = await openLibrary()
  await show(page, { screen: 'schema', table: books.ident })
  const author = books.fields[1].ident
  const row = `[data-test=field-list] [data-field="${author}"]`
  await page.locator(`${row} [data-test=field-default]`).focus()
  await keys.tabTo(`${row} [data-test=field-rules]`, { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=rules-editor]')
  await keys.tabTo('[data-test=rule-add]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=rule-kind-0]:focus')
  await keys.tabTo('[data-test=rule-values-0]')
  await keys.type('Austen')
  await keys.tabTo('[data-test=rules-save]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=rules-editor]', { state: 'detached' })
  await page.waitForFunction((r) => document.activeElement?.matches(`${r} [data-test=field-rules]`), row)
  assert.match(await page.locator(row).innerText(), /1 rule/)
  await assertAccessible(page, 'a field’s rule saved')

  // A rule over two fields, ticked with Space and added with Enter: the focus is on it in the list.
  const [title, , pages] = books.fields.map((f) => f.ident)
  await keys.tabTo(`[data-test=together-field-${title}]`)
  await keys.press('Space')
  await keys.tabTo(`[data-test=together-field-${pages}]`)
  await keys.press('Space')
  await keys.tabTo('[data-test=together-add]')
  await keys.press('Enter')
  await page.waitForFunction((key) => document.activeElement?.getAttribute('data-rule') === key, `${title},${pages}`)
  // Tab from the rule reaches its own Delete, and Enter on it leaves the focus on the list's heading.
  await keys.press('Tab')
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'together-remove')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=together-list]', { state: 'detached' })
  await page.waitForFunction(() => document.activeElement?.closest('[data-test=together-editor]') && document.activeElement.tagName === 'H2')
  await assertAccessible(page, 'a rule over several fields deleted')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the sheet: Tab from field to field and record to record, Ctrl+End and Ctrl+Home to the last and first record', async () => {
  const { books } = library
  const { page, problems, keys } = await openLibrary()
  const [title, , pages] = books.fields.map((f) => f.ident)
  const here = () =>
    page.evaluate(() => {
      const a = document.activeElement
      return `${a?.closest('tr')?.getAttribute('data-row')}/${a?.closest('td')?.querySelector('[data-field]')?.getAttribute('data-field') ?? a?.closest('[data-field]')?.getAttribute('data-field') ?? a?.getAttribute('data-test')}`
    })
  await page.locator('[data-row="1"] [data-test=delete-toggle]').focus()
  // The first record's buttons, its three fields, then straight on to the second record's fields.
  const trail = []
  for (let i = 0; i < 7; i++) {
    await keys.press('Tab')
    trail.push(await here())
  }
  const [, author] = books.fields.map((f) => f.ident)
  assert.deepEqual(trail, ['1/history-open', '1/copy-record-link', `1/${title}`, `1/${author}`, `1/${pages}`, `2/${title}`, `2/${author}`])
  // Shift+Tab from a record's first field reaches its own buttons.
  await keys.press('Shift+Tab')
  await keys.press('Shift+Tab')
  assert.equal(await here(), '2/copy-record-link')
  await assertAccessible(page, 'the sheet, the focus on a record’s buttons')

  await page.locator(`[data-row="2"] [data-field="${author}"] [data-test=cell-shown]`).focus()
  await keys.press('Control+End')
  await page.waitForFunction(() => document.querySelector('[data-test=grid-showing]')?.textContent?.trim() === '101–130 of 130 records')
  await until(async () => (await here()) === `130/${pages}`, 'the last field of the last record')
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'cell-editor')
  assert.equal(await page.locator('[data-row="130"]').isVisible(), true)
  // Past the last field of the last record the focus stays on it, not on the page.
  await keys.press('Tab')
  await until(async () => (await here()) === `130/${pages}`, 'the focus kept on the last field')
  await keys.press('Control+Home')
  await page.waitForFunction(() => document.querySelector('[data-test=grid-showing]')?.textContent?.trim() === '1–50 of 130 records')
  await until(async () => (await here()) === `1/${title}`, 'the first field of the first record')
  await assertAccessible(page, 'the sheet at its first record')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
