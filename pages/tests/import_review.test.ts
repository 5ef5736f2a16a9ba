// @vitest-environment node
// Reviewing one file of a folder import in the real wizard store: what the folder row takes
// back from the wizard, and what the folder's run then sends for that file.
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { Command, TableDef } from '../src/generated/protocol'
import { install, uninstallAll } from '../src/host/services'
import type { ImportPlan as SentPlan, ImportPreview as SentPreview, ReadOptions, UpdateCheck } from '../src/generated/shell_records'
import { makeI18n } from '../src/i18n'
import { connectReviewWizard } from '../src/import/folder_review'
import type { FolderListing } from '../src/import/folder_rows'
import { useImportFolderStore } from '../src/import/folder_store'
import { readPlan, type ImportPlan } from '../src/import/import_records'
import { useImportStore } from '../src/import/import_store'
import { folderPlan, reviewThrough } from '../src/import/review_wizard'
import { fieldDef, tableDef } from './records'

const text = { kind: 'text', max_len: null } as const
const people: TableDef = tableDef('people', 'People', [fieldDef('name', 'Name', text), fieldDef('town', 'Town', text)])

function previewOf(path: string): SentPreview {
  const stem = path.split('/').at(-1)!.replace(/\.dbf$/i, '')
  return {
    path,
    kind: 'dbase',
    preview: {
      suggested_name: stem,
      fields: ['NAME', 'TOWN'].map((name) => ({ source_name: name, source_type: 'C', field_type: text, samples: ['a'], source_said: null })),
      rows: 2, skipped_deleted: 0, encoding: 'windows-1252', encoding_inferred: false, warnings: [], parts: [], part: null,
      remarks: [], has_header: null,
    },
    plan: {
      table_name: stem,
      fields: ['NAME', 'TOWN'].map((name) => ({ display_name: name, field_type: text, target: null })),
      into: null, widen: true, update: null,
    },
    delimiter: null,
  }
}

type Sent = { path: string; options: ReadOptions; plan: SentPlan }

class Program {
  checks: Sent[] = []
  runs: Sent[] = []
  tables: TableDef[] = [people]
  /** The update check's answer while a plan updates. */
  updateCheck: UpdateCheck | null = null
  problemOn: string | null = null

  install() {
    const sent = (path: string, options: ReadOptions, plan: SentPlan): Sent => ({ path, options, plan })
    install({
      host: {
        execute: async (command: Command) => {
          if (command.command === 'list_tables')
            return { response: 'tables', data: this.tables.map((t) => ({ ident: t.ident, display_name: t.display_name, field_count: t.fields.length, folder: null })) }
          if (command.command === 'describe_table') return { response: 'table', data: this.tables.find((t) => t.ident === command.args.table)! }
          throw new Error(`unexpected ${command.command}`)
        },
      },
      importer: {
        choose: async () => null,
        chooseFolder: async () => null,
        confirmTyped: async () => false,
        stop: async () => false,
        preview: async (path) => previewOf(path),
        check: async (path, options, plan) => {
          this.checks.push(sent(path, options, plan))
          if (this.problemOn === path) throw { error: 'invalid', data: { message: 'the file changed while it was read', said: null } }
          const updates = (plan as { update: unknown }).update !== null
          return { emptied: [0, 0], widenings: [], remarks: [], update: updates ? this.updateCheck : null, stops: [], sample: null, misread: [0, 0], reshaped: [0, 0] }
        },
        run: async (path, options, plan) => {
          this.runs.push(sent(path, options, plan))
          const name = (plan as { table_name: string }).table_name
          this.tables.push(tableDef(name.toLowerCase(), name, []))
          return { table: name, rows_imported: 2, skipped_deleted: 0, emptied: [0, 0], warnings: [], updated: 0, unchanged: 0, left_out: 0, misread: [0, 0], reshaped: [0, 0] }
        },
      },
    })
  }
}

const listing = (...names: string[]): FolderListing => ({
  folder: '/d/app',
  tables: names.map((name) => ({ path: `/d/app/${name}`, name, memo: null, size: 100 })),
  left_out: [],
  folders: [],
})

let program: Program
beforeEach(() => {
  uninstallAll()
  makeI18n('en')
  setActivePinia(createPinia())
  program = new Program()
  program.install()
  const wizard = useImportStore()
  connectReviewWizard(() => reviewThrough(wizard))
})

