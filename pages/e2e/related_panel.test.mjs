// A form's panel of related records against the real program: a book's notes, joined on the
// title. What the panel offers follows the role's rights on the notes and the book's title;
// every change is read back from the file with the sqlite3 tool.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { assertAccessible, field, holdNews, keyboard, openPage, realProblems, until } from './harness.mjs'
import { at, withLibrary } from './library.mjs'

const lib = withLibrary(async (held) => {
  const { books, exec, saveBookForm, bridge } = held
  const [title] = books.fields.map((f) => f.ident)
  held.notes = await exec('create_table', { display_name: 'Notes', fields: [field('Title'), { ...field('Note'), unique: true }] })
  const [noteTitle, note] = held.notes.fields.map((f) => f.ident)
  await exec('save_relationship', { relationship: { name: 'Notes by title', from: { table: books.ident, fields: [title] }, to: { table: held.notes.ident, fields: [noteTitle] } } })
  // Book 1 has lost its title; book 2 has two notes.
  const [{ version }] = held.sql(`SELECT _version AS version FROM "${books.ident}" WHERE _id = 1`)
  await exec('commit_edit', { table: books.ident, edits: [{ edit: 'update', id: 1, version, values: { [title]: { type: 'null' } } }] })
  await exec('commit_edit', {
    table: held.notes.ident,
    edits: ['Ann', 'Bo'].map((who) => ({ edit: 'insert', values: { [noteTitle]: { type: 'text', value: 'Book 2' }, [note]: { type: 'text', value: who } } })),
  })
  await saveBookForm('Book notes', [
    { item: 'field', field: title, at: at(3, 2, 40, 7), label: null, label_at: 'above', style_name: null },
    { item: 'related', relationship: 'Notes by title', columns: [note], at: at(3, 11, 80, 24), sort: null, read_only: false },
  ])
  await exec('grant', { role: 'User', table: books.ident, permissions: { read: true, create: false, update: true, delete: false }, filter: null, field_access: {} })
  const id = await exec('create_user', { login: 'eve', display_name: 'Eve', password: 'eve long password', role: 'User' })
  const made = await fetch(`${bridge.origin}/control/desk?label=eve`, { method: 'POST', body: JSON.stringify({ name: 'Eve', user_id: id }) })
  assert.equal(made.status, 200, await made.text())
})

const notesInFile = () => lib.sql(`SELECT coalesce("${lib.notes.fields[0].ident}", 'NULL') AS title, "${lib.notes.fields[1].ident}" AS note FROM "${lib.notes.ident}" ORDER BY _id`)

/** The form on the books, from the side panel by the keyboard alone, moved on to record `record`. */
async function onTheForm(label, record = 1) {
  const { page, problems } = await openPage(lib.browser.context, lib.bridge.page(label))
  await page.setViewportSize({ width: 1300, height: 900 })
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  const keys = keyboard(page)
  await keys.tabTo('[data-test=side-form]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=form-view] [data-test=panel-footer]')
  for (let at = 2; at <= record; at++) {
    await page.click('[data-test=record-next]')
    // Of 20 books, or more once a test has added one.
    await page.waitForFunction((want) => document.querySelector('[data-test=record-position]')?.textContent?.startsWith(want), `Record ${at} of `)
  }
  await page.waitForFunction(() => !document.querySelector('[data-test=related-panel] [role=status]'))
  return { page, problems, keys, panel: page.locator('[data-test=related-panel]') }
}

const footer = async (panel) => (await panel.locator('[data-test=panel-footer]').innerText()).replace(/\s+/g, ' ')
const announced = (page, text) => page.waitForFunction((want) => document.querySelector('[data-test=panel-announce]')?.textContent === want, text)

const grantNotes = (permissions, field_access = {}) =>
  lib.exec('grant', { role: 'User', table: lib.notes.ident, permissions: { read: true, ...permissions }, filter: null, field_access })

