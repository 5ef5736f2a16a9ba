// Certificates against the real program: a certificate of a few students, each with the
// marks a relationship links to them, prints one page per student with the student's own
// values and marks, exactly as the sqlite3 tool reads them from the same file.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { assertAccessible, execute, field, keyboard, openPage, realProblems, shoot, startBridge, startBrowser } from './harness.mjs'

let bridge
let browser
let file
let students
let marks
const scratch = mkdtempSync(join(tmpdir(), 'orvan-certificates-'))
const exec = (command, args) => execute(bridge, command, args)
const sql = (statement) => JSON.parse(execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' }) || '[]')
const at = (x, y, w, h) => ({ x, y, w, h })
const hostile = '<img src=x onerror="window.__hit=1">'
const people = ['Ada Lovelace', 'Grace Hopper', hostile, 'Alan Turing', 'Edsger Dijkstra']
const subjects = ['Algebra', 'Botany', 'Chemistry', 'Drawing']

before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
  file = join(bridge.data, 'School.crv')
  await bridge.ipc('create_database', { path: file, displayName: 'School' })
  students = await exec('create_table', { display_name: 'Students', fields: [field('Name'), field('Course'), field('Notes', { kind: 'memo' })] })
  marks = await exec('create_table', { display_name: 'Marks', fields: [field('Student', { kind: 'integer' }), field('Subject'), field('Mark', { kind: 'integer' })] })
  const [name, course, notes] = students.fields.map((f) => f.ident)
  const text = (value) => ({ type: 'text', value })
  await exec('commit_edit', {
    table: students.ident,
    edits: people.map((who, i) => ({
      edit: 'insert',
      values: { [name]: text(who), ...(i === 3 ? {} : { [course]: text(`Course ${i + 1}`) }), [notes]: text(`First line ${i}\r\nSecond line ${i}`) },
    })),
  })
  const [student, subject, mark] = marks.fields.map((f) => f.ident)
  const edits = []
  people.forEach((_, i) => {
    // Student i has i marks (the first none), so pages differ in their related rows.
    for (let k = 0; k < i; k++) edits.push({ edit: 'insert', values: { [student]: { type: 'integer', value: String(i + 1) }, [subject]: text(subjects[k]), [mark]: { type: 'integer', value: String(60 + 7 * i + k) } } })
  })
  await exec('commit_edit', { table: marks.ident, edits })
  await exec('save_relationship', { relationship: { name: 'Marks of a student', from: { table: marks.ident, fields: [student] }, to: { table: students.ident, fields: ['_id'] } } })
  await exec('save_report', {
    report: {
      name: 'Diploma',
      table: students.ident,
      title: null,
      page: { paper: 'a4', orientation: 'landscape', margin_mm: 15 },
      layout: {
        layout: 'certificate',
        form: {
          name: 'Diploma',
          width: 120,
          when_opened: null,
          when_new: null,
          items: [
            { item: 'text', text: 'Diploma', at: at(10, 2, 100, 6), style: 'heading', style_name: null },
            { item: 'text', text: `This is to certify that {${name}} completed {${course}}`, at: at(10, 10, 100, 5), style: 'normal', style_name: null },
            { item: 'field', field: name, at: at(10, 17, 50, 7), label: null, label_at: 'above', style_name: null },
            { item: 'field', field: notes, at: at(62, 17, 48, 10), label: null, label_at: 'above', style_name: null },
            { item: 'related', relationship: 'Marks of a student', columns: [subject, mark], at: at(10, 30, 60, 20), sort: { field: subject, descending: false }, read_only: true },
          ],
        },
      },
      records: { records: 'all' },
      sort: [{ field: name, descending: false }],
      parameters: [],
      text_pt: null,
      web_template: null,
    },
    folder: null,
    rename_from: null,
  })
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

test('a certificate prints one page per record with its values and its related rows as sqlite3 reads them', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.waitForSelector(`[data-table="${students.ident}"]`)
  await page.click('[data-test=sidebar-reports] >> text=Design reports')
  await page.waitForSelector('[data-test=reports-list]')
  // Opened from the list with the keyboard alone.
  const keys = keyboard(page)
  await keys.tabTo('[data-test=reports-open]')
  await page.keyboard.press('Enter')
  const [name, course, notes] = students.fields.map((f) => `"${f.ident}"`)
  const [student, subject, mark] = marks.fields.map((f) => `"${f.ident}"`)
  const records = sql(`SELECT _id AS id, ${name} AS name, ${course} AS course, ${notes} AS notes FROM "${students.ident}" ORDER BY ${name}`)
  await page.waitForFunction((n) => document.querySelectorAll('[data-test=report-page]').length === n, records.length)
  await page.waitForFunction(() => document.querySelectorAll('[data-test=certificate-panel]').length > 0)
  assert.equal(await page.locator('[data-test=report-pages] img').count(), 0)
  await shoot(page, 'report-certificate.png', { fullPage: false })

  const texts = await page.locator('[data-test=report-page]').allInnerTexts()
  const pdfPath = join(scratch, 'diploma.pdf')
  writeFileSync(pdfPath, await page.pdf({ preferCSSPageSize: true, printBackground: true }))
  const info = execFileSync('pdfinfo', [pdfPath], { encoding: 'utf8' })
  assert.equal(Number(/Pages:\s+(\d+)/.exec(info)[1]), records.length)
  assert.match(info, /Page size:\s+841\.\d+ x 59[45]\.\d+ pts/)
  for (const [i, record] of records.entries()) {
    // Each page of the PDF holds its own record's values and related rows, and no other's.
    const printed = execFileSync('pdftotext', ['-layout', '-f', String(i + 1), '-l', String(i + 1), pdfPath, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ')
    const said = `This is to certify that ${record.name} completed ${record.course ?? '—'}`
    assert.ok(printed.includes(said), `page ${i + 1}: ${printed}`)
    assert.ok(texts[i].includes(said))
    for (const line of record.notes.split('\r\n')) assert.ok(printed.includes(line), `page ${i + 1} has ${line}`)
    const related = sql(`SELECT ${subject} AS subject, ${mark} AS mark FROM "${marks.ident}" WHERE ${student} = ${record.id} ORDER BY ${subject}`)
    for (const { subject: s, mark: m } of related) assert.ok(printed.includes(`${s} ${m}`), `page ${i + 1} has ${s} ${m}: ${printed}`)
    const others = sql(`SELECT DISTINCT ${mark} AS mark FROM "${marks.ident}" WHERE ${student} <> ${record.id}`)
    for (const { mark: m } of others) assert.ok(!printed.includes(` ${m} `) || related.some((r) => r.mark === m), `page ${i + 1} shows another's mark ${m}`)
    // Rows in the related table's sort order, top to bottom.
    const order = related.map((r) => printed.indexOf(r.subject))
    assert.deepEqual(order, [...order].sort((a, b) => a - b))
  }
  assert.equal(await page.evaluate(() => window.__hit), undefined)
  await assertAccessible(page, 'a certificate open on the reports screen')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a new certificate is started on the reports screen, laid out in the form designer and saved into its report', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  // The reports screen designs over the table last shown.
  await page.click(`[data-table="${students.ident}"]`)
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  await page.click('[data-test=sidebar-reports] >> text=Design reports')
  await page.click('[data-test=reports-new]')
  await page.fill('[data-test=reports-new-name]', 'Award')
  await page.selectOption('[data-test=reports-new-kind]', 'certificate')
  await page.press('[data-test=reports-new-name]', 'Enter')
  await page.waitForFunction((n) => document.querySelectorAll('[data-test=report-page]').length === n, people.length)
  await page.click('[data-test=certificate-open-designer]')
  await page.waitForSelector('[data-test=form-designer] [data-test=form-canvas]')
  assert.match(await page.locator('[data-test=form-designer]').innerText(), /The layout of the certificate “Award”/)
  await assertAccessible(page, 'the form designer on a certificate’s layout')
  // The Course field goes onto the layout, which is handed back to the report.
  await page.click(`[data-test=add-${students.fields[1].ident}]`)
  await page.click('[data-test=form-save]')
  await page.waitForSelector('[data-test=report-editor]')
  await page.waitForFunction(() => document.querySelector('[data-test=report-page] [data-test=certificate-value]') !== null)
  const course = `"${students.fields[1].ident}"`
  const first = sql(`SELECT ${course} AS course FROM "${students.ident}" ORDER BY _id LIMIT 1`)[0].course
  assert.equal(await page.locator('[data-test=report-page] [data-test=certificate-value]').first().innerText(), first)
  await page.click('[data-test=report-save]')
  await page.waitForFunction(() => document.querySelector('[data-test=report-save]')?.textContent?.trim() === 'Saved')
  const [stored] = sql(`SELECT definition FROM _sys_reports WHERE name = 'Award'`)
  const items = JSON.parse(stored.definition).layout.form.items
  assert.deepEqual(items.map((i) => i.item), ['text', 'text', 'field'])
  assert.equal(items[2].field, students.fields[1].ident)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
