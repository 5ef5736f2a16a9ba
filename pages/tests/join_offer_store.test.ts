// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { makeI18n } from '../src/i18n'
import { useJoinOfferStore } from '../src/import/join_offer_store'
import { holdsOnce } from '../src/import/join_offer_probe'
import { host } from '../src/host/services'
import { useNewsStore } from '../src/stores/news'
import { useStructureStore } from '../src/stores/structure'
import { reportOfOneFile } from '../src/stores/import_report'
import { answer } from './page_fake_host'
import { JoinHost } from './join_offer_host'
import { fieldId, table } from './join_offers_fixture'

let db: JoinHost

beforeEach(() => {
  makeI18n('en')
  setActivePinia(createPinia())
  db = new JoinHost()
  db.channel.install()
})

const ids = (n: number) => Array.from({ length: n }, (_, i) => `K${i + 1}`)

describe('whether a field holds each value once', () => {
  const codes = () => table('t', 'T', ['Code', 'text'], ['Other', 'text'])

  it.each([
    ['a table without records cannot tell', [], 1000, 'cannot'],
    ['a record with the field empty says no', ['A', null, 'B'], 1000, 'no'],
    ['a value twice says no', ['A', 'B', 'A'], 1000, 'no'],
    ['every value once, all counted, says yes', ['A', 'B', 'C'], 1000, 'yes'],
    ['cut short with a value twice among the first groups says no', ['A', 'A', 'B', 'C'], 1, 'no'],
    ['cut short, the largest count read from another never-empty field: yes', ids(5), 2, 'yes'],
    ['cut short, the largest count sorted first: no', [...ids(5), 'K5'], 2, 'no'],
  ] as const)('%s', async (_, values, limit, expected) => {
    const def = db.add(codes(), values.map((v) => ({ t_f1: v, t_f2: 'x' })))
    db.groupLimit = limit
    expect(await holdsOnce(host(), def, def.fields[0]!)).toBe(expected)
  })

  it('cut short with no other field that is never empty cannot tell', async () => {
    const def = db.add(codes(), ids(5).map((v) => ({ t_f1: v, t_f2: null })))
    db.groupLimit = 2
    expect(await holdsOnce(host(), def, def.fields[0]!)).toBe('cannot')
  })

  it('a refused question cannot tell', async () => {
    const def = codes()
    expect(await holdsOnce(host(), def, def.fields[0]!)).toBe('cannot')
  })
})

