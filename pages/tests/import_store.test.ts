// @vitest-environment node
// The import wizard's store against a program held in this test: what it sends as the plan
// is edited, what it keeps of the program's answers, and when it lets the import start.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { Command, FieldDef, TableDef } from '../src/generated/protocol'
import { install, uninstallAll } from '../src/host/services'
import type { ImportPlan, ReadOptions } from '../src/generated/shell_records'
import type { Json } from '../src/shell/invoke'
import { useImportStore } from '../src/import/import_store'
import { canImport, placeMatch } from '../src/import/import_plan'
import { doneTitle, problemHeading, progressWords } from '../src/import/import_words'
import { regionIs } from '../src/values/dates'
import { countText } from '../src/values/display'
import { makeI18nSpeaking, wordsOf } from '../src/i18n'
import { useJoinOfferStore } from '../src/import/join_offer_store'
import { PageMessage } from '../src/i18n/render'
import { HostError } from '../src/host/host_error'
import { IpcRefusal } from '../src/shell/invoke'
import { fieldDef, tableDef } from './records'

const text = { kind: 'text', max_len: null } as const
const whole = { kind: 'integer' } as const

function previewOf(columns: string[], more: Record<string, Json> = {}): Json {
  return {
    path: '/data/people.csv',
    kind: 'delimited',
    preview: {
      suggested_name: 'people',
      fields: columns.map((name) => ({ source_name: name, source_type: 'text', field_type: text, samples: ['a', 'b'] })),
      rows: 3,
      skipped_deleted: 0,
      encoding: 'UTF-8',
      encoding_inferred: false,
      warnings: [],
      parts: [],
      part: null,
      remarks: [],
      has_header: true,
      ...more,
    },
    plan: {
      table_name: 'people',
      fields: columns.map((name) => ({ display_name: name.trim(), field_type: text, target: null })),
      into: null,
      widen: true,
      update: null,
    },
    delimiter: ',',
  }
}

const field = (ident: string, name: string, more: Partial<FieldDef> = {}) => fieldDef(ident, name, text, more)
const people: TableDef = tableDef('people', 'People', [
  field('name', 'Name'),
  field('e_mail', 'e-mail'),
  fieldDef('age', 'Age', whole),
  field('notes', 'Notes', { read_only: true }),
])

// The program's side of the channel: what this test answers, well-formed or not, reaches
// the wizard's readers as it would come over the wire.
const overTheWire = (answer: Json): never => answer as never

class Program {
  previews: { path: string; options: ReadOptions }[] = []
  checks: ImportPlan[] = []
  runs: ImportPlan[] = []
  stops = 0
  duringRun: () => void = () => undefined
  /** While set, a run answers only once it settles: the program still importing. */
  held: Promise<void> | null = null
  runFails: unknown = null
  preview: (options: ReadOptions) => Json = () => previewOf(['Name', ' E-Mail ', 'E-Mail', 'Notes'])
  check: () => Json = () => ({ emptied: [0, 0, 0, 0], widenings: [], remarks: [], update: null, stops: [] })
  tables: TableDef[] = [people]

  install() {
    install({
      host: {
        execute: async (command: Command) => {
          if (command.command === 'list_tables')
            return { response: 'tables', data: this.tables.map((t) => ({ ident: t.ident, display_name: t.display_name, field_count: t.fields.length, folder: null })) }
          if (command.command === 'describe_table') {
            const table = this.tables.find((t) => t.ident === command.args.table)
            if (!table) return Promise.reject({ error: 'not_found', data: { what: 'table', said: null } })
            return { response: 'table', data: table }
          }
          throw new Error(`unexpected ${command.command}`)
        },
      },
      importer: {
        choose: async () => '/data/people.csv',
        chooseFolder: async () => null,
        confirmTyped: async () => true,
        preview: async (path, options) => {
          this.previews.push({ path, options })
          return overTheWire(this.preview(options))
        },
        check: async (_path, _options, plan) => {
          this.checks.push(plan)
          return overTheWire(this.check())
        },
        run: async (_path, _options, plan) => {
          this.runs.push(plan)
          this.duringRun()
          if (this.held) await this.held
          if (this.runFails !== null) return Promise.reject(this.runFails)
          return { table: 'people', rows_imported: 3, skipped_deleted: 0, emptied: [0], warnings: [], updated: 0, unchanged: 0, left_out: 0, misread: [0], reshaped: [0] }
        },
        stop: async () => {
          this.stops += 1
          return true
        },
      },
    })
  }
}

