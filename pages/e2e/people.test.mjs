// The people screen against the real program, with the keyboard alone: an account made,
// its role narrowed to some records with a field held back, the account suspended, a
// computer that paired and signed in through the bridge seen and revoked, and the sign-in
// log read. What the file holds is read back with the sqlite3 tool. Someone signed in over
// the network without the right to manage people is not offered the screen.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { keyboard, openPage, realProblems, shoot } from './harness.mjs'
import { withLibrary } from './library.mjs'

const lib = withLibrary()
const password = 'correct horse 7'

const greet = (body) => lib.bridge.control('greet', body)
const roleGrant = (table) =>
  lib.sql(`SELECT can_read, can_create, can_update, can_delete, row_filter, field_access FROM _sys_permissions p JOIN _sys_roles r ON r.id = p.role_id WHERE r.name = 'User' AND table_ident = '${table}'`)[0]

/** The main window, at the people screen reached with the keyboard from the grid. */
async function peopleScreen({ bridge, browser }) {
  const opened = await openPage(browser.context, bridge.page())
  const { page } = opened
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=grid-table]')
  const keys = keyboard(page)
  await keys.tabTo('[data-test=sidebar-users]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=people-screen]')
  return { ...opened, keys }
}

/** Leaves the screen and comes back, which reads everything again. */
async function reopen(page, keys) {
  await keys.tabTo('[data-test=sidebar-home]', { back: true })
  await keys.press('Enter')
  await keys.tabTo('[data-test=sidebar-users]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=people-users]')
}

