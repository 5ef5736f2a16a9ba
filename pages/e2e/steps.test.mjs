// Buttons, form events and a run over every record found, against the real program: the
// steps run on the page through the program's own commands, and what they saved is read
// back from the file with the sqlite3 tool.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { execute, field, keyboard, openPage, realProblems, shoot, startBridge, startBrowser } from './harness.mjs'

let bridge
let browser
let books
let sql
let file
let recent
const count = 250

const at = (x, y, w, h) => ({ x, y, w, h })

before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
  file = join(bridge.data, 'Shelf.crv')
  assert.ok('ok' in (await bridge.ipc('create_database', { path: file, displayName: 'Shelf' })))
  const exec = (command, args) => execute(bridge, command, args)
  books = await exec('create_table', { display_name: 'Books', fields: [field('Title'), field('Year', { kind: 'integer' }), field('Note')] })
  const [title, year, note] = books.fields.map((f) => f.ident)
  const table = books.ident
  await exec('commit_edit', {
    table,
    edits: Array.from({ length: count }, (_, i) => ({
      edit: 'insert',
      values: { [title]: { type: 'text', value: `Book ${i + 1}` }, [year]: { type: 'integer', value: String(1900 + ((i + 1) % 100)) } },
    })),
  })
  recent = { requests: [{ criteria: [{ field: year, test: 'at_least', value: { type: 'integer', value: '1990' } }], omit: false }] }
  await exec('save_find', { table, name: 'Recent', rename_from: null, find: recent })
  const macro = (name, steps) => exec('save_macro', { table, rename_from: null, macro: { name, steps } })
  await macro('Finish', [{ step: 'set_field', field: note, formula: 'Note & "!"' }, { step: 'save_record' }])
  await macro('Greet', [{ step: 'show_message', formula: '"Hello, " & Title' }])
  await macro('Mark', [{ step: 'set_field', field: note, formula: '"done"' }])
  const form = (name, items, whenOpened = null) =>
    exec('save_form', { table, rename_from: null, form: { name, width: 96, when_opened: whenOpened, when_new: null, items } })
  await form('Card', [
    { item: 'field', field: title, at: at(3, 2, 40, 7), label: null, label_at: 'above', style_name: null },
    { item: 'field', field: note, at: at(46, 2, 40, 7), label: null, label_at: 'above', style_name: null },
    {
      item: 'button',
      label: 'Check the latest',
      at: at(3, 11, 30, 5),
      steps: [
        { step: 'run_find', name: 'Recent' },
        { step: 'sort_by', field: title, descending: true },
        { step: 'go_to_record', which: 'first' },
        { step: 'set_field', field: note, formula: '"checked " & Title' },
        { step: 'save_record' },
        { step: 'show_form', form: 'Card' },
        { step: 'show_message', formula: 'Title & " is checked"' },
        { step: 'run_macro', name: 'Finish' },
      ],
    },
    { item: 'button', label: 'Mark every book', at: at(36, 11, 30, 5), steps: [{ step: 'show_all' }, { step: 'for_each_record', name: 'Mark' }] },
  ])
  await form('Welcome', [{ item: 'field', field: title, at: at(3, 2, 40, 7), label: null, label_at: 'above', style_name: null }], 'Greet')
  sql = (statement) => JSON.parse(execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' }) || '[]')
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
})

const noteOf = (id) => sql(`SELECT "${books.fields[2].ident}" AS note FROM "${books.ident}" WHERE _id = ${id}`)[0]?.note ?? null

