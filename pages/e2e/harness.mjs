// Starts orvan-ipc-bridge and a headless Chromium on its pages, and fails a test on any
// console error or policy violation of the page.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { once } from 'node:events'
import { after, before } from 'node:test'
import { chromium } from 'playwright-core'
import { AxeBuilder } from '@axe-core/playwright'
import assert from 'node:assert/strict'

const bridgePath = process.env.ORVAN_BRIDGE ?? new URL('../../build-test/orvan-shell/orvan-ipc-bridge', import.meta.url).pathname

// How long a wait on a state may last before the test fails: Playwright's own limit for its
// waits, and the limit of the waits below on what the bridge or the file holds.
export const waitLimit = 30_000

/** Asks `check` again and again until it answers something truthy, and answers that; fails
 *  naming `what` was waited for when that has not come within the wait limit. */
export async function until(check, what) {
  const deadline = Date.now() + waitLimit
  for (;;) {
    const answer = await check()
    if (answer) return answer
    if (Date.now() > deadline) throw new Error(`waited ${waitLimit / 1000} s for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
}

/** Waits until the texts of `locator`'s elements are `expected`, for lists the page fills in
 *  after the action that changed them; fails showing the last texts read. */
export async function untilTexts(locator, expected) {
  const deadline = Date.now() + waitLimit
  for (;;) {
    const texts = await locator.allInnerTexts()
    if (JSON.stringify(texts) === JSON.stringify(expected)) return
    if (Date.now() > deadline) assert.deepEqual(texts, expected)
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
}

/** One command through the execute IPC of a window; the answer's data, or a thrown refusal. */
export async function execute(bridge, command, args, label = 'main') {
  const answer = await bridge.ipc('execute', { command: args === undefined ? { command } : { command, args } }, label)
  if (answer.err !== undefined) throw new Error(`${command}: ${JSON.stringify(answer.err)}`)
  return answer.ok.data
}

/** A field as create_table takes it, plain text unless told otherwise. */
export const field = (display_name, field_type = { kind: 'text' }) => ({
  display_name,
  field_type,
  required: false,
  unique: false,
  formula: null,
  default_value: null,
})

/** A list report on A4 of every record of `table`, one column per field ident (the first
 *  twice as wide), with `more` laid over it. */
export const listReport = (name, table, fields, more = {}) => ({
  name,
  table,
  title: null,
  page: { paper: 'a4', orientation: 'portrait', margin_mm: 15 },
  layout: { layout: 'list', columns: fields.map((f, i) => ({ via: null, field: f, heading: null, width: i === 0 ? 2 : 1 })), group_by: null, totals: [] },
  records: { records: 'all' },
  sort: [],
  parameters: [],
  text_pt: null,
  web_template: null,
  ...more,
})

/** A window's problems that are not the program's fault: the first reads of a window before
 *  its database is known. */
export const realProblems = (problems) => problems.filter((p) => !p.includes('no database is open') && !p.includes('status of 4'))

/** The serious and critical accessibility faults axe finds on the page as it stands, one
 *  line each naming the rule and the first elements; `where` says which state was checked. */
export async function accessFaults(page, where) {
  const { violations } = await new AxeBuilder({ page }).analyze()
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${where}: ${v.id} (${v.impact}, ${v.nodes.length}) ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`)
}

/** Fails the test when axe finds a serious or critical fault in the state the page is in. */
export async function assertAccessible(page, where) {
  const faults = await accessFaults(page, where)
  if (faults.length > 0) throw new Error(`accessibility faults:\n${faults.join('\n')}`)
}

/** Every state a test takes a picture of is also checked by axe; the picture itself is saved
 *  under ORVAN_SCREENSHOTS when that is set. */
export async function shoot(page, name, options = {}) {
  await assertAccessible(page, name)
  const folder = process.env.ORVAN_SCREENSHOTS
  if (folder) await page.screenshot({ path: join(folder, name), ...options })
}

/** A bridge on a free port with a data folder of its own. Its databases open without their
 *  snapshot thread (which copies and checks the file at every opening, slow under the
 *  sanitizers) unless `snapshots` is set, for the tests that look at backups. With `nearby`
 *  (a folder) its shares are announced and found as files there, so bridges given one
 *  folder see each other's shares; without it none is announced or found. `region` holds
 *  the locale variables of the system the bridge runs on. */
export async function startBridge({ snapshots = false, nearby, region = { LANG: 'en_US.UTF-8' } } = {}) {
  const data = mkdtempSync(join(tmpdir(), 'orvan-bridge-'))
  const flags = [...(snapshots ? [] : ['--no-snapshots']), ...(nearby ? ['--nearby', nearby] : [])]
  // The system's regional settings are the test's, whatever this machine's are: a US
  // system unless `region` gives the locale variables.
  const { LC_ALL, LC_TIME, LC_NUMERIC, LANG, ...rest } = process.env
  void [LC_ALL, LC_TIME, LC_NUMERIC, LANG]
  const child = spawn(bridgePath, ['--port', '0', ...flags], {
    env: { ...rest, ...region, ORVAN_BRIDGE_DATA: data, ASAN_OPTIONS: 'detect_leaks=0' },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  let text = ''
  for await (const chunk of child.stdout) {
    text += chunk
    const found = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(text)
    if (found) {
      const origin = found[1]
      return {
        origin,
        data,
        // for a test that freezes the bridge, as a computer that stops answering
        pid: child.pid,
        page: (label = 'main') => `${origin}/w/${label}/index.html`,
        async control(what, body, query = '') {
          const answer = await fetch(`${origin}/control/${what}${query}`, {
            method: body === undefined && what === 'state' ? 'GET' : 'POST',
            body: body === undefined ? undefined : JSON.stringify(body),
          })
          return answer.json()
        },
        async ipc(command, args = {}, label = 'main') {
          const answer = await fetch(`${origin}/w/${label}/ipc/${command}`, { method: 'POST', body: JSON.stringify(args) })
          return answer.json()
        },
        async stop() {
          await fetch(`${origin}/control/quit`, { method: 'POST' }).catch(() => undefined)
          child.kill('SIGTERM')
          await once(child, 'exit').catch(() => undefined)
          rmSync(data, { recursive: true, force: true })
        },
      }
    }
  }
  throw new Error(`the bridge did not start: ${text}`)
}

export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'orvan-chromium-'))
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  })
  return {
    context: browser,
    async close() {
      await browser.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

/** Resolves once the page has opened its stream of the program's calls (a window open
 *  before that would miss them); call it before the page loads. */
export const followingCalls = (page) =>
  page.waitForEvent('response', { predicate: (response) => response.url().endsWith('/events'), timeout: waitLimit })

// A page that records console errors, page errors and policy violations, returned once it
// follows the program's calls. `prepare` runs on the page before it loads.
export async function openPage(context, address, prepare = async () => undefined) {
  const page = await context.newPage()
  await prepare(page)
  const problems = []
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`)
  })
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI}`)
    })
  })
  const following = followingCalls(page)
  const response = await page.goto(address)
  await following
  return { page, problems, response }
}

