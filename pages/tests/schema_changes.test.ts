import { describe, expect, it } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { useSchemaStore } from '../src/stores/schema'
import { designer, field, SchemaHost } from './schema_fake_host'
import { unreadableOf } from '../src/schema/designer'

const designerOn = designer()

function people(): SchemaHost {
  const host = new SchemaHost()
  host.addTable('people', 'People', [field('name', 'Name'), field('age', 'Age'), field('city', 'City')])
  return host
}

async function open(page: VueWrapper, field: string, editor: 'change' | 'type' | 'rules') {
  await page.get(`[data-field=${field}] [data-test=field-${editor}]`).trigger('click')
  await flushPromises()
}

/** The arguments of every command of a kind the host was sent. */
const argsOf = (host: SchemaHost, kind: string) => host.of(kind).map((c) => ('args' in c ? c.args : null))

async function fill(page: VueWrapper, selector: string, text: string) {
  await page.get(selector).setValue(text)
  await flushPromises()
}

const requiredRefusal = {
  error: 'invalid',
  data: {
    message: "'Name' can't be required",
    said: { key: 'required.empty', params: { count: '1', field: 'Name', 'ids.1': '2', table: 'People' } },
  },
}

describe('a field renamed, made required and free of duplicates', () => {
  it('sends the trimmed new name and shows it', async () => {
    const host = people()
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'city', 'change')
    expect(document.activeElement?.getAttribute('data-test')).toBe('field-rename-name')
    await fill(page, '[data-test=field-rename-name]', '  Town ')
    await page.get('[data-test=field-changes] form').trigger('submit')
    await flushPromises()
    expect(host.of('rename_field')).toEqual([{ command: 'rename_field', args: { table: 'people', field: 'city', display_name: 'Town' } }])
    expect(page.get('[data-field=city] [data-test=field-name]').text()).toBe('Town')
  })

  it.each(['', '   ', 'City'])('offers no rename for the name %j', async (name) => {
    const page = await designerOn(people(), { screen: 'schema', table: 'people' })
    await open(page, 'city', 'change')
    await fill(page, '[data-test=field-rename-name]', name)
    expect(page.get('[data-test=field-rename]').attributes('disabled')).toBeDefined()
  })

  it('puts the box back and shows the records in the way when required is refused, and takes it once they are mended', async () => {
    const host = people()
    host.refusals.set('set_field_required', requiredRefusal)
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'name', 'change')
    const box = page.get<HTMLInputElement>('[data-test=field-required]')
    await box.setValue(true)
    await flushPromises()
    expect(box.element.checked).toBe(false)
    // Said beside the box, not at the top of the screen as well.
    expect(page.findAll('[data-test=host-failure]')).toHaveLength(1)
    expect(page.get('[data-test=field-changes] [data-test=host-failure]').text()).toContain(
      '“Name” cannot be required: 1 record in “People” holds nothing there — record 2.',
    )
    await box.setValue(true)
    await flushPromises()
    expect(argsOf(host, 'set_field_required')).toEqual([
      { table: 'people', field: 'name', required: true },
      { table: 'people', field: 'name', required: true },
    ])
    expect(page.find('[data-test=host-failure]').exists()).toBe(false)
    expect(page.get<HTMLInputElement>('[data-test=field-required]').element.checked).toBe(true)
    expect(page.get('[data-field=name]').text()).toContain('must be filled in')
  })

  it('keeps a refusal on screen when news of an earlier change reads the table again', async () => {
    const host = people()
    host.refusals.set('set_field_unique', {
      error: 'conflict',
      data: { what: 'more than one record', said: { key: 'unique.repeats', params: { count: '1', field: 'Name', table: 'People', 'values.1': 'Bob' } } },
    })
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'name', 'change')
    await page.get('[data-test=field-unique]').setValue(true)
    await flushPromises()
    const said = page.get('[data-test=host-failure]').text()
    expect(said).toContain('More than one record in “People” already has the same Name')
    await useSchemaStore().load()
    await flushPromises()
    expect(host.of('describe_table').length).toBeGreaterThan(1)
    expect(page.get('[data-test=host-failure]').text()).toBe(said)
  })

  it.each([
    [true, 'set_field_unique'],
    [false, 'clear_field_unique'],
  ])('sends no duplicates %s as %s', async (unique, kind) => {
    const host = people()
    host.tables[0]!.fields[0]!.unique = !unique
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'name', 'change')
    await page.get('[data-test=field-unique]').setValue(unique)
    await flushPromises()
    expect(host.of(kind)).toEqual([{ command: kind, args: { table: 'people', field: 'name' } }])
  })

  it('offers neither required nor no duplicates on a summary, and no rules on a worked-out field, only its formula or storing its values', async () => {
    const host = people()
    host.tables[0]!.fields.push(field('spent', 'Spent', { calculated: true, summarises: true, formula: 'Sum(Orders.Total)' }))
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    expect(page.get('[data-field=spent] [data-test=field-type]').text()).toBe('Store values…')
    expect(page.get('[data-field=spent] [data-test=field-formula]').text()).toBe('Formula…')
    expect(page.find('[data-field=spent] [data-test=field-rules]').exists()).toBe(false)
    await open(page, 'spent', 'change')
    expect(page.find('[data-test=field-required]').exists()).toBe(false)
    expect(page.find('[data-test=field-unique]').exists()).toBe(false)
  })
})