test('a book without a title offers no new row, and nothing is saved that relates to nothing', async () => {
  const { page, problems, keys, panel } = await onTheForm('main')
  assert.equal(await panel.locator('[data-test=related-new-line]').count(), 0)
  assert.equal(await footer(panel), '0 records Fill in Title on this record, and then Notes records can be added here.')
  assert.equal(await panel.locator('[data-test=related-none]').innerText(), 'No Notes records for this one yet.')
  await assertAccessible(page, 'a panel under a record whose key is blank')

  // The program refuses such a note too, whoever sends it.
  const [noteTitle, note] = lib.notes.fields.map((f) => f.ident)
  const refused = await lib.bridge.ipc('execute', {
    command: {
      command: 'commit_edit',
      args: { table: lib.notes.ident, related_to: { relationship: 'Notes by title', table: lib.books.ident, id: 1 }, edits: [{ edit: 'insert', values: { [noteTitle]: { type: 'text', value: 'Book 2' }, [note]: { type: 'text', value: 'Zoe' } } }] },
    },
  })
  assert.equal(refused.err?.data?.said?.key, 'related.emptyKey', JSON.stringify(refused))
  assert.deepEqual(notesInFile(), [
    { title: 'Book 2', note: 'Ann' },
    { title: 'Book 2', note: 'Bo' },
  ])

  // Given a title on the form, the new row is there; entering it saves the book first, and
  // the note is added under the title the file now holds.
  const [title] = lib.books.fields.map((f) => f.ident)
  await keys.retype(`[data-field="${title}"] [data-test=cell-editor]`, 'Dune')
  await keys.press('Enter')
  await panel.locator('[data-test=related-new-line]').waitFor()
  await keys.tabTo('[data-test=related-new-line] [data-test=cell-editor]')
  await until(() => lib.sql(`SELECT "${title}" AS t FROM "${lib.books.ident}" WHERE _id = 1`)[0]?.t === 'Dune', 'the book saved before its note')
  await keys.type('Zoe')
  await keys.press('Enter')
  await keys.press('Tab')
  await announced(page, '“Zoe” added to Notes.')
  assert.deepEqual(notesInFile().at(-1), { title: 'Dune', note: 'Zoe' })
  await panel.locator('[data-test=related-line]').first().waitFor()
  assert.equal(await footer(panel), '1 record')

  // Ctrl+Delete asks; the question's Delete takes the note and says so.
  await panel.locator('[data-test=related-line] [data-test=cell-shown]').first().focus()
  await keys.press('Escape')
  await keys.press('Control+Delete')
  await page.waitForSelector('[data-test=related-delete-go]')
  await assertAccessible(page, 'the question before a note is deleted')
  await keys.press('Enter')
  await announced(page, '“Zoe” deleted from Notes. It can be put back for a moment.')
  assert.equal(notesInFile().length, 2)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a role is offered in the panel only what its rights on the notes allow', async () => {
  const cases = [
    { what: 'read only', rights: { create: false, update: false, delete: false }, line: false, remove: false, footer: '2 records Your role can read Notes here but not change it' },
    { what: 'no adding', rights: { create: false, update: true, delete: true }, line: false, remove: true, footer: '2 records Your role may not add records to Notes, so there is no new row.' },
    { what: 'no deleting', rights: { create: true, update: true, delete: false }, line: true, remove: false, footer: '2 records' },
    {
      what: 'the title held read-only',
      rights: { create: true, update: true, delete: true },
      access: { [lib.notes.fields[0].ident]: 'read_only' },
      line: false,
      remove: true,
      footer: '2 records Your role holds “Title” in Notes read-only, so new records cannot be filled in from here.',
    },
  ]
  for (const c of cases) {
    await grantNotes(c.rights, c.access)
    const { page, problems, panel } = await onTheForm('eve', 2)
    await panel.locator('[data-test=related-line]').nth(1).waitFor()
    const seen = {
      line: (await panel.locator('[data-test=related-new-line]').count()) > 0,
      remove: (await panel.locator('[data-test=related-remove]').count()) > 0,
      footer: await footer(panel),
    }
    assert.deepEqual(seen, { line: c.line, remove: c.remove, footer: c.footer }, c.what)
    await assertAccessible(page, `the panel of a role with ${c.what}`)
    assert.deepEqual(realProblems(problems), [], c.what)
    await page.close()
  }
})