const planOf = (sent: Json | undefined) => {
  if (sent === null || typeof sent !== 'object' || Array.isArray(sent)) throw new Error('no plan was sent')
  return sent
}

const sentPlan = (sent: ImportPlan | undefined): ImportPlan => {
  if (sent === undefined) throw new Error('no plan was sent')
  return sent
}

let program: Program
beforeEach(() => {
  uninstallAll()
  setActivePinia(createPinia())
  program = new Program()
  program.install()
})

describe('reading the file', () => {
  it('shows the header setting the program read with, and sends the other one when unticked', async () => {
    program.preview = (options) =>
      previewOf(['Column 1', 'Column 2'], { has_header: typeof options === 'object' && options !== null && !Array.isArray(options) && options.has_header === true })
    const wizard = useImportStore()
    await wizard.open('/data/people.csv', {})
    expect(wizard.step).toBe('check')
    expect(wizard.hasHeader).toBe(false)
    expect(wizard.options).toEqual({ delimiter: ',' })
    await wizard.reread({ has_header: true })
    expect(program.previews.at(-1)?.options).toEqual({ delimiter: ',', has_header: true })
    expect(wizard.hasHeader).toBe(true)
  })

  it('opens an Access file on its first table in name order', async () => {
    program.preview = (options) => {
      const part = typeof options === 'object' && options !== null && !Array.isArray(options) && typeof options.part === 'string' ? options.part : 'Table10'
      return { ...planOf(previewOf(['A'], { parts: ['Table10', 'Table2'], part })), kind: 'access', delimiter: null }
    }
    const wizard = useImportStore()
    await wizard.open('/data/shop.mdb', {})
    expect(program.previews.map((p) => p.options)).toEqual([{}, { part: 'Table2' }])
    expect(wizard.part).toBe('Table2')
    expect(wizard.options).toEqual({ part: 'Table2' })
  })

  it('goes back to the first step when the first preview fails, and stays when a later one does', async () => {
    const wizard = useImportStore()
    program.preview = () => {
      throw new Error('unreadable')
    }
    await wizard.open('/data/people.csv', {})
    expect(wizard.step).toBe('choose')
    expect(wizard.problem).not.toBeNull()
    program.preview = () => previewOf(['Name'])
    await wizard.open('/data/people.csv', {})
    program.preview = () => {
      throw new Error('unreadable')
    }
    await wizard.reread({ encoding: 'IBM437' })
    expect(wizard.step).toBe('check')
    expect(wizard.busy).toBe(false)
  })
})

