// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { cleanName, isNewerLink, normaliseId, readLink, writeLink } from '../src/values/link_text'

const id = '0123456789abcdef0123456789abcdef'
const hyphened = '01234567-89AB-CDEF-0123-456789ABCDEF'

describe('writing a link', () => {
  it('writes the query members in their order, percent-encoding also ! \' ( ) *', () => {
    const text = writeLink({
      database: id,
      table: 'books',
      record: 42,
      made: '2024-03-05 14:30:00',
      form: "Main (Bob's)*",
      databaseName: 'Shop & Co!',
      tableName: 'Books',
    })
    expect(text).toBe(
      `orvan://record/${id}/books/42?form=Main%20%28Bob%27s%29%2A&db=Shop%20%26%20Co%21&table=Books&made=2024-03-05%2014%3A30%3A00`,
    )
  })

  it('leaves out absent and empty members, and made on a table link', () => {
    expect(writeLink({ database: id, table: 'books', made: '2024-01-01', form: null, databaseName: '' })).toBe(`orvan://table/${id}/books`)
  })

  it('reads back what it wrote', () => {
    const parts = { database: id, table: 'bücher_2', record: 9007199254740991, made: 'a=b&c', form: 'x+y', databaseName: 'Shop', tableName: 'Bücher' }
    expect(readLink(writeLink(parts))).toEqual({ kind: 'record', ...parts })
  })
})

describe('reading a link', () => {
  const table = (more: object = {}) => ({ kind: 'table', database: id, table: 'books', form: null, databaseName: null, tableName: null, ...more })
  const record = (n: number, more: object = {}) => ({ ...table(), kind: 'record', record: n, made: null, ...more })

  it.each([
    [`orvan://table/${id}/books`, table()],
    [`  ORVAN://Table/${hyphened}/books/  `, table()],
    [`orvan://record/${id}/books/7#top`, record(7)],
    [`orvan://record/${id}/books/7?db=My+Shop&db=Shop%202&form=&table=Books`, record(7, { databaseName: 'Shop 2', tableName: 'Books' })],
    [`orvan://record/${id}/books/7?made=2024-03-05%2014%3A30%3A00&&`, record(7, { made: '2024-03-05 14:30:00' })],
    [`orvan://table/${id}/books?made=2024-01-01`, table()],
    [`orvan://table/${id}/%E8%A1%A8%D9%A1`, table({ table: '表١' })],
    [`orvan://record/${id}/books/9007199254740991`, record(9007199254740991)],
  ])('%s is a link', (text, link) => {
    expect(readLink(text)).toEqual(link)
  })

  it.each([
    ['record id 0', `orvan://record/${id}/books/0`],
    ['a record id with a leading zero', `orvan://record/${id}/books/07`],
    ['a record id of 17 digits', `orvan://record/${id}/books/12345678901234567`],
    ['a record id past 2^53 - 1', `orvan://record/${id}/books/9007199254740992`],
    ['white space inside', `orvan://record/${id}/books/1 2`],
    ['a table identifier with a hyphen', `orvan://table/${id}/my-books`],
    ['an empty table identifier', `orvan://table/${id}/`],
    ['an id of 31 digits', `orvan://table/${id.slice(1)}/books`],
    ['a record link without a record', `orvan://record/${id}/books`],
    ['a table link with a record', `orvan://table/${id}/books/3`],
    ['a segment more', `orvan://record/${id}/books/3/4`],
    ['a segment that does not decode', `orvan://table/${id}/b%E0%A4`],
    ['a query value that does not decode', `orvan://table/${id}/books?db=%ZZ`],
    ['another scheme', `https://table/${id}/books`],
    ['a kind this version does not know', `orvan://view/${id}/books`],
  ])('%s is no link', (_why, text) => {
    expect(readLink(text)).toBeNull()
  })

  it.each([
    [`orvan://view/${id}/books`, true],
    [`orvan://Saved-Find2/${hyphened}?x=1`, true],
    [`orvan://view/${id}/books/1 2`, false],
    [`orvan://view/not-an-id/books`, false],
    [`orvan://2view/${id}/books`, false],
    [`orvan://record/${id}/books/0`, false],
    [`orvan:/view/${id}`, false],
  ])('%s is a newer link: %s', (text, newer) => {
    expect(isNewerLink(text)).toBe(newer)
  })

  it('compares database ids without hyphens or case', () => {
    expect(normaliseId(hyphened)).toBe(id)
    expect(normaliseId('xyz')).toBeNull()
    expect(normaliseId(null)).toBeNull()
  })
})

describe('names taken from a link', () => {
  it.each([
    ['\u0007 Shop\u200b ', 'Shop'],
    ['a'.repeat(80), 'a'.repeat(80)],
    ['a'.repeat(81), `${'a'.repeat(79)}…`],
    ['😀'.repeat(81), `${'😀'.repeat(79)}…`],
  ])('%j shows as %j', (name, shown) => {
    expect(cleanName(name)).toBe(shown)
  })
})
