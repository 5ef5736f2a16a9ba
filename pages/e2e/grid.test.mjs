// The table screen against the real program: two pages on one database, the second a desk of
// another person (the bridge's desk control), and a table of 100,000 records.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { execute, field, holdNews, openPage, realProblems, shoot, startBridge, startBrowser } from './harness.mjs'


let bridge
let browser
let books
let holder

const exec = (command, args, label) => execute(bridge, command, args, label)

const text = (value) => ({ type: 'text', value })


before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
  await bridge.ipc('create_database', { path: join(bridge.data, 'Shop.crv'), displayName: 'Shop' })
  books = await exec('create_table', {
    display_name: 'Books',
    fields: [field('Title', { kind: 'text' }), field('Price', { kind: 'decimal', scale: 2 }), field('Notes', { kind: 'text' }), field('Bought', { kind: 'date' })],
  })
  const values = (title) => ({ [books.fields[0].ident]: text(title), [books.fields[1].ident]: { type: 'decimal', value: '10.00' } })
  await exec('commit_edit', { table: books.ident, edits: ['Dune', 'Emma', 'Ulysses'].map((t) => ({ edit: 'insert', values: values(t) })) })
  // Bea has an account on the database and works on it from a desk of her own.
  const bea = await exec('create_user', { login: 'bea', display_name: 'Bea', password: 'correct horse battery', role: 'Administrator' })
  const desk = await fetch(`${bridge.origin}/control/desk?label=desk`, { method: 'POST', body: JSON.stringify({ name: 'Bea', user_id: bea }) })
  assert.equal(desk.status, 200, await desk.text())
  // Whoever sits at the window: the program names them after the computer's user.
  const taken = await exec('lock_record', { table: books.ident, id: 3 })
  await exec('unlock_record', { table: books.ident, id: 3 })
  holder = taken.holder
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
})

const ident = (i) => books.fields[i].ident
const cell = (page, id, field) => page.locator(`[data-row="${id}"] [data-field="${field}"][data-test=cell]`)

async function openGrid(label) {
  const opened = await openPage(browser.context, bridge.page(label))
  await opened.page.waitForSelector('[data-test=grid-table] [data-test=row]')
  return opened
}

async function type(page, id, field, typed) {
  await cell(page, id, field).locator('[data-test=cell-shown]').click()
  const box = cell(page, id, field).locator('[data-test=cell-editor]')
  await box.fill(typed)
  await box.press('Enter')
}

async function saved(page) {
  await page.click('[data-test=save]')
  await page.waitForSelector('[data-test=unsaved-bar]', { state: 'detached' })
}

async function record(id) {
  const [row] = (await exec('read_records', { table: books.ident, ids: [id] })).rows
  return Object.fromEntries(books.fields.map((f, i) => [f.ident, row.values[i]]))
}

test('a save over a stale copy offers the merge, and the record keeps both persons’ fields', async () => {
  const ann = await openGrid('main')
  const bea = await openGrid('desk')
  // Ann's page hears of Bea's save only once the test lets it: until then it holds a stale copy.
  const letNewsThrough = await holdNews(ann.page)

  await type(bea.page, 1, ident(0), 'Dune Messiah')
  await type(bea.page, 2, ident(2), 'Signed by Bea')
  await saved(bea.page)

  await type(ann.page, 1, ident(1), '12.50')
  await type(ann.page, 2, ident(2), 'Signed by Ann')
  await ann.page.click('[data-test=save]')
  const merge = ann.page.locator('[data-test=conflicts]')
  await merge.waitFor()
  assert.match(await merge.textContent(), /2 records were changed by someone else/)
  const first = merge.locator('[data-test=conflict]').nth(0)
  const second = merge.locator('[data-test=conflict]').nth(1)
  assert.match(await first.locator('[data-test=conflict-sentence]').textContent(), /^Bea saved this record while you were editing it\./)
  assert.equal(await first.locator('[data-test=mine]').textContent(), '12.50')
  assert.equal(await first.locator('[data-test=theirs]').textContent(), '10.00')
  assert.equal(await second.locator('[data-test=mine]').textContent(), 'Signed by Ann')
  assert.equal(await second.locator('[data-test=theirs]').textContent(), 'Signed by Bea')
  await ann.page.locator('[data-test=unsaved-bar]').scrollIntoViewIfNeeded()
  await shoot(ann.page, 'grid-stale-merge.png')

  await first.getByRole('button', { name: 'Keep mine' }).click()
  await ann.page.locator('[data-test=conflict]').getByRole('button', { name: 'Take all of theirs' }).click()
  await ann.page.waitForSelector('[data-test=conflicts]', { state: 'detached' })
  await saved(ann.page)
  letNewsThrough()

  const one = await record(1)
  assert.deepEqual([one[ident(0)], one[ident(1)]], [text('Dune Messiah'), { type: 'decimal', value: '12.50' }])
  assert.deepEqual((await record(2))[ident(2)], text('Signed by Bea'))
  assert.deepEqual(realProblems(ann.problems), [])
  assert.deepEqual(realProblems(bea.problems), [])
  await ann.page.close()
  await bea.page.close()
})