test('a button of eight steps, a when-opened macro and a run over every record found', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 900 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)

  // The form whose when-opened macro greets the record shown: its message waits for OK.
  await keys.tabToText('[data-test=side-form]', 'Welcome', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=step-message-dialog]')
  assert.equal(await page.locator('[data-test=step-message-text]').innerText(), 'Hello, Book 1')
  await shoot(page, 'steps-message.png')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=step-message-dialog]', { state: 'detached' })

  // Eight steps on one press: find, sort, first, set, save, show the form, a message, a macro.
  // The first of the recent books by title, last first, as the core orders them.
  const recentIds = await execute(bridge, 'found_ids', { table: books.ident, find: recent, sort: [{ field: books.fields[0].ident, descending: true }] })
  const latest = recentIds[0]
  await keys.tabToText('[data-test=side-form]', 'Card', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=form-view]')
  await keys.tabToText('[data-test=form-button]', 'Check the latest')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=step-message-dialog]')
  assert.equal(await page.locator('[data-test=step-message-text]').innerText(), `Book ${latest} is checked`)
  assert.equal(noteOf(latest), `checked Book ${latest}`)
  assert.equal(await page.locator('[data-test=form-button]').first().isDisabled(), true)
  await keys.press('Enter')
  await page.waitForFunction(() => !document.querySelector('[data-test=form-button]')?.hasAttribute('disabled'))
  assert.equal(noteOf(latest), `checked Book ${latest}!`)
  assert.equal(await page.locator('[data-test=record-position]').innerText(), `Record 1 of ${recentIds.length}`)
  assert.equal(recentIds.length, 20)
  assert.equal(await page.locator('[data-test=step-problem]').count(), 0)

  // Every record: asked first, progress shown, stopped part way.
  await keys.tabToText('[data-test=form-button]', 'Mark every book')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=loop-question-dialog]')
  assert.equal(await page.locator('[data-test=loop-question-title]').innerText(), `Run “Mark” on all ${count} records found?`)
  await shoot(page, 'steps-run-question.png')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=loop-progress]')
  await page.waitForFunction(() => {
    const shown = /: ([\d,]+) of/.exec(document.querySelector('[data-test=loop-progress]')?.textContent ?? '')
    return shown !== null && Number(shown[1].replace(/,/g, '')) >= 100
  }, null, { timeout: 300_000 })
  await shoot(page, 'steps-run-progress.png')
  await page.locator('[data-test=loop-stop]').focus()
  await keys.press('Enter')
  const held = page.locator('[data-test=step-held]')
  await held.waitFor({ timeout: 120_000 })
  const stopped = new RegExp(`after ([\\d,]+) of ${count} records: ([\\d,]+) changed\\. The rest were left unchanged\\.`).exec(await held.innerText())
  assert.ok(stopped, await held.innerText())
  const done = Number(stopped[1].replace(/,/g, ''))
  assert.ok(done >= 100 && done < count, `stopped after ${done}`)
  // Exactly the first records of the found set, in its order (the titles, last first), are done.
  const order = await execute(bridge, 'found_ids', { table: books.ident, find: null, sort: [{ field: books.fields[0].ident, descending: true }] })
  const marked = sql(`SELECT _id FROM "${books.ident}" WHERE "${books.fields[2].ident}" = 'done' ORDER BY _id`).map((r) => r._id)
  assert.deepEqual(marked, order.slice(0, done).sort((a, b) => a - b))

  // The next run carries on with the records not done yet.
  await keys.tabToText('[data-test=form-button]', 'Mark every book', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=loop-carry-on]')
  assert.equal(await page.locator('[data-test=loop-question-title]').innerText(), 'Carry on with “Mark”?')
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'loop-carry-on')
  await keys.press('Enter')
  await page.locator('[data-test=loop-ran]').waitFor({ timeout: 300_000 })
  const left = count - done
  assert.equal(await page.locator('[data-test=loop-ran]').innerText(), `Carried on with “Mark” on the ${left.toLocaleString('en')} records not done yet: ${left.toLocaleString('en')} changed.`)
  assert.deepEqual(sql(`SELECT COUNT(*) AS n FROM "${books.ident}" WHERE "${books.fields[2].ident}" = 'done'`), [{ n: count }])
  console.log(`keys pressed: ${keys.count}`)
  assert.deepEqual(realProblems(problems), [])
})
