// Saving a report as a web page against the real program: from the reports screen with the
// keyboard alone and from a button's step, the save dialog answered by the test; and the
// built-in page and templates fed hostile titles, values and markup. Every saved page is
// checked by tidy (no error) and opened from its file in Chromium, where no script may run
// and no address may carry a scheme a browser would run or that the program does not open.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { assertAccessible, keyboard, openPage, realProblems, shoot, until } from './harness.mjs'
import { at, withLibrary } from './library.mjs'

const hostileTitle = '"><script>window.__hit=1</script></script><!--<script>'
const hostileValues = [
  '"><img src=x onerror="window.__hit=1">',
  '</script><script>window.__hit=1</script>',
  'JaVa\tScRiPt:window.__hit=1',
  ' javascript:window.__hit=1',
  'data:text/html,<script>window.__hit=1</script>',
  '&#106;avascript:window.__hit=1',
  'https://example.org/?a=1&b="2"',
  '</scriptx><!--<script>',
]

const library = withLibrary(async ({ books, exec, saveBookForm, saveListReport, bridge }) => {
  const [title, author, pages] = books.fields.map((f) => f.ident)
  await exec('commit_edit', {
    table: books.ident,
    edits: hostileValues.map((value, i) => ({ edit: 'insert', values: { [title]: { type: 'text', value }, [author]: { type: 'text', value }, [pages]: { type: 'integer', value: String(i) } } })),
  })
  await saveListReport('Shelf', [title, author, { field: pages, width: 1 }], hostileTitle, [{ field: pages, summary: 'sum', label: null }])
  await saveBookForm('Desk', [
    { item: 'field', field: title, at: at(3, 2, 40, 7), label: null, label_at: 'above', style_name: null },
    { item: 'button', label: 'Publish the shelf', at: at(3, 11, 30, 5), steps: [{ step: 'export_records', web_page: { report: 'Shelf', path: join(bridge.data, 'step.html') } }] },
  ])
})

/** tidy's verdict on a page: its exit status is 2 when it finds an error (1 for warnings). */
function tidyErrors(path) {
  const run = spawnSync('tidy', ['-q', '-e', path], { encoding: 'utf8' })
  return run.status === 2 ? run.stderr : ''
}

/** Opens a saved page from its file and answers what ran and which addresses it carries. */
async function inChromium(browser, path) {
  const page = await browser.context.newPage()
  await page.goto(pathToFileURL(path).href)
  await page.waitForLoadState('load')
  const seen = await page.evaluate(() => {
    const attributes = ['href', 'src', 'action', 'formaction', 'data', 'poster', 'srcdoc', 'background', 'cite']
    const addresses = []
    for (const element of document.querySelectorAll('*')) {
      for (const name of attributes) {
        const value = element.getAttribute(name)
        if (value !== null) addresses.push({ name, value, scheme: new URL(value, document.baseURI).protocol })
      }
      for (const a of element.attributes) if (a.name.startsWith('on')) addresses.push({ name: a.name, value: a.value, scheme: 'code:' })
    }
    return { hit: window.__hit ?? null, addresses, rows: document.querySelectorAll('tbody tr').length, title: document.title, h1: document.querySelector('h1')?.textContent ?? null }
  })
  await page.close()
  return seen
}

const openedSchemes = new Set(['http:', 'https:', 'mailto:', 'tel:', 'file:', 'orvan:'])
function assertSafe(seen, what) {
  assert.equal(seen.hit, null, `${what}: a script ran`)
  const bad = seen.addresses.filter((a) => !openedSchemes.has(a.scheme))
  assert.deepEqual(bad, [], `${what}: addresses a browser would run`)
}

async function openShelf(page, keys) {
  await page.click('[data-test=sidebar-reports] >> text=Design reports')
  await page.waitForSelector('[data-test=reports-open]')
  await keys.tabToText('[data-test=reports-open]', 'Shelf')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=report-web-page]')
  await page.waitForFunction(() => !document.querySelector('[data-test=report-web-save]')?.disabled)
}

