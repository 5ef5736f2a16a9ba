import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { askAtStart, askRegion, atMost } from '../src/frame/start'
import { pageFormattingLanguage, regionIs } from '../src/values/dates'
import { screenByTablesAnswer } from '../src/frame/screen_code'
import { startQuestions } from '../src/frame/start_questions'
import { applySettingsAtStart } from '../src/settings/settings'
import { screenState } from '../src/frame/screens'
import { install, uninstallAll, zoom } from '../src/host/services'
import { desktopServices } from '../src/host/adapters'
import { askEarly, forgetEarly, invoke, IpcRefusal, type Channel, type Json } from '../src/shell/invoke'
import { useNavigationStore } from '../src/stores/navigation'
import { useSchemaStore } from '../src/stores/schema'
import { useGridStore } from '../src/grid/grid_store'
import { useFilesStore } from '../src/stores/files'
import type { HostError } from '../src/host/host_error'
import { audit, fieldDef, tableDef } from './records'

// A record as the program sends it.
const sent = (value: unknown) => JSON.parse(JSON.stringify(value)) as Json

// A program that counts what it is asked; list_tables answers `tables`.
function program(tables: Json[], asked: string[]) {
  return async (command: string, args?: Record<string, unknown>): Promise<Json> => {
    const kind = command === 'execute' ? (args?.command as { command: string }).command : command
    asked.push(kind)
    if (kind === 'list_tables') return { response: 'tables', data: tables }
    if (kind === 'list_apps') return { response: 'apps', data: [] }
    if (kind === 'describe_database') return { response: 'database', data: { display_name: 'Shop', format_version: 19, table_count: 0, maintenance: null, database_id: null } }
    if (kind === 'describe_table') return { response: 'table', data: sent(tableDef('pets', 'Pets', [fieldDef('name', 'Name', { kind: 'text', max_len: null })])) }
    if (kind === 'query_rows') {
      const rows = [{ id: 1, version: 1, values: [{ type: 'text', value: 'Rex' }], audit: audit() }]
      return { response: 'rows', data: sent({ columns: ['name'], rows, offset: 0, total: 1, table_total: 1 }) }
    }
    if (command === 'open_report') return { database: '/tmp/Shop.crv', display_name: 'Shop', restore: null }
    throw new IpcRefusal({ error: 'invalid', data: { message: `unscripted ${kind}`, said: null } })
  }
}

// A hang bound: fetching a screen's module can take seconds on a loaded machine.
const arrival = 20_000

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  vi.useRealTimers()
  uninstallAll()
})