describe('a folder file reviewed in the wizard', () => {
  it('opens on the row\'s name, and the folder run sends the plan kept from the wizard', async () => {
    const folder = useImportFolderStore()
    const wizard = useImportStore()
    await folder.take(listing('CUST.DBF', 'ORDERS.DBF'))
    folder.rename(0, 'Customers')

    await folder.review(0)
    expect([folder.reviewing, wizard.step, wizard.reviewing, wizard.plan?.table_name]).toEqual([0, 'check', true, 'Customers'])
    wizard.renameField(0, 'Surname')
    folder.keepReview()
    expect([folder.reviewing, wizard.step, wizard.reviewing]).toEqual([null, 'choose', false])
    const row = folder.rows[0]!
    expect([row.reviewed, row.name, row.refused]).toEqual([true, 'Customers', null])

    // Reviewed again, the wizard starts from the kept plan, not from the file's own.
    await folder.review(0)
    expect(wizard.plan?.fields.map((f) => f.display_name)).toEqual(['Surname', 'TOWN'])
    wizard.renameField(1, 'City')
    folder.dropReview()
    expect(folder.rows[0]!.plan?.fields).toMatchObject([{ display_name: 'Surname' }, { display_name: 'TOWN' }])

    await folder.run()
    expect(program.runs.map((r) => [r.path, r.plan.table_name, (r.plan.fields as { display_name: string }[]).map((f) => f.display_name)])).toEqual([
      ['/d/app/CUST.DBF', 'Customers', ['Surname', 'TOWN']],
      ['/d/app/ORDERS.DBF', 'ORDERS', ['NAME', 'TOWN']],
    ])
  })

  it('keeps an update plan with what its check read, as the program sent it, and resumes it on its table', async () => {
    program.updateCheck = {
      updated: 1, unchanged: 0, added: 1, unmatched: 0, blank: 0, stops: [], stops_more: 0, stopping_rows: 0,
      reading: { file: 'ab12', token: 't1', choice: { match_on: ['name'], add_rest: true, empty_clears: false } },
    }
    const folder = useImportFolderStore()
    const wizard = useImportStore()
    await folder.take(listing('PEOPLE.DBF'))
    await folder.review(0)
    await wizard.intoTable('people')
    await wizard.setRowsDo('updateOrAdd')
    await wizard.matchField(0, 'name')
    expect(wizard.canImport).toBe(true)
    folder.keepReview()

    const row = folder.rows[0]!
    expect([row.refused, row.update?.updated, row.plan?.into]).toEqual([null, 1, 'people'])
    expect(row.plan?.update?.read).toEqual({ file: 'ab12', token: 't1', choice: { match_on: ['name'], add_rest: true, empty_clears: false } })

    await folder.review(0)
    expect([wizard.target?.ident, wizard.rowsDo, wizard.matchOn]).toEqual(['people', 'updateOrAdd', ['name']])
    folder.dropReview()

    await folder.run()
    expect(program.runs[0]?.plan).toMatchObject({ into: 'people', update: { match_on: ['name'], add_rest: true, read: { file: 'ab12', token: 't1', choice: { match_on: ['name'], add_rest: true, empty_clears: false } } } })
  })

  it.each([
    ['the table name is emptied', async (wizard: ReturnType<typeof useImportStore>) => wizard.renameTable(' ')],
    ['an update matches on no field', async (wizard: ReturnType<typeof useImportStore>) => {
      await wizard.intoTable('people')
      await wizard.setRowsDo('update')
    }],
  ])('does not take the plan back while the wizard could not import it: %s', async (_case, change) => {
    const folder = useImportFolderStore()
    const wizard = useImportStore()
    await folder.take(listing('PEOPLE.DBF'))
    const before = JSON.stringify(folder.rows[0]!.plan)
    await folder.review(0)
    await change(wizard)
    expect(wizard.canImport).toBe(false)
    folder.keepReview()
    expect([folder.reviewing, folder.rows[0]!.reviewed, JSON.stringify(folder.rows[0]!.plan)]).toEqual([0, false, before])
  })

  it('words the wizard\'s failure for the folder', async () => {
    const folder = useImportFolderStore()
    const wizard = useImportStore()
    await folder.take(listing('PEOPLE.DBF'))
    await folder.review(0)
    program.problemOn = '/d/app/PEOPLE.DBF'
    await wizard.setWiden(false)
    expect(wizard.problem).not.toBeNull()
    // A failed check leaves no check, so the wizard's own gate is shut; the folder is told why.
    expect(reviewThrough(wizard).problem).toBe('the file changed while it was read')
  })
})

describe('plans between the wizard and a folder row', () => {
  const plans: [string, ImportPlan][] = [
    ['a new table', { table_name: 'Cust', fields: [{ display_name: 'A', field_type: text, target: null }], into: null, widen: false, update: null }],
    ['records added', { table_name: 'People', fields: [{ display_name: 'A', field_type: text, target: 'name' }], into: 'people', widen: true, update: null }],
    ['an update, checked', {
      table_name: 'People', fields: [{ display_name: 'A', field_type: text, target: 'name' }], into: 'people', widen: false,
      update: { match_on: ['name'], add_rest: false, empty_clears: true, read: { file: 'ab12', token: 't1', choice: null } },
    }],
    ['an update, not checked', {
      table_name: 'People', fields: [], into: 'people', widen: false, update: { match_on: [], add_rest: true, empty_clears: false, read: null },
    }],
  ]
  it.each(plans)('comes back unchanged: %s', (_case, plan) => {
    expect(readPlan(folderPlan(plan))).toEqual(plan)
  })

  it('hands back what the check read as it came, members the page does not know included', () => {
    const read = { file: 'ab12', token: 't1', choice: null, later: [1, 2] }
    const plan: ImportPlan = { ...plans[2]![1], update: { match_on: ['name'], add_rest: false, empty_clears: true, read } }
    expect(readPlan(folderPlan(plan)).update?.read).toEqual(read)
    expect(readPlan({ ...plan, update: { ...plan.update, read: { token: 't1' } } }).update?.read).toBeNull()
  })
})