describe('a field given another type', () => {
  it('asks for a preview on each choice, shows only the newest answer, and applies just what it shows', async () => {
    const host = people()
    const waiting: NonNullable<SchemaHost['previews']> = []
    host.previews = waiting
    host.conversion = (_field, to) => (to.kind === 'integer'
      ? { records: 5, kept: 2, lost: 2, examples: ['12.5', 'x'], usage: { ...emptyUsage, saved_finds: ['Aged'] } }
      : { records: 5, kept: 4 })
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'age', 'type')
    await page.get('[data-test=field-kind]').setValue('number')
    await flushPromises()
    await page.get('[data-test=field-kind]').setValue('integer')
    await flushPromises()
    expect(waiting.map((w) => w.to)).toEqual([{ kind: 'number' }, { kind: 'integer' }])
    expect(page.get('[data-test=retype-go]').attributes('disabled')).toBeDefined()
    waiting[1]!.answer()
    await flushPromises()
    waiting[0]!.answer()
    await flushPromises()
    expect(page.get('[data-test=retype-summary]').text()).toBe(
      '2 of 4 values can be held as whole number; 2 cannot, and are left empty. For example: “12.5”, “x”.',
    )
    expect(page.get('[data-test=retype-uses]').text()).toContain('The saved find Aged looks in this field')
    await page.get('[data-test=retype-editor]').trigger('submit')
    await flushPromises()
    expect(host.of('change_field_type')).toEqual([
      { command: 'change_field_type', args: { table: 'people', field: 'age', field_type: { kind: 'integer' } } },
    ])
    expect(page.find('[data-test=retype-editor]').exists()).toBe(false)
    expect(page.get('[data-field=age]').text()).toContain('Whole number')
  })

  it('says which roles a worked-out field keeping its values starts hidden from', async () => {
    const host = new SchemaHost()
    host.addTable('people', 'People', [field('name', 'Name'), field('pay', 'Pay', { calculated: true, formula: 'Name' })])
    host.conversion = () => ({ records: 2, kept: 2, hidden_from: ['Clerks', 'Temps'] })
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'pay', 'type')
    await flushPromises()
    expect(page.get('[data-test=retype-hidden]').findAll('li').map((li) => li.text())).toEqual([
      'Pay starts out hidden from the role Clerks, which could not see what it was worked out from.',
      'Pay starts out hidden from the role Temps, which could not see what it was worked out from.',
    ])
  })

  it('asks nothing for the type the field has, nor for a size that does not read', async () => {
    const host = people()
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'age', 'type')
    expect(page.get('[data-test=retype-same]').text()).toBe('This is the type it has now.')
    await fill(page, '[data-test=field-size]', '12x')
    expect(page.find('[data-test=retype-bad-size]').exists()).toBe(true)
    await fill(page, '[data-test=field-size]', '')
    expect(host.of('check_field_type')).toEqual([])
    expect(page.get('[data-test=retype-go]').attributes('disabled')).toBeDefined()
  })

  it('shows a blocked preview in the user’s words and sends no change', async () => {
    const host = people()
    host.conversion = () => ({
      records: 2, kept: 1, lost: 1, blocked: 'has rules', blocked_said: { key: 'change.hasRules', params: { field: 'Age' } },
    })
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'age', 'type')
    await page.get('[data-test=field-kind]').setValue('date')
    await flushPromises()
    expect(page.get('[data-test=retype-blocked]').text()).toContain('“Age” has rules written for its current type.')
    expect(page.find('[data-test=retype-uses]').exists()).toBe(false)
    expect(page.get('[data-test=retype-go]').attributes('disabled')).toBeDefined()
    await page.get('[data-test=retype-editor]').trigger('submit')
    await flushPromises()
    expect(host.of('change_field_type')).toEqual([])
  })
})