describe('the joinOffer store', () => {
  function shop() {
    const customers = db.add(table('cust', 'Customers', ['CustID', 'text'], ['Name', 'text']), [
      { cust_f1: 'C1', cust_f2: 'Ann' },
      { cust_f1: 'C2', cust_f2: 'Bo' },
    ])
    const orders = db.add(table('ord', 'Orders', ['OrderNo', 'integer'], ['CustID', 'text']), [
      { ord_f1: 1, ord_f2: 'C1' },
      { ord_f1: 2, ord_f2: 'C1' },
      { ord_f1: 3, ord_f2: 'C2' },
    ])
    return { customers, orders }
  }

  it('offers the join from the key that holds each value once, and saves it after making the key unique', async () => {
    const { customers, orders } = shop()
    const offers = useJoinOfferStore()
    await offers.offerAmong(['ord'], 'single')
    expect(offers.looking).toBe(false)
    expect(offers.offers).toHaveLength(1)
    const [offer] = offers.offers
    expect(offer).toMatchObject({ name: 'Orders', checked: true, makesUnique: true, from: { table: 'cust' }, to: { table: 'ord' } })

    expect(await offers.joinTicked()).toBe(true)
    expect(db.channel.kinds().filter((k) => k === 'set_field_unique' || k === 'save_relationship')).toEqual(['set_field_unique', 'save_relationship'])
    expect(db.held('cust').def.fields[0]!.unique).toBe(true)
    expect(db.relationships).toEqual([
      { name: 'Orders', from: { table: 'cust', fields: [fieldId(customers, 'CustID')] }, to: { table: 'ord', fields: [fieldId(orders, 'CustID')] } },
    ])
    expect(offers.offers).toEqual([])
    expect(offers.made.map((o) => o.name)).toEqual(['Orders'])
  })

  it('still joins a key that cannot be made unique, and says so once per join', async () => {
    db.add(table('cust', 'Customers', ['CustID', 'text']), [{ cust_f1: 'C1' }, { cust_f1: 'C2' }])
    for (const id of ['a', 'b']) db.add(table(id, `Orders ${id}`, ['CustID', 'text']), [{ [`${id}_f1`]: 'C1' }, { [`${id}_f1`]: 'C1' }])
    db.refuseUnique.set('cust\u0000cust_f1', 'two records hold C1')
    const offers = useJoinOfferStore()
    await offers.offerAmong(['a', 'b'], 'single')
    expect(offers.chosen.map((o) => `${o.from.table}->${o.to.table}`)).toEqual(['cust->a', 'cust->b'])
    expect(await offers.joinTicked()).toBe(true)
    expect(db.channel.count('set_field_unique')).toBe(1)
    expect(db.relationships.map((r) => r.name)).toEqual(['Orders a', 'Orders b'])
    expect(offers.notUnique).toEqual([
      { name: 'Orders a', table: 'Customers', field: 'CustID', failure: 'two records hold C1' },
      { name: 'Orders b', table: 'Customers', field: 'CustID', failure: 'two records hold C1' },
    ])
  })

  it('stops at a join that cannot be saved, keeping it and the rest ticked', async () => {
    for (const [id, name] of [['a', 'Alpha'], ['b', 'Beta'], ['c', 'Gamma']] as const) {
      db.add(table(id, name, ['ID', 'integer']), [{ [`${id}_f1`]: 1 }, { [`${id}_f1`]: 1 }])
    }
    const offers = useJoinOfferStore()
    await offers.offerAmong(['a', 'b', 'c'], 'set')
    expect(offers.offers.map((o) => o.checked)).toEqual([false, false, false])
    offers.tickGroup('id:number', true)
    expect(offers.chosen).toHaveLength(3)
    db.refuseSave.add(offers.offers[1]!.name)
    expect(await offers.joinTicked()).toBe(false)
    expect(offers.problem).toBe(`a join called ${offers.offers[0]!.name} cannot be saved`)
    expect(offers.made).toHaveLength(1)
    expect(offers.offers.map((o) => o.checked)).toEqual([true, true])
    expect(offers.joining).toBe(false)
  })

  it('offers among look-alike tables only the joins whose fields share a type and a value', async () => {
    // Seven tables of one shape, as a folder of old tables holds them: every one has ID and
    // Code; only Alpha and Beta share ID values, and Gamma's Code is a number.
    const ids: Record<string, number[]> = { a: [1, 2], b: [2, 3], c: [10, 11], d: [20], e: [30], f: [40], g: [50] }
    for (const [id, values] of Object.entries(ids)) {
      const code = id === 'c' ? 'integer' : 'text'
      db.add(table(id, `T${id}`, ['ID', 'integer'], ['Code', code]),
        values.map((v) => ({ [`${id}_f1`]: v, [`${id}_f2`]: id === 'c' ? v : `${id}${v}` })))
    }
    const offers = useJoinOfferStore()
    await offers.offerAmong(Object.keys(ids), 'set')
    expect(offers.offers.map((o) => `${o.from.tableName}.${o.from.fieldName} -> ${o.to.tableName}.${o.to.fieldName}`)).toEqual([
      'Ta.ID -> Tb.ID',
    ])
    expect(offers.offers[0]!.name).toBe('Tb')
  })

  it('keeps the ticks the user set when looking again', async () => {
    shop()
    const offers = useJoinOfferStore()
    await offers.offerAmong(['ord'], 'single')
    offers.tick(offers.offers[0]!.name, false)
    await offers.lookAgain()
    expect(offers.offers).toHaveLength(1)
    expect(offers.offers[0]!.checked).toBe(false)
  })

  it('a new table that cannot be read stops the search with the reason; another one is left out', async () => {
    shop()
    db.unreadable.add('ord')
    const offers = useJoinOfferStore()
    await offers.offerAmong(['ord'], 'single')
    expect(offers.offers).toEqual([])
    expect(offers.lookFailure).toBe('You are not allowed to do this.')
    db.unreadable.clear()
    db.unreadable.add('cust')
    await offers.lookAgain()
    expect(offers.lookFailure).toBeNull()
    expect(offers.offers).toEqual([])
  })

  it('drops the results of a search overtaken by clear', async () => {
    shop()
    const offers = useJoinOfferStore()
    const going = offers.offerAmong(['ord'], 'single')
    offers.clear()
    await going
    expect(offers.offers).toEqual([])
    expect(offers.looking).toBe(false)
    expect(offers.arrived).toEqual([])
  })

  it('sorts what is not offered and asks nothing with no new tables', async () => {
    shop()
    const offers = useJoinOfferStore()
    await offers.offerAmong(['ord', 'cust'], 'set')
    expect(offers.notOffered).toEqual([])
    db.channel.sent = []
    await offers.offerAmong([], 'set')
    expect(db.channel.sent).toEqual([])
    expect(offers.offers).toEqual([])
  })

  it('forgets the offers, the joins made and the last import when another database opens', async () => {
    shop()
    const offers = useJoinOfferStore()
    const structure = useStructureStore()
    await offers.offerAmong(['ord'], 'single')
    await offers.joinTicked()
    const outcome = { table: 'Orders', rows_imported: 3, emptied: [], updated: 0, unchanged: 0, left_out: 0 }
    structure.keepImport(reportOfOneFile({ name: 'ord.csv', outcome, added: false, updating: false, notes: [], widened: [] }))
    expect([offers.made.length, offers.arrived]).toEqual([1, ['ord']])
    db.channel.on('catch_up', () => answer('news', { high: 1, start_over: false, notices: [] }))
    await useNewsStore().switched()
    expect([offers.offers, offers.made, offers.arrived, structure.lastImport, structure.structure]).toEqual([[], [], [], null, null])
  })
})
