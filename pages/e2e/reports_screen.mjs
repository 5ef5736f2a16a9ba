// What the reports tests share: the reports screen opened on a table, and the sqlite3 tool's
// answer on the same file.
import { execFileSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { openPage } from './harness.mjs'

/** A new window on the reports screen, once the table is listed. */
export async function openReports(browser, bridge, table) {
  const opened = await openPage(browser.context, bridge.page())
  await opened.page.waitForSelector(`[data-table="${table.ident}"]`)
  await opened.page.click('[data-test=sidebar-reports] >> text=Design reports')
  await opened.page.waitForSelector('[data-test=reports-screen] [data-test=reports-start]')
  return opened
}

/** The rows the sqlite3 tool answers for a statement on the file. */
export const sqliteRows = (file, statement) => JSON.parse(execFileSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' }) || '[]')

/** Prints the page to a PDF file and answers its page count, its page size in points and its text. */
export async function printTo(page, path, format) {
  writeFileSync(path, await page.pdf({ preferCSSPageSize: true, printBackground: true, ...(format ? { format } : {}) }))
  const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' })
  const pages = Number(/Pages:\s+(\d+)/.exec(info)[1])
  const [, w, h] = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info)
  return { path, pages, size: [Number(w), Number(h)], text: execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' }) }
}
