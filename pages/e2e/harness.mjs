// Starts orvan-ipc-bridge and a headless Chromium on its pages, and fails a test on any
// console error or policy violation of the page.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { once } from 'node:events'
import { after, before } from 'node:test'
import { chromium } from 'playwright-core'

const bridgePath = process.env.ORVAN_BRIDGE ?? new URL('../../build-test/orvan-shell/orvan-ipc-bridge', import.meta.url).pathname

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

/** A window's problems that are not the program's fault: the first reads of a window before
 *  its database is known. */
export const realProblems = (problems) => problems.filter((p) => !p.includes('no database is open') && !p.includes('status of 4'))

/** Saves a picture of the page under ORVAN_SCREENSHOTS when that is set, else nothing. */
export async function shoot(page, name, options = {}) {
  const folder = process.env.ORVAN_SCREENSHOTS
  if (folder) await page.screenshot({ path: join(folder, name), ...options })
}

export async function startBridge() {
  const data = mkdtempSync(join(tmpdir(), 'orvan-bridge-'))
  const child = spawn(bridgePath, ['--port', '0'], {
    env: { ...process.env, ORVAN_BRIDGE_DATA: data, ASAN_OPTIONS: 'detect_leaks=0' },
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

// A page that records console errors, page errors and policy violations.
export async function openPage(context, address) {
  const page = await context.newPage()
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
  const response = await page.goto(address)
  return { page, problems, response }
}

// Starts one bridge and one browser for the test file and stops them after it.
export function withBridgeAndBrowser() {
  const held = { bridge: undefined, browser: undefined }
  before(async () => {
    held.bridge = await startBridge()
    held.browser = await startBrowser()
  })
  after(async () => {
    await held.browser?.close()
    await held.bridge?.stop()
  })
  return held
}
