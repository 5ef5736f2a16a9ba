// @vitest-environment node
// What the sharing screen makes of the program's records: their order, the host dialled for
// a computer paired before, and how fingerprints and a code's time left are written.
import { describe, expect, it } from 'vitest'
import {
  fingerprintGroups, minutesAndSeconds, nearbyFromKnown, readNearby, readStatus, sortDesks, sortKnown, sortNearby,
  type KnownHost, type NearbyHost,
} from '../src/sharing/sharing_screen'
import { languages } from '../src/i18n/languages'
import { interfaceTexts } from './catalogue_texts'

const print = (digit: string) => digit.repeat(64)

const nearbyHost = (database: string, instance: string, more: Partial<NearbyHost> = {}): NearbyHost => ({
  instance, database, server: 'till', address: null, addresses: [], fingerprint: print('a'), protocol: 2, ...more,
})

const knownHost = (more: Partial<KnownHost> = {}): KnownHost => ({
  database: 'Stock', server: 'backroom', fingerprint: print('b'), address: '10.0.0.9:4100', database_id: null, last_connected: null, ...more,
})

describe('the order of the lists', () => {
  it('sorts desks by person in the language’s collation, then by device, then by the person as written', () => {
    const desks = [
      { person: 'émile', device: 'Till 2', address: null },
      { person: 'Ann', device: 'Till 10', address: null },
      { person: 'Emile', device: 'Till 1', address: null },
      { person: 'ann', device: 'Till 10', address: null },
      { person: 'Ann', device: 'Laptop', address: null },
    ]
    expect(sortDesks(desks, 'en').map((d) => `${d.person}/${d.device}`)).toEqual([
      'Ann/Laptop', 'Ann/Till 10', 'ann/Till 10', 'Emile/Till 1', 'émile/Till 2',
    ])
  })

  it('sorts databases numerically, and known hosts of one name by server and fingerprint, nearby ones by instance', () => {
    const known = [
      knownHost({ database: 'Shop 10', server: 'a' }),
      knownHost({ database: 'Shop 9', server: 'b', fingerprint: print('2') }),
      knownHost({ database: 'shop 9', server: 'b', fingerprint: print('1') }),
    ]
    expect(sortKnown(known, 'en').map((h) => `${h.database}/${h.fingerprint[0]}`)).toEqual(['shop 9/1', 'Shop 9/2', 'Shop 10/b'])
    const nearby = [nearbyHost('Stock', 'Stock (2)'), nearbyHost('Books', 'Books'), nearbyHost('Stock', 'Stock')]
    expect(sortNearby(nearby, 'en').map((h) => h.instance)).toEqual(['Books', 'Stock', 'Stock (2)'])
  })

  it('sorts by the interface language: Swedish puts Ä after Z, German beside A', () => {
    const hosts = [nearbyHost('Ärenden', 'x'), nearbyHost('Zettel', 'y'), nearbyHost('Akten', 'z')]
    expect(sortNearby(hosts, 'de').map((h) => h.database)).toEqual(['Akten', 'Ärenden', 'Zettel'])
    expect(sortNearby(hosts, 'sv').map((h) => h.database)).toEqual(['Akten', 'Zettel', 'Ärenden'])
  })
})

