import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises } from '@vue/test-utils'
import { install, uninstallAll } from '../src/host/services'
import { makeI18n, makeI18nSpeaking, wordsOf } from '../src/i18n'
import { leftOutCount, nameTroubles, freshRow, type FolderListing, type FolderRow } from '../src/import/folder_rows'
import { sizeText } from '../src/values/formatters'
import { useImportFolderStore } from '../src/import/folder_store'
import { useJoinOfferStore } from '../src/import/join_offer_store'
import { leaveImports } from '../src/stores/leaving_work'
import { connectReviewWizard, type ReviewWizard } from '../src/import/folder_review'
import { sentenceText, standingRemarks } from '../src/import/import_words'

type Call = { command: string; path: string; options: Record<string, unknown>; plan?: Record<string, unknown> }

/** An importer that answers as the program would for the files a test describes; a file may
 *  be held so that the test settles its preview or its run itself. */
class FakeImporter {
  calls: Call[] = []
  tables: { ident: string; display_name: string; field_count: number; folder: null }[] = []
  unreadable = new Set<string>()
  stops = new Map<string, string>()
  denied = new Set<string>()
  held = new Map<string, () => void>()
  holding = new Set<string>()

  private hold(key: string): Promise<void> {
    if (!this.holding.has(key)) return Promise.resolve()
    return new Promise((resolve) => this.held.set(key, resolve))
  }

  release(key: string) {
    const go = this.held.get(key)
    this.held.delete(key)
    this.holding.delete(key)
    go?.()
  }

  service() {
    const stem = (path: string) => path.split('/').at(-1)!.replace(/\.dbf$/i, '')
    return {
      choose: async () => null,
      chooseFolder: async () => null,
      confirmTyped: async () => false,
      stop: async () => false,
      preview: async (path: string, options: unknown) => {
        this.calls.push({ command: 'preview', path, options: options as Record<string, unknown> })
        await this.hold(`preview ${path}`)
        if (this.unreadable.has(path)) throw { error: 'invalid', data: { message: `${path} is not a dBase table`, said: null } }
        const encoding = (options as { encoding?: string }).encoding ?? 'windows-1252'
        return {
          path, kind: 'dbase',
          preview: { fields: [{}, {}], rows: 3, encoding, remarks: [] },
          plan: { table_name: stem(path), fields: [{ display_name: 'A' }, { display_name: 'B' }], into: null, widen: true, update: null },
        } as never
      },
      check: async (path: string, options: unknown, plan: unknown) => {
        this.calls.push({ command: 'check', path, options: options as Record<string, unknown>, plan: plan as Record<string, unknown> })
        const stop = this.stops.get(path)
        return { emptied: [0, 1], widenings: [], remarks: [], update: null, stops: stop ? [{ message: stop, said: null }] : [] } as never
      },
      run: async (path: string, options: unknown, plan: unknown) => {
        const named = plan as { table_name: string }
        this.calls.push({ command: 'run', path, options: options as Record<string, unknown>, plan: plan as Record<string, unknown> })
        await this.hold(`run ${path}`)
        if (this.denied.has(path)) throw { error: 'denied', data: { action: 'create tables', said: null } }
        const ident = named.table_name.toLowerCase()
        this.tables.push({ ident, display_name: named.table_name, field_count: 2, folder: null })
        return { table: named.table_name, rows_imported: 3, emptied: [0, 1], updated: 0, unchanged: 0, left_out: 0 } as never
      },
    }
  }

  host() {
    return {
      execute: async (command: { command: string }) => {
        if (command.command === 'list_tables') return { response: 'tables', data: [...this.tables] }
        throw { error: 'invalid', data: { message: `no answer for ${command.command}`, said: null } }
      },
    }
  }

  ran(): string[] {
    return this.calls.filter((c) => c.command === 'run').map((c) => c.path.split('/').at(-1)!)
  }
}

function listing(...names: string[]): FolderListing {
  return {
    folder: '/d/app',
    tables: names.map((name) => ({ path: `/d/app/${name}`, name, memo: null, size: 100 })),
    left_out: [{ reason: 'approach_view', files: ['APP.APR'] }],
    folders: [],
  }
}

let fake: FakeImporter

beforeEach(() => {
  uninstallAll()
  connectReviewWizard(null)
  makeI18n('en')
  setActivePinia(createPinia())
  fake = new FakeImporter()
  install({ importer: fake.service(), host: fake.host() as never })
})