/** Holds back the page's news until the function answered is called. */
export async function holdNews(page) {
  let letThrough
  const held = new Promise((resolve) => (letThrough = resolve))
  await page.route('**/ipc/execute', async (route) => {
    if (route.request().postData()?.includes('"catch_up"')) await held
    await route.continue().catch(() => undefined)
  })
  return letThrough
}

// Starts one bridge and one browser for the test file and stops them after it.
export function withBridgeAndBrowser(options = {}) {
  const held = { bridge: undefined, browser: undefined }
  before(async () => {
    held.bridge = await startBridge(options)
    held.browser = await startBrowser()
  })
  after(async () => {
    await held.browser?.close()
    await held.bridge?.stop()
  })
  return held
}

/** The keyboard alone, counting every key pressed (a typed text counts one per character).
 *  `tabTo` presses Tab (or Shift+Tab) until the focus is on an element matching `selector`,
 *  and fails when it is not reached within `most` presses. */
export function keyboard(page) {
  let count = 0
  const focusedMatches = (selector) => page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)
  return {
    get count() {
      return count
    },
    async press(key, times = 1) {
      for (let i = 0; i < times; i++) await page.keyboard.press(key)
      count += times
    },
    async type(text) {
      await page.keyboard.type(text)
      count += [...text].length
    },
    async tabTo(selector, { back = false, most = 80 } = {}) {
      const trail = []
      for (let i = 0; i < most; i++) {
        trail.push(await page.evaluate(() => { const a = document.activeElement; return `${a?.closest('[data-row]')?.getAttribute('data-row') ?? ''}/${a?.getAttribute('data-test') ?? a?.tagName}` }))
        if (await focusedMatches(selector)) return
        await page.keyboard.press(back ? 'Shift+Tab' : 'Tab')
        count += 1
      }
      if (await focusedMatches(selector)) return
      const at = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 200))
      throw new Error(`${selector} was not reached with ${most} presses of Tab; the focus is on ${at}; it went ${trail.join(' ')}`)
    },
    /** As `tabTo`, until the focus is on an element of `selector` whose text reads `text`. */
    async tabToText(selector, text, { back = false, most = 80 } = {}) {
      const here = () => page.evaluate(([s, t]) => document.activeElement?.matches(s) && document.activeElement.textContent?.trim() === t, [selector, text])
      for (let i = 0; i < most; i++) {
        if (await here()) return
        await page.keyboard.press(back ? 'Shift+Tab' : 'Tab')
        count += 1
      }
      if (!(await here())) throw new Error(`${selector} “${text}” was not reached with ${most} presses of Tab`)
    },
    /** Tabs to a text box and types `text` over what it holds. */
    async retype(selector, text, options = {}) {
      await this.tabTo(selector, options)
      await this.press('Control+a')
      await this.type(text)
    },
    /** Starts a new count, answering the one so far. */
    take() {
      const was = count
      count = 0
      return was
    },
  }
}