test('a refused row says why and what to do, by the keyboard alone', async () => {
  await grantNotes({ create: true, update: true, delete: true })
  const { page, problems, keys, panel } = await onTheForm('eve', 2)
  const line = panel.locator('[data-test=related-line]').nth(1)
  await line.waitFor()

  // A note that another note already has: the user can put it right.
  await keys.tabTo('[data-test=related-line] [data-test=cell-editor]')
  await keys.press('Control+a')
  await keys.type('Bo')
  await keys.press('Enter')
  await keys.tabTo('[data-test=related-new-line] [data-test=cell-editor]')
  await panel.locator('[data-test=panel-note]').waitFor()
  assert.match(await panel.locator('[data-test=panel-note]').innerText(), /^The line “Bo” in Notes was not saved: .+ Correct it and leave the row to save it again, or press Esc to undo this row\.$/s)
  // The one note, under the row it concerns.
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('[data-test=panel-note]')].map((n) => n.closest('tr')?.previousElementSibling?.querySelector('[data-test=cell-shown], [data-test=cell-editor]')?.getAttribute('aria-label') ?? null)),
    ['Note: Bo'],
  )
  await assertAccessible(page, 'a refused row with its hint')
  const firstLine = '[data-test=related-panel] tbody > tr:first-child [data-test=cell-editor]'
  await keys.tabTo(firstLine, { back: true })
  await keys.press('Escape')
  await keys.press('Escape')
  await page.waitForSelector('[data-test=panel-note]', { state: 'detached' })

  // Changing the notes is taken from the role while a line is typed: trying again is all that helps.
  await keys.tabTo(firstLine)
  await keys.press('Control+a')
  await keys.type('Ada')
  await keys.press('Enter')
  await grantNotes({ create: true, update: false, delete: true })
  await keys.tabTo('[data-test=form-history-toggle]')
  await panel.locator('[data-test=panel-note]').waitFor()
  assert.match(await panel.locator('[data-test=panel-note]').innerText(), /Leave the row to try again, or press Esc to undo it\.$/)
  assert.deepEqual(notesInFile().map((n) => n.note), ['Ann', 'Bo'])
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a new book’s panel is there to enter: the book is saved first, Tab sends each note and starts the next, and an empty row lets Tab go on', async () => {
  const { page, problems, keys, panel } = await onTheForm('main', 3)
  const [title] = lib.books.fields.map((f) => f.ident)
  const focusIn = (selector) => page.waitForFunction((s) => document.activeElement?.matches(s), selector)
  await keys.press('Control+n')
  await page.waitForFunction(() => /^New record 1 of 1/.test(document.querySelector('[data-test=record-position]')?.textContent ?? ''))
  await keys.retype(`[data-field="${title}"] [data-test=cell-editor]`, 'Emma')
  await keys.press('Enter')
  // The new record's panel: its new row takes the focus, not typing, until the book is saved.
  const row = panel.locator('[data-test=related-new-line]')
  assert.equal(await row.getAttribute('tabindex'), '0')
  assert.equal(await footer(panel), '0 records')
  await assertAccessible(page, 'the panel of a book not saved yet')
  // Saving moves the focus on into the row at once, so either counts as reached.
  await keys.tabTo('[data-test=related-new-line], [data-test=related-new-line] *')
  await until(() => lib.sql(`SELECT count(*) AS n FROM "${lib.books.ident}" WHERE "${title}" = 'Emma'`)[0]?.n === 1, 'the new book saved on entering its panel')
  await focusIn('[data-test=related-new-line] [data-test=cell-editor]')
  // With the focus in the panel and no note, the keys are told below it.
  assert.equal(await panel.locator('[data-test=panel-keys]').evaluate((p) => p.classList.contains('sr-only')), false)
  assert.match(await panel.locator('[data-test=panel-keys]').innerText(), /^Click a value or press Enter to type\. Tab goes along the row/)
  await assertAccessible(page, 'a panel being typed into, its keys told')

  for (const note of ['Kit', 'Lee']) {
    await keys.type(note)
    await keys.press('Tab')
    await announced(page, `“${note}” added to Notes.`)
    await focusIn('[data-test=related-new-line] [data-test=cell-editor]')
  }
  assert.deepEqual(notesInFile().slice(-2), [
    { title: 'Emma', note: 'Kit' },
    { title: 'Emma', note: 'Lee' },
  ])
  await panel.locator('[data-test=related-line]').nth(1).waitFor()
  // Nothing typed: Tab goes on to the form's next item, and nothing more is added.
  await keys.press('Tab')
  await page.waitForFunction(() => !document.querySelector('[data-test=related-panel]')?.contains(document.activeElement) && document.activeElement !== document.body)
  assert.equal(notesInFile().length, 4)
  assert.equal(await panel.locator('[data-test=panel-keys]').evaluate((p) => p.classList.contains('sr-only')), true)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a line somebody else changed meanwhile names them, and Keep mine saves over their change, by the keyboard alone', async () => {
  await grantNotes({ create: true, update: true, delete: true })
  const { page, problems, keys, panel } = await onTheForm('eve', 2)
  await panel.locator('[data-test=related-line]').nth(1).waitFor()
  // The other change reaches the file while this page has not heard of it.
  const letNewsThrough = await holdNews(page)
  const note = lib.notes.fields[1].ident
  const [{ id, version }] = lib.sql(`SELECT _id AS id, _version AS version FROM "${lib.notes.ident}" WHERE "${note}" = 'Bo'`)
  await lib.exec('commit_edit', { table: lib.notes.ident, edits: [{ edit: 'update', id, version, values: { [note]: { type: 'text', value: 'Bob' } } }] })
  const changedBy = lib.sql(`SELECT _updated_by AS who FROM "${lib.notes.ident}" WHERE _id = ${id}`)[0].who

  // The second line: an earlier test left its change to the first unsaved, and so its lease.
  await keys.tabTo('[data-test=related-line]:nth-of-type(2) [data-test=cell-editor]')
  await keys.press('Control+a')
  await keys.type('Bo E')
  await keys.press('Enter')
  await keys.tabTo('[data-test=related-new-line] [data-test=cell-editor]')
  const stale = panel.locator('[data-note=refused]')
  await stale.waitFor()
  // The line is read again: the note says what it holds now, and who changed it.
  await page.waitForFunction(() => document.querySelector('[data-test=related-theirs]')?.textContent?.includes('Bob'))
  assert.match(await stale.locator('[data-test=panel-note-text]').innerText(), /^.+ changed this record after you started typing\. Keep yours, or take theirs\?$/)
  assert.ok((await stale.locator('[data-test=panel-note-text]').innerText()).startsWith(`${changedBy} changed`), changedBy)
  await assertAccessible(page, 'a line somebody else changed meanwhile')
  await keys.tabTo('[data-test=related-keep-mine]', { back: true })
  await keys.press('Enter')
  await until(() => lib.sql(`SELECT "${note}" AS n FROM "${lib.notes.ident}" WHERE _id = ${id}`)[0]?.n === 'Bo E', 'the typed note saved over the other change')
  await page.waitForSelector('[data-test=panel-note]', { state: 'detached' })
  letNewsThrough()
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
