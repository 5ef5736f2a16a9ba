// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest'
import { host } from '../src/host/services'
import { readStructure } from '../src/stores/structure_read'
import { answer, FakeChannel } from './page_fake_host'
import { table } from './join_offers_fixture'

const at = new Date('2026-03-05T14:30:00Z')
let channel: FakeChannel

const summary = (ident: string, display_name: string) => ({ ident, display_name, field_count: 1, folder: null })
const rel = (name: string, from: string, to: string) => ({
  name,
  from: { table: from, fields: [] },
  to: { table: to, fields: [] },
  from_table_name: from,
  to_table_name: to,
  from_field_names: [],
  to_field_names: [],
  from_many: 'one',
  to_many: 'several',
})
const saved = (name: string, more: object) => ({ name, ...more, created_at: '', updated_at: '' })

beforeEach(() => {
  const defs: Record<string, ReturnType<typeof table>> = {
    zeta: table('zeta', 'Zeta', ['B', 'text'], ['A', 'integer']),
    alpha: table('alpha', 'alpha', ['X', 'text']),
    beta: table('beta', 'Beta', ['X', 'text']),
    gone: table('gone', 'Hidden', ['X', 'text']),
  }
  defs.zeta!.fields.reverse()
  channel = new FakeChannel({
    describe_database: () => answer('database', { display_name: 'Shop', format_version: 1, table_count: 4, maintenance: null, database_id: null }),
    list_tables: () => answer('tables', [summary('zeta', 'Zeta'), summary('beta', 'Beta'), summary('alpha', 'alpha'), summary('gone', 'Hidden')]),
    list_apps: () => answer('apps', [{ name: 'Sales', tables: ['zeta', 'nowhere'] }, { name: 'Empty', tables: [] }]),
    list_relationships: () => answer('relationships', [rel('z join', 'zeta', 'alpha'), rel('a join', 'alpha', 'zeta'), rel('other', 'beta', 'beta')]),
    list_reports: () => {
      throw { error: 'internal', data: { message: 'broken' } }
    },
    list_queries: () => answer('queries', [saved('Q2', { query: { table: 'zeta' } }), saved('q1', { query: { table: 'zeta' } })]),
    describe_table: (args) => {
      const { table: id } = args as { table: string }
      if (id === 'gone') throw { error: 'denied', data: { action: 'read', said: null } }
      return answer('table', defs[id])
    },
    query_rows: (args) => {
      const { table: id } = args as { table: string }
      if (id === 'beta') throw { error: 'internal', data: { message: 'no count' } }
      return answer('rows', { columns: [], rows: [], offset: 0, total: 7, table_total: id === 'zeta' ? 3 : 0 })
    },
    list_forms: (args) => answer('forms', (args as { table: string }).table === 'zeta' ? [{ form: { name: 'Entry' } }, { form: { name: 'Card' } }] : []),
    list_macros: () => answer('macros', []),
  }).install()
})

describe('reading the structure', () => {
  it('orders tables by the apps first, then by name, and reads what belongs to each', async () => {
    const s = await readStructure(host(), 'en', () => at)
    expect(s.database).toBe('Shop')
    expect(s.readAt).toBe(at)
    expect(s.apps).toEqual([{ name: 'Sales', tables: ['zeta'] }, { name: 'Empty', tables: [] }])
    expect(s.tables.map((t) => t.ident)).toEqual(['zeta', 'alpha', 'beta', 'gone'])
    expect(s.unfiled).toEqual(['alpha', 'beta', 'gone'])
    const [zeta, alpha, beta, gone] = s.tables
    expect(zeta).toMatchObject({ readable: true, records: 3, forms: ['Card', 'Entry'], queries: ['q1', 'Q2'], reports: [], macros: [] })
    expect(zeta!.fields.map((f) => f.display_name)).toEqual(['B', 'A'])
    expect(zeta!.joins.map((j) => j.name)).toEqual(['a join', 'z join'])
    expect(alpha!.records).toBe(0)
    expect(beta).toMatchObject({ readable: true, records: null })
    expect(gone).toMatchObject({ readable: false, records: null, fields: [], joins: [], forms: [] })
    expect(s.joins).toHaveLength(3)
  })

  it('skips the count and designs of a table it may not read', async () => {
    await readStructure(host(), 'en', () => at)
    const asked = channel.sent.filter((c) => 'args' in c && (c.args as { table?: string }).table === 'gone').map((c) => c.command)
    expect(asked).toEqual(['describe_table'])
  })

  it('fails when the table list cannot be read, and lists no unfiled tables without apps', async () => {
    channel.on('list_apps', () => answer('apps', []))
    expect((await readStructure(host(), 'en', () => at)).unfiled).toEqual([])
    channel.on('list_tables', () => {
      throw { error: 'internal', data: { message: 'no list' } }
    })
    await expect(readStructure(host(), 'en', () => at)).rejects.toThrow()
  })
})
