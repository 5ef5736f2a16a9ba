// Macros against the real program: one written on the macros screen with the keyboard alone
// from steps of several kinds, saved, renamed after what runs it is shown, and deleted after
// the same question; and a button's steps edited in the form designer. What the file holds is
// read back with the sqlite3 tool.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { keyboard, openPage, realProblems, shoot, until, untilTexts } from './harness.mjs'
import { startLibrary } from './library.mjs'

let lib
let bridge
let browser
let books
let sql
let exec

// The kinds in the order the editor offers them; the picker's first entry is its prompt.
const kinds = [
  'show_form', 'go_to_record', 'run_find', 'show_all', 'sort_by', 'preview_report', 'set_field', 'open_link',
  'delete_record', 'export_records', 'only_if', 'fill_field', 'run_macro', 'save_record', 'show_related',
  'print_report', 'show_message', 'go_to_field', 'open_summary', 'duplicate_record', 'run_macro_if', 'for_each_record',
]

const button = (label, steps) => ({ item: 'button', label, at: { x: 3, y: 2, w: 24, h: 5 }, steps })

before(async () => {
  lib = await startLibrary()
  ;({ bridge, browser, books, sql, exec } = lib)
  // Something for the new macro to run, and a form whose button runs that.
  await exec('save_macro', { table: books.ident, macro: { name: 'Tidy', steps: [{ step: 'show_all' }] }, rename_from: null })
  await exec('save_form', {
    table: books.ident,
    form: { name: 'Book card', width: 96, items: [button('Tidy up', [{ step: 'run_macro', name: 'Tidy' }])], when_opened: null, when_new: null },
    rename_from: null,
  })
})

after(() => lib?.stop())

const macros = () => sql(`SELECT name, definition FROM _sys_macros WHERE table_ident = '${books.ident}' ORDER BY name`).map((r) => [r.name, JSON.parse(r.definition)])
const formButton = () => JSON.parse(sql(`SELECT definition FROM _sys_forms WHERE table_ident = '${books.ident}' AND name = 'Book card'`)[0].definition).items[0]

/** Adds a step with the foot picker: the arrow keys to its kind, then Enter. */
async function addStep(keys, kind) {
  await keys.tabTo('[data-test=steps-add]')
  await keys.press('ArrowDown', kinds.indexOf(kind) + 1)
  await keys.press('Enter')
}

const savedLabel = (page) => page.waitForFunction(() => document.querySelector('[data-test=macro-save]')?.textContent?.trim() === 'Saved')

