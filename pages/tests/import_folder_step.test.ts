import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { install, uninstallAll } from '../src/host/services'
import { makeI18n } from '../src/i18n'
import ImportFolderStep from '../src/import/ImportFolderStep.vue'
import { folderEncodings } from '../src/import/folder_encodings'
import type { FolderListing, Sentence } from '../src/import/folder_rows'
import { useImportFolderStore } from '../src/import/folder_store'
import { connectReviewWizard, type ReviewWizard } from '../src/import/folder_review'

let pinia: Pinia
let view: VueWrapper | undefined
const previews: string[] = []

// Each file is read as two fields and 3 records; DUP.DBF proposes the same name as A.DBF.
const importer = {
  choose: async () => null,
  chooseFolder: async () => null,
  confirmTyped: async () => false,
  stop: async () => false,
  preview: async (path: string, options: { encoding?: string }) => {
    previews.push(path)
    const name = path.endsWith('DUP.DBF') ? 'A' : path.split('/').at(-1)!.replace('.DBF', '')
    return {
      path, kind: 'dbase',
      preview: { fields: [{}, {}], rows: 3, encoding: options.encoding ?? (path.endsWith('B.DBF') ? 'IBM865' : 'windows-1252'), remarks: [] },
      plan: { table_name: name, fields: [{}, {}], into: null, widen: true, update: null },
    } as never
  },
  check: async () => ({ emptied: [0, 2], widenings: [], remarks: [], update: null, stops: [] }) as never,
  run: async (_path: string): Promise<never> => ({ table: 'A', rows_imported: 3, emptied: [0, 0], updated: 0, unchanged: 0, left_out: 0 }) as never,
}
const host = { execute: async () => ({ response: 'tables', data: [] }) }

const listing = (names: string[]): FolderListing => ({
  folder: '/home/ann/Approach',
  tables: names.map((name, i) => ({ path: `/home/ann/Approach/${name}`, name, memo: i === 0 ? name.replace('DBF', 'DBT') : null, size: 1536 })),
  left_out: [
    { reason: 'approach_view', files: ['SHOP.APR', 'OLD.APR'] },
    { reason: 'paradox', files: ['P.DB', 'P.PX'] },
  ],
  folders: ['backup'],
})

beforeEach(() => {
  uninstallAll()
  connectReviewWizard(null)
  install({ importer, host: host as never })
  pinia = createPinia()
  setActivePinia(pinia)
  previews.length = 0
})
afterEach(() => view?.unmount())

