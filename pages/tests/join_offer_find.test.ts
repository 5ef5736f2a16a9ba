// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  type Findings,
  type HoldsOnce,
  keyLike,
  normalisedName,
  notOfferedOf,
  offersFor,
  sequence,
  sharedGroups,
} from '../src/import/join_offer_find'
import type { TableDef } from '../src/generated/protocol'
import { fieldOf, fieldId, table } from './join_offers_fixture'

const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name)

// The offers for `fresh` new tables among `others`, with the answers of the records.
function offers(
  fresh: TableDef[],
  others: TableDef[],
  mode: 'single' | 'set',
  holds: Record<string, HoldsOnce> = {},
  relationships: Findings['relationships'] = [],
) {
  const tables = sequence(fresh, others)
  const groups = sharedGroups(new Set(fresh.map((t) => t.ident)), tables)
  const holdsOnce = new Map<string, HoldsOnce>()
  for (const [at, answer] of Object.entries(holds)) {
    const [tableName, fieldName] = at.split('.')
    const def = tables.find((t) => t.display_name === tableName)!
    holdsOnce.set(`${def.ident}\u0000${fieldId(def, fieldName!)}`, answer)
  }
  return offersFor(groups, mode, { holdsOnce, relationships })
}

const line = (o: ReturnType<typeof offers>[number]) =>
  `${o.from.tableName}.${o.from.fieldName} -> ${o.to.tableName}.${o.to.fieldName}${o.checked ? ' ticked' : ''}${o.makesUnique ? ' unique' : ''}${o.existing ? ' existing' : ''}`

describe('which fields look like keys', () => {
  it.each([
    ['CustID', 'text', true],
    ['Cust_ID', 'integer', true],
    ['Zip Code', 'text', false],
    ['E-Mail', 'text', false],
    ['post.code', 'text', false],
    ['Customer Name', 'text', true],
    ['Amount', 'integer', false],
    ['Number', 'number', false],
    ['Code', 'decimal', false],
    ['Code', 'memo', false],
    ['Code', 'date', false],
  ])('%s of kind %s: %s', (name, kind, expected) => {
    expect(keyLike(fieldOf('f', name, kind, 0))).toBe(expected)
  })

  it('normalises case, blanks, underscores, hyphens and full stops away', () => {
    expect(normalisedName(' Cust _-. ID\t')).toBe('custid')
  })
})

describe('offers around one new table', () => {
  const customers = table('customers', 'Customers', ['CustID', 'text!'], ['Name', 'text'])
  const orders = table('orders', 'Orders', ['OrderNo', 'integer'], ['Cust ID', 'text'])
  const rel = (name: string, from = 'x', to = 'y') => ({ name, from: { table: from, fields: [] }, to: { table: to, fields: [] } })

  it.each([
    ['no relationship is named like it', [], 'Orders'],
    ['a relationship called orders exists, in other case and with blanks', [rel('  orders ')], 'Orders (Cust ID)'],
    ['that is taken too', [rel('Orders'), rel('ORDERS (cust id)')], 'Orders (Cust ID) 2'],
    ['the first numbered name is taken as well', [rel('Orders'), rel('Orders (Cust ID)'), rel('orders (cust id) 2')], 'Orders (Cust ID) 3'],
  ])('runs from the unique key to the new table, named after it: %s', (_, relationships, name) => {
    const found = offers([orders], [customers], 'single', {}, relationships)
    expect(found.map(line)).toEqual(['Customers.CustID -> Orders.Cust ID ticked'])
    expect(found[0]!.name).toBe(name)
  })

  it('offers nothing between tables already joined, whichever way the join runs', () => {
    for (const [from, to] of [['customers', 'orders'], ['orders', 'customers']]) {
      expect(offers([orders], [customers], 'single', {}, [rel('Anything', from, to)])).toEqual([])
    }
  })

  it('does not join a field to a calculated one, nor fields of other kinds', () => {
    const worked = table('worked', 'Worked', ['CustID', 'calc'])
    const dated = table('dated', 'Dated', ['CustID', 'date'])
    expect(offers([orders], [worked, dated], 'single')).toEqual([])
  })

  it('takes only the first of two fields with the same normalised name in a table', () => {
    const twice = table('twice', 'Twice', ['Cust ID', 'text'], ['cust_id', 'text'])
    const found = offers([twice], [customers], 'single')
    expect(found.map((o) => o.to.fieldName)).toEqual(['Cust ID'])
  })
})

describe('which side is the key', () => {
  const a = (mark: string) => table('a', 'Alpha', ['Code', mark])
  const b = (mark: string) => table('b', 'Beta', ['Code', mark])

  it.each([
    // new, other, answers of the records, expected from side, makes unique
    ['the one declared unique wins over holding each value once', [a('text')], [b('text!')], { 'Alpha.Code': 'yes' }, 'Beta', false],
    ['the one holding each value once, made unique first', [a('text')], [b('text')], { 'Alpha.Code': 'yes', 'Beta.Code': 'no' }, 'Alpha', true],
    ['neither tells: the table already here', [a('text')], [b('text')], { 'Alpha.Code': 'cannot', 'Beta.Code': 'cannot' }, 'Beta', false],
    ['both new and neither tells: the first', [a('text'), b('text')], [], {}, 'Alpha', false],
    ['both hold each value once: the one already here, nothing to make unique', [a('text')], [b('text')], { 'Alpha.Code': 'yes', 'Beta.Code': 'yes' }, 'Beta', false],
  ] as const)('%s', (_, fresh, others, holds, from, makesUnique) => {
    const [offer] = offers([...fresh], [...others], 'single', { ...holds })
    expect(offer!.from.tableName).toBe(from)
    expect(offer!.makesUnique).toBe(makesUnique)
  })
})