test('a record Ann is editing cannot be edited on Bea’s page, which names her, and her save reaches it', async () => {
  const ann = await openGrid('main')
  const bea = await openGrid('desk')
  await type(ann.page, 3, ident(2), 'Ann is on it')
  await ann.page.waitForSelector('[data-test=unsaved-bar]')

  // Bea's page hears that the record is taken, or is refused its lease: either way it names Ann.
  await type(bea.page, 3, ident(2), 'Bea tries')
  const note = bea.page.locator('[data-test=busy-note], [data-test=locked-note]').first()
  await note.waitFor()
  assert.match(await note.textContent(), new RegExp(`^${holder} is editing this record`))
  assert.equal(await bea.page.locator('[data-test=unsaved-bar]').count(), 0)
  assert.equal(await cell(bea.page, 3, ident(2)).locator('[data-test=cell-shown]').textContent(), '—')
  await assert.rejects(
    exec('commit_edit', { table: books.ident, edits: [{ edit: 'update', id: 3, version: 1, values: { [ident(2)]: text('x') } }] }, 'desk'),
    /held|editing/,
  )

  // Once Ann saves, the news brings her change to Bea's page, marked as somebody else's.
  await saved(ann.page)
  await bea.page.waitForFunction(
    ([id, field]) => document.querySelector(`[data-row="${id}"] [data-field="${field}"] [data-test=cell-shown]`)?.textContent === 'Ann is on it',
    [3, ident(2)],
  )
  assert.match((await bea.page.locator('[data-row="3"]').getAttribute('class')) ?? '', /bg-sky-100/)
  await bea.page.waitForSelector('[data-test=busy-note], [data-test=locked-note]', { state: 'detached' })
  await ann.page.close()
  await bea.page.close()
})

test('a lease lost at renewal drops that record’s edits and says who has it', async () => {
  const ann = await openGrid('main')
  // Ann's page hears of Bea's work only once its renewal has been refused: the news marks the
  // record as Bea's, in place of the note of the change lost, and a slow machine would let the
  // page's own catch-up come first.
  const letNewsThrough = await holdNews(ann.page)
  await ann.page.clock.install()
  await type(ann.page, 2, ident(0), 'Emma, annotated')
  await ann.page.waitForSelector('[data-test=unsaved-bar]')
  // Bea closes the database for maintenance, which lets go of every other lease, takes the
  // record herself and opens the database again, all between two of Ann's renewals.
  assert.deepEqual(await exec('enter_maintenance', { force: true }, 'desk'), { on: true, holder: 'Bea', blocking: [] })
  assert.equal((await exec('lock_record', { table: books.ident, id: 2 }, 'desk')).yours, true)
  await exec('leave_maintenance', undefined, 'desk')

  await ann.page.clock.fastForward(20_000)
  const note = ann.page.locator('[data-test=locked-note]')
  await note.waitFor()
  assert.equal(await note.textContent(), 'Bea is editing this record — your change was not kept. Try again when they have finished.')
  assert.equal(await ann.page.locator('[data-test=unsaved-bar]').count(), 0)
  assert.equal(await cell(ann.page, 2, ident(0)).locator('[data-test=cell-shown]').textContent(), 'Emma')
  letNewsThrough()
  await exec('unlock_record', { table: books.ident, id: 2 }, 'desk')
  await ann.page.close()
})

test('a date cell opens its calendar with Alt+Down', async () => {
  const ann = await openGrid('main')
  await type(ann.page, 1, ident(3), '2024-01-31')
  await cell(ann.page, 1, ident(3)).locator('[data-test=cell-shown]').click()
  await cell(ann.page, 1, ident(3)).locator('[data-test=cell-editor]').press('Alt+ArrowDown')
  const calendar = ann.page.locator('[data-test=calendar]')
  await calendar.waitFor()
  assert.match(await calendar.locator('[data-test=month]').textContent(), /January 2024/)
  // A month on from 31 January of a leap year is its 29 February.
  await ann.page.keyboard.press('PageDown')
  assert.match(await calendar.locator('[data-test=month]').textContent(), /February 2024/)
  assert.match(await ann.page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? ''), /29/)
  await shoot(ann.page, 'grid-calendar.png')
  await ann.page.keyboard.press('Escape')
  await calendar.waitFor({ state: 'detached' })
  await ann.page.click('[data-test=discard]')
  await ann.page.click('[data-test=discard-confirm]')
  await ann.page.waitForSelector('[data-test=unsaved-bar]', { state: 'detached' })
  assert.deepEqual(realProblems(ann.problems), [])
  await ann.page.close()
})

