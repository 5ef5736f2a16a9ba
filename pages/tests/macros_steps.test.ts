// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { Step } from '../src/generated/protocol'
import {
  addStep, exportTo, fieldsInOrder, macroChoices, nameChoices, newStep, noChoices, removeStep, replaceStep, reportFileName, stepKinds, stepLimit,
  suggestedFile, typedPath, type StepChoices, type StepKind,
} from '../src/macros/steps'
import { fieldDef } from './records'

const text = { kind: 'text', max_len: null } as const
// In name order already: Amount is worked out, Balance sums up others, Customer is plain.
const amount = fieldDef('f_amount', 'Amount', { kind: 'decimal', scale: 2 }, { calculated: true, formula: '[Price] * 2' })
const balance = fieldDef('f_balance', 'Balance', { kind: 'decimal', scale: 2 }, { summarises: true })
const customer = fieldDef('f_customer', 'Customer', text)

const full: StepChoices = {
  fields: [amount, balance, customer],
  finds: ['Late', 'Open'],
  reports: ['Monthly', 'Yearly'],
  relationships: ['Orders of a customer'],
  queries: ['Totals'],
  forms: ['Card'],
  macros: ['Close the month', 'Tidy'],
  states: { finds: 'read', reports: 'read', queries: 'read' },
}

describe('a new step of each kind', () => {
  const cases: [StepKind, Step, Step][] = [
    ['show_form', { step: 'show_form', form: null }, { step: 'show_form', form: null }],
    ['go_to_record', { step: 'go_to_record', which: 'next' }, { step: 'go_to_record', which: 'next' }],
    ['run_find', { step: 'run_find', name: 'Late' }, { step: 'run_find', name: '' }],
    ['show_all', { step: 'show_all' }, { step: 'show_all' }],
    ['sort_by', { step: 'sort_by', field: 'f_amount', descending: false }, { step: 'sort_by', field: '', descending: false }],
    ['preview_report', { step: 'preview_report', name: 'Monthly' }, { step: 'preview_report', name: '' }],
    // The first field that can be set, skipping the worked-out one.
    ['set_field', { step: 'set_field', field: 'f_balance', formula: '' }, { step: 'set_field', field: '', formula: '' }],
    ['open_link', { step: 'open_link', formula: '' }, { step: 'open_link', formula: '' }],
    ['delete_record', { step: 'delete_record' }, { step: 'delete_record' }],
    ['export_records', { step: 'export_records', web_page: null }, { step: 'export_records', web_page: null }],
    ['only_if', { step: 'only_if', when: '' }, { step: 'only_if', when: '' }],
    ['fill_field', { step: 'fill_field', field: 'f_balance', formula: '' }, { step: 'fill_field', field: '', formula: '' }],
    ['run_macro', { step: 'run_macro', name: 'Close the month' }, { step: 'run_macro', name: '' }],
    ['save_record', { step: 'save_record' }, { step: 'save_record' }],
    ['show_related', { step: 'show_related', relationship: 'Orders of a customer' }, { step: 'show_related', relationship: '' }],
    ['print_report', { step: 'print_report', name: 'Monthly' }, { step: 'print_report', name: '' }],
    ['show_message', { step: 'show_message', formula: '' }, { step: 'show_message', formula: '' }],
    // Neither worked out nor summing up: only Customer takes the cursor.
    ['go_to_field', { step: 'go_to_field', field: 'f_customer' }, { step: 'go_to_field', field: '' }],
    ['open_summary', { step: 'open_summary', name: 'Totals' }, { step: 'open_summary', name: '' }],
    ['duplicate_record', { step: 'duplicate_record' }, { step: 'duplicate_record' }],
    ['run_macro_if', { step: 'run_macro_if', when: '', then: 'Close the month', otherwise: null }, { step: 'run_macro_if', when: '', then: '', otherwise: null }],
    ['for_each_record', { step: 'for_each_record', name: 'Close the month' }, { step: 'for_each_record', name: '' }],
  ]

  it('covers every kind the editor offers, in the order it offers them', () => {
    expect(cases.map(([kind]) => kind)).toEqual([...stepKinds])
  })

  it.each(cases)('%s takes the first of its pickers, or empty text when there is none', (kind, withLists, withNothing) => {
    expect(newStep(kind, full)).toEqual(withLists)
    expect(newStep(kind, noChoices)).toEqual(withNothing)
  })

  it('gives a set or fill step the first field when every field is worked out, and the cursor none', () => {
    const workedOut = { ...noChoices, fields: [amount, fieldDef('f_total', 'Total', { kind: 'decimal', scale: 2 }, { calculated: true })] }
    expect(newStep('set_field', workedOut)).toEqual({ step: 'set_field', field: 'f_amount', formula: '' })
    expect(newStep('fill_field', workedOut)).toEqual({ step: 'fill_field', field: 'f_amount', formula: '' })
    expect(newStep('go_to_field', { ...workedOut, fields: [amount, balance] })).toEqual({ step: 'go_to_field', field: '' })
  })

  it('orders fields by display name, ties by identifier, ignoring case', () => {
    const fields = [fieldDef('b', 'name', text), fieldDef('c', 'Amount', text), fieldDef('a', 'Name', text)]
    expect(fieldsInOrder(fields, 'en').map((f) => f.ident)).toEqual(['c', 'a', 'b'])
  })
})

