// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { readHistory, readRowPage, readTableDef, readValue } from '../src/records/reading'
import { madeDefaults, shownDefault } from '../src/records/defaults'
import type { FieldLike } from '../src/values/value'

describe('reading the host’s records', () => {
  it.each([
    ['null', { type: 'null' }, { type: 'null' }],
    ['text', { type: 'text', value: 'a' }, { type: 'text', value: 'a' }],
    ['an integer beyond 2^53 as digits', { type: 'integer', value: '9007199254740993' }, { type: 'integer', value: '9007199254740993' }],
    ['a boolean', { type: 'boolean', value: false }, { type: 'boolean', value: false }],
    ['a decimal', { type: 'decimal', value: '-0.50' }, { type: 'decimal', value: '-0.50' }],
    ['text without its value', { type: 'text' }, null],
    ['a number given as text', { type: 'number', value: '1.5' }, null],
    ['a date given as a number', { type: 'date', value: 20240101 }, null],
    ['an unknown type', { type: 'blob', value: 'AA==' }, null],
    ['no object at all', 'text', null],
  ])('a value: %s', (_row, given, read) => {
    expect(readValue(given)).toEqual(read)
  })

  it('refuses a whole page when one of its values does not read', () => {
    const audit = { created_at: null, created_by: 'Ann', updated_at: null, updated_by: null }
    const row = (id: number, value: unknown) => ({ id, version: 1, values: [value], audit })
    const page = (rows: unknown[]) => ({ columns: ['title'], rows, offset: 0, total: rows.length, table_total: 9 })
    expect(readRowPage(page([row(1, { type: 'text', value: 'a' })])).rows).toEqual([
      { id: 1, version: 1, values: [{ type: 'text', value: 'a' }], audit },
    ])
    expect(() => readRowPage(page([row(1, { type: 'text', value: 'a' }), row(2, { type: 'text' })]))).toThrow(/record/)
    expect(() => readRowPage({ ...page([]), total: '3' })).toThrow(/page of records/)
  })

  it('keeps the rules, defaults and read-only marks of a table’s fields', () => {
    const table = readTableDef({
      ident: 'books',
      display_name: 'Books',
      unique_together: [],
      fields: [
        {
          ident: 'genre', display_name: 'Genre', field_type: { kind: 'text', max_len: null }, display_order: 0, read_only: true,
          default_value: { default: 'value', value: { type: 'text', value: 'Poetry' } },
          rules: [
            { rule: 'between', from: { type: 'integer', value: 1 }, to: { type: 'integer', value: 2 } },
            { rule: 'one_of', values: [{ type: 'text', value: 'Poetry' }, { type: 'text', value: 'Prose' }], several: true },
          ],
        },
      ],
    })
    expect(table.fields[0]).toMatchObject({
      ident: 'genre',
      read_only: true,
      default_value: { default: 'value', value: { type: 'text', value: 'Poetry' } },
      rules: [
        { rule: 'between', from: { type: 'integer', value: 1 }, to: { type: 'integer', value: 2 } },
        { rule: 'one_of', values: [{ type: 'text', value: 'Poetry' }, { type: 'text', value: 'Prose' }], several: true },
      ],
    })
    expect(table.rights).toEqual({ create: true, update: true, delete: true })
    expect(() => readTableDef({ ident: 'books', display_name: 'Books', fields: [{ ident: 'x' }] })).toThrow(/table description/)
  })

  it('reads a history entry’s old and new values, and refuses an entry of no known kind', () => {
    const entry = { table: 'books', row_id: 4, at: '2024-01-01 10:00:00', by: 'Bea', by_user_id: 2, kind: 'changed', field: 'title', field_name: 'Title', old: { type: 'null' }, new: { type: 'text', value: 'b' } }
    expect(readHistory({ entries: [entry], more: true, recorded_since: null, nothing_before: null }).entries[0]).toEqual(entry)
    expect(() => readHistory({ entries: [{ ...entry, kind: 'moved' }] })).toThrow(/history entry/)
  })
})

describe('defaults of a new record', () => {
  const f = (ident: string, kind: string, rule: unknown, more: Partial<FieldLike> & { read_only?: boolean } = {}): FieldLike =>
    ({ ident, display_name: ident, field_type: { kind } as FieldLike['field_type'], default_value: rule, ...more }) as FieldLike
  // Begun one second before midnight on the last day of February in a leap year, local time.
  const made = new Date(2024, 1, 29, 23, 59, 59).getTime()

  it.each([
    ['today on a date', f('d', 'date', { default: 'today' }), { type: 'date', value: '2024-02-29' }],
    ['now on a timestamp', f('s', 'timestamp', { default: 'now' }), { type: 'timestamp', value: '2024-02-29 23:59:59' }],
    ['now on a time', f('t', 'time', { default: 'now' }), { type: 'time', value: '23:59:59' }],
    ['today on a text', f('x', 'text', { default: 'today' }), { type: 'text', value: '2024-02-29' }],
    ['a fixed value (the database fills it)', f('v', 'text', { default: 'value', value: { type: 'text', value: 'a' } }), undefined],
    ['an expression (the database works it out)', f('e', 'date', { default: 'expression', sql: "date('now')" }), undefined],
    ['today on a calculated field', f('c', 'date', { default: 'today' }, { calculated: true }), undefined],
    ['now on a read-only field', f('r', 'timestamp', { default: 'now' }, { read_only: true }), undefined],
    ['today on an integer, which cannot hold it', f('i', 'integer', { default: 'today' }), undefined],
    ['no default', f('n', 'date', null), undefined],
  ])('sent: %s', (_row, field, sent) => {
    expect(madeDefaults([field], made)[field.ident]).toEqual(sent)
  })

  it('shows a fixed value and the worked-out moment, and nothing for an expression', () => {
    expect(shownDefault(f('v', 'text', { default: 'value', value: { type: 'text', value: 'a' } }), made)).toEqual({ type: 'text', value: 'a' })
    expect(shownDefault(f('d', 'date', { default: 'today' }), made)).toEqual({ type: 'date', value: '2024-02-29' })
    expect(shownDefault(f('e', 'date', { default: 'expression', sql: "date('now')" }), made)).toEqual({ type: 'null' })
  })
})
