// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { readStrictJson, StrictJsonError } from '../src/apps/strict_json'
import {
  buildTemplate,
  readTemplate,
  templateKey,
  writeTemplate,
  type Template,
  type TemplateSource,
} from '../src/apps/template'
import { TemplateRefusal } from '../src/apps/template_refusal'
import { selfRunningSteps } from '../src/apps/apply'
import type { FieldDef, Relationship, Report, TableDef } from '../src/generated/protocol'

const field = (name: string, kind = 'text') => ({ name, type: kind === 'text' ? { kind, max_len: 80 } : { kind } })
function file(extra: Record<string, unknown> = {}, tables: unknown = [{ name: 'Customers', fields: [field('Name')] }]) {
  return JSON.stringify({ format: 'orvanta-template', version: 1, name: 'Shop', tables, ...extra })
}
function refusal(text: string): TemplateRefusal {
  try {
    readTemplate(text)
  } catch (e) {
    if (e instanceof TemplateRefusal) return e
    throw e
  }
  throw new Error('the file was accepted')
}
const many = (n: number, make: (i: number) => unknown) => Array.from({ length: n }, (_, i) => make(i))
const list = (columns: string[]): Report['layout'] => ({
  layout: 'list',
  columns: columns.map((f) => ({ via: null, field: f, heading: null, width: 1 })),
  group_by: null,
  totals: [],
})
const report = (name: string, table: string, layout: Report['layout'], textPt: number | null = null): Report => ({
  name,
  table,
  title: null,
  page: { paper: 'a4', orientation: 'portrait', margin_mm: 15 },
  layout,
  records: { records: 'all' },
  sort: [],
  parameters: [],
  text_pt: textPt,
  web_template: null,
})

describe('the strict reader', () => {
  it.each([
    ['{"a":1,"a":2}', 'the member "a" is given twice'],
    ['[1,]', 'expected a value'],
    ['{"a":1} x', 'more follows the value'],
    ['"tab\there"', 'a control character'],
    ['01', 'more follows the value'],
    ['[' .repeat(65) + ']'.repeat(65), 'nested deeper than 64 levels'],
  ])('refuses %s', (text, says) => {
    expect(() => readStrictJson(text)).toThrow(StrictJsonError)
    expect(() => readStrictJson(text)).toThrow(says)
  })
  it('reads what JSON allows, objects without a prototype', () => {
    const v = readStrictJson(' {"__proto__":{"x":1},"s":"\\u00e9\\n","n":-1.5e2,"l":[true,false,null]} ') as Record<string, unknown>
    expect(Object.getPrototypeOf(v)).toBe(null)
    expect(v.__proto__).toEqual({ x: 1 })
    expect(v.s).toBe('é\n')
    expect(v.n).toBe(-150)
    expect(readStrictJson('['.repeat(64) + ']'.repeat(64))).toBeTruthy()
  })
})