describe('changing the list', () => {
  const five: Step[] = [
    { step: 'run_find', name: 'Late' },
    { step: 'sort_by', field: 'f_customer', descending: true },
    { step: 'only_if', when: '[Balance] > 0' },
    { step: 'save_record' },
    { step: 'show_message', formula: '"Done"' },
  ]

  it('adds at the end up to eight steps, and not a ninth', () => {
    let steps: Step[] = []
    const lengths: number[] = []
    for (let i = 0; i < stepLimit + 2; i++) {
      steps = addStep(steps, { step: 'show_all' })
      lengths.push(steps.length)
    }
    expect(lengths).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 8, 8])
    expect(addStep(five, { step: 'delete_record' }).at(-1)).toEqual({ step: 'delete_record' })
  })

  it('never changes the list it is given', () => {
    const given = structuredClone(five)
    addStep(five, { step: 'show_all' })
    removeStep(five, 1)
    replaceStep(five, 2, { step: 'only_if', when: 'true' })
    expect(five).toEqual(given)
  })

  it('moves the later steps up one place when one is removed, keeping their order', () => {
    const cases: [number, string[]][] = [
      [2, ['run_find', 'sort_by', 'save_record', 'show_message']],
      [0, ['sort_by', 'only_if', 'save_record', 'show_message']],
      [4, ['run_find', 'sort_by', 'only_if', 'save_record']],
      [9, ['run_find', 'sort_by', 'only_if', 'save_record', 'show_message']],
    ]
    for (const [at, kinds] of cases) expect(removeStep(five, at).map((s) => s.step), `removing ${at}`).toEqual(kinds)
  })

  it('reorders only by removing and adding again', () => {
    const moved = addStep(removeStep(five, 0), five[0]!)
    expect(moved.map((s) => s.step)).toEqual(['sort_by', 'only_if', 'save_record', 'show_message', 'run_find'])
  })

  it('replaces only the step at its place, and only by one of the same kind', () => {
    const test = replaceStep(five, 2, { step: 'only_if', when: '  [Balance] >= 10 ' })
    expect(test[2]).toEqual({ step: 'only_if', when: '  [Balance] >= 10 ' })
    expect(test.filter((s, i) => s !== five[i])).toHaveLength(1)
    expect(replaceStep(five, 2, { step: 'save_record' })).toEqual(five)
    expect(replaceStep(five, 7, { step: 'only_if', when: 'x' })).toEqual(five)
  })
})

describe('macro pickers', () => {
  it.each([
    ['a macro offered', 'Tidy', [['Close the month', false], ['Tidy', false]]],
    ['a deleted macro, first and marked', 'Gone', [['Gone', true], ['Close the month', false], ['Tidy', false]]],
    ['an empty name, not kept', '', [['Close the month', false], ['Tidy', false]]],
    ['no name at all', null, [['Close the month', false], ['Tidy', false]]],
  ] as const)('for %s', (_what, held, entries) => {
    expect(macroChoices(['Close the month', 'Tidy'], held).map((c) => [c.name, c.gone])).toEqual(entries)
  })

  it('matches the names exactly, so another spelling is not the macro', () => {
    expect(macroChoices(['Tidy'], 'tidy')[0]).toEqual({ name: 'tidy', gone: true })
  })
})

describe('pickers of saved designs, by how far their list has come', () => {
  it.each([
    ['read, without the name', 'read', 'Gone', [['Gone', true], ['Late', false]]],
    ['still being read', 'reading', 'Gone', [['Gone', false], ['Late', false]]],
    ['that could not be read', 'unread', 'Gone', [['Gone', false]]],
    ['that could not be read, holding nothing', 'unread', '', []],
    ['read, with the name', 'read', 'Late', [['Late', false]]],
  ] as const)('a list %s', (_what, state, held, entries) => {
    const offered = state === 'unread' ? [] : ['Late']
    expect(nameChoices(offered, held, state).map((c) => [c.name, c.gone])).toEqual(entries)
  })
})

describe('the export target', () => {
  it('goes to a web page of the first report with no file, and back to CSV keeping nothing', () => {
    const web = exportTo(true, ['Monthly', 'Yearly'])
    expect(web).toEqual({ step: 'export_records', web_page: { report: 'Monthly', path: '' } })
    expect(exportTo(false, ['Monthly'])).toEqual({ step: 'export_records', web_page: null })
    expect(exportTo(true, [])).toEqual({ step: 'export_records', web_page: { report: '', path: '' } })
  })

  it('trims the file typed, keeping the report', () => {
    expect(typedPath({ report: 'Monthly', path: '' }, '  /home/me/sales.html \t')).toEqual({ report: 'Monthly', path: '/home/me/sales.html' })
  })

  it.each([
    ['a title with runs of forbidden characters', { name: 'sales', title: 'Sales:Q1/Q2' }, 'Sales Q1 Q2.html'],
    ['two slashes become one blank', { name: 'area', title: 'Sales//Area' }, 'Sales Area.html'],
    ['a title of nothing but such characters', { name: 'x', title: '??' }, 'report.html'],
    ['no title: the name, its own blanks kept', { name: 'Year <end>', title: null }, 'Year  end.html'],
    ['blanks at the ends trimmed', { name: 'x', title: ' |Stock| ' }, 'Stock.html'],
  ])('names the file of %s', (_what, report, file) => {
    expect(reportFileName(report)).toBe(file)
  })

  it('suggests the file held, else the report\'s own, else report.html', () => {
    const reports = [{ name: 'Monthly', title: 'Sales:Q1/Q2' }]
    expect(suggestedFile({ report: 'Monthly', path: '/tmp/kept.html' }, reports)).toBe('/tmp/kept.html')
    expect(suggestedFile({ report: 'Monthly', path: '' }, reports)).toBe('Sales Q1 Q2.html')
    expect(suggestedFile({ report: 'Renamed', path: '' }, reports)).toBe('report.html')
  })
})