const emptyUsage = {
  relationships: [], calculations: [], checks: [], unique_together: [], saved_finds: [], forms: [], reports: [],
  worksheets: [], highlights: [], roles: [], summaries: [], macros: [], tests: [],
}

describe('deleting a field', () => {
  it('reads what uses the field, and deletes it when the user says so', async () => {
    const host = people()
    host.usages.set('city', { saved_finds: ['Romans'], forms: ['Card'] })
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'city', 'change')
    await page.get('[data-test=field-drop]').trigger('click')
    await flushPromises()
    expect(host.of('field_usage')).toEqual([{ command: 'field_usage', args: { table: 'people', field: 'city' } }])
    expect(page.get('[data-test=field-drop-heading]').text()).toBe('2 saved finds and reports use this field:')
    expect(page.findAll('[data-test=field-drop-uses] li').map((li) => li.text())).toEqual(['Romans', 'Card'])
    expect(document.activeElement?.getAttribute('data-test')).toBe('field-drop-cancel')
    await page.get('[data-test=field-drop-go]').trigger('click')
    await flushPromises()
    expect(host.of('drop_field')).toEqual([{ command: 'drop_field', args: { table: 'people', field: 'city' } }])
    expect(page.find('[data-test=field-drop-dialog]').exists()).toBe(false)
    expect(page.findAll('[data-test=field-name]').map((n) => n.text())).toEqual(['Name', 'Age'])
    expect(document.activeElement?.getAttribute('data-test')).toBe('field-list-title')
  })

  it('keeps the delete button disabled while a test reads the field', async () => {
    const host = people()
    host.usages.set('city', { tests: [{ form: null, name: 'Tidy' }], macros: ['Tidy'] })
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'city', 'change')
    await page.get('[data-test=field-drop]').trigger('click')
    await flushPromises()
    expect(page.get('[data-test=field-drop-tests]').text()).toContain('The test in the macro Tidy')
    expect(page.find('[data-test=field-drop-heading]').exists()).toBe(false)
    expect(page.get('[data-test=field-drop-go]').attributes('disabled')).toBeDefined()
    await page.get('[data-test=field-drop-cancel]').trigger('click')
    await flushPromises()
    expect(page.find('[data-test=field-drop-dialog]').exists()).toBe(false)
    expect(host.of('drop_field')).toEqual([])
  })

  it('asks nothing when the uses cannot be read, and says why', async () => {
    const host = people()
    host.refusals.set('field_usage', { error: 'denied', data: { action: 'change the database schema', said: { key: 'schema.noSuchTable', params: { table: 'people' } } } })
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'city', 'change')
    await page.get('[data-test=field-drop]').trigger('click')
    await flushPromises()
    expect(page.find('[data-test=field-drop-dialog]').exists()).toBe(false)
    expect(page.find('[data-test=host-failure]').exists()).toBe(true)
    expect(host.of('drop_field')).toEqual([])
  })
})