describe('adding to an existing table', () => {
  it('aims each column at the free field of its name and holds back a read-only one', async () => {
    const wizard = useImportStore()
    await wizard.open('/data/people.csv', {})
    await wizard.intoTable('people')
    const sent = sentPlan(program.checks.at(-1))
    expect(sent.into).toBe('people')
    expect(wizard.plan?.fields.map((f) => f.target)).toEqual(['name', 'e_mail', null, null])
    expect(wizard.plan?.fields[1]?.display_name).toBe(' E-Mail ')
    expect(wizard.heldBack).toEqual([{ column: 'Notes', field: 'Notes', agreed: false }])

    await wizard.retarget(2, 'age')
    expect(wizard.plan?.fields[2]).toMatchObject({ target: 'age', field_type: whole })
    await wizard.retarget(0, 'age')
    expect(wizard.plan?.fields.map((f) => f.target)).toEqual(['age', 'e_mail', null, null])

    const gate = () => ({ plan: wizard.plan, target: wizard.target, check: wizard.lastCheck, heldBack: wizard.heldBack, busy: false, running: false })
    expect(canImport(gate())).toBe(false)
    await wizard.run()
    expect(program.runs).toEqual([])
    expect(wizard.problem).toMatchObject({ key: 'import.into.heldBack', params: { column: 'Notes', field: 'Notes' } })
    wizard.leaveOut('Notes')
    expect(canImport(gate())).toBe(true)
    await wizard.run()
    expect(program.runs).toHaveLength(1)
    expect(wizard.step).toBe('done')
  })

  it('asks no check while a required field has no column, nor while nothing is aimed', async () => {
    program.tables = [tableDef('people', 'People', [field('name', 'Name'), field('code', 'Code', { required: true })])]
    const wizard = useImportStore()
    await wizard.open('/data/people.csv', {})
    const before = program.checks.length
    await wizard.intoTable('people')
    expect(program.checks.length).toBe(before)
    expect(wizard.lastCheck).toBeNull()
    await wizard.retarget(0, null)
    await wizard.retarget(1, 'code')
    expect(program.checks.length).toBe(before + 1)
    await wizard.retarget(1, null)
    expect(program.checks.length).toBe(before + 1)
  })

  it('keeps the table, its aiming and the match fields still aimed at when the file is read again', async () => {
    const wizard = useImportStore()
    await wizard.open('/data/people.csv', {})
    await wizard.intoTable('people')
    await wizard.setRowsDo('update')
    await wizard.matchField(0, 'name')
    await wizard.matchField(1, 'e_mail')
    program.preview = () => previewOf(['Name', 'Age'])
    await wizard.reread({ delimiter: ';' })
    expect(wizard.target?.ident).toBe('people')
    expect(wizard.plan?.fields.map((f) => f.target)).toEqual(['name', 'age'])
    expect(wizard.plan?.update).toMatchObject({ match_on: ['name'], add_rest: false, read: null })
    expect(sentPlan(program.checks.at(-1)).update).toMatchObject({ match_on: ['name'] })
  })
})

describe('updating records', () => {
  it('remembers the match fields and the empty-cell choice while every row is added', async () => {
    const wizard = useImportStore()
    await wizard.open('/data/people.csv', {})
    await wizard.intoTable('people')
    await wizard.setRowsDo('updateOrAdd')
    await wizard.matchField(0, 'e_mail')
    await wizard.setEmptyKeeps(false)
    expect(wizard.plan?.update).toMatchObject({ match_on: ['e_mail'], add_rest: true, empty_clears: true })
    await wizard.setRowsDo('add')
    expect(wizard.plan?.update).toBeNull()
    expect(sentPlan(program.checks.at(-1)).update).toBeNull()
    await wizard.setRowsDo('update')
    expect(wizard.plan?.update).toMatchObject({ match_on: ['e_mail'], add_rest: false, empty_clears: true })
  })

  it('runs with what the check read, and not while the update check has stops', async () => {
    const reading = { file: 'digest', token: '5f0c9a1e7b2d4c6e8f0a1b2c3d4e5f60', choice: null }
    const stop = { message: 'Two records hold “Ann”.', said: null }
    let stops = [stop]
    program.check = () => ({
      emptied: [0, 0, 0, 0],
      widenings: [],
      remarks: [],
      stops: [],
      update: { updated: 1, unchanged: 0, added: 0, unmatched: 0, blank: 0, stops, stops_more: 0, stopping_rows: 1, reading },
    })
    const wizard = useImportStore()
    await wizard.open('/data/people.csv', {})
    await wizard.intoTable('people')
    wizard.leaveOut('Notes')
    await wizard.setRowsDo('update')
    expect(wizard.lastCheck).toBeNull()
    await wizard.matchField(0, 'name')
    await wizard.run()
    expect(program.runs).toEqual([])
    stops = []
    await wizard.recheck()
    await wizard.run()
    expect(sentPlan(program.runs[0]).update).toMatchObject({ match_on: ['name'], read: reading })
  })

  it.each([
    { list: [], position: 0, field: 'a', gives: ['a'] },
    { list: ['a', 'b'], position: 2, field: 'c', gives: ['a', 'b', 'c'] },
    { list: ['a', 'b', 'c'], position: 0, field: 'c', gives: ['c', 'b'] },
    { list: ['a', 'b', 'c'], position: 2, field: 'a', gives: ['b', 'a'] },
    { list: ['a', 'b', 'c'], position: 9, field: 'b', gives: ['a', 'c', 'b'] },
    { list: ['a', 'b', 'c', 'd'], position: 4, field: 'e', gives: ['a', 'b', 'c', 'd'] },
    { list: ['a', 'b', 'c'], position: 1, field: null, gives: ['a', 'c'] },
  ])('choosing $field at $position of $list matches on $gives', ({ list, position, field, gives }) => {
    expect(placeMatch(list, position, field)).toEqual(gives)
  })
})