test('an account is made, its role narrowed, suspended, and a paired computer and the sign-ins seen, with the keyboard alone', async () => {
  const { books, sql } = lib
  const [title, author] = books.fields.map((f) => f.ident)
  const { page, problems, keys } = await peopleScreen(lib)
  await page.waitForSelector('[data-test=people-screen] [data-test=no-users]')
  assert.equal(await page.locator('h1').innerText(), 'People\n?')
  assert.deepEqual(await page.locator('[data-test=role-button]').allInnerTexts(), ['Administrator', 'Standard'])
  assert.equal(await page.locator('[data-test=role-button][aria-pressed=true]').innerText(), 'Standard')
  assert.equal(await page.locator('[data-test=no-devices]').count(), 1)
  await shoot(page, 'people-empty.png')

  // A new account: the form takes the focus on its name.
  await keys.tabTo('[data-test=add-user]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=new-name]:focus')
  await keys.type('Dee Ramos')
  await keys.press('Tab')
  await keys.type('dee')
  await keys.press('Tab')
  await keys.type(password.slice(0, 5))
  assert.equal(await page.locator('[data-test=new-add]').isDisabled(), true)
  await keys.type(password.slice(5))
  await shoot(page, 'people-adding.png')
  await keys.tabTo('[data-test=new-add]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=user-row]')
  assert.equal(await page.locator('[data-test=add-user-form]').count(), 0)
  assert.equal(await page.locator('body').innerText().then((text) => text.includes(password)), false)
  const [dee] = sql("SELECT id, login, display_name, password_hash, is_active FROM _sys_users WHERE login = 'dee'")
  assert.equal(dee.display_name, 'Dee Ramos')
  assert.match(dee.password_hash, /^\$argon2id\$v=19\$/)
  assert.equal(dee.password_hash.includes(password), false)
  assert.deepEqual(sql(`SELECT r.name FROM _sys_user_roles u JOIN _sys_roles r ON r.id = u.role_id WHERE u.user_id = ${dee.id}`), [{ name: 'User' }])

  // The standard role sees only the long books of the table, not who wrote them, and may not
  // delete them (a new table gives it every right).
  const filter = `[data-test=grant-row][data-table="${books.ident}"] [data-test=grant-filter]`
  await keys.tabTo(filter)
  await keys.type('  Pages > 105 ')
  await keys.press('Tab')
  await page.waitForFunction((s) => document.querySelector(s)?.value === 'Pages > 105', filter)
  await keys.tabTo(`[data-test=grant-row][data-table="${books.ident}"] [data-test=may-delete]`, { back: true })
  await keys.press('Space')
  await page.waitForSelector(`[data-test=grant-row][data-table="${books.ident}"] [data-test=may-delete]:not(:checked):focus`)
  await keys.tabTo(`[data-test=grant-row][data-table="${books.ident}"] [data-test=grant-fields]`)
  await keys.press('Enter')
  await page.waitForSelector('[data-test=field-access]')
  const authorAccess = `[data-test=field-access-choice][data-field="${author}"]`
  await keys.tabTo(authorAccess)
  // Each choice is one change, sent as it is made: may see only, then hidden.
  await keys.press('ArrowDown')
  await page.waitForSelector(`[data-test=grant-row][data-table="${books.ident}"] [data-test=fields-dot]`)
  await keys.press('ArrowDown')
  await page.waitForFunction(() => !document.querySelector('[aria-disabled=true]'))
  await page.waitForFunction((s) => document.querySelector(s)?.value === 'hidden', authorAccess)
  assert.equal(await page.locator(authorAccess).inputValue(), 'hidden')
  assert.equal(await page.locator(`[data-test=field-access-choice][data-field="${title}"]`).inputValue(), '')
  await shoot(page, 'people-field-access.png')
  const grant = roleGrant(books.ident)
  assert.deepEqual(
    { ...grant, field_access: JSON.parse(grant.field_access) },
    { can_read: 1, can_create: 1, can_update: 1, can_delete: 0, row_filter: 'Pages > 105', field_access: { [author]: 'hidden' } },
  )

  // A computer pairs and signs in as the new account, and someone keeps getting the password wrong.
  assert.equal((await greet({ device: 'Front desk', login: 'dee', password, address: '192.168.1.30' })).outcome, 'ok')
  for (let i = 0; i < 3; i++) assert.equal((await greet({ login: 'dee', password: 'guess', address: '192.168.1.31' })).outcome, 'wrong_password')
  await reopen(page, keys)
  await page.waitForSelector('[data-test=device-row]')
  assert.match(await page.locator('[data-test=device-row]').innerText(), /^Front desk\t.+\t.+\tRevoke$/)

  // Suspended at once, without a question; a sign-in now is refused.
  const toggle = `[data-test=user-row][data-user="${dee.id}"] [data-test=toggle-active]`
  assert.equal(await page.locator(toggle).innerText(), 'Suspend')
  await keys.tabTo(toggle, { back: true })
  await keys.press('Enter')
  await page.waitForSelector(`[data-test=user-row][data-user="${dee.id}"] [data-test=suspended-badge]`)
  assert.equal(await page.locator(toggle).innerText(), 'Restore access')
  assert.equal(sql(`SELECT is_active FROM _sys_users WHERE id = ${dee.id}`)[0].is_active, 0)
  assert.equal((await greet({ login: 'dee', password, address: '192.168.1.30' })).outcome, 'suspended')

  // The sign-in log, newest first, the three wrong passwords on one line.
  await keys.tabTo('[data-test=signins-toggle]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=signin-line]')
  const lines = await page.locator('[data-test=signin-line]').allInnerTexts()
  assert.equal(lines.length, 3)
  assert.match(lines[0], /^Dee Ramos tried to sign in while suspended, from 192\.168\.1\.30, (today|yesterday) \d{1,2}:\d\d[\s\u202f][AP]M$/)
  assert.match(lines[1], /^Wrong password for “dee” from 192\.168\.1\.31, 3 times, /)
  assert.match(lines[2], /^Dee Ramos signed in from Front desk, /)
  await shoot(page, 'people-suspended-signins.png')

  // Revoking the computer takes effect at once; it stays listed.
  await keys.tabTo('[data-test=revoke-device]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=revoked-badge]')
  assert.equal(sql("SELECT revoked FROM _sys_devices WHERE name = 'Front desk'")[0].revoked, 1)
  assert.equal(sql('SELECT count(*) AS n FROM _sys_devices WHERE token_hash GLOB \'[0-9a-f]*\' AND length(token_hash) = 64')[0].n, 1)

  // A refusal of the host is shown in the user's words.
  await keys.tabTo('[data-test=add-user]', { back: true })
  await keys.press('Enter')
  await page.waitForSelector('[data-test=new-name]:focus')
  await keys.type('Another Dee')
  await keys.press('Tab')
  await keys.type('DEE')
  await keys.press('Tab')
  await keys.type(password)
  await page.waitForSelector('[data-test=new-add]:enabled')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=people-action-failure]').catch(async (failure) => {
    const form = await page.locator('[data-test=add-user-form]').evaluate((f) => [...f.querySelectorAll('input,select')].map((i) => `${i.dataset.test}=${i.type === 'password' ? i.value.length : i.value}`))
    throw new Error(`${failure.message}; the form held ${form}; the focus was on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120))}`)
  })
  assert.match(await page.locator('[data-test=people-action-failure]').innerText(), /A user with the login “dee” already exists\./)
  assert.equal(await page.locator('[data-test=new-login]').inputValue(), 'DEE')
  await shoot(page, 'people-revoked-refused.png')

  assert.deepEqual(realProblems(problems), [])
  await page.close()
})