describe('rules', () => {
  it('sends the whole list as typed and shows how many the field carries', async () => {
    const host = people()
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'city', 'rules')
    await page.get('[data-test=rule-add]').trigger('click')
    await flushPromises()
    await fill(page, '[data-test=rule-values-0]', 'Oslo\nRome')
    await page.get('[data-test=rule-add]').trigger('click')
    await flushPromises()
    await page.get('[data-test=rule-kind-1]').setValue('must_be_true')
    await flushPromises()
    expect(page.get('[data-test=rules-save]').attributes('disabled')).toBeDefined()
    await fill(page, '[data-test=rule-formula-1]', ' Len(City) > 2 ')
    await page.get('[data-test=rules-editor]').trigger('submit')
    await flushPromises()
    expect(argsOf(host, 'set_field_rules')[0]).toEqual({
      table: 'people',
      field: 'city',
      rules: [
        { rule: 'one_of', values: [{ type: 'text', value: 'Oslo' }, { type: 'text', value: 'Rome' }] },
        { rule: 'must_be_true', formula: 'Len(City) > 2' },
      ],
    })
    expect(page.get('[data-field=city]').text()).toContain('2 rules')
  })

  // Saved, cancelled with its button or with Escape, the editor gives the focus back to the
  // field's Rules button in the list, not to the page.
  it.each([
    ['saved', async (page: VueWrapper) => page.get('[data-test=rules-editor]').trigger('submit')],
    ['cancelled', async (page: VueWrapper) => page.get('[data-test=rules-editor] button.btn:not([data-test])').trigger('click')],
    ['left with Escape', async (page: VueWrapper) => page.get('[data-test=rule-values-0]').trigger('keydown', { key: 'Escape' })],
  ])('gives the focus back to the field’s rules once %s', async (_, leave) => {
    const host = people()
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'city', 'rules')
    await page.get('[data-test=rule-add]').trigger('click')
    await flushPromises()
    await fill(page, '[data-test=rule-values-0]', 'Oslo')
    await leave(page)
    await flushPromises()
    expect(page.find('[data-test=rules-editor]').exists()).toBe(false)
    const at = document.activeElement
    expect(at?.getAttribute('data-test')).toBe('field-rules')
    expect(at?.closest('[data-field]')?.getAttribute('data-field')).toBe('city')
  })

  it('offers no ninth rule', async () => {
    const host = people()
    host.tables[0]!.fields[2]!.rules = Array.from({ length: 7 }, (_, i) => ({ rule: 'must_be_true' as const, formula: `Len(City) > ${i}` }))
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'city', 'rules')
    await page.get('[data-test=rule-add]').trigger('click')
    await flushPromises()
    expect(page.findAll('[data-test^=rule-kind-]')).toHaveLength(8)
    expect(page.get('[data-test=rule-add]').attributes('disabled')).toBeDefined()
    await page.get('[data-test=rule-remove-0]').trigger('click')
    await flushPromises()
    expect(page.get('[data-test=rule-add]').attributes('disabled')).toBeUndefined()
  })
})

describe('rules over several fields', () => {
  it('adds one over the ticked fields in the table’s order, and deletes it again', async () => {
    const host = people()
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    expect(page.get('[data-test=together-add]').attributes('disabled')).toBeDefined()
    await page.get('[data-test=together-field-city]').setValue(true)
    await flushPromises()
    expect(page.get('[data-test=together-add]').attributes('disabled')).toBeDefined()
    await page.get('[data-test=together-field-name]').setValue(true)
    await flushPromises()
    await page.get('[data-test=together-editor] form').trigger('submit')
    await flushPromises()
    expect(argsOf(host, 'add_unique_together')[0]).toEqual({ table: 'people', fields: ['name', 'city'] })
    expect(page.get('[data-test=together-list]').text()).toContain('No two records may have the same Name and City.')
    await page.get('[data-test=together-remove]').trigger('click')
    await flushPromises()
    expect(argsOf(host, 'drop_unique_together')[0]).toEqual({ table: 'people', fields: ['name', 'city'] })
    expect(page.find('[data-test=together-list]').exists()).toBe(false)
  })

  it('keeps the focus in the list: on the rule added, on the one after a rule deleted, on the heading when none is left', async () => {
    const host = people()
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    const add = async (...fields: string[]) => {
      for (const f of fields) await page.get(`[data-test=together-field-${f}]`).setValue(true)
      await page.get('[data-test=together-editor] form').trigger('submit')
      await flushPromises()
    }
    const focusedRule = () => document.activeElement?.getAttribute('data-rule') ?? document.activeElement?.tagName
    await add('name', 'city')
    expect(focusedRule()).toBe('name,city')
    await add('age', 'name')
    expect(focusedRule()).toBe('name,age')
    expect(page.findAll('[data-rule]').map((line) => line.attributes('data-rule'))).toEqual(['name,city', 'name,age'])
    await page.findAll('[data-test=together-remove]')[0]!.trigger('click')
    await flushPromises()
    expect(focusedRule()).toBe('name,age')
    await page.get('[data-test=together-remove]').trigger('click')
    await flushPromises()
    expect(focusedRule()).toBe('H2')
    expect(document.activeElement?.textContent).toBe('No duplicates across fields')
  })
})