describe('reading a template file', () => {
  const deep = '['.repeat(10_000) + ']'.repeat(10_000)
  it.each([
    ['not JSON', '{"format": "orvanta-template",', 'templateRefusal.file.notJson'],
    ['a member twice', '{"format":"orvanta-template","format":"orvanta-template"}', 'templateRefusal.file.twice'],
    ['a number', '42', 'templateRefusal.file.notTemplate'],
    ['an array', '[]', 'templateRefusal.file.notOurs'],
    ['another format', file({ format: 'something-else' }), 'templateRefusal.file.notOurs'],
    ['a newer version', file({ version: 3 }), 'templateRefusal.file.newer'],
    ['no version', file({ version: undefined }), 'templateRefusal.file.newer'],
    ['a blank name', file({ name: '  ' }), 'templateRefusal.file.noName'],
    ['a name too long', file({ name: 'x'.repeat(201) }), 'templateRefusal.file.longName'],
    ['no tables', file({}, []), 'templateRefusal.file.noTables'],
    ['201 tables', file({}, many(201, (i) => ({ name: `T${i}`, fields: [field('A')] }))), 'templateRefusal.file.tooMany.tables'],
    ['a table without fields', file({}, [{ name: 'T' }]), 'templateRefusal.file.badTable'],
    ['501 fields', file({}, [{ name: 'T', fields: many(501, (i) => field(`F${i}`)) }]), 'templateRefusal.file.tooMany.fields'],
    ['a field without a type', file({}, [{ name: 'T', fields: [{ name: 'A' }] }]), 'templateRefusal.file.badField'],
    ['a field of an unknown kind', file({}, [{ name: 'T', fields: [field('A', 'colour')] }]), 'templateRefusal.file.unknownKind'],
    ['a field twice', file({}, [{ name: 'T', fields: [field('Name'), field(' NAME ')] }]), 'templateRefusal.file.duplicateField'],
    ['a table twice', file({}, [{ name: 'Customers', fields: [field('A')] }, { name: 'customers', fields: [field('A')] }]), 'templateRefusal.file.duplicateTable'],
    ['501 joins', file({ joins: many(501, () => ({})) }), 'templateRefusal.file.tooMany.joins'],
    ['1001 macros', file({ macros: many(1001, () => ({})) }), 'templateRefusal.file.tooMany.macros'],
    ['a join to a missing table', file({ joins: [{ name: 'Orders', from: ['Customers', 'Name'], to: ['Orders', 'Customer'] }] }), 'templateRefusal.noFarTable'],
    ['a join on a missing field', file({ joins: [{ name: 'Self', from: ['Customers', 'Name'], to: ['Customers', 'Boss'] }] }), 'templateRefusal.noField'],
    ['a form on a missing table', file({ forms: [{ table: 'Orders', name: 'Card', rows: [] }] }), 'templateRefusal.noTable'],
    ['a report text of 10.5 points', file({ reports: [{ table: 'Customers', name: 'R', exact: report('R', 'Customers', list(['Name']), 10.5) }] }), 'templateRefusal.file.badTextSize'],
    ['a report text of 30 points', file({ reports: [{ table: 'Customers', name: 'R', exact: report('R', 'Customers', list(['Name']), 30) }] }), 'templateRefusal.file.badTextSize'],
    ['a certificate with a text size', file({ reports: [{ table: 'Customers', name: 'R', exact: report('R', 'Customers', { layout: 'certificate', form: { name: 'C', width: 100, items: [], when_opened: null, when_new: null } }, 12) }] }), 'templateRefusal.file.badTextSize'],
    ['a 50 MB file', file({ description: ' '.repeat(50 * 1024 * 1024) }), 'templateRefusal.file.tooLarge'],
    ['10,000-deep nesting', file({ description: JSON.parse('[]'), styles: '@' }).replace('"@"', deep), 'templateRefusal.file.tooDeep'],
  ])('refuses %s', (_, text, key) => {
    expect(refusal(text).key).toBe(key)
  })

  it('reads a file that begins with a byte order mark', () => {
    expect(readTemplate(`\uFEFF${file()}`).tables.map((t) => t.name)).toEqual(['Customers'])
  })

  it('takes names that differ only in their Unicode form for one name', () => {
    const twice = refusal(file({}, [{ name: 'T', fields: [field('Caf\u00e9'), field('CAFE\u0301')] }]))
    expect(twice.key).toBe('templateRefusal.file.duplicateField')
    const joined = readTemplate(
      file({ joins: [{ name: 'Self', from: ['Caf\u00e9', '_id'], to: ['Cafe\u0301', 'Cre\u0300me'] }] }, [{ name: 'Caf\u00e9', fields: [field('Cr\u00e8me')] }]),
    )
    expect(joined.joins).toHaveLength(1)
  })

  it('words the refusals with their parameters', () => {
    expect(refusal(file({ version: 'v9' })).message).toBe('this template was written by a newer Orvanta (format v9)')
    const twice = refusal(file({}, [{ name: 'Customers', fields: [field('Name'), field('name')] }]))
    expect(twice.params).toEqual({ table: 'Customers', field: 'name' })
    expect(twice.message).toBe('the template’s “Customers” table has the field “name” twice')
  })

  it('accepts every limit exactly and a text size of null', () => {
    const t = readTemplate(
      file(
        {
          joins: many(500, (i) => ({ name: `J${i}`, from: ['T0', '_id'], to: ['T1', 'F0'] })),
          styles: many(200, () => ({})),
          finds: many(1000, (i) => ({ table: 'T0', name: `F${i}`, where: [] })),
          reports: [{ table: 't1 ', name: 'R', exact: report('R', 'T1', list(['F0'])) }],
        },
        many(200, (i) => ({ name: `T${i}`, fields: many(i < 2 ? 500 : 1, (j) => field(`F${j}`)) })),
      ),
    )
    expect(t.tables).toHaveLength(200)
    expect(t.tables[0]!.fields).toHaveLength(500)
    expect(t.joins).toHaveLength(500)
    expect(t.key).toBe('file')
    expect(t.forms).toBeUndefined()
  })
})