describe('taking a folder', () => {
  it('lists every file at once and previews them one by one', async () => {
    const store = useImportFolderStore()
    for (const name of ['A.DBF', 'B.DBF', 'C.DBF']) fake.holding.add(`preview /d/app/${name}`)
    const taking = store.take(listing('A.DBF', 'B.DBF', 'C.DBF'))
    await flushPromises()
    expect(store.rows.map((r) => r.file.name)).toEqual(['A.DBF', 'B.DBF', 'C.DBF'])
    expect(store.rows.every((r) => r.preview === null && r.ticked && r.state === 'waiting')).toBe(true)
    expect(store.busy).toBe(true)
    expect(fake.calls.map((c) => c.path)).toEqual(['/d/app/A.DBF'])

    fake.release('preview /d/app/A.DBF')
    await flushPromises()
    expect(store.rows[0]!.preview?.preview.rows).toBe(3)
    expect(store.rows[0]!.name).toBe('A')
    expect(store.rows[1]!.preview).toBeNull()
    expect(fake.calls.map((c) => `${c.command} ${c.path}`)).toEqual(['preview /d/app/A.DBF', 'check /d/app/A.DBF', 'preview /d/app/B.DBF'])

    fake.release('preview /d/app/B.DBF')
    fake.release('preview /d/app/C.DBF')
    await taking
    expect(store.busy).toBe(false)
    expect(store.rows.map((r) => r.plan?.table_name)).toEqual(['A', 'B', 'C'])
    expect(store.canImport).toBe(true)
  })

  it('leaves out an unreadable file and holds the import on a refused plan', async () => {
    const store = useImportFolderStore()
    fake.unreadable.add('/d/app/BAD.DBF')
    fake.stops.set('/d/app/STOP.DBF', 'field A cannot hold these values')
    await store.take(listing('BAD.DBF', 'GOOD.DBF', 'STOP.DBF'))
    const [bad, good, stop] = store.rows
    expect(bad!.ticked).toBe(false)
    expect(bad!.plan).toBeNull()
    expect(bad!.unreadable).toBe('/d/app/BAD.DBF is not a dBase table')
    expect(good!.emptied).toEqual([0, 1])
    expect(stop!.refused).toBe('field A cannot hold these values')
    expect(store.refusedTicked).toBe(1)
    expect(store.canImport).toBe(false)

    store.tick(0, true)
    expect(bad!.ticked).toBe(false)
    store.tick(2, false)
    expect(store.canImport).toBe(true)
  })

  it('lets a newer take overtake a reading under way, whose late answer is dropped', async () => {
    const store = useImportFolderStore()
    fake.holding.add('preview /d/app/OLD.DBF')
    const older = store.take(listing('OLD.DBF', 'LATER.DBF'))
    await flushPromises()
    await store.take({ ...listing('NEW.DBF'), folder: '/d/other' })
    fake.release('preview /d/app/OLD.DBF')
    await older
    expect(store.listing?.folder).toBe('/d/other')
    expect(store.rows.map((r) => r.name)).toEqual(['NEW'])
    expect(store.busy).toBe(false)
    expect(fake.calls.some((c) => c.path === '/d/app/LATER.DBF')).toBe(false)
  })
})

describe('choosing a single file', () => {
  it('drops a folder import that is planned or reviewed, and leaves a run under way alone', async () => {
    const store = useImportFolderStore()
    await store.take(listing('A.DBF', 'B.DBF'))
    store.fileChosen()
    expect([store.active, store.rows.length]).toEqual([false, 0])

    await store.take(listing('A.DBF', 'B.DBF'))
    fakeWizard(fake.service())
    await store.review(1)
    store.fileChosen()
    expect([store.active, store.reviewing]).toEqual([false, null])

    await store.take(listing('A.DBF', 'B.DBF'))
    fake.holding.add('run /d/app/A.DBF')
    const running = store.run()
    await flushPromises()
    store.fileChosen()
    fake.release('run /d/app/A.DBF')
    await running
    expect([store.active, store.phase, fake.ran()]).toEqual([true, 'done', ['A.DBF', 'B.DBF']])
  })
})