describe('a new table', () => {
  it('checks a new type, not a new name, and keeps the widening sentences once widening is off', async () => {
    const sentence = { message: 'Name becomes longer text.', said: { key: 'import.widen', params: { field: 'Name' } } }
    program.check = () => ({
      emptied: [2, 0, 0, 0],
      widenings: [{ field: 'name', display_name: 'Name', from: text, to: { kind: 'memo' }, saves: 1, ...sentence }],
      remarks: [],
      update: null,
      stops: [],
    })
    const wizard = useImportStore()
    await wizard.open('/data/people.csv', {})
    const opened = program.checks.length
    wizard.renameField(0, 'Full name')
    wizard.renameTable('Staff')
    expect(program.checks.length).toBe(opened)
    await wizard.retype(0, whole)
    expect(program.checks.length).toBe(opened + 1)
    const sent = sentPlan(program.checks.at(-1))
    expect(sent.table_name).toBe('Staff')
    expect(Array.isArray(sent.fields) && sent.fields[0]).toMatchObject({ display_name: 'Full name', field_type: whole })
    expect(wizard.totalEmptied).toBe(2)
    expect(wizard.widenings.map((w) => w.message)).toEqual([sentence.message])
    await wizard.setWiden(false)
    expect(sentPlan(program.checks.at(-1)).widen).toBe(false)
    expect(wizard.widenings).toHaveLength(1)
  })
})

describe('a file too large to hold', () => {
  it('keeps what part of the file the check looked at, and forgets it when the next check read every row', async () => {
    program.check = () => ({ emptied: [1, 0, 0, 0], widenings: [], remarks: [], update: null, stops: [], sample: { rows: 50000, of: 1000000 } })
    const wizard = useImportStore()
    await wizard.open('/data/people.csv', {})
    expect(wizard.sample).toEqual({ rows: 50000, of: 1000000 })
    expect(wizard.lastCheck?.sample).toEqual({ rows: 50000, of: 1000000 })
    program.check = () => ({ emptied: [0, 0, 0, 0], widenings: [], remarks: [], update: null, stops: [], sample: null })
    await wizard.retype(0, whole)
    expect(wizard.sample).toBeNull()
  })
})

describe('a long run', () => {
  it('shows rows done of rows while it runs, can be asked to stop, and forgets the count after', async () => {
    const wizard = useImportStore()
    await wizard.open('/data/people.csv', {})
    wizard.progressed(1, 3)
    expect(wizard.progress).toBeNull()
    const seen: unknown[] = []
    program.duringRun = () => {
      wizard.progressed(2, 3)
      seen.push({ ...wizard.progress })
      void wizard.stop()
    }
    await wizard.run()
    expect(seen).toEqual([{ done: 2, total: 3 }])
    expect(program.stops).toBe(1)
    expect(wizard.progress).toBeNull()
  })
})

/** A run the test lets end when it says so. */
function holdRun(): () => Promise<void> {
  let release = () => undefined as void
  program.held = new Promise((done) => (release = done))
  return async () => {
    release()
    await new Promise((done) => setTimeout(done, 0))
  }
}

