// A formula typed in the schema designer, in German and in Japanese: what the program refuses
// reaches the page through the real bridge with its key, and the page words the refusal and
// what a working formula gives in the user's language, the kinds and lists inside included.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { execute, field, openPage, realProblems, startBridge, startBrowser } from './harness.mjs'

let bridge
let browser

before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
  const file = join(bridge.data, 'Words.crv')
  await bridge.ipc('create_database', { path: file, displayName: 'Words' })
  await execute(bridge, 'create_table', {
    display_name: 'Items',
    fields: [field('Price', { kind: 'decimal', scale: 2 }), field('Note'), field('Done', { kind: 'boolean' })],
  })
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
})

// What the formula line says once the host has answered for `formula`.
async function meaningOf(page, formula) {
  await page.fill('[data-test=add-formula]', formula)
  await page.waitForFunction(
    (typed) => {
      const box = document.querySelector('[data-test=add-formula]')
      const line = document.querySelector('[data-test=formula-refused], [data-test=formula-works]')
      return box?.value === typed && line !== null && !document.querySelector('[data-test=formula-meaning]')?.textContent?.includes('…')
    },
    formula,
  )
  return (await page.locator('[data-test=formula-meaning]').innerText()).trim()
}

const cases = {
  de: [
    ['Nope * 2', 'in „Items“ gibt es kein Feld namens „Nope“'],
    ['Note + 1', 'Text wird mit „&“ aneinandergehängt, nicht mit „+“'],
    ['not Price', '„not“ braucht eine Ja-oder-Nein-Bedingung, das hier ist aber ein Betrag'],
    ['Price / 0', 'durch null lässt sich nichts dividieren'],
    ['LEFT(Note)', 'LEFT braucht zwischen den Klammern 2 Angaben, hier sind es aber 1'],
    ['Price * 2', 'Das Ergebnis ist ein Betrag.'],
    ['Done and Price > 1', 'Das Ergebnis ist Ja oder Nein.'],
  ],
  ja: [
    ['Nope * 2', '「Items」に「Nope」というフィールドはありません'],
    ['Note & Done', '「&」はテキストをつなぎますが、はい／いいえの答えはまだテキストではありません。IF(これ, "はい", "いいえ") を試してください。'],
    ['Price = Note', '次の二つは比較できません：金額とテキスト'],
    ['Note & 1', '結果はテキストになります。'],
  ],
}

for (const [language, rows] of Object.entries(cases)) {
  test(`in ${language} the formula line words each refusal by its key and what a formula works out to`, async () => {
    const { page, problems } = await openPage(browser.context, bridge.page(), (p) =>
      p.addInitScript((l) => localStorage.setItem('orvan.language', l), language),
    )
    assert.equal(await page.evaluate(() => document.documentElement.lang), language)
    await page.locator('[data-test=sidebar-tables] button', { hasText: 'Items' }).click()
    await page.waitForSelector('[data-test=table-screen]')
    await page.keyboard.press('Control+D')
    await page.waitForFunction(() => document.querySelector('[data-test=designed-table]')?.textContent === 'Items')
    await page.fill('[data-test=add-name]', 'Twice')
    await page.check('[data-test=add-calculated]')
    for (const [formula, said] of rows) assert.equal(await meaningOf(page, formula), said, formula)

    // The function list is joined the way the language joins a list.
    const unknown = await meaningOf(page, 'foo(1)')
    const separator = language === 'ja' ? '、' : ', '
    assert.ok(unknown.includes(['IF', 'ISBLANK', 'UPPER'].join(separator)), unknown)
    assert.deepEqual(realProblems(problems), [])
    await page.close()
  })
}

test('the host answers a refused check with the key and what it names', async () => {
  const answer = await bridge.ipc('execute', { command: { command: 'check_formula', args: { table: 'items', formula: 'not Note' } } })
  assert.equal(answer.err?.error, 'invalid')
  assert.deepEqual(answer.err.data.said, { key: 'formula.notNeedsTest', params: { kind: 'text', kindKey: 'formula.kind.text' } })
})