describe('the table’s name and folder', () => {
  it('renames the table and files it in a folder the list then groups it under', async () => {
    const host = people()
    host.addTable('pets', 'Pets', [field('name', 'Name')])
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await fill(page, '[data-test=table-rename-name]', ' Folk ')
    await page.get('[data-test=table-settings] form').trigger('submit')
    await flushPromises()
    expect(host.of('rename_table')).toEqual([{ command: 'rename_table', args: { table: 'people', display_name: 'Folk' } }])
    expect(page.get('[data-test=designed-table]').text()).toBe('Folk')
    await fill(page, '[data-test=table-folder-name]', ' Staff ')
    await page.findAll('[data-test=table-settings] form')[1]!.trigger('submit')
    await flushPromises()
    expect(argsOf(host, 'set_table_folder')[0]).toEqual({ table: 'people', folder: 'Staff' })
    expect(page.get('[data-test=designer-folder]').text()).toContain('Folk')
    expect(page.get('[data-test=designer-loose]').text()).toContain('Pets')
    expect(useSchemaStore().tables.find((t) => t.ident === 'people')?.folder).toBe('Staff')

    // An empty folder takes the table out of it.
    await fill(page, '[data-test=table-folder-name]', '  ')
    await page.findAll('[data-test=table-settings] form')[1]!.trigger('submit')
    await flushPromises()
    expect(argsOf(host, 'set_table_folder')[1]).toEqual({ table: 'people', folder: null })
    expect(page.find('[data-test=designer-folder]').exists()).toBe(false)
  })
})

describe('saved designs a change could not read', () => {
  it('names them after a delete, and a later change that names none clears the line', async () => {
    const host = people()
    host.unreadable = [{ kind: 'report', name: 'Sales' }, { kind: 'worksheet', name: 'By city' }]
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'city', 'change')
    await page.get('[data-test=field-drop]').trigger('click')
    await flushPromises()
    await page.get('[data-test=field-drop-go]').trigger('click')
    await flushPromises()
    expect(page.get('[data-test=designer-unreadable]').text()).toBe(
      'The change was made. These could not be read, so they were left as they were: the report “Sales” and the saved summary “By city”. Open each one and save it again, or delete it.',
    )
    await open(page, 'age', 'change')
    await fill(page, '[data-test=field-rename-name]', 'Years')
    await page.get('[data-test=field-changes] form').trigger('submit')
    await flushPromises()
    expect(page.find('[data-test=designer-unreadable]').exists()).toBe(false)
  })

  it('names them after a type change, from the change’s own answer', async () => {
    const host = people()
    host.conversion = () => ({ records: 3, kept: 3, unreadable: [{ kind: 'find', name: 'Old' }] })
    const page = await designerOn(host, { screen: 'schema', table: 'people' })
    await open(page, 'age', 'type')
    await page.get('[data-test=field-kind]').setValue('integer')
    await flushPromises()
    await page.get('[data-test=retype-editor]').trigger('submit')
    await flushPromises()
    expect(host.of('change_field_type')).toHaveLength(1)
    expect(page.get('[data-test=designer-unreadable]').text()).toContain('the saved find “Old”')
  })

  it.each([
    [null, []],
    [{ unreadable: 'x' }, []],
    [{ unreadable: [{ kind: 'form', name: 'Card' }, { kind: 'form' }, null, { kind: 3, name: 'n' }] }, [{ kind: 'form', name: 'Card' }]],
  ])('reads only well-formed entries from %j', (answer, expected) => {
    expect(unreadableOf(answer)).toEqual(expected)
  })
})
