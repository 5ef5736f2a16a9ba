import { test } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync, readFileSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { openPage, until, withBridgeAndBrowser } from './harness.mjs'

const held = withBridgeAndBrowser()

test('the entry page loads under the policy, calls the program and shows its answer', async () => {
  const { page, problems, response } = await openPage(held.browser.context, held.bridge.page())
  assert.match(response.headers()['content-security-policy'], /^default-src 'self'; /)
  await page.waitForSelector('[data-test=sidebar]')
  assert.equal(await page.title(), 'Orvanta')
  await page.waitForFunction(() => document.querySelector('[data-test=sidebar-database]')?.textContent?.includes('No database open'))
  assert.deepEqual(problems, [])
  // An inline script is refused by the policy, and the refusal is reported.
  const ran = await page.evaluate(async () => {
    const script = document.createElement('script')
    script.textContent = 'window.__inline = 1'
    document.head.append(script)
    await new Promise((resolve) => setTimeout(resolve, 100))
    return window.__inline ?? 'refused'
  })
  assert.equal(ran, 'refused')
  assert.ok(problems.some((p) => p.includes('policy violation: script-src')), problems.join('\n'))
  await page.close()
})

test('the real dispatcher answers through the page channel', async () => {
  // The page sets the zoom and the shell's words as it starts: the calls below come after
  // those, or a slow start would undo them.
  const started = ['set_zoom', 'set_shell_words'].map((name) =>
    held.browser.context.waitForEvent('response', (response) => response.url().endsWith(`/ipc/${name}`)),
  )
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await Promise.all(started)
  const answers = await page.evaluate(async () => {
    const call = async (name, args) => (await fetch(`ipc/${name}`, { method: 'POST', body: JSON.stringify(args) })).json()
    return {
      version: await call('app_version', { ignored: true }),
      unknown: await call('App_version', {}),
      missing: await call('set_window_title', {}),
      zoom: await call('set_zoom', { factor: 1.5 }),
    }
  })
  assert.deepEqual(answers.version, { ok: '1.6.0' })
  assert.deepEqual(answers.unknown, { err: 'command App_version not found' })
  assert.deepEqual(answers.missing, {
    err: 'invalid args `title` for command `set_window_title`: command set_window_title missing required key title',
  })
  assert.deepEqual(answers.zoom, { ok: null })
  const state = await held.bridge.control('state')
  assert.equal(state.windows.main.zoom, 1.5)
  assert.deepEqual(problems, [])
  await page.close()
})

test('dialog words name the filters, and an export choice allows exactly one write', async () => {
  const words = {
    dataFiles: 'Datendateien', allFiles: 'Alle Dateien', csvFiles: 'CSV-Dateien', templateFiles: 'Vorlage',
    databaseFiles: 'Orvanta-Dateien', importTitle: 'Import', importQuestion: 'Importieren?\n\n{path}',
    import: 'Importieren', cancel: 'Abbrechen',
  }
  assert.deepEqual(await held.bridge.ipc('set_shell_words', { said: words }), { ok: null })
  const path = join(held.bridge.data, 'Books.csv')
  await held.bridge.control('dialogs', { choose: [path] })
  assert.deepEqual(await held.bridge.ipc('choose_export_file', { suggested: 'Books.csv' }), { ok: path })
  const state = await held.bridge.control('state')
  assert.deepEqual(state.dialogs.at(-1).filters, [{ name: 'CSV-Dateien', extensions: ['csv'] }])
  assert.equal(state.dialogs.at(-1).proposed_name, 'Books.csv')
  assert.deepEqual(await held.bridge.ipc('write_text_file', { path, text: 'a,b\n' }), { ok: null })
  assert.deepEqual(await held.bridge.ipc('write_text_file', { path, text: 'again' }), {
    err: `${path} was not chosen in a file dialog, so it is not written or read`,
  })
  assert.equal(readFileSync(path, 'utf8'), 'a,b\n')
})

test('execute carries a command to the window\'s database through the page channel', async () => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  const path = join(held.bridge.data, 'Books.crv')
  const answers = await page.evaluate(async (path) => {
    const call = async (name, args) => (await fetch(`ipc/${name}`, { method: 'POST', body: JSON.stringify(args) })).json()
    return {
      nothing: await call('execute', { command: { command: 'list_tables' } }),
      created: await call('create_database', { path, displayName: 'Books' }),
      tables: await call('execute', { command: { command: 'list_tables' } }),
      empty: await call('execute', {}),
      report: await call('open_report', {}),
    }
  }, path)
  assert.deepEqual(answers.nothing, { err: { error: 'invalid', data: { message: 'no database is open', said: null } } })
  assert.equal(answers.created.ok.display_name, 'Books')
  assert.deepEqual(Object.keys(answers.created.ok), [
    'database', 'display_name', 'created', 'restore', 'backups', 'off_machine', 'off_machine_error',
    'backups_running', 'database_id', 'copied_from', 'backup_of', 'backup_taken_at', 'log_set_aside',
  ])
  assert.deepEqual(answers.tables, { ok: { response: 'tables', data: [] } })
  assert.deepEqual(answers.empty, {
    err: 'invalid args `command` for command `execute`: command execute missing required key command',
  })
  assert.equal(answers.report.ok.display_name, 'Books')
  assert.deepEqual(problems.filter((p) => !p.includes('no database is open')), [])
  await page.close()
})

test('a close request is offered to the page, which agrees and closes its window', async () => {
  const { page, problems } = await openPage(held.browser.context, held.bridge.page())
  await page.waitForSelector('[data-test=sidebar]')
  assert.deepEqual(await held.bridge.control('close', undefined, '?label=main'), 'offered')
  const state = await until(async () => {
    const now = await held.bridge.control('state')
    return now.destroyed.includes('main') && now
  }, 'the main window to close')
  assert.deepEqual(state.destroyed, ['main'])
  assert.equal(state.closing, 0)
  assert.deepEqual(await held.bridge.ipc('set_window_title', { title: 'x' }), { err: 'the window is gone' })
  assert.deepEqual(await held.bridge.ipc('open_report', {}), { err: 'this window has closed' })
  assert.deepEqual(problems, [])
  await page.close()
})