test('someone signed in over the network without the right to manage people is not offered the screen', async () => {
  const { bridge, browser, exec } = lib
  const id = await exec('create_user', { login: 'eve', display_name: 'Eve', password: 'eve password', role: 'User' })
  const desk = await bridge.ipc('execute', { command: { command: 'describe_database' } })
  assert.ok('ok' in desk)
  const made = await fetch(`${bridge.origin}/control/desk?label=eve`, { method: 'POST', body: JSON.stringify({ name: 'Eve', user_id: id }) })
  assert.equal(made.status, 200)
  const { page, problems } = await openPage(browser.context, bridge.page('eve'))
  await page.setViewportSize({ width: 1300, height: 1000 })
  await page.waitForSelector('[data-test=sidebar-disconnect]')
  await page.waitForSelector('[data-test=sidebar-settings]')
  assert.equal(await page.locator('[data-test=sidebar-users]').count(), 0)
  // The shortcut still leads there; the host's refusal is the answer, with no way to try again.
  await page.locator('[data-test=sidebar-home]').focus()
  await page.keyboard.press('Control+u')
  await page.waitForSelector('[data-test=people-failure]')
  assert.match(await page.locator('[data-test=people-failure]').innerText(), /manage people and devices/)
  assert.equal(await page.locator('[data-test=people-failure] button').count(), 0)
  await shoot(page, 'people-denied.png')
  assert.deepEqual(realProblems(problems).filter((p) => !p.includes('status of 403')), [])
  await page.close()
})

test('the refusals of unpaired computers past the few the log names are one line of other addresses with their count, with the keyboard alone', async () => {
  const { sql } = lib
  // As the host writes them: a stranger named, then the rest of the minute counted on one row.
  sql("INSERT INTO _sys_signins (login, outcome, address) VALUES ('mallory', 'device_revoked', '127.0.3.9')")
  sql("INSERT INTO _sys_signins (login, outcome, count) VALUES ('', 'device_revoked', 180)")
  const { page, problems, keys } = await peopleScreen(lib)
  await page.waitForSelector('[data-test=people-users]')
  await keys.tabTo('[data-test=signins-toggle]')
  await keys.press('Enter')
  await page.waitForSelector('[data-test=signin-line][data-others]')
  const lines = await page.locator('[data-test=signin-line]').allInnerTexts()
  assert.match(lines[0], /^Other addresses: 180 more tries from computers that are not paired, not listed one by one, (today|yesterday) \d{1,2}:\d\d[\s\u202f][AP]M$/)
  assert.match(lines[1], /^“mallory” tried from a computer that is not paired, whose pairing is revoked, /)
  assert.equal(lines.filter((line) => line.includes('“”')).length, 0)
  await shoot(page, 'people-signins-other-addresses.png')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
