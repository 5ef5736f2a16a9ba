import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import StructureScreen from '../src/structure/StructureScreen.vue'
import ImportJoinOffer from '../src/import/ImportJoinOffer.vue'
import StructureSummary from '../src/structure/StructureSummary.vue'
import { uninstallAll } from '../src/host/services'
import { makeI18n, wordsOf } from '../src/i18n'
import { useJoinOfferStore } from '../src/import/join_offer_store'
import { useNavigationStore } from '../src/stores/navigation'
import { useStructureStore } from '../src/stores/structure'
import { reportOfOneFile, type ReportFile } from '../src/stores/import_report'
import { fileLines, joinWords, ruleLines } from '../src/import/structure_words'
import { fieldOf } from './join_offers_fixture'
import { answer } from './page_fake_host'
import { JoinHost } from './join_offer_host'
import { table } from './join_offers_fixture'

let pinia: Pinia
let db: JoinHost

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  db = new JoinHost()
  db.channel
    .on('describe_database', () => answer('database', { display_name: 'Shop', format_version: 1, table_count: 0, maintenance: null, database_id: null }))
    .on('list_apps', () => answer('apps', []))
    .on('list_reports', () => answer('reports', []))
    .on('list_queries', () => answer('queries', []))
    .on('list_forms', () => answer('forms', []))
    .on('list_macros', () => answer('macros', []))
    .install()
})
afterEach(() => uninstallAll())

const mountIt = <C>(component: C) => mount(component as never, { global: { plugins: [pinia, makeI18n('en')] } })

const file = (more: Partial<ReportFile>): ReportFile => ({
  name: 'a.csv',
  table: 'A',
  records: 0,
  emptied: 0,
  state: 'imported',
  reason: null,
  row: null,
  added: false,
  updated: null,
  unchanged: null,
  notes: [],
  widened: [],
  ...more,
})

describe('the lines of what an import did', () => {
  beforeEach(() => void makeI18n('en'))

  it.each([
    ['a new table', file({ records: 1 }), ['a.csv became A, with 1 record.']],
    ['rows added to a table here, with emptied values and notes', file({ added: true, records: 3, emptied: 2, notes: ['Read as UTF-8.'] }), ['a.csv: 3 records added to A.', '2 values could not be kept and are empty.', 'Read as UTF-8.']],
    ['an update that also added, kept and left out rows', file({ updated: 1, records: 2, unchanged: 1, leftOut: 4 }), ['a.csv: 1 record changed in A.', '2 rows added as new records.', '1 record already had the values in the file.', '4 rows were left out.']],
    ['an update where nothing else happened', file({ updated: 5, unchanged: 0, leftOut: 0 }), ['a.csv: 5 records changed in A.']],
    ['two widened fields', file({ records: 2, widened: ['Price', 'Code'] }), ['a.csv became A, with 2 records.', 'Price, Code were widened so every value fitted.']],
    ['a failure', file({ state: 'failed', reason: 'it is damaged' }), ['a.csv was not imported: it is damaged']],
    ['a file the stop came before', file({ state: 'notReached' }), ['a.csv was not imported: the import was stopped before it.']],
  ])('%s', (_, f, lines) => {
    expect(fileLines(wordsOf(), f)).toEqual(lines)
  })

  it.each([
    ['one', 'several', 'Each record in Customers can relate to several records in Orders, through CustID = Cust.'],
    ['several', 'one', 'Each record in Orders can relate to several records in Customers, through Cust = CustID.'],
    ['one', 'one', 'Each record in Customers relates to one record in Orders, through CustID = Cust.'],
    ['several', 'several', 'Records in Customers and Orders match many to many, on CustID = Cust.'],
  ] as const)('a join whose sides reach %s and %s', (fromMany, toMany, sentence) => {
    const join = {
      name: 'Orders',
      from: { table: 'c', fields: ['f'] },
      to: { table: 'o', fields: ['g'] },
      from_table_name: 'Customers',
      to_table_name: 'Orders',
      from_field_names: ['CustID'],
      to_field_names: ['Cust'],
      from_many: fromMany,
      to_many: toMany,
    }
    expect(joinWords(wordsOf(), join)).toBe(sentence)
  })
})