test('the reports screen saves the report as the built-in page, then to the same file again, with the keyboard alone', async () => {
  const { bridge, browser } = library
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  await openShelf(page, keys)
  await shoot(page, 'web-page-card.png')

  const path = join(bridge.data, 'Shelf page.html')
  await bridge.control('dialogs', { choose: [path] })
  await keys.tabTo('[data-test=report-web-save]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=web-page-saved]')
  assert.equal(await page.locator('[data-test=web-page-saved]').innerText(), `Saved as a web page: ${path}`)
  const shown = (await bridge.control('state')).dialogs.at(-1)
  assert.deepEqual(shown.filters, [{ name: 'Web pages', extensions: ['html', 'htm'] }])
  // The title's slashes, quotes and angle brackets leave the offered name.
  assert.equal(shown.proposed_name, 'script window.__hit=1 script script !-- script.html')
  await shoot(page, 'web-page-saved.png')

  const html = readFileSync(path, 'utf8')
  assert.ok(html.startsWith('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'))
  assert.ok(html.includes('<title>&quot;&gt;&lt;script&gt;window.__hit=1&lt;/script&gt;&lt;/script&gt;&lt;!--&lt;script&gt;</title>'))
  assert.equal(tidyErrors(path), '')
  const seen = await inChromium(browser, path)
  assertSafe(seen, 'the built-in page')
  assert.equal(seen.title, hostileTitle)
  assert.equal(seen.rows, 20 + hostileValues.length + 1)

  // Again: to the same file, with no dialog.
  const dialogs = (await bridge.control('state')).dialogs.length
  writeFileSync(path, 'old')
  await keys.tabTo('[data-test=web-again]')
  await keys.press('Enter')
  await until(() => readFileSync(path, 'utf8') === html, 'the page written again')
  assert.equal((await bridge.control('state')).dialogs.length, dialogs)
  assert.equal(existsSync(join(bridge.data, 'Shelf page.html.part')), false)
  await assertAccessible(page, 'the web page card after saving again')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('a button\'s step saves the report to its file, asking first on a computer that never chose it', async () => {
  const { bridge, browser } = library
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 900 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  await keys.tabToText('[data-test=side-form]', 'Desk', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=form-view]')
  const path = join(bridge.data, 'step.html')
  await bridge.control('dialogs', { choose: [path] })
  await keys.tabToText('[data-test=form-button]', 'Publish the shelf')
  await keys.press('Enter')
  await until(() => existsSync(path), 'the step to write its page')
  const shown = (await bridge.control('state')).dialogs.at(-1)
  assert.equal(shown.proposed_name, 'step.html')
  assert.equal(tidyErrors(path), '')
  assertSafe(await inChromium(browser, path), 'the step\'s page')
  await shoot(page, 'web-page-step.png')
  // A second press writes the same file with no dialog: this computer chose it now.
  const dialogs = (await bridge.control('state')).dialogs.length
  writeFileSync(path, 'old')
  await keys.tabToText('[data-test=form-button]', 'Publish the shelf')
  await keys.press('Enter')
  await until(() => readFileSync(path, 'utf8').startsWith('<!DOCTYPE html>'), 'the page written again')
  assert.equal((await bridge.control('state')).dialogs.length, dialogs)
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

// The page the reports screen would send, with hostile values and links.
const hostilePage = {
  title: hostileTitle,
  date: '18/12/2026',
  count: hostileValues.length,
  lang: '"><script>window.__hit=1</script>',
  parts: [
    { part: 'heading', text: '</h2><script>window.__hit=1</script>' },
    { part: 'table', head: [{ text: 'Name' }, { text: 'Link' }], rows: hostileValues.map((v) => ({ cells: [{ text: v }, { text: v, link: v }] })), numeric: [false, false] },
    { part: 'block', kind: 'letter', parts: [{ part: 'field', name: '"><svg onload=window.__hit=1>', value: { text: 'x', link: 'vbscript:x' } }] },
  ],
  fields: ['Name', 'Link'],
  records: hostileValues.map((v) => [{ text: v }, { text: v, link: v }]),
}

async function grantedPage(bridge, name) {
  const path = join(bridge.data, name)
  await bridge.control('dialogs', { choose: [path] })
  assert.deepEqual(await bridge.ipc('choose_web_page', { suggested: name, report: 'Shelf' }), { ok: path })
  return path
}

async function grantedTemplate(bridge, name, text) {
  const path = join(bridge.data, name)
  writeFileSync(path, text)
  await bridge.control('dialogs', { choose: [path] })
  assert.deepEqual(await bridge.ipc('choose_web_template', { report: 'Shelf', suggested: null }), { ok: path })
  return path
}

test('hostile titles, values and templates never bring a script into a saved page', async () => {
  const { bridge, browser } = library
  const out = await grantedPage(bridge, 'hostile.html')
  const built = await bridge.ipc('save_web_page', { page: hostilePage, template: null, path: out, report: 'Shelf' })
  assert.equal(built.ok.path, out)
  assert.equal(tidyErrors(out), '')
  assertSafe(await inChromium(browser, out), 'the built-in page of hostile parts')
  const links = readFileSync(out, 'utf8').match(/href="[^"]*"/g)
  assert.deepEqual(links, ['href="https://example.org/?a=1&amp;b=&quot;2&quot;"'])

  const accepted = [
    ['links', '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>{{title}} {{date}}</title></head><body>\n<ul>\n<!--each record--><li><a href="{{Link|link}}" title="{{title}}">{{Name}}</a> {{Link|link}}</li>\n<!--end each--></ul>\n</body></html>\n'],
    ['report', '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>{{title}}</title></head><body><p title="{{title}}" data-n="{{count}}">{{count}}</p>{{report}}</body></html>\n'],
    ['script before', '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>t</title><script>var a = "</scr" + "ipt>";</script></head><body><p>{{title}}</p></body></html>\n'],
  ]
  for (const [what, text] of accepted) {
    const template = await grantedTemplate(bridge, `${what}.tpl.html`.replace(' ', '-'), text)
    const saved = await bridge.ipc('save_web_page', { page: hostilePage, template, path: out, report: 'Shelf' })
    assert.equal(saved.ok?.path, out, `${what}: ${JSON.stringify(saved)}`)
    assert.equal(tidyErrors(out), '', what)
    assertSafe(await inChromium(browser, out), what)
  }

  const refused = [
    ['"{{title}}" in href', '<a href="{{title}}">x</a>', 1, 'inside_tag', 'title'],
    ['javascript: around a page value', '\n<a href="javascript:{{title}}">x</a>', 2, 'inside_tag', 'title'],
    ['a field link in an iframe', '<!--each record-->\n\n<iframe src="{{Link|link}}"></iframe><!--end each-->', 3, 'inside_tag', 'Link|link'],
    ['a meta refresh', '<meta http-equiv="refresh" content="0;url={{title}}">', 1, 'inside_tag', 'title'],
    ['after </scriptx>', '<script></scriptx>{{title}}</script>', 1, 'inside_script', 'title'],
    ['after <!--<script>', '<script><!--<script>--></script>\n{{title}}', 2, 'unsure_markup', 'title'],
    ['inside inline SVG', '<svg><text>{{title}}</text></svg>', 1, 'unsure_markup', 'title'],
    ['inside noscript', '<noscript>\n{{date}}</noscript>', 2, 'unsure_markup', 'date'],
    ['onclick', '<b onClick="{{date}}">', 1, 'code_attribute', 'date'],
    ['unquoted', '<b title={{date}}>', 1, 'unquoted', 'date'],
  ]
  for (const [what, text, line, problem, name] of refused) {
    const template = await grantedTemplate(bridge, 'refused.tpl.html', text)
    const answer = await bridge.ipc('save_web_page', { page: hostilePage, template, path: out, report: 'Shelf' })
    assert.equal(answer.err?.refused, 'template', what)
    assert.deepEqual(answer.err.template, { line, problem, name }, what)
    assert.equal(answer.err.path, template, what)
  }
})

test('a page sent in pieces is written byte for byte as the page sent whole, and a piece out of order leaves no file', async () => {
  const { bridge } = library
  const whole = await grantedPage(bridge, 'whole.html')
  const pieces = await grantedPage(bridge, 'pieces.html')
  const template = await grantedTemplate(bridge, 'pieces.tpl.html', '<title>{{title}}</title><!--each record--><a href="{{Link|link}}">{{Name}}</a>\n<!--end each-->{{report}}<!--each record-->{{Name}};<!--end each-->')
  const { parts, records, ...head } = hostilePage
  const [heading, table, ...rest] = parts
  const partPieces = [[heading, { ...table, rows: [] }, { part: 'rows', rows: table.rows.slice(0, 3) }], [{ part: 'rows', rows: table.rows.slice(3) }, ...rest]]
  for (const t of [null, template]) {
    assert.equal((await bridge.ipc('save_web_page', { page: hostilePage, template: t, path: whole, report: 'Shelf' })).ok?.path, whole)
    const begun = await bridge.ipc('begin_web_page', { page: head, template: t, path: pieces, report: 'Shelf' })
    const writing = begun.ok.writing
    const asked = []
    for (let want = begun.ok.want; want !== null; ) {
      asked.push(want)
      const sent = want === 'parts' ? partPieces.map((p) => ({ parts: p })) : [{ records: records.slice(0, 5) }, { records: records.slice(5) }]
      for (const piece of sent) assert.deepEqual(await bridge.ipc('add_to_web_page', { writing, piece: { ...piece, end: false } }), { ok: { want } })
      want = (await bridge.ipc('add_to_web_page', { writing, piece: { end: true } })).ok.want
    }
    assert.deepEqual(asked, t === null ? ['parts'] : ['records', 'parts', 'records'])
    assert.ok(existsSync(join(bridge.data, 'pieces.html.part')), 'the page is written beside its file until finished')
    const finished = await bridge.ipc('finish_web_page', { writing })
    assert.equal(finished.ok?.bytes, readFileSync(whole).length)
    assert.ok(readFileSync(pieces).equals(readFileSync(whole)), `the pieces wrote another page with the template ${t}`)
    assert.equal((await bridge.ipc('finish_web_page', { writing })).err?.refused, 'not_writing')
  }

  const before = readFileSync(pieces)
  const begun = await bridge.ipc('begin_web_page', { page: head, template: null, path: pieces, report: 'Shelf' })
  assert.ok(existsSync(join(bridge.data, 'pieces.html.part')))
  const refused = await bridge.ipc('add_to_web_page', { writing: begun.ok.writing, piece: { parts: [{ part: 'rows', rows: [] }], end: false } })
  assert.equal(refused.err?.refused, 'out_of_order')
  assert.equal(refused.err.message, "the web page's pieces came out of order: rows of a table came with no table before them")
  assert.equal(existsSync(join(bridge.data, 'pieces.html.part')), false)
  assert.ok(readFileSync(pieces).equals(before))
  const dropped = await bridge.ipc('begin_web_page', { page: head, template: null, path: pieces, report: 'Shelf' })
  const again = await bridge.ipc('begin_web_page', { page: head, template: null, path: pieces, report: 'Shelf' })
  assert.equal((await bridge.ipc('add_to_web_page', { writing: dropped.ok.writing, piece: { end: true } })).err?.refused, 'not_writing')
  assert.equal((await bridge.ipc('cancel_web_page', { writing: again.ok.writing })).ok, null)
  assert.equal(existsSync(join(bridge.data, 'pieces.html.part')), false)
})

test('the save refuses what was not chosen, a template over 2048 KB and a folder that is not there, each with its sentence', async () => {
  const { bridge } = library
  const out = await grantedPage(bridge, 'sizes.html')
  const page = { title: 'Sizes' }
  const save = (args) => bridge.ipc('save_web_page', { page, template: null, report: 'Shelf', path: out, ...args })

  const cap = 2048 * 1024
  const head = '<p>{{title}}</p>'
  const big = await grantedTemplate(bridge, 'cap.tpl.html', head + 'x'.repeat(cap - head.length))
  assert.equal((await save({ template: big })).ok?.bytes, cap - head.length + '<p>Sizes</p>'.length)
  const over = await grantedTemplate(bridge, 'over.tpl.html', head + 'x'.repeat(cap - head.length + 1))
  assert.equal((await save({ template: over })).err?.message, `the template ${over} could not be read: it is more than 2048 KB, and a template is at most 2048 KB`)

  const elsewhere = join(bridge.data, 'never.html')
  const refusals = [
    [{ path: join(bridge.data, 'x.txt') }, 'not_html', `${join(bridge.data, 'x.txt')} is not a web page: its name has to end in .html or .htm`],
    [{ path: elsewhere }, 'not_chosen', `${elsewhere} was not chosen for a web page of this report in this computer's save dialog`],
    [{ path: out, report: 'Another report' }, 'not_chosen', `${out} was not chosen for a web page of this report in this computer's save dialog`],
    [{ template: '/never/chosen.html', report: 'Another report', path: out }, 'not_chosen', `${out} was not chosen for a web page of this report in this computer's save dialog`],
  ]
  for (const [args, refused, message] of refusals) {
    const answer = await save(args)
    assert.equal(answer.err?.refused, refused, JSON.stringify(args))
    assert.equal(answer.err.message, message)
  }
  const inMissing = await grantedPage(bridge, 'no-such-folder/page.html')
  const missing = await save({ path: inMissing })
  assert.equal(missing.err?.refused, 'write_failed')
  assert.equal(missing.err.message, `${inMissing} could not be written: No such file or directory`)
  const fresh = await grantedPage(bridge, 'fresh.html')
  // The report's own template (the last one chosen for it, the oversized one) stands in for a
  // template never chosen here, and its refusal names it.
  const notChosenTemplate = await save({ path: fresh, template: '/never/chosen.html', report: 'Shelf' })
  assert.equal(notChosenTemplate.err?.refused, 'template_unreadable')
  assert.equal(notChosenTemplate.err.path, over)
  assert.equal((await save({ path: fresh, report: 'Shelf' })).ok?.path, fresh)
  assert.deepEqual(await bridge.ipc('web_page_saved_to', { report: ' Shelf ' }), { ok: fresh })
  assert.deepEqual(await bridge.ipc('web_page_saved_to', { report: 'Nothing saved' }), { ok: null })
  const broken = await bridge.ipc('save_web_page', { page: { parts: [] }, template: null, path: out, report: 'Shelf' })
  assert.equal(broken.err, 'invalid args `page` for command `save_web_page`: missing field `title`')
})

test('the preview saves the table as the built-in page, asking where, with the keyboard alone', async () => {
  const { bridge, browser, books } = library
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 900 })
  await page.click(`[data-table="${books.ident}"]`)
  await page.waitForSelector('[data-test=grid-table] [data-test=row]')
  await page.click('[data-test=mode-switch] [data-mode=preview]')
  await page.waitForSelector('[data-test=preview-screen] [data-test=report-page] tbody tr')
  await page.waitForFunction(() => !document.querySelector('[data-test=preview-web-save]')?.disabled)
  const keys = keyboard(page)
  const path = join(bridge.data, 'Books preview.html')
  await bridge.control('dialogs', { choose: [path] })
  await keys.tabTo('[data-test=preview-web-save]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=preview-web-saved]')
  assert.equal((await bridge.control('state')).dialogs.at(-1).proposed_name, 'Books.html')
  assert.equal(tidyErrors(path), '')
  const seen = await inChromium(browser, path)
  assertSafe(seen, 'the preview\'s page')
  assert.equal(seen.h1, 'Books')
  assert.equal(seen.rows, 20 + hostileValues.length)
  await shoot(page, 'web-page-preview.png', { fullPage: false })
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('an export step is set to save a report as a web page, its file chosen with Choose…, with the keyboard alone', async () => {
  const { bridge, browser, books, sql } = library
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  await keys.tabTo('[data-test=design-macros]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=macros-screen]')
  await keys.tabTo('[data-test=new-macro]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=macro-name]:focus')
  await keys.type('Publish')
  await keys.tabTo('[data-test=steps-add]')
  await keys.press('ArrowDown', 10)
  await keys.press('Enter')
  await keys.tabTo('[data-test=step-0] [data-test=step-export]', { back: true })
  await keys.press('ArrowDown')
  await page.waitForSelector('[data-test=step-web-choose]')
  const path = join(bridge.data, 'macro.html')
  await bridge.control('dialogs', { choose: [path] })
  await keys.tabTo('[data-test=step-web-choose]')
  await keys.press('Enter')
  await page.waitForFunction((p) => document.querySelector('[data-test=step-web-path]')?.value === p, path)
  // With no file yet, the report's own file name is offered: its title without / : * ? " < > |.
  assert.equal((await bridge.control('state')).dialogs.at(-1).proposed_name, 'script window.__hit=1 script script !-- script.html')
  await shoot(page, 'web-page-step-editor.png', { fullPage: true })
  await keys.tabTo('[data-test=macro-save]')
  await keys.press('Enter')
  await page.waitForFunction(() => document.querySelector('[data-test=macro-save]')?.textContent?.trim() === 'Saved')
  const stored = JSON.parse(sql(`SELECT definition FROM _sys_macros WHERE table_ident = '${books.ident}' AND name = 'Publish'`)[0].definition)
  assert.deepEqual(stored.steps, [{ step: 'export_records', web_page: { report: 'Shelf', path } }])
  // Chosen here, the file is written when the macro runs, with no dialog.
  const dialogs = (await bridge.control('state')).dialogs.length
  await keys.tabTo('[data-test=macro-run]')
  await keys.press('Enter')
  await until(() => existsSync(path), 'the macro to write its page')
  assert.equal((await bridge.control('state')).dialogs.length, dialogs)
  assertSafe(await inChromium(browser, path), 'the macro\'s page')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('the web page card takes a template chosen in the open dialog, saves through it, and goes back to the built-in page', async () => {
  const { bridge, browser } = library
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  await openShelf(page, keys)
  const template = join(bridge.data, 'card template.html')
  writeFileSync(template, '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>{{title}}</title></head><body><p id="made">{{count}} from the card</p>{{report}}</body></html>\n')
  await bridge.control('dialogs', { choose: [template] })
  await keys.tabTo('[data-test=web-choose-template]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=web-template]')
  assert.equal(await page.locator('[data-test=web-template]').getAttribute('title'), template)
  assert.equal((await bridge.control('state')).dialogs.at(-1).kind, 'open_file')
  await shoot(page, 'web-page-card-template.png')

  const path = join(bridge.data, 'with template.html')
  await bridge.control('dialogs', { choose: [path] })
  await keys.tabTo('[data-test=report-web-save]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=web-page-saved]')
  const seen = await inChromium(browser, path)
  assertSafe(seen, 'the page from the card\'s template')
  assert.ok(readFileSync(path, 'utf8').includes(`<p id="made">${20 + hostileValues.length} from the card</p>`))
  assert.equal(tidyErrors(path), '')

  await keys.tabTo('[data-test=web-clear-template]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=web-template-none]')
  await assertAccessible(page, 'the web page card back to the built-in page')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
