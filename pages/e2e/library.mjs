// The little library the form tests work on: twenty books, two loans of the last one and
// the relationship between them, in a database file the sqlite3 tool reads back.
import assert from 'node:assert/strict'
import { after, before } from 'node:test'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { execute, field, startBridge, startBrowser } from './harness.mjs'

/** A rectangle on a form, in squares. */
export const at = (x, y, w, h) => ({ x, y, w, h })

export async function startLibrary(options = {}) {
  const bridge = await startBridge(options)
  const browser = await startBrowser()
  const file = join(bridge.data, 'Library.crv')
  assert.ok('ok' in (await bridge.ipc('create_database', { path: file, displayName: 'Library' })))
  const exec = (command, args) => execute(bridge, command, args)
  const books = await exec('create_table', { display_name: 'Books', fields: [field('Title'), field('Author'), field('Pages', { kind: 'integer' })] })
  const loans = await exec('create_table', { display_name: 'Loans', fields: [field('Book', { kind: 'integer' }), field('Reader')] })
  const [title, , pages] = books.fields.map((f) => f.ident)
  const [book, reader] = loans.fields.map((f) => f.ident)
  const text = (value) => ({ type: 'text', value })
  const whole = (value) => ({ type: 'integer', value: String(value) })
  await exec('commit_edit', {
    table: books.ident,
    edits: Array.from({ length: 20 }, (_, i) => ({ edit: 'insert', values: { [title]: text(`Book ${i + 1}`), [pages]: whole(100 + i) } })),
  })
  await exec('commit_edit', { table: loans.ident, edits: ['Ann', 'Bo'].map((who) => ({ edit: 'insert', values: { [book]: whole(20), [reader]: text(who) } })) })
  await exec('save_relationship', { relationship: { name: 'Loans of a book', from: { table: loans.ident, fields: [book] }, to: { table: books.ident, fields: ['_id'] } } })
  return {
    bridge,
    browser,
    books,
    loans,
    exec,
    /** Saves a form of the books, 96 squares wide, without events. */
    saveBookForm: (name, items) =>
      exec('save_form', { table: books.ident, rename_from: null, form: { name, width: 96, when_opened: null, when_new: null, items } }),
    /** Saves a list report of the books showing `columns` (field idents, or { field, width }),
     *  all records, unsorted, with `totals` under them. */
    saveListReport: (name, columns, title = null, totals = []) =>
      exec('save_report', {
        report: {
          name,
          table: books.ident,
          title,
          page: { paper: 'a4', orientation: 'portrait', margin_mm: 15 },
          layout: {
            layout: 'list',
            columns: columns.map((column) => ({ via: null, heading: null, width: 2, ...(typeof column === 'string' ? { field: column } : column) })),
            group_by: null,
            totals,
          },
          records: { records: 'all' },
          sort: [],
          parameters: [],
          text_pt: null,
          web_template: null,
        },
        folder: null,
        rename_from: null,
      }),
    sql: (statement) => JSON.parse(execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' }) || '[]'),
    async stop() {
      await browser.close()
      await bridge.stop()
    },
  }
}

/** The library for one test file: started before its tests, after `ready` has been given it
 *  to add what the file needs, and stopped after them; `options` go to its bridge. Its members are there once started. */
export function withLibrary(ready = async () => undefined, options = {}) {
  const held = {}
  before(async () => {
    Object.assign(held, await startLibrary(options))
    await ready(held)
  })
  after(() => held.stop?.())
  return held
}