describe('the rules of a field in words', () => {
  const typing = { shape: 'iso' as const, language: 'en', yes: 'Yes', no: 'No' }
  const base = fieldOf('f', 'Code', 'integer', 0)

  it.each([
    ['none', {}, []],
    ['required and unique', { required: true, unique: true }, ['must be filled in', 'no duplicates']],
    ['worked out', { calculated: true, formula: 'a + 1' }, ['Worked out: a + 1']],
    ['worked out across a join', { calculated: true, summarises: true, formula: 'Sum(Orders, Total)' }, ['Worked out across a join: Sum(Orders, Total)']],
    ['starting as today', { default_value: { default: 'today' } }, ['starts as today’s date']],
    ['a value from a list', { rules: [{ rule: 'one_of', values: [{ type: 'integer', value: 1 }, { type: 'integer', value: 2 }] }] }, ['One of a list: 1, 2']],
    ['a range open at the top', { rules: [{ rule: 'between', from: { type: 'integer', value: 5 }, to: null }] }, ['Within a range: at least 5']],
    ['a range', { rules: [{ rule: 'between', from: { type: 'integer', value: 1 }, to: { type: 'integer', value: 9 } }] }, ['Within a range: 1 to 9']],
  ] as const)('%s', (_, more, lines) => {
    makeI18n('en')
    expect(ruleLines(wordsOf(), { ...base, ...more } as typeof base, typing)).toEqual(lines)
  })
})

describe('the report of a folder import', () => {
  it('offers to try a failed file again, to review it and to import the files still waiting', async () => {
    const report = {
      folder: '/home/ann/Shop',
      files: [
        file({ name: 'CUST.DBF', table: 'Cust', records: 2 }),
        file({ name: 'ORDERS.DBF', state: 'failed', reason: 'the memo file is missing', row: 1 }),
        file({ name: 'ITEMS.DBF', state: 'notReached', row: 2 }),
        file({ name: 'STOCK.DBF', state: 'notReached', row: 3 }),
      ],
      leftOut: [
        { reason: 'approach_view', files: ['SHOP.APR'] },
        { reason: 'index', files: ['CUST.NDX', 'ORDERS.NDX'] },
      ],
      folders: ['OLD', 'TMP'],
    }
    const alone = mount(StructureSummary, { props: { report, bare: true }, global: { plugins: [pinia, makeI18n('en')] } })
    await flushPromises()
    // No wizard to take a file: no review button that would do nothing.
    expect(alone.find('[data-test=structure-import-review]').exists()).toBe(false)
    alone.unmount()
    const view = mount(StructureSummary, { props: { report, bare: true, canReview: true }, global: { plugins: [pinia, makeI18n('en')] } })
    await flushPromises()
    const part = view.get('[data-test=structure-import]')
    expect(part.get('[data-test=structure-import-folder]').text()).toBe('From the folder /home/ann/Shop.')
    expect(part.findAll('[data-test=structure-import-file]').map((f) => f.find('p').text())).toEqual([
      'CUST.DBF became Cust, with 2 records.',
      'ORDERS.DBF was not imported: the memo file is missing',
      'ITEMS.DBF was not imported: the import was stopped before it.',
      'STOCK.DBF was not imported: the import was stopped before it.',
    ])
    // The listing's reasons worded as the folder step words them, never as their codes.
    const leftOut = part.findAll('[data-test=structure-import-left-out] li').map((l) => l.text())
    expect(leftOut).toEqual([
      'SHOP.APR is an Approach file of forms, reports and macros. Orvanta can’t read it; the data its forms show is in the .dbf files.',
      'CUST.NDX, ORDERS.NDX are index files. Orvanta builds its own indexes, so they aren’t needed.',
      '2 folders inside it were not looked in: OLD, TMP.',
    ])
    await part.get('[data-test=structure-import-retry]').trigger('click')
    await part.get('[data-test=structure-import-review]').trigger('click')
    expect(part.get('[data-test=structure-import-rest]').text()).toBe('Import the rest (2 files)')
    await part.get('[data-test=structure-import-rest]').trigger('click')
    expect(view.emitted()).toMatchObject({ retry: [[1]], review: [[1]], rest: [[]] })
    expect(view.find('[data-test=structure-print]').exists()).toBe(false)

    await view.setProps({ busy: true })
    expect(part.get('[data-test=structure-import-rest]').attributes('disabled')).toBeDefined()
  })
})