describe('writing a template', () => {
  it.each([
    ['Stock & Sales', 'stock-sales'],
    ['  Café Orders 2 ', 'caf-orders-2'],
    ['?!…', 'app'],
  ])('gives %s the key %s', (name, key) => expect(templateKey(name)).toBe(key))

  const base: Template = {
    key: 'shop',
    name: 'Shop',
    description: 'Shop: Customers.',
    tables: [{ name: 'Customers', fields: [{ name: 'Name', type: { kind: 'text', max_len: 80 }, required: true }] }],
    joins: [],
    reports: [],
    macros: [],
  }
  it('writes format and version first, indented, and reads back the same', () => {
    const text = writeTemplate(base)
    expect(text.startsWith('{\n  "format": "orvanta-template",\n  "version": 1,\n  "key": "shop",')).toBe(true)
    expect(text.endsWith('}\n')).toBe(true)
    expect(text).not.toContain('"macros"')
    const { macros: _, ...rest } = base
    expect(readTemplate(text)).toEqual(rest)
  })
  it('is version 2 only when a crosstab has an inner level', () => {
    const crosstab = (inner: string[]): Report['layout'] => ({
      layout: 'crosstab',
      down: 'Name',
      across: 'Name',
      cell: { field: 'Name', summary: 'count', label: null },
      down_inner: inner,
      across_inner: [],
      subtotals: false,
    })
    const withReport = (layout: Report['layout']) =>
      writeTemplate({ ...base, reports: [{ table: 'Customers', name: 'X', columns: [], exact: report('X', 'Customers', layout) }] })
    expect(JSON.parse(withReport(crosstab([]))).version).toBe(1)
    expect(JSON.parse(withReport(crosstab(['Name']))).version).toBe(2)
  })
})