describe('the set encoding', () => {
  it('re-reads only the files without their own encoding, keeping the names given', async () => {
    const store = useImportFolderStore()
    await store.take(listing('A.DBF', 'B.DBF'))
    store.rename(0, 'Clients')
    store.rows[1]!.ownEncoding = true
    store.rows[1]!.options = { encoding: 'ibm850' }
    fake.calls = []
    await store.setEncoding('ibm437')
    expect(fake.calls.filter((c) => c.command === 'preview').map((c) => [c.path, c.options])).toEqual([
      ['/d/app/A.DBF', { encoding: 'ibm437' }],
    ])
    expect(store.rows[0]!.name).toBe('Clients')
    expect(store.rows[0]!.plan?.table_name).toBe('Clients')
    expect(store.rows[0]!.preview?.preview.encoding).toBe('ibm437')

    fake.calls = []
    await store.setEncoding('ibm437')
    expect(fake.calls).toEqual([])
    await store.setEncoding(null)
    expect(fake.calls.find((c) => c.command === 'preview')?.options).toEqual({})
  })
})

describe('name troubles', () => {
  const row = (name: string, more: Partial<FolderRow> = {}): FolderRow => ({
    ...freshRow({ path: `/d/${name}`, name: `${name}.DBF`, memo: null, size: 1 }),
    name,
    plan: { table_name: name, fields: [], into: null, widen: false, update: null },
    ...more,
  })

  it.each([
    { case: 'a name used by two files marks both', rows: [row('Parts'), row(' parts ')], tables: [], want: ['twice', 'twice'] },
    { case: 'unticking one clears the other', rows: [row('Parts'), row('Parts', { ticked: false })], tables: [], want: [null, null] },
    { case: 'a table of that name, case and ends ignored', rows: [row('Clients')], tables: ['  CLIENTS'], want: ['taken'] },
    { case: 'a name of blanks', rows: [row('   ')], tables: [], want: ['empty'] },
    {
      case: 'a file aimed at that table has none',
      rows: [row('Clients', { plan: { table_name: 'Clients', fields: [], into: 'clients', widen: false, update: null } })],
      tables: ['Clients'],
      want: [null],
    },
    { case: 'an imported file has none', rows: [row('Clients', { state: 'imported' })], tables: ['Clients'], want: [null] },
  ])('$case', ({ rows, tables, want }) => {
    expect(nameTroubles(rows, tables)).toEqual(want)
  })

  it('blocks the import until the names differ', async () => {
    const store = useImportFolderStore()
    fake.tables.push({ ident: 'a', display_name: 'A', field_count: 1, folder: null })
    await store.take(listing('A.DBF', 'B.DBF'))
    expect(store.nameTrouble).toEqual(['taken', null])
    expect(store.canImport).toBe(false)
    store.rename(0, 'B')
    expect(store.nameTrouble).toEqual(['twice', 'twice'])
    store.rename(0, 'Old A')
    expect(store.misnamed).toBe(0)
    expect(store.canImport).toBe(true)
  })
})

