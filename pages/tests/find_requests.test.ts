// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { buildFind, criterionOf, defaultTest, isUnusable, openFind, readTyped, testsFor, type FindRow } from '../src/finds/requests'
import type { Typing } from '../src/values/entry'
import type { Find } from '../src/generated/protocol'
import type { FieldLike, FieldType } from '../src/values/value'

const typing: Typing = { shape: 'dmy-slash', language: 'en-GB', yes: 'Yes', no: 'No' }
const f = (ident: string, field_type: FieldType, more: Partial<FieldLike> = {}): FieldLike => ({ ident, display_name: ident, field_type, ...more })
const fields = [
  f('name', { kind: 'text', max_len: null }),
  f('price', { kind: 'number' }),
  f('qty', { kind: 'integer' }),
  f('paid', { kind: 'boolean' }),
  f('due', { kind: 'date' }),
  f('at', { kind: 'timestamp' }),
  f('opens', { kind: 'time' }),
  f('tags', { kind: 'text', max_len: null }, { rules: [{ rule: 'one_of', values: [{ type: 'text', value: 'a' }], several: true }] }),
]
const field = (ident: string) => fields.find((x) => x.ident === ident)
const row = (fieldName: string, more: Partial<FindRow> = {}): FindRow => ({ key: 1, field: fieldName, tag: defaultTest(field(fieldName)), text: '', to: '', ...more })

describe('typing into a find row', () => {
  it.each([
    // field, typed, tag, text, to
    ['price', '10..20', 'between', '10', '20'],
    ['price', '10...20', 'between', '10', '20'],
    ['name', '10..20', 'starts_with', '10..20', ''],
    ['price', '=', 'empty', '', ''],
    ['price', '>', 'is', '>', ''],
    ['name', '>5', 'more_than', '5', ''],
    ['name', 'Sm*th', 'matches', 'Sm*th', ''],
    ['name', '<>Smith', 'is_not', 'Smith', ''],
    ['price', '>=3', 'at_least', '3', ''],
    ['price', '!= 4', 'is_not', '4', ''],
    ['name', '  ', 'starts_with', '  ', ''],
  ] as const)('%s ← %j gives %s %j %j', (fieldName, typed, tag, text, to) => {
    expect(readTyped(row(fieldName), typed, field(fieldName))).toEqual({ tag, text, to })
  })

  it('offers the tests of each kind and starts each field on its own default', () => {
    expect(testsFor(field('name'))[0]).toBe('starts_with')
    expect(testsFor(field('paid'))).toEqual(['is', 'is_not', 'empty', 'not_empty'])
    expect(testsFor(field('due'))).toContain('between')
    expect([defaultTest(field('name')), defaultTest(field('qty')), defaultTest(field('tags'))]).toEqual(['starts_with', 'is', 'contains'])
  })
})

describe('building criteria', () => {
  it.each([
    [row('paid', { text: 'yes' }), { field: 'paid', test: 'is', value: { type: 'boolean', value: true } }],
    [row('paid', { text: 'F' }), { field: 'paid', test: 'is', value: { type: 'boolean', value: false } }],
    [row('name', { text: '  Ann  ' }), { field: 'name', test: 'starts_with', value: 'Ann' }],
    [row('qty', { tag: 'between', text: '1', to: '9' }), { field: 'qty', test: 'between', value: { from: { type: 'integer', value: 1 }, to: { type: 'integer', value: 9 } } }],
    [row('due', { text: '11/03/2026' }), { field: 'due', test: 'is', value: { type: 'date', value: '2026-03-11' } }],
    [row('at', { text: '11/03/2026 9:30' }), { field: 'at', test: 'is', value: { type: 'timestamp', value: '2026-03-11 09:30:00' } }],
    [row('opens', { text: '09:30' }), { field: 'opens', test: 'is', value: { type: 'time', value: '09:30:00' } }],
    [row('qty', { tag: 'empty', text: 'ignored' }), { field: 'qty', test: 'empty' }],
  ])('%j', (given, criterion) => {
    expect(criterionOf(given, fields, typing)).toEqual(criterion)
    expect(isUnusable(given, fields, typing)).toBe(false)
  })

  it.each([
    ['a word that is neither yes nor no', row('paid', { text: 'maybe' })],
    ['">" alone on a number', row('price', { text: '>' })],
    ['a between with one end that does not read', row('qty', { tag: 'between', text: '1', to: 'x' })],
    ['a field that is gone, with a value', row('dropped', { tag: 'is', text: '3' })],
    ['a field that is gone, without an operand', row('dropped', { tag: 'empty' })],
  ])('%s makes the row unusable', (_case, given) => {
    expect(criterionOf(given, fields, typing)).toBeNull()
    expect(isUnusable(given, fields, typing)).toBe(true)
  })

  it('sends every request, a blank one and the omit included', () => {
    const find = buildFind(
      [
        { key: 1, rows: [row('name', { text: 'A' })], omit: false },
        { key: 2, rows: [row('name')], omit: false },
        { key: 3, rows: [row('paid', { text: 'no' })], omit: true },
      ],
      fields,
      typing,
    )
    expect(find.requests.map((r) => [r.criteria.length, r.omit])).toEqual([[1, false], [0, false], [1, true]])
  })
})

describe('opening a saved find', () => {
  it('shows every operand as the user would type it, and round-trips to the same find', () => {
    const saved: Find = {
      requests: [
        {
          criteria: [
            { field: 'due', test: 'between', value: { from: { type: 'date', value: '2026-03-11' }, to: { type: 'date', value: '2026-04-01' } } },
            { field: 'at', test: 'at_least', value: { type: 'timestamp', value: '2026-03-11 09:30:00' } },
            { field: 'paid', test: 'is', value: { type: 'boolean', value: true } },
            { field: 'name', test: 'contains', value: 'O’Hare' },
            { field: 'qty', test: 'not_empty' },
          ],
          omit: false,
        },
        { criteria: [], omit: true },
      ],
    }
    let key = 0
    const opened = openFind(saved, typing, () => ++key, () => row('name', { key: ++key }))
    expect(opened[0]!.rows.map((r) => [r.tag, r.text, r.to])).toEqual([
      ['between', '11/03/2026', '01/04/2026'],
      ['at_least', '11/03/2026 09:30', ''],
      ['is', 'true', ''],
      ['contains', 'O’Hare', ''],
      ['not_empty', '', ''],
    ])
    expect(opened[1]!.rows).toHaveLength(1)
    expect(opened[1]!.omit).toBe(true)
    expect(buildFind(opened, fields, typing)).toEqual(saved)
    expect(new Set(opened.flatMap((r) => [r.key, ...r.rows.map((x) => x.key)])).size).toBe(key)
  })
})