describe('building a template from an app', () => {
  const def = (ident: string, display: string, fields: Partial<FieldDef>[]): TableDef => ({
    ident,
    display_name: display,
    unique_together: [],
    rights: { create: true, update: true, delete: true },
    fields: fields.map((f, i) => ({
      ident: f.ident!,
      display_name: f.display_name!,
      field_type: { kind: 'text', max_len: 80 },
      required: false,
      unique: false,
      display_order: i,
      calculated: false,
      formula: null,
      summarises: false,
      default_value: null,
      rules: [],
      formatting: [],
      read_only: false,
      ...f,
    })),
  })
  const tables: Record<string, TableDef> = {
    customers: def('customers', 'Customers', [
      { ident: 'name', display_name: 'Name', rules: [{ rule: 'one_of', values: [{ type: 'text', value: 'A' }] }], formatting: [{ when: 'true', style: 'Loud' }] },
      { ident: 'spent', display_name: 'Spent', calculated: true, summarises: true, formula: 'SUMOF([Orders], [Total])' },
    ]),
    orders: def('orders', 'Orders', [
      { ident: 'customer', display_name: 'Customer' },
      { ident: 'total', display_name: 'Total', field_type: { kind: 'decimal', scale: 2 } },
    ]),
    notes: def('notes', 'Notes', [{ ident: 'customer', display_name: 'Customer' }]),
  }
  const rel = (name: string, to: string): Relationship => ({ name, from: { table: 'customers', fields: ['name'] }, to: { table: to, fields: ['customer'] } })
  const source = (appTables: string[]): TemplateSource & { asked: string[] } => {
    const asked: string[] = []
    const note = <T>(what: string, v: T) => (asked.push(what), Promise.resolve(v))
    return {
      asked,
      apps: () => note('apps', [{ name: 'Sales', tables: appTables }]),
      tables: () => note('tables', Object.values(tables).map((t) => ({ ident: t.ident, display_name: t.display_name, field_count: 1, folder: t.ident === 'orders' ? 'Money' : null }))),
      table: (t) => note(`table ${t}`, tables[t]!),
      relationships: () => note('relationships', [rel('Orders', 'orders'), rel('Notes', 'notes')]),
      checkFormula: () => note('check', {}),
      pins: () => note('pins', { reports: ['By name'], queries: [] }),
      macros: (t) => note(`macros ${t}`, []),
      finds: (t) =>
        note(`finds ${t}`, t === 'customers' ? [{ name: 'As', created_at: '', find: { requests: [{ omit: false, criteria: [{ field: 'name', test: 'is', value: { type: 'text', value: 'A' } }] }] } }] : []),
      forms: (t) =>
        note(`forms ${t}`, t === 'customers'
          ? [{ created_at: '', updated_at: '', form: { name: 'Card', width: 400, when_opened: null, when_new: null, items: [
              { item: 'field', field: 'name', at: { x: 0, y: 0, w: 1, h: 1 }, label: null, label_at: 'left', style_name: 'Loud' },
              { item: 'related', relationship: 'Notes', columns: ['customer'], at: { x: 0, y: 0, w: 1, h: 1 }, sort: null, read_only: false },
            ] } }]
          : []),
      reports: () => note('reports', [{ report: report('By name', 'customers', list(['name', 'spent'])), folder: 'People', created_at: '', updated_at: '' }]),
      queries: () => note('queries', []),
      styles: () => note('styles', [{ style: { name: 'Loud', size_pt: 14, bold: true, italic: false, align: 'left', color: '#000000' } }, { style: { name: 'Quiet', size_pt: 9, bold: false, italic: false, align: 'left', color: '#000000' } }]),
    }
  }

  it('refuses an app whose form lists a table outside it, naming that table', async () => {
    const failure = await buildTemplate(source(['customers', 'orders']), 'Sales').catch((e) => e)
    expect(failure).toBeInstanceOf(TemplateRefusal)
    expect(failure.key).toBe('templateRefusal.outside.app')
    expect(failure.message).toBe(
      '“Sales” uses a table that is not part of the app, so a template made from it would not work: the form “Card” lists Notes through “Notes”. Add “Notes” to the app, then export it again.',
    )
  })

  it('writes the design by names and reads no records', async () => {
    const s = source(['customers', 'orders', 'notes'])
    const t = await buildTemplate(s, 'Sales')
    expect(s.asked.some((a) => /rows|records|users|roles|devices/.test(a))).toBe(false)
    expect(t.key).toBe('sales')
    expect(t.description).toBe('Sales: Customers, Orders, Notes.')
    expect(t.tables[0]!.fields[0]).toEqual({ name: 'Name', type: { kind: 'text', max_len: 80 }, oneOf: ['A'], highlights: [{ when: 'true', style: 'Loud' }] })
    expect(t.tables[0]!.fields[1]!.formula).toBe('SUMOF([Orders], [Total])')
    expect(t.tables[1]!.folder).toBe('Money')
    expect(t.joins[0]).toEqual({ name: 'Orders', from: ['Customers', 'Name'], to: ['Orders', 'Customer'] })
    expect(t.finds![0]!.exact!.requests[0]!.criteria[0]!.field).toBe('Name')
    const items = t.forms![0]!.exact!.items
    expect(items[0]).toMatchObject({ field: 'Name' })
    expect(items[1]).toMatchObject({ columns: ['Customer'] })
    expect(t.reports![0]!).toMatchObject({ table: 'Customers', folder: 'People', pin: true })
    expect(t.reports![0]!.exact!.layout).toMatchObject({ columns: [{ field: 'Name' }, { field: 'Spent' }] })
    expect(t.styles!.map((x) => x.name)).toEqual(['Loud'])
    expect(readTemplate(writeTemplate(t))).toEqual({ ...t, macros: undefined })
  })
})