test('a table of 100,000 records is read one page at a time, and a wide page renders in a frame', async () => {
  const big = await startBridge()
  try {
    await big.ipc('create_database', { path: join(big.data, 'Stock.crv'), displayName: 'Stock' })
    const run = (command, args) => execute(big, command, args)
    const ledger = await run('create_table', { display_name: 'Ledger', fields: [field('Entry', { kind: 'text' }), field('Amount', { kind: 'integer' })] })
    const [entry, amount] = ledger.fields.map((f) => f.ident)
    const filled = Date.now()
    for (let start = 0; start < 100_000; start += 5_000) {
      const edits = Array.from({ length: 5_000 }, (_, i) => ({
        edit: 'insert',
        values: { [entry]: text(`Entry ${start + i + 1}`), [amount]: { type: 'integer', value: start + i } },
      }))
      await run('commit_edit', { table: ledger.ident, edits })
    }
    console.log(`filled 100,000 records in ${Date.now() - filled} ms`)
    const wide = await run('create_table', {
      display_name: 'Wide',
      fields: Array.from({ length: 30 }, (_, i) => field(`Column ${i + 1}`, i % 3 === 0 ? { kind: 'integer' } : { kind: 'text' })),
    })
    const wideValues = (n) =>
      Object.fromEntries(wide.fields.map((f, i) => [f.ident, i % 3 === 0 ? { type: 'integer', value: n * 100 + i } : text(`r${n} c${i + 1}`)]))
    await run('commit_edit', { table: wide.ident, edits: Array.from({ length: 100 }, (_, n) => ({ edit: 'insert', values: wideValues(n + 1) })) })

    const reads = []
    const counting = (request) => {
      const body = request.postData()
      if (request.url() === `${big.origin}/w/main/ipc/execute` && body?.includes('"query_rows"')) reads.push(JSON.parse(body).command.args)
    }
    browser.context.on('request', counting)
    const { page, problems } = await openPage(browser.context, big.page())
    await page.waitForSelector('[data-test=grid-table] [data-test=row]')
    const showing = page.locator('[data-test=grid-showing]')
    assert.equal(await showing.textContent(), '1–50 of 100,000 records')
    // The browser may tell of a request after the page has shown its answer: each step waits
    // for its read's answer, by which time the read itself has been counted.
    const answered = () => page.waitForResponse((response) => response.request().postData()?.includes('"query_rows"') ?? false)
    for (const last of [100, 150, 200]) {
      const read = answered()
      await page.click('[data-test=next]')
      await read
      await page.waitForFunction((want) => document.querySelector('[data-test=grid-showing]')?.textContent?.startsWith(want), `${last - 49}–${last} `)
    }
    assert.equal(await page.locator('[data-test=row]').count(), 50)
    // Only the pages shown were read, 50 records each.
    assert.deepEqual(reads.map((r) => [r.offset, r.limit]), [[0, 50], [50, 50], [100, 50], [150, 50]])

    await page.locator('[data-test=sidebar]').getByRole('button', { name: 'Wide' }).click()
    await page.waitForFunction(() => document.querySelector('[data-test=grid-title]')?.textContent === 'Wide')
    await page.waitForSelector('[data-test=grid-table] [data-row="1"]')
    // Marks in the page: the answer to the page's query arriving, the rows in the document,
    // and the frame after them painted (the second animation frame after the change).
    const measured = await page.evaluate(async () => {
      const body = document.querySelector('[data-test=grid-table] tbody')
      const sending = window.fetch
      let arrived = 0
      window.fetch = async (...args) => {
        const answer = await sending(...args)
        if (String(args[1]?.body).includes('"query_rows"')) arrived = performance.now()
        return answer
      }
      const long = []
      const tasks = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)))
      tasks.observe({ type: 'longtask' })
      const times = new Promise((resolve) => {
        const watcher = new MutationObserver(() => {
          if (!document.querySelector('[data-row="51"]')) return
          watcher.disconnect()
          const drawn = performance.now()
          requestAnimationFrame(() => requestAnimationFrame(() => resolve({ drawn, framed: performance.now() })))
        })
        watcher.observe(body, { childList: true, subtree: true })
      })
      const clicked = performance.now()
      document.querySelector('[data-test=next]').click()
      const t = await times
      window.fetch = sending
      tasks.disconnect()
      return {
        cells: document.querySelectorAll('[data-test=grid-table] tbody [data-test=cell]').length,
        answerToDom: t.drawn - arrived,
        domToFramed: t.framed - t.drawn,
        clickToFramed: t.framed - clicked,
        longTasks: long,
      }
    })
    assert.equal(measured.cells, 50 * 30)
    console.log(
      `a page of 50 rows × 30 fields: answer to DOM ${measured.answerToDom.toFixed(1)} ms, ` +
        `DOM to painted frame ${measured.domToFramed.toFixed(1)} ms, click to painted frame ${measured.clickToFramed.toFixed(1)} ms, ` +
        `long tasks ${JSON.stringify(measured.longTasks.map(Math.round))} ms`,
    )
    assert.deepEqual(realProblems(problems), [])
    browser.context.off('request', counting)
    await page.close()
  } finally {
    await big.stop()
  }
})