describe('the structure screen', () => {
  beforeEach(() => {
    db.add(table('cust', 'Customers', ['CustID', 'text!'], ['Name', 'text']), [{ cust_f1: 'C1' }])
  })

  it('shows the last import only when opened after an import', async () => {
    const outcome = { table: 'Customers', rows_imported: 1, emptied: [0], updated: 0, unchanged: 0, left_out: 0 }
    useStructureStore().keepImport(reportOfOneFile({ name: 'cust.csv', outcome, added: false, updating: false, notes: [], widened: [] }))
    const nav = useNavigationStore()
    nav.show({ screen: 'structure', afterImport: true })
    const screen = mountIt(StructureScreen)
    await flushPromises()
    expect(screen.get('[data-test=structure-import]').text()).toContain('cust.csv became Customers, with 1 record.')
    expect(screen.get('[data-test=structure-table]').text()).toContain('1 record')
    expect(screen.get('[data-test=structure-field]').text()).toContain('no duplicates')
    screen.unmount()

    nav.show({ screen: 'structure' })
    const plain = mountIt(StructureScreen)
    await flushPromises()
    expect(plain.find('[data-test=structure-import]').exists()).toBe(false)
    expect(plain.get('[data-test=structure-heading]').text()).toMatch(/^Shop — structure, /)
  })

  // Opened after an import the focus goes from the screen's heading to what the import did;
  // moved elsewhere by the user in the meantime, it stays there.
  it.each([
    ['the screen’s heading', 'h1', 'structure-import-title'],
    ['the button to the schema designer', '[data-test=structure-to-schema]', 'structure-to-schema'],
  ])('after an import, the focus on %s', async (_, focused, to) => {
    const outcome = { table: 'Customers', rows_imported: 1, emptied: [0], updated: 0, unchanged: 0, left_out: 0 }
    useStructureStore().keepImport(reportOfOneFile({ name: 'cust.csv', outcome, added: false, updating: false, notes: [], widened: [] }))
    useNavigationStore().show({ screen: 'structure', afterImport: true })
    const screen = mount(StructureScreen as never, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
    const at = screen.get<HTMLElement>(focused).element
    at.setAttribute('tabindex', at.getAttribute('tabindex') ?? '-1')
    at.focus()
    await flushPromises()
    expect(document.activeElement?.id || document.activeElement?.getAttribute('data-test')).toBe(to)
    screen.unmount()
  })
})

describe('the offered joins', () => {
  it('ticks a whole group from its box and makes the ticked joins', async () => {
    for (const [id, name] of [['a', 'Alpha'], ['b', 'Beta'], ['c', 'Gamma']] as const) {
      db.add(table(id, name, ['ID', 'integer']), [{ [`${id}_f1`]: 1 }, { [`${id}_f1`]: 1 }])
    }
    const view = mountIt(ImportJoinOffer)
    await useJoinOfferStore().offerAmong(['a', 'b', 'c'], 'set')
    await flushPromises()
    expect(view.get('[data-test=join-ticked]').attributes('disabled')).toBeDefined()
    expect(view.find('[data-test=join-none-ticked]').exists()).toBe(true)
    expect(view.get('[data-test=join-group]').text()).toContain('ID is in 3 tables — Alpha, Beta, Gamma —')
    await view.get('[data-test=join-group-tick]').setValue(true)
    expect(view.findAll<HTMLInputElement>('[data-test=join-tick]').map((box) => box.element.checked)).toEqual([true, true, true])
    await view.get('[data-test=join-ticked]').trigger('click')
    await flushPromises()
    expect(db.relationships).toHaveLength(3)
    expect(view.get('[data-test=join-made]').text()).toBe(`Joined: ${db.relationships.map((r) => r.name).join(', ')}.`)
    expect(view.get('[data-test=join-intro]').text()).toBe('None left.')
  })
})