describe('steps that run on their own', () => {
  it('names the opening macros that open links or export, before anything is stored', () => {
    const form = (name: string, opened: string | null) => ({
      table: 'Customers',
      name,
      rows: [],
      exact: { name, width: 96, items: [], when_opened: opened, when_new: null },
    })
    const t = readTemplate(
      file({
        forms: [form('Card', 'Greet'), form('Plain', null), form('Quiet', 'Tidy')],
        macros: [
          { table: 'Customers', name: 'Greet', steps: [{ step: 'show_all' }, { step: 'open_link', formula: '"https://example.org"' }, { step: 'export_records', web_page: null }] },
          { table: 'Customers', name: 'Tidy', steps: [{ step: 'show_all' }] },
        ],
      }),
    )
    expect(selfRunningSteps(t)).toEqual([
      { design: 'Greet', table: 'Customers', step: 'open_link' },
      { design: 'Greet', table: 'Customers', step: 'export_records' },
    ])
  })

  // Each road the runner takes from a form's event to a step that opens a link.
  const link = { step: 'open_link', formula: '"https://example.org"' }
  it.each([
    ['a macro run by a macro', [{ step: 'run_macro', name: 'Inner' }]],
    ['the macro run when a test holds', [{ step: 'run_macro_if', when: 'true', then: 'Inner', otherwise: null }]],
    ['the macro run otherwise', [{ step: 'run_macro_if', when: 'true', then: 'Tidy', otherwise: 'Inner' }]],
    ['a macro run on every record', [{ step: 'for_each_record', name: 'Inner' }]],
    ['a macro that runs itself on the way', [{ step: 'run_macro', name: 'Start' }, { step: 'run_macro', name: 'Inner' }]],
  ])('follows %s', (_, steps) => {
    const t = readTemplate(
      file({
        forms: [{ table: 'Customers', name: 'Card', rows: [], exact: { name: 'Card', width: 96, items: [], when_opened: null, when_new: ' Start ' } }],
        macros: [
          { table: 'Customers', name: 'Start', steps },
          { table: 'CUSTOMERS', name: 'Inner', steps: [{ step: 'show_all' }, link] },
          { table: 'Customers', name: 'Tidy', steps: [{ step: 'show_all' }] },
        ],
      }),
    )
    expect(selfRunningSteps(t)).toEqual([{ design: 'Inner', table: 'Customers', step: 'open_link' }])
  })

  it('follows no macro of another table or of a name in another letter case', () => {
    const t = readTemplate(
      file(
        {
          forms: [{ table: 'Customers', name: 'Card', rows: [], exact: { name: 'Card', width: 96, items: [], when_opened: 'Start', when_new: null } }],
          macros: [
            { table: 'Customers', name: 'Start', steps: [{ step: 'run_macro', name: 'Elsewhere' }, { step: 'run_macro', name: 'inner' }] },
            { table: 'Orders', name: 'Elsewhere', steps: [link] },
            { table: 'Customers', name: 'Inner', steps: [link] },
          ],
        },
        [{ name: 'Customers', fields: [field('Name')] }, { name: 'Orders', fields: [field('Name')] }],
      ),
    )
    expect(selfRunningSteps(t)).toEqual([])
  })
})