describe('the start of a window', () => {
  it('asks its questions once for a set of stores, and again for a new set', async () => {
    const asked: string[] = []
    install(desktopServices(program([], asked)))
    const first = askAtStart()
    expect(askAtStart()).toBe(first)
    await first.answered
    expect(asked.filter((k) => k === 'list_tables')).toHaveLength(1)
    expect(useSchemaStore().loaded).toBe(true)

    setActivePinia(createPinia())
    const second = askAtStart()
    expect(second).not.toBe(first)
    await second.answered
    expect(asked.filter((k) => k === 'list_tables')).toHaveLength(2)
  })

  it('chooses and fetches the schema designer for a database without tables, and nothing once a screen is chosen', async () => {
    install(desktopServices(program([], [])))
    await askAtStart().screenFetched
    expect(screenState('schema').state).toBe('ready')
    await askAtStart().answered
    expect(useNavigationStore().view).toEqual({ screen: 'schema' })

    // With tables the start would fetch the table screen, unless a screen was chosen first.
    uninstallAll()
    install(desktopServices(program([{ ident: 'pets', display_name: 'Pets', field_count: 1, folder: null }], [])))
    setActivePinia(createPinia())
    useNavigationStore().show({ screen: 'settings' })
    const start = askAtStart()
    await start.screenFetched
    expect(screenState('table').state).not.toBe('ready')
    await start.answered
    expect(useNavigationStore().view).toEqual({ screen: 'settings' })
  }, arrival)

  it('chooses the first table once the answers are in, and has read its records when they are', async () => {
    install(desktopServices(program([{ ident: 'pets', display_name: 'Pets', field_count: 1, folder: null }], [])))
    await askAtStart().answered
    expect(useNavigationStore().view).toEqual({ screen: 'table', table: 'pets' })
    const grid = useGridStore()
    expect([grid.table, grid.loading, grid.error]).toEqual(['pets', false, null])
    expect(grid.rows.map((row) => row.values[0])).toEqual([{ type: 'text', value: 'Rex' }])
  }, arrival)

  it('chooses the first table the role may read, not one it may not', async () => {
    const tables: Json[] = [
      { ident: 'accounts', display_name: 'Accounts', field_count: 1, folder: null, readable: false },
      { ident: 'pets', display_name: 'Pets', field_count: 1, folder: null },
    ]
    install(desktopServices(program(tables, [])))
    await askAtStart().answered
    expect(useNavigationStore().view).toEqual({ screen: 'table', table: 'pets' })
  }, arrival)

  it('without a database shows the databases screen with why the one asked for at start did not open', async () => {
    const refusal = { error: 'invalid', data: { message: 'there is no database at /home/ann/Books.crv', said: { key: 'file.noDatabaseAt', params: { path: '/home/ann/Books.crv' } } } }
    const cases: { name: string; refused: boolean; problem: unknown }[] = [
      { name: 'refused at start', refused: true, problem: refusal },
      { name: 'nothing asked for', refused: false, problem: null },
    ]
    for (const c of cases) {
      setActivePinia(createPinia())
      uninstallAll()
      const asked: string[] = []
      const base = program([], asked)
      install(
        desktopServices(async (command, args) => {
          if (command === 'open_report') return null
          if (command === 'describe_database') throw new IpcRefusal({ error: 'invalid', data: { message: 'no database is open', said: null } })
          if (command === 'start_refusal') return c.refused ? refusal : null
          return base(command, args)
        }),
      )
      await askAtStart().answered
      expect(useNavigationStore().view, c.name).toEqual({ screen: 'databases' })
      const problem = useFilesStore().problem
      expect(problem === null ? null : { error: (problem as HostError).kind, data: (problem as HostError).cause.data }, c.name).toEqual(c.problem)
    }
  }, arrival)

  it('shows the frame without the answers once the limit has passed', async () => {
    vi.useFakeTimers()
    let late = false
    const never = new Promise<void>(() => undefined)
    void atMost(never, 1500).then(() => (late = true))
    await vi.advanceTimersByTimeAsync(1499)
    expect(late).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(late).toBe(true)
  })

  it('takes every answer the entry asked early, and asks nothing of them again', async () => {
    const asked: string[] = []
    const answers = program([{ ident: 'pets', display_name: 'Pets', field_count: 1, folder: null }], asked)
    const channel = vi.fn<Channel>(async (command, args) => {
      if (command === 'desktop_text_scale') return '{"ok":1.25}'
      if (command === 'system_region') return '{"ok":"de_DE.UTF-8"}'
      if (command === 'connection_status' || command === 'set_zoom') return '{"ok":null}'
      try {
        return JSON.stringify({ ok: await answers(command, args) })
      } catch (failure) {
        return JSON.stringify({ err: (failure as IpcRefusal).value })
      }
    })
    askEarly(startQuestions, channel)
    install(desktopServices((command, args) => invoke(command, args, channel)))
    await Promise.all([askAtStart().answered, applySettingsAtStart(zoom()), askRegion()])
    expect(forgetEarly()).toBe(0)
    expect(pageFormattingLanguage()).toBe('de-DE')
    regionIs(undefined)
    const questions = new Set(startQuestions.map(([command, args]) => `${command} ${JSON.stringify(args)}`))
    const sent = channel.mock.calls.map(([command, args]) => `${command} ${JSON.stringify(args)}`)
    expect(sent.filter((q) => questions.has(q))).toHaveLength(startQuestions.length)
    expect(asked.filter((k) => k === 'list_tables')).toHaveLength(1)
    expect(useNavigationStore().view).toEqual({ screen: 'table', table: 'pets' })
  }, arrival)
})

describe('the first screen by the answer for the tables', () => {
  it.each([
    ['tables', '{"ok":{"response":"tables","data":[{"ident":"pets"}]}}', 'table'],
    ['no tables', '{"ok":{"response":"tables","data":[]}}', 'schema'],
    ['a refusal', '{"err":"no database is open"}', null],
    ['an answer of another shape', '{"ok":{"response":"done"}}', null],
    ['no envelope', 'not json', null],
  ])('%s', (_label, text, screen) => {
    expect(screenByTablesAnswer(text)).toBe(screen)
  })
})