test('a macro is written with the keyboard alone, saved, renamed and deleted after what runs it is shown', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  const author = books.fields[1].ident

  await keys.tabTo('[data-test=design-macros]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=macros-screen]')
  assert.match(await page.locator('[data-test=macros-title]').innerText(), /^Macros for Books/)
  await page.waitForSelector('[data-test=saved-macro]')
  assert.deepEqual(await page.locator('[data-test=saved-macro]').allInnerTexts(), ['Tidy'])
  await shoot(page, 'macros-screen-list.png')

  await keys.tabTo('[data-test=new-macro]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=macro-name]:focus')
  await keys.type('  Close the month ')
  assert.match(await page.title(), /MACRO Close the month$/)

  // Looking through the kinds with the arrows adds nothing until Enter.
  await keys.tabTo('[data-test=steps-add]')
  await keys.press('ArrowDown', 3)
  assert.equal(await page.locator('[data-test^=step-]:is(li)').count(), 0)
  await keys.press('Escape')

  await addStep(keys, 'go_to_record')
  await keys.tabTo('[data-test=step-0] [data-test=step-which]', { back: true })
  await keys.press('ArrowDown')
  await addStep(keys, 'sort_by')
  await keys.tabTo('[data-test=step-1] [data-test=step-descending]', { back: true })
  await keys.press('Space')
  await addStep(keys, 'set_field')
  await keys.tabTo('[data-test=step-2] [data-test=step-formula]', { back: true })
  await keys.type('"Checked"')
  await addStep(keys, 'only_if')
  await keys.tabTo('[data-test=step-3] [data-test=step-when]', { back: true })
  await keys.type(`[${books.fields[2].display_name}] > 100`)
  await addStep(keys, 'run_macro')
  await addStep(keys, 'save_record')
  await addStep(keys, 'show_message')
  await keys.tabTo('[data-test=step-6] [data-test=step-formula]', { back: true })
  await keys.type('"Done"')
  await addStep(keys, 'export_records')
  // Eight steps: the picker takes no more.
  assert.equal(await page.locator('[data-test=steps-add]').isDisabled(), true)
  await shoot(page, 'steps-editor.png', { fullPage: true })
  // Taking the export out opens the picker again.
  await keys.tabTo('[data-test=step-7] [data-test=step-remove]', { back: true })
  await keys.press('Enter')
  assert.equal(await page.locator('[data-test=steps-add]').isDisabled(), false)

  await keys.tabTo('[data-test=macro-save]')
  await keys.press('Enter')
  await savedLabel(page)
  assert.equal(await page.locator('[data-test=macro-name]').inputValue(), 'Close the month')
  assert.deepEqual(macros(), [
    ['Close the month', {
      name: 'Close the month',
      steps: [
        { step: 'go_to_record', which: 'last' },
        // The first field by name, and the first that can be set: Author.
        { step: 'sort_by', field: author, descending: true },
        { step: 'set_field', field: author, formula: '"Checked"' },
        { step: 'only_if', when: `[${books.fields[2].display_name}] > 100` },
        { step: 'run_macro', name: 'Tidy' },
        { step: 'save_record' },
        { step: 'show_message', formula: '"Done"' },
      ],
    }],
    ['Tidy', { name: 'Tidy', steps: [{ step: 'show_all' }] }],
  ])
  await untilTexts(page.locator('[data-test=side-macro]'), ['Close the month', 'Tidy'])

  // Renaming Tidy: what runs it is shown first, and follows the new name.
  await keys.tabTo('[data-test=saved-macro][data-name="Tidy"]')
  await keys.press('Enter')
  await page.waitForFunction(() => document.querySelector('[data-test=macro-name]')?.value === 'Tidy')
  await keys.tabTo('[data-test=macro-name]')
  await keys.press('End')
  await keys.type(' up')
  await keys.tabTo('[data-test=macro-save]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=macro-rename-question]')
  assert.equal(await page.locator('[data-test=macro-rename-question] [data-test=macro-used-forms]').innerText(), 'Forms whose buttons or triggers run it: “Book card”')
  assert.equal(await page.locator('[data-test=macro-rename-question] [data-test=macro-used-macros]').innerText(), 'Macros that run it: “Close the month”')
  await shoot(page, 'macros-rename-question.png')
  assert.deepEqual(macros().map(([name]) => name), ['Close the month', 'Tidy'])
  await keys.tabTo('[data-test=macro-rename-go]')
  await keys.press('Enter')
  await savedLabel(page)
  assert.deepEqual(macros().map(([name]) => name), ['Close the month', 'Tidy up'])
  assert.deepEqual(macros()[0][1].steps[4], { step: 'run_macro', name: 'Tidy up' })
  assert.deepEqual(formButton().steps, [{ step: 'run_macro', name: 'Tidy up' }])

  // Deleting it asks, naming the same; Cancel keeps it, Delete it anyway takes it out.
  await keys.tabTo('[data-test=macro-delete]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=macro-delete-question]')
  assert.match(await page.locator('[data-test=macro-delete-question]').innerText(), /Delete “Tidy up”\?\s+Forms whose buttons or triggers run it: “Book card”\s+Macros that run it: “Close the month”/)
  await shoot(page, 'macros-delete-question.png')
  await keys.tabTo('[data-test=macro-delete-cancel]', { back: true })
  await keys.press('Enter')
  assert.equal(await page.locator('[data-test=macro-delete-question]').count(), 0)
  assert.deepEqual(macros().map(([name]) => name), ['Close the month', 'Tidy up'])
  await keys.tabTo('[data-test=macro-delete]')
  await keys.press('Enter')
  await keys.tabTo('[data-test=macro-delete-anyway]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=macro-name]', { state: 'detached' })
  assert.deepEqual(macros().map(([name]) => name), ['Close the month'])
  await untilTexts(page.locator('[data-test=saved-macro]'), ['Close the month'])

  // What still runs it keeps the name, shown as gone in the open macro's picker.
  await keys.tabTo('[data-test=saved-macro]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=step-4] [data-test=step-macro]')
  assert.equal(await page.locator('[data-test=step-4] [data-test=step-macro] option:checked').innerText(), 'Tidy up (not there any more)')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a refused save keeps the macro open with the core\'s words', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.waitForSelector('[data-test=grid-table]')
  await page.click('[data-test=design-macros]')
  await page.click('[data-test=new-macro]')
  await page.fill('[data-test=macro-name]', 'close THE month')
  await page.click('[data-test=macro-save]')
  await page.waitForFunction(() => document.querySelector('[data-test=macros-screen]')?.textContent?.includes('already has a macro called'))
  assert.match(await page.locator('[data-test=macros-screen]').innerText(), /“Books” already has a macro called “close THE month”/)
  assert.equal(await page.locator('[data-test=macro-name]').inputValue(), 'close THE month')
  assert.equal(await page.locator('[data-test=macro-save]').isDisabled(), false)
  assert.deepEqual(macros().map(([name]) => name), ['Close the month'])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a button\'s steps are edited in the form designer and stored with the form', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1400, height: 1000 })
  await page.waitForSelector('[data-test=grid-table]')
  await page.click('[data-test=design-forms]')
  await page.click('[data-test=saved-form]')
  await page.waitForSelector('[data-test=sheet]')
  await page.locator('[data-handle="0"]').dispatchEvent('pointerdown', { button: 0, pointerId: 1, isPrimary: true })
  await page.mouse.up()
  await page.waitForSelector('[data-test=properties] [data-test=steps-editor]')
  // The step that ran the deleted macro keeps its name.
  assert.equal(await page.locator('[data-test=step-0] [data-test=step-macro] option:checked').innerText(), 'Tidy up (not there any more)')
  const keys = keyboard(page)
  await keys.tabTo('[data-test=step-0] [data-test=step-macro]')
  await page.selectOption('[data-test=step-0] [data-test=step-macro]', 'Close the month')
  await addStep(keys, 'show_message')
  await keys.tabTo('[data-test=step-1] [data-test=step-formula]', { back: true })
  await keys.type('"Closed " & [Title]')
  await shoot(page, 'form-button-steps.png')
  await page.click('[data-test=form-save]')
  await page.waitForFunction(() => document.querySelector('[data-test=form-save]')?.textContent?.trim() === 'Saved')
  assert.deepEqual(formButton().steps, [
    { step: 'run_macro', name: 'Close the month' },
    { step: 'show_message', formula: '"Closed " & [Title]' },
  ])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a saved macro is run from its screen on the record the table shows', async () => {
  const author = books.fields[1].ident
  await exec('save_macro', {
    table: books.ident,
    macro: { name: 'Mark', steps: [{ step: 'set_field', field: author, formula: '"Checked"' }, { step: 'save_record' }] },
    rename_from: null,
  })
  const marked = () => sql(`SELECT _id FROM "${books.ident}" WHERE "${author}" = 'Checked'`).map((r) => r._id)
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  await page.click('[data-test=design-macros]')
  await page.waitForSelector('[data-test=saved-macro][data-name="Mark"]')
  await keys.tabTo('[data-test=saved-macro][data-name="Mark"]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=macro-run]')
  // Changed and not saved, it cannot run: it runs as it is saved.
  await keys.tabTo('[data-test=macro-name]')
  await keys.type('!')
  assert.equal(await page.locator('[data-test=macro-run]').isDisabled(), true)
  await keys.tabTo('[data-test=macro-close]')
  await keys.press('Enter')
  await page.click('[data-test=designs-discard]')
  await page.waitForSelector('[data-test=macro-name]', { state: 'detached' })
  await page.click('[data-test=saved-macro][data-name="Mark"]')
  assert.deepEqual(marked(), [])
  await page.click('[data-test=macro-run]')
  // The table screen comes back, and the first record is set and saved.
  await page.waitForFunction(() => document.querySelector('[data-test=grid-table]')?.textContent?.includes('Checked'))
  const saved = await until(() => {
    const ids = marked()
    return ids.length > 0 && ids
  }, 'the macro to save the record')
  assert.deepEqual(saved, [1])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