async function shown(names: string[]) {
  view = mount(ImportFolderStep, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
  await useImportFolderStore().take(listing(names))
  await flushPromises()
  return view
}

describe('the folder step', () => {
  it('shows each file with its size, memo file and what it holds, and the left-out lines', async () => {
    const step = await shown(['A.DBF', 'B.DBF'])
    expect(step.get('[data-test=import-folder-summary]').text()).toBe('2 tables to import')
    expect(step.get('[data-test=import-folder-row-0]').text()).toContain('1.5 kB · long text from A.DBT')
    expect(step.get('[data-test=import-folder-row-0] [data-test=import-folder-holds]').text()).toContain('3 records · 2 fields')
    expect(step.get('[data-test=import-folder-row-0]').text()).toContain('2 values would be left empty.')
    expect(step.findAll('[data-test=import-folder-left-out] li').map((li) => li.text())).toEqual([
      'SHOP.APR, OLD.APR are Approach files of forms, reports and macros. Orvanta can’t read them; the data their forms show is in the .dbf files.',
      '1 Paradox table, in P.DB, P.PX. Approach could use Paradox tables, but Orvanta can’t import them: export it as dBase or CSV from Approach or Paradox, and import that.',
      '1 folder inside it was not looked in: backup.',
    ])
    expect(step.get('[data-test=import-folder-import]').text()).toBe('Import 2 tables')
  })

  it('marks both names used twice and blocks the import until one file is unticked', async () => {
    const step = await shown(['A.DBF', 'DUP.DBF'])
    const troubles = () => step.findAll('[data-test=import-folder-trouble]').map((p) => p.text())
    expect(troubles()).toEqual([
      'Another file here would also make a table called A. Change one of the names, or untick one of the files.',
      'Another file here would also make a table called A. Change one of the names, or untick one of the files.',
    ])
    expect(step.get('[data-test=import-folder-footer]').text()).toBe('2 files need another name, or to be unticked, before anything can be imported.')
    expect(step.get('[data-test=import-folder-import]').attributes('disabled')).toBeDefined()
    expect(step.findAll('[data-test=import-folder-name]')[0]!.attributes('aria-invalid')).toBe('true')

    await step.findAll('[data-test=import-folder-tick]')[1]!.setValue(false)
    expect(troubles()).toEqual([])
    expect(step.get('[data-test=import-folder-import]').text()).toBe('Import 1 table')
    expect(step.get('[data-test=import-folder-import]').attributes('disabled')).toBeUndefined()

    await step.findAll('[data-test=import-folder-tick]')[0]!.setValue(false)
    expect(step.get('[data-test=import-folder-footer]').text()).toBe('Tick at least one file to import.')
  })

  it('takes the focus the choice of folder left to the first file’s tick once it is read, or to the heading when there are no files', async () => {
    await shown(['A.DBF', 'B.DBF'])
    expect(document.activeElement?.closest('[data-test]')?.getAttribute('data-test')).toBe('import-folder-tick')
    expect(document.activeElement?.getAttribute('aria-label')).toContain('A.DBF')
    view!.unmount()
    await shown([])
    expect(document.activeElement?.id).toBe('import-folder-title')
  })

  it('leaves the focus on what the user moved it to while the files were read', async () => {
    document.body.innerHTML = '<button id="elsewhere">Elsewhere</button>'
    document.getElementById('elsewhere')!.focus()
    await shown(['A.DBF'])
    expect(document.activeElement?.id).toBe('elsewhere')
  })

  it('offers the encodings the files reported first, once, then the usual ones', async () => {
    const step = await shown(['A.DBF', 'B.DBF'])
    const options = step.findAll('[data-test=import-folder-encoding] option').map((o) => o.text())
    expect(options.slice(0, 3)).toEqual(['What each file says', 'IBM865', 'UTF-8'])
    expect(folderEncodings(['ibm865', 'IBM865', 'utf-8', null])).toEqual(['ibm865', ...folderEncodings([])])

    previews.length = 0
    await step.get('[data-test=import-folder-encoding]').setValue('IBM850')
    await flushPromises()
    expect(previews).toEqual(['/home/ann/Approach/A.DBF', '/home/ann/Approach/B.DBF'])
    expect(useImportFolderStore().rows.map((r) => r.options.encoding)).toEqual(['IBM850', 'IBM850'])
  })

  it('says when the folder holds no table', async () => {
    const step = await shown([])
    expect(step.get('[data-test=import-folder-summary]').text()).toBe('There are no .dbf files in this folder, so there is nothing to import from it.')
    expect(step.find('[data-test=import-folder-rows]').exists()).toBe(false)
    expect(step.findAll('[data-test=import-folder-left-out] li')).toHaveLength(3)
  })
})

describe('a file of the folder that updates a table', () => {
  // A review in a wizard that hands back an update of People with the check given.
  function reviewedAs(updating: { updated: number; added: number; stops: Sentence[] }) {
    const text = { kind: 'text', max_len: null } as const
    const fields = ['Name', 'Town'].map((name) => ({ display_name: name, field_type: text, target: null }))
    const plan = { table_name: 'People', fields, into: 'people', widen: false, update: { match_on: ['name'], add_rest: true, empty_clears: false, read: null } }
    const wizard = {
      plan, found: null, options: {}, emptied: [0, 0], remarks: [], widen: false, widenings: [], problem: null, stops: [],
      updating: { ...updating, unchanged: 0, unmatched: 0, blank: 0, stops_more: 0, stopping_rows: 0, reading: { file: 'f', token: 't', choice: null } },
      needsMatch: false, matchUnaimed: [], canImport: true,
      reset: () => undefined, open: async () => undefined, resume: () => undefined, renameTable: () => undefined,
    }
    connectReviewWizard(() => wizard as ReviewWizard)
  }

  it.each([
    ['changes and adds', { updated: 2, added: 1, stops: [] }, ['2 records will be changed.', '1 row matches no record. It will be added as a new record.']],
    ['only changes', { updated: 1, added: 0, stops: [] }, ['1 record will be changed.']],
    ['changes nothing', { updated: 0, added: 0, stops: [] }, ['0 records will be changed.']],
    ['is stopped', { updated: 2, added: 1, stops: [{ message: 'Two records match row 2.', said: { key: 'import.notInTheCatalogues', params: {} } }] }, ['Two records match row 2.']],
  ])('says what the update does when it %s', async (_case, updating, said) => {
    const step = await shown(['PEOPLE.DBF'])
    reviewedAs(updating)
    const store = useImportFolderStore()
    await store.review(0)
    store.keepReview()
    await flushPromises()
    const lines = step.findAll('[data-test=import-folder-row-0] [data-test=import-folder-holds] p.text-sm').map((p) => p.text())
    expect(lines.filter((l) => l !== 'Will be imported with the plan you made for it.')).toEqual(said)
    expect(step.get('[data-test=import-folder-row-0]').text()).toContain('Updates People')
  })
})

describe('the end of a folder import', () => {
  it('says how many tables came in and imports the files a stop left behind from the report', async () => {
    const { default: ImportFolderDone } = await import('../src/import/ImportFolderDone.vue')
    const store = useImportFolderStore()
    await store.take(listing(['A.DBF', 'B.DBF', 'C.DBF']))
    store.tick(2, false)
    const running = store.run()
    store.cancel()
    await running
    const ran: string[] = []
    const run = importer.run
    importer.run = async (path: string) => {
      ran.push(path)
      return { table: 'B', rows_imported: 3, emptied: [0, 0], updated: 0, unchanged: 0, left_out: 0 } as never
    }
    try {
      view = mount(ImportFolderDone, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
      await flushPromises()
      expect(view.get('h2').text()).toBe('1 of 2 tables imported.')
      expect(document.activeElement).toBe(view.get('h2').element)
      const rest = view.get('[data-test=structure-import-rest]')
      expect(rest.text()).toBe('Import the rest (1 file)')
      await rest.trigger('click')
      await flushPromises()
      expect(ran).toEqual(['/home/ann/Approach/B.DBF'])
      expect(view.get('h2').text()).toBe('2 of 2 tables imported.')
      expect(view.find('[data-test=structure-import-rest]').exists()).toBe(false)
    } finally {
      importer.run = run
    }
  })
})

describe('the folder import on the import screen', () => {
  it('shows a folder that could not be taken above the file choice, until a file is chosen', async () => {
    const { default: ImportFolderPart } = await import('../src/import/ImportFolderPart.vue')
    const chooseFolder = importer.chooseFolder
    importer.chooseFolder = async () => {
      throw { error: 'invalid', data: { message: 'The folder /home/ann/gone cannot be read: it does not exist.', said: null } }
    }
    try {
      view = mount(ImportFolderPart, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
      const store = useImportFolderStore()
      await store.choose()
      await flushPromises()
      expect([store.active, store.busy]).toEqual([false, false])
      expect(view.get('[data-test=import-folder-problem]').text()).toBe('That folder could not be importedThe folder /home/ann/gone cannot be read: it does not exist.')
      expect(view.find('[data-test=import-folder]').exists()).toBe(false)
      store.fileChosen()
      await flushPromises()
      expect(view.find('[data-test=import-folder-problem]').exists()).toBe(false)
    } finally {
      importer.chooseFolder = chooseFolder
    }
  })


  it('shows a refusal for the whole set over the step, and the end once something came in', async () => {
    const { default: ImportFolderPart } = await import('../src/import/ImportFolderPart.vue')
    const run = importer.run
    let refuse = true
    importer.run = async (path: string) => {
      if (refuse || path.endsWith('B.DBF')) throw { error: 'denied', data: { action: 'create tables', said: null } }
      return { table: 'A', rows_imported: 3, emptied: [0, 0], updated: 0, unchanged: 0, left_out: 0 } as never
    }
    try {
      view = mount(ImportFolderPart, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
      const store = useImportFolderStore()
      await store.take(listing(['A.DBF', 'B.DBF']))
      await store.run()
      await flushPromises()
      expect(view.get('[data-test=import-folder-problem]').text()).toContain('That folder could not be imported')
      expect(view.find('[data-test=import-folder]').exists()).toBe(true)

      refuse = false
      await store.run()
      await flushPromises()
      expect(view.get('[data-test=import-folder-problem]').text()).toContain('Not every file could be imported')
      expect(view.find('[data-test=import-folder-done]').exists()).toBe(true)

      await view.get('[data-test=import-folder-another]').trigger('click')
      expect([store.active, view.find('[data-test=import-folder-part]').exists()]).toEqual([false, false])
    } finally {
      importer.run = run
    }
  })
})
