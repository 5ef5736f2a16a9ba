// A table's highlights give the grid's cells the look of the text style they name: a style
// saved, a highlight naming it, and the cells the rule picks drawn in it, the others not.
import { test, after, before } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { execute, field, openPage, realProblems, shoot, startBridge, startBrowser } from './harness.mjs'

let bridge
let browser
let books

before(async () => {
  bridge = await startBridge()
  browser = await startBrowser()
  assert.ok('ok' in (await bridge.ipc('create_database', { path: join(bridge.data, 'Shelf.crv'), displayName: 'Shelf' })))
  const exec = (command, args) => execute(bridge, command, args)
  books = await exec('create_table', { display_name: 'Books', fields: [field('Title'), field('Pages', { kind: 'integer' })] })
  const [title, pages] = books.fields.map((f) => f.ident)
  await exec('commit_edit', {
    table: books.ident,
    edits: [90, 120, 300, 80, 450].map((count, i) => ({
      edit: 'insert',
      values: { [title]: { type: 'text', value: `Book ${i + 1}` }, [pages]: { type: 'integer', value: String(count) } },
    })),
  })
  await exec('save_style', {
    style: { name: 'Long read', size_pt: 11, bold: true, italic: true, align: 'left', color: '#b91c1c' },
    rename_from: null,
  })
  await exec('set_field_formatting', { table: books.ident, field: title, formatting: [{ when: 'Pages > 200', style: 'Long read' }] })
})

after(async () => {
  await browser?.close()
  await bridge?.stop()
})

test('the cells a highlight picks are drawn in its style, the others as usual', async () => {
  const { page, problems } = await openPage(browser.context, bridge.page())
  await page.waitForSelector('[data-test=grid-table]')
  const title = books.fields[0].ident
  await page.waitForFunction(() => document.querySelectorAll('tr[data-test=row]').length === 5)
  const looks = await page.$$eval(`tr[data-test=row] [data-test=cell][data-field="${title}"] [data-test=cell-shown]`, (cells) =>
    cells.map((cell) => {
      const shown = getComputedStyle(cell)
      return [cell.textContent.trim(), shown.color, shown.fontWeight, shown.fontStyle]
    }),
  )
  const loud = ['rgb(185, 28, 28)', '600', 'italic']
  const picked = new Set(['Book 3', 'Book 5'])
  assert.equal(looks.length, 5)
  for (const [text, color, weight, slant] of looks) {
    if (picked.has(text)) assert.deepEqual([color, weight, slant], loud, text)
    else {
      assert.notEqual(color, loud[0], text)
      assert.equal(slant, 'normal', text)
      assert.notEqual(weight, '600', text)
    }
  }
  await shoot(page, 'grid-highlights.png')
  assert.deepEqual(realProblems(problems), [])
  await page.close()
})