describe('running', () => {
  it('stops after the current file and imports the rest on asking', async () => {
    const store = useImportFolderStore()
    await store.take(listing('A.DBF', 'B.DBF', 'C.DBF'))
    store.tick(1, false)
    fake.holding.add('run /d/app/A.DBF')
    const running = store.run()
    await flushPromises()
    expect(store.phase).toBe('running')
    expect(store.progress).toEqual({ at: 1, of: 2, name: 'A.DBF' })
    expect(store.current).toBe(0)
    store.cancel()
    expect(store.stopping).toBe(true)
    fake.release('run /d/app/A.DBF')
    await running
    expect(fake.ran()).toEqual(['A.DBF'])
    expect(store.phase).toBe('done')
    expect(store.rows.map((r) => r.state)).toEqual(['imported', 'waiting', 'waiting'])
    expect(store.rows[0]!.table).toBe('a')
    expect(store.report?.files.map((f) => f.state)).toEqual(['imported', 'unticked', 'notReached'])
    expect(store.notReached.map((r) => r.file.name)).toEqual(['C.DBF'])

    await store.importRest()
    expect(fake.ran()).toEqual(['A.DBF', 'C.DBF'])
    expect(store.report?.files.map((f) => [f.state, f.table, f.records, f.emptied])).toEqual([
      ['imported', 'A', 3, 1],
      ['unticked', null, 0, 0],
      ['imported', 'C', 3, 1],
    ])
    expect(store.made).toEqual(['a', 'c'])
    const joins = useJoinOfferStore()
    expect([joins.arrived, joins.mode]).toEqual([['a', 'c'], 'set'])
    await store.take(listing('D.DBF'))
    expect(joins.arrived).toEqual([])
    expect(store.stopping).toBe(false)
    expect(store.progress).toBeNull()
  })

  it('says when a run ended until the import screen is seen, and forgets it on a reset', async () => {
    const store = useImportFolderStore()
    await store.take(listing('A.DBF'))
    fake.holding.add('run /d/app/A.DBF')
    const running = store.run()
    await flushPromises()
    expect(store.ended).toBe(false)
    fake.release('run /d/app/A.DBF')
    await running
    expect(store.ended).toBe(true)
    store.seenEnd()
    expect(store.ended).toBe(false)
    await store.take(listing('B.DBF'))
    await store.run()
    expect(store.ended).toBe(true)
    store.reset()
    expect(store.ended).toBe(false)
  })

  it('goes back to planning when every file is refused for lack of rights', async () => {
    const store = useImportFolderStore()
    await store.take(listing('A.DBF', 'B.DBF'))
    fake.denied.add('/d/app/A.DBF')
    fake.denied.add('/d/app/B.DBF')
    await store.run()
    expect(fake.ran()).toEqual(['A.DBF', 'B.DBF'])
    expect(store.phase).toBe('planning')
    expect(store.problem).toBe(wordsOf().t('host.deniedAny'))
    expect(store.rows.map((r) => r.state)).toEqual(['failed', 'failed'])
  })

  it('goes on after a failed file and lets it be tried again', async () => {
    const store = useImportFolderStore()
    await store.take(listing('A.DBF', 'B.DBF'))
    fake.denied.add('/d/app/A.DBF')
    await store.run()
    expect(store.phase).toBe('done')
    expect(store.problem).not.toBeNull()
    expect(store.rows.map((r) => r.state)).toEqual(['failed', 'imported'])
    expect(store.report?.files[0]).toMatchObject({ state: 'failed', reason: store.rows[0]!.failure })

    await store.retry(1)
    expect(fake.ran()).toEqual(['A.DBF', 'B.DBF'])
    fake.denied.clear()
    await store.retry(0)
    expect(store.rows.map((r) => r.state)).toEqual(['imported', 'imported'])
    expect(store.problem).toBeNull()
  })

  it('ends a run before the window changes database, then resets', async () => {
    const store = useImportFolderStore()
    await store.take(listing('A.DBF', 'B.DBF'))
    fake.holding.add('run /d/app/A.DBF')
    void store.run()
    await flushPromises()
    let left = false
    const leaving = leaveImports().then(() => (left = true))
    await flushPromises()
    expect([left, store.stopping, store.active]).toEqual([false, true, true])
    fake.release('run /d/app/A.DBF')
    await leaving
    expect(fake.ran()).toEqual(['A.DBF'])
    expect([store.active, store.rows.length, store.phase, store.report]).toEqual([false, 0, 'planning', null])
    expect(useJoinOfferStore().arrived).toEqual([])
  })
})

describe('the words of a row', () => {
  // A file's size reads as the backups' sizes on the same window do, in the interface language.
  it.each([
    [0, 'en', '0 B'], [1, 'en', '1 B'], [999, 'en', '999 B'], [1536, 'en', '1.5 kB'],
    [999_960, 'en', '1,000 kB'], [5347737, 'en', '5.3 MB'], [1536, 'de', '1,5 kB'], [1536, 'fr', '1,5\u202fko'],
    [1999, 'de', '2,0 kB'], [9999, 'fr', '10,0\u202fko'], [5347737, 'fr', '5,3\u202fMo'],
  ])('%d bytes read in %s as %s', (bytes, language, words) => {
    expect(sizeText(bytes, language)).toBe(words)
  })

  it('counts the Paradox tables of a left-out line, at least one', () => {
    expect(leftOutCount({ reason: 'paradox', files: ['A.DB', 'A.PX', 'b.db'] })).toBe(2)
    expect(leftOutCount({ reason: 'paradox', files: ['A.PX'] })).toBe(1)
    expect(leftOutCount({ reason: 'index', files: ['A.MDX', 'B.NDX'] })).toBe(2)
  })
})

describe('the free name given for a taken one', () => {
  const renamed = {
    message: "There is already a table called 'PEOPLE', so the new table is called 'PEOPLE 2'; you can rename it or import into 'PEOPLE' instead.",
    said: { key: 'import.renamedTaken', params: { table: 'PEOPLE', free: 'PEOPLE 2' } },
  }
  const other = { message: 'Another remark.', said: { key: 'import.notInTheCatalogues', params: {} } }

  it.each([
    ['while the plan makes the table of the free name', { table_name: ' PEOPLE 2 ', into: null }, true],
    ['not once the user renames it', { table_name: 'Staff', into: null }, false],
    ['not once it is aimed at an existing table', { table_name: 'PEOPLE 2', into: 'people' }, false],
    ['not without a plan', null, false],
  ])('is said %s', (_, plan, said) => {
    expect(standingRemarks([other, renamed], plan)).toEqual(said ? [other, renamed] : [other])
  })

  it('is worded in the interface language', async () => {
    expect(sentenceText(wordsOf((await makeI18nSpeaking('de')).global), renamed)).toBe('Es gibt bereits eine Tabelle namens „PEOPLE“, daher heißt die neue Tabelle „PEOPLE 2“. Sie können sie umbenennen oder stattdessen in „PEOPLE“ importieren.')
  })
})