describe('a run while the user is elsewhere', () => {
  it('says when it ended until the import screen is seen, and its late answer is dropped after a reset', async () => {
    const wizard = useImportStore()
    await wizard.open('/data/people.csv', {})
    let end = holdRun()
    const running = wizard.run()
    expect(wizard.underWay).toBe(true)
    expect(wizard.ended).toBe(false)
    await end()
    await running
    expect(wizard.step).toBe('done')
    expect(wizard.ended).toBe(true)
    wizard.seenEnd()
    expect(wizard.ended).toBe(false)

    program.runFails = { error: 'invalid', data: { message: 'The import was stopped before it finished, so nothing was changed.', said: { key: 'import.halted', params: {} } } }
    wizard.reset()
    await wizard.open('/data/people.csv', {})
    await wizard.run()
    expect(wizard.ended).toBe(true)
    expect(wizard.problemHeading).toBe('import.problemStopped')

    // Another database: the wizard starts afresh and the run left behind changes nothing.
    program.runFails = null
    wizard.reset()
    await wizard.open('/data/people.csv', {})
    end = holdRun()
    const left = wizard.run()
    wizard.reset()
    await end()
    await left
    expect(wizard.step).toBe('choose')
    expect(wizard.outcome).toBeNull()
    expect(wizard.ended).toBe(false)
    expect(wizard.running).toBe(false)
  })
})

describe('the counts of a run', () => {
  afterEach(() => regionIs(undefined))

  it('are written as values are, in the system region', async () => {
    regionIs('de_DE.UTF-8')
    const { t } = wordsOf((await makeI18nSpeaking('en')).global)
    const outcome = { table: 'People', rows_imported: 300000, skipped_deleted: 0, emptied: [], warnings: [], updated: 0, unchanged: 0, left_out: 0, misread: [], reshaped: [] }
    expect(doneTitle(t, outcome, null)).toBe('300.000 records imported into People.')
    expect(progressWords(t, countText, { done: 20000, total: 310000 }, true)).toMatch(/20\.000 .*310\.000/)
  })
})

describe('the heading above a failure', () => {
  const refusal = (key: string | null) => ({ error: 'invalid', data: { message: 'English', said: key === null ? null : { key, params: {} } } })
  it.each([
    ['a stop while checking', new IpcRefusal(refusal('import.halted')), 'plan', 'import.problemStopped'],
    ['a stop while reading', new HostError(refusal('import.halted') as never), 'reading', 'import.problemStopped'],
    ['a file gone since the preview', refusal('import.fileGone'), 'plan', 'import.problem'],
    ['an Approach view file', refusal('import.otherProduct'), 'reading', 'import.problem'],
    ['a damaged file', new Error('unreadable'), 'reading', 'import.problem'],
    ['a field gone since the preview', refusal('import.fieldGone'), 'plan', 'import.problemRefused'],
    ['a refusal without words', refusal(null), 'plan', 'import.problemRefused'],
    ['a column held back', new PageMessage('import.into.heldBack', { column: 'A', field: 'B' }), 'plan', 'import.problemRefused'],
  ] as const)('%s', (_what, failure, during, heading) => {
    expect(problemHeading(failure, during)).toBe(heading)
  })

  it('tells a file that cannot be read from a plan the program refused', async () => {
    const wizard = useImportStore()
    program.preview = () => {
      throw new IpcRefusal(refusal('import.fileUnreadable'))
    }
    await wizard.open('/data/people.csv', {})
    expect(wizard.problemHeading).toBe('import.problem')
    program.preview = () => previewOf(['Name'])
    await wizard.open('/data/people.csv', {})
    program.runFails = refusal('import.tooBig')
    await wizard.run()
    expect(wizard.problemHeading).toBe('import.problemRefused')
  })
})

describe('join offers after a single file', () => {
  it.each([
    ['a CSV', 'delimited', []],
    ['a dBase file', 'dbase', ['people']],
  ] as const)('are sought for %s only when it is an old dBase table', async (_what, kind, sought) => {
    program.tables = []
    program.preview = () => ({ ...planOf(previewOf(['Name'])), kind, delimiter: kind === 'delimited' ? ',' : null })
    const wizard = useImportStore()
    await wizard.open('/data/people.file', {})
    program.tables = [tableDef('people', 'people', [field('name', 'Name')])]
    await wizard.run()
    expect(useJoinOfferStore().arrived).toEqual(sought)
  })
})
