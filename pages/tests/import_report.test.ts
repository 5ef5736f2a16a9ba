// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { fileNameOf, reportOfOneFile } from '../src/stores/import_report'

const outcome = { table: 'Sales', rows_imported: 12, emptied: [2, 0, 3], updated: 4, unchanged: 5, left_out: 6 }

describe('the report of one imported file', () => {
  it('counts the emptied values of every column and keeps the notes and widened fields in order', () => {
    const report = reportOfOneFile({ name: 'sales.csv', outcome, added: false, updating: false, notes: ['b', 'a'], widened: ['Amount'] })
    expect(report).toEqual({
      folder: null,
      leftOut: [],
      folders: [],
      files: [
        {
          name: 'sales.csv',
          table: 'Sales',
          records: 12,
          emptied: 5,
          state: 'imported',
          reason: null,
          row: null,
          added: false,
          updated: null,
          unchanged: null,
          notes: ['b', 'a'],
          widened: ['Amount'],
        },
      ],
    })
    expect('leftOut' in report.files[0]!).toBe(false)
  })

  it('carries the update counts only for an update', () => {
    const [file] = reportOfOneFile({ name: 'sales.csv', outcome, added: true, updating: true, notes: [], widened: [] }).files
    expect(file).toMatchObject({ added: true, records: 12, updated: 4, unchanged: 5, leftOut: 6 })
  })

  it.each([
    ['/home/ann/Shop/sales.csv', 'sales.csv'],
    ['C:\\Data\\CUST.DBF', 'CUST.DBF'],
    ['plain.csv', 'plain.csv'],
  ])('names %s by its last part', (path, name) => {
    expect(fileNameOf(path)).toBe(name)
  })
})