/** A wizard that opens a file by previewing it with the fake importer and plans it as told. */
function fakeWizard(service: ReturnType<FakeImporter['service']>) {
  const wizard = {
    plan: null as Record<string, unknown> | null, found: null as unknown, options: {} as Record<string, string>,
    emptied: [] as number[], remarks: [], widen: true, widenings: [], problem: null as string | null, stops: [],
    updating: null, needsMatch: false, matchUnaimed: [], canImport: true, resets: 0, resumed: null as unknown,
    reset() {
      this.plan = null
      this.found = null
      this.problem = null
      this.resets += 1
    },
    async open(path: string, options: Record<string, string>) {
      this.options = { ...options }
      try {
        const found = (await service.preview(path, options)) as unknown as { plan: Record<string, unknown> }
        this.found = found
        this.plan = { ...found.plan }
      } catch {
        this.problem = 'could not read it'
      }
    },
    resume(plan: Record<string, unknown>) {
      this.resumed = plan
      this.plan = plan
    },
    renameTable(name: string) {
      if (this.plan) this.plan.table_name = name
    },
  }
  connectReviewWizard(() => wizard as unknown as ReviewWizard)
  return wizard
}

describe('reviewing a file in the wizard', () => {
  it('aims a file whose name is taken at that table, and keeps the plan it was given', async () => {
    const store = useImportFolderStore()
    fake.tables.push({ ident: 'a', display_name: 'A', field_count: 2, folder: null })
    await store.take(listing('A.DBF', 'B.DBF'))
    expect(store.nameTrouble).toEqual(['taken', null])
    const wizard = fakeWizard(fake.service())

    await store.review(0)
    expect(store.reviewing).toBe(0)
    expect(wizard.plan?.table_name).toBe('A')
    wizard.plan = { ...wizard.plan, into: 'a', table_name: 'A' }
    wizard.emptied = [4, 0]
    wizard.options = { encoding: 'ibm437' }
    store.keepReview()
    const row = store.rows[0]!
    expect([store.reviewing, row.reviewed, row.plan?.into, row.emptied, row.ownEncoding]).toEqual([null, true, 'a', [4, 0], true])
    expect(store.nameTrouble).toEqual([null, null])
    expect(store.canImport).toBe(true)

    // Its own encoding keeps it out of a change for the whole set.
    fake.calls = []
    await store.setEncoding('IBM850')
    expect(fake.calls.filter((c) => c.command === 'preview').map((c) => c.path)).toEqual(['/d/app/B.DBF'])

    // Reviewed again, the wizard resumes the plan the row holds.
    await store.review(0)
    expect(wizard.resumed).toMatchObject({ into: 'a' })
    store.dropReview()
    expect([store.reviewing, store.rows[0]!.plan?.into]).toEqual([null, 'a'])
  })

  it('does not count an encoding chosen in review as the file\'s own when the set has it too', async () => {
    const store = useImportFolderStore()
    await store.take(listing('A.DBF'))
    await store.setEncoding('IBM850')
    const wizard = fakeWizard(fake.service())
    await store.review(0)
    wizard.options = { encoding: 'ibm850' }
    store.keepReview()
    expect(store.rows[0]!.ownEncoding).toBe(false)

    fake.calls = []
    await store.setEncoding('windows-1252')
    expect(fake.calls.filter((c) => c.command === 'preview').map((c) => c.options)).toEqual([{ encoding: 'windows-1252' }])
    expect(store.rows[0]!.reviewed).toBe(true)
  })

  it('leaves out a file the wizard cannot read', async () => {
    const store = useImportFolderStore()
    await store.take(listing('A.DBF', 'B.DBF'))
    const wizard = fakeWizard(fake.service())
    fake.unreadable.add('/d/app/A.DBF')
    await store.review(0)
    expect([store.reviewing, store.rows[0]!.ticked, store.rows[0]!.unreadable]).toEqual([null, false, 'could not read it'])
    expect(wizard.resets).toBe(2)
  })
})