describe('the host dialled for a computer paired before', () => {
  it.each([
    [
      'announced nearby with addresses: those first, then the stored one',
      [nearbyHost('Stock', 'Stock on till', { fingerprint: print('b'), address: '10.0.0.5:4000', addresses: ['10.0.0.5:4000', '[fe80::1]:4000'], protocol: 3 })],
      { instance: 'Stock on till', address: '10.0.0.5:4000', addresses: ['10.0.0.5:4000', '[fe80::1]:4000', '10.0.0.9:4100'], protocol: 3 },
    ],
    [
      'announced with one address only',
      [nearbyHost('Stock', 'Stock', { fingerprint: print('b'), address: '10.0.0.6:4000' })],
      { instance: 'Stock', address: '10.0.0.6:4000', addresses: ['10.0.0.6:4000', '10.0.0.9:4100'], protocol: 2 },
    ],
    [
      'not answering: the stored address, its server as the instance, protocol 1',
      [nearbyHost('Stock', 'Stock', { fingerprint: print('c'), address: '10.0.0.7:4000' })],
      { instance: 'backroom', address: '10.0.0.9:4100', addresses: ['10.0.0.9:4100'], protocol: 1 },
    ],
  ])('%s', (_case, nearby, expected) => {
    expect(nearbyFromKnown(knownHost(), nearby)).toEqual({ database: 'Stock', server: 'backroom', fingerprint: print('b'), ...expected })
  })

  it('has no address at all when neither the announcement nor the pairing gave one', () => {
    const host = nearbyFromKnown(knownHost({ address: null }), [nearbyHost('Stock', 'Stock', { fingerprint: print('b') })])
    expect([host.address, host.addresses, host.database]).toEqual([null, [], 'Stock'])
  })

  it('takes the database and server as paired, not as announced', () => {
    const host = nearbyFromKnown(knownHost(), [nearbyHost('Renamed', 'Renamed', { server: 'elsewhere', fingerprint: print('b') })])
    expect([host.database, host.server, host.instance]).toEqual(['Stock', 'backroom', 'Renamed'])
  })
})

describe('the records as read', () => {
  it.each([
    [{ on: false, address: null, fingerprint: null, pairing: null }, { on: false, pairing: null, announced: true }],
    [{ on: true, address: '10.0.0.2:4000', fingerprint: print('f'), pairing: { code: 'ABCD-EFGH', seconds_left: 899 }, announced: false }, { on: true, pairing: { code: 'ABCD-EFGH', seconds_left: 899 }, announced: false }],
    [{ on: true, pairing: { code: 'ABCD-EFGH', seconds_left: -3 }, announced: true }, { on: true, pairing: { code: 'ABCD-EFGH', seconds_left: 0 }, announced: true }],
    [{ on: 'yes', pairing: { seconds_left: 10 } }, { on: false, pairing: null, announced: true }],
  ])('status %j', (value, expected) => {
    expect(readStatus(value)).toMatchObject(expected)
  })

  it('keeps the nearby hosts that carry a fingerprint, each with exactly the members the program reads back', () => {
    const listed = readNearby([
      { instance: 'Stock', database: 'Stock', server: 'till', address: '10.0.0.5:4000', addresses: ['10.0.0.5:4000', 7], fingerprint: print('a'), protocol: 2, extra: true },
      { instance: 'No print', database: 'x', server: 'y' },
      'nonsense',
    ])
    expect(listed).toEqual([{ instance: 'Stock', database: 'Stock', server: 'till', address: '10.0.0.5:4000', addresses: ['10.0.0.5:4000'], fingerprint: print('a'), protocol: 2 }])
    expect(readNearby({ not: 'a list' })).toEqual([])
  })
})

describe('how it is written', () => {
  it.each([
    ['0123456789abcdef', '0123 4567 89ab cdef'],
    ['012345', '0123 45'],
    ['', ''],
  ])('fingerprint %j in groups of four', (fingerprint, grouped) => {
    expect(fingerprintGroups(fingerprint)).toBe(grouped)
  })

  it('writes the 64 digits of a fingerprint as 16 groups', () => {
    expect(fingerprintGroups(`${print('a')}`).split(' ')).toHaveLength(16)
  })

  it.each([
    [900, '15:00'],
    [899, '14:59'],
    [65, '1:05'],
    [9, '0:09'],
    [0, '0:00'],
    [-4, '0:00'],
  ])('%d seconds left as %j', (seconds, written) => {
    expect(minutesAndSeconds(seconds)).toBe(written)
  })
})

describe('the way to accounts that the sharing screen points to', () => {
  // The side panel names the screen; its title, the hint and the link name it the same way.
  it.each([...languages])('uses the side panel’s word in %s', (language) => {
    const texts = interfaceTexts(language)
    const panel = texts.get('sidebar.users')!
    expect(texts.get('people.title')).toBe(panel)
    for (const key of ['sharing.host.thenSignIn', 'sharing.host.makeAccount']) expect(texts.get(key), key).toContain(panel)
  })
})