describe('groups of three or more tables', () => {
  const t = (id: string, name: string, mark = 'integer') => table(id, name, ['ID', mark], ['Note', 'text'])

  it('offers every pair unticked under one group when no table holds each value once', () => {
    const found = offers([t('a', 'Alpha'), t('b', 'Beta'), t('c', 'Gamma')], [], 'set')
    expect(found.map(line)).toEqual(['Alpha.ID -> Beta.ID', 'Alpha.ID -> Gamma.ID', 'Beta.ID -> Gamma.ID'])
    expect(new Set(found.map((o) => o.group))).toEqual(new Set(['id:number']))
    expect(found.every((o) => o.groupName === 'ID')).toBe(true)
    expect(new Set(found.map((o) => o.name)).size).toBe(3)
  })

  it('joins the one table holding each value once to every other, ticked and without a group', () => {
    const found = offers([t('a', 'Alpha'), t('b', 'Beta'), t('c', 'Gamma')], [], 'single', {
      'Alpha.ID': 'no',
      'Beta.ID': 'yes',
      'Gamma.ID': 'no',
    })
    expect(found.map(line)).toEqual(['Beta.ID -> Alpha.ID ticked unique', 'Beta.ID -> Gamma.ID ticked unique'])
    expect(found.every((o) => o.group === null)).toBe(true)
  })

  it('in a folder, joins among the new tables, then unticked joins to both tables already here', () => {
    const found = offers([t('a', 'Alpha'), t('b', 'Beta')], [t('x', 'Old One'), t('y', 'Old Two')], 'set')
    expect(found.map(line)).toEqual([
      'Alpha.ID -> Beta.ID ticked',
      'Old One.ID -> Alpha.ID existing',
      'Old One.ID -> Beta.ID existing',
      'Old Two.ID -> Alpha.ID existing',
      'Old Two.ID -> Beta.ID existing',
    ])
  })

  it('in a folder, joins only to the table already here that holds each value once', () => {
    const found = offers([t('a', 'Alpha'), t('b', 'Beta')], [t('x', 'Old One', 'integer!'), t('y', 'Old Two')], 'set')
    expect(found.filter((o) => o.existing).map(line)).toEqual(['Old One.ID -> Alpha.ID existing', 'Old One.ID -> Beta.ID existing'])
  })

  it('in a folder with one new table, offers only joins to the tables here', () => {
    const found = offers([t('a', 'Alpha')], [t('x', 'Old One')], 'set')
    expect(found.map(line)).toEqual(['Old One.ID -> Alpha.ID existing'])
  })
})

describe('look-alike tables', () => {
  it('offers only the pairs whose fields share a value', () => {
    const t = (id: string) => table(id, `T${id}`, ['ID', 'integer'])
    const fresh = ['a', 'b', 'c', 'd'].map(t)
    const values = new Map<string, ReadonlySet<string>>([
      ['a\u0000a_f1', new Set(['1', '2'])],
      ['b\u0000b_f1', new Set(['2', '3'])],
      ['c\u0000c_f1', new Set(['3'])],
      ['d\u0000d_f1', new Set(['9'])],
    ])
    const groups = sharedGroups(new Set(['a', 'b', 'c', 'd']), fresh)
    const found = offersFor(groups, 'set', { holdsOnce: new Map(), relationships: [], values })
    expect(found.map(line)).toEqual(['Ta.ID -> Tb.ID', 'Tb.ID -> Tc.ID'])
    // A field whose values could not be read shares none.
    values.delete('c\u0000c_f1')
    expect(offersFor(groups, 'set', { holdsOnce: new Map(), relationships: [], values }).map(line)).toEqual(['Ta.ID -> Tb.ID'])
  })
})

describe('names shared that are not offered', () => {
  it('counts the tables where the shared name is not a key, widest first, then by name', () => {
    const a = table('a', 'Alpha', ['Notes', 'memo'], ['City', 'text'], ['Amount', 'number'])
    const b = table('b', 'Beta', ['notes', 'text'], ['City', 'text'], ['Amount', 'number'])
    const c = table('c', 'Gamma', ['City', 'text'], ['Code', 'text'])
    const d = table('d', 'Delta', ['Code', 'text'])
    const found = notOfferedOf(new Set(['a', 'b']), sequence([a, b], [c, d]), byName)
    expect(found).toEqual([
      { name: 'City', tables: 3 },
      { name: 'Amount', tables: 2 },
      { name: 'Notes', tables: 2 },
    ])
  })

  it('leaves out names no new table holds', () => {
    const a = table('a', 'Alpha', ['Code', 'text'])
    const c = table('c', 'Gamma', ['City', 'text'])
    const d = table('d', 'Delta', ['City', 'text'])
    expect(notOfferedOf(new Set(['a']), sequence([a], [c, d]), byName)).toEqual([])
  })
})
