import { describe, expect, it } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { useNavigationStore } from '../src/stores/navigation'
import { useSchemaStore } from '../src/stores/schema'
import { designer, field, SchemaHost, type Pending } from './schema_fake_host'
import type { FormulaMeaning } from '../src/generated/protocol'

const designerOn = designer()

async function fill(page: VueWrapper, selector: string, text: string) {
  await page.get(selector).setValue(text)
  await flushPromises()
}

function shop(): SchemaHost {
  const host = new SchemaHost()
  host.addTable('products', 'Products', [
    field('name', 'Name'),
    field('price', 'Price', { field_type: { kind: 'decimal', scale: 2 } }),
    field('stock', 'Stock', { field_type: { kind: 'integer' } }),
  ])
  return host
}

describe('making a table', () => {
  it('sends one create_table with every field in order and then designs the new table', async () => {
    const host = new SchemaHost()
    const page = await designerOn(host, { screen: 'schema', creating: true })
    expect(document.activeElement?.getAttribute('data-test')).toBe('table-name')
    await fill(page, '[data-test=table-name]', '  Customers ')
    await fill(page, '[data-test=row-name-0]', 'Name')
    await page.get('[data-test=field-size-0]').setValue('80')
    await page.get('[data-test=add-row]').trigger('click')
    await flushPromises()
    expect(document.activeElement?.getAttribute('data-test')).toBe('row-name-1')
    await fill(page, '[data-test=row-name-1]', 'Born')
    await page.get('[data-test=field-kind-1]').setValue('date')
    await page.get('[data-test=add-row]').trigger('click')
    await fill(page, '[data-test=row-name-2]', 'Balance')
    await page.get('[data-test=field-kind-2]').setValue('decimal')
    await page.get('[data-test=field-size-2]').setValue('3')
    await page.get('[data-test=create-table]').trigger('submit')
    await flushPromises()

    const creates = host.of('create_table')
    expect(creates).toHaveLength(1)
    expect(creates[0]).toEqual({
      command: 'create_table',
      args: {
        display_name: '  Customers ',
        fields: [
          { display_name: 'Name', field_type: { kind: 'text', max_len: 80 }, required: false, unique: false, formula: null, default_value: null },
          { display_name: 'Born', field_type: { kind: 'date' }, required: false, unique: false, formula: null, default_value: null },
          { display_name: 'Balance', field_type: { kind: 'decimal', scale: 3 }, required: false, unique: false, formula: null, default_value: null },
        ],
      },
    })
    expect(useNavigationStore().view).toEqual({ screen: 'schema', table: 'customers' })
    expect(useSchemaStore().tables.map((t) => t.display_name)).toEqual(['Customers'])
    expect(page.get('[data-test=designed-table]').text()).toBe('Customers')
    expect(page.findAll('[data-test=field-name]').map((n) => n.text())).toEqual(['Name', 'Born', 'Balance'])
  })

  it.each([
    ['a blank table name', '   ', 'Name', ''],
    ['a field without a name', 'Customers', '  ', ''],
    ['a size that is not a whole number', 'Customers', 'Name', '8x'],
  ])('keeps Make the table disabled for %s', async (_case, table, name, size) => {
    const host = new SchemaHost()
    const page = await designerOn(host, { screen: 'schema', creating: true })
    await fill(page, '[data-test=table-name]', table)
    await fill(page, '[data-test=row-name-0]', name)
    await fill(page, '[data-test=field-size-0]', size)
    expect(page.get('[data-test=create-go]').attributes('disabled')).toBeDefined()
    await page.get('[data-test=create-table]').trigger('submit')
    await flushPromises()
    expect(host.of('create_table')).toEqual([])
  })

  it('shows the refusal of the host and stays on the form', async () => {
    const host = new SchemaHost()
    host.refusals.set('create_table', {
      error: 'conflict',
      data: { what: "a table named 'Customers' already exists", said: { key: 'schema.tableTaken', params: { table: 'Customers' } } },
    })
    const page = await designerOn(host, { screen: 'schema', creating: true })
    await fill(page, '[data-test=table-name]', 'Customers')
    await fill(page, '[data-test=row-name-0]', 'Name')
    await page.get('[data-test=create-table]').trigger('submit')
    await flushPromises()
    expect(page.get('[data-test=host-failure]').text()).toContain('Customers')
    expect(page.find('[data-test=create-table]').exists()).toBe(true)
    expect(useNavigationStore().view.creating).toBe(true)
  })
})

describe('the live meaning of a formula', () => {
  async function calculated(host: SchemaHost) {
    const page = await designerOn(host, { screen: 'schema', table: 'products' })
    await fill(page, '[data-test=add-name]', 'Worth')
    await page.get('[data-test=add-calculated]').setValue(true)
    await flushPromises()
    return page
  }
  const amount: FormulaMeaning = { field_type: { kind: 'decimal', scale: 2 }, describes: 'an amount', uses: ['price', 'stock'], summarises: [] }
  const whole: FormulaMeaning = { field_type: { kind: 'integer' }, describes: 'a whole number', uses: ['stock'], summarises: [] }

  it.each([
    ['the newer answer arrives last', [0, 1]],
    ['the older answer arrives last', [1, 0]],
  ])('shows only the answer to the newest text when %s', async (_case, order) => {
    const host = shop()
    const waiting: Pending[] = []
    host.pending = waiting
    const page = await calculated(host)
    await fill(page, '[data-test=add-formula]', 'Stock')
    await fill(page, '[data-test=add-formula]', '  Price * Stock  ')
    expect(waiting.map((p) => p.formula)).toEqual(['Stock', 'Price * Stock'])
    const answers = [whole, amount]
    for (const i of order) {
      waiting[i]!.answer(answers[i]!)
      await flushPromises()
    }
    expect(page.get('[data-test=formula-meaning]').text()).toBe('This works out to an amount.')
    await page.get('[data-test=add-field]').trigger('submit')
    await flushPromises()
    expect(host.of('add_field')[0]).toEqual({
      command: 'add_field',
      args: {
        table: 'products',
        field: { display_name: 'Worth', field_type: { kind: 'decimal', scale: 2 }, required: false, unique: false, formula: 'Price * Stock', default_value: null },
      },
    })
  })

  it('drops a refusal that arrives after a newer text, and sends nothing for a blank text', async () => {
    const host = shop()
    const waiting: Pending[] = []
    host.pending = waiting
    const page = await calculated(host)
    await fill(page, '[data-test=add-formula]', 'Price *')
    await fill(page, '[data-test=add-formula]', 'Price * 2')
    waiting[1]!.answer(amount)
    await flushPromises()
    waiting[0]!.refuse({ error: 'invalid', data: { message: 'a formula cannot end after *', said: null } })
    await flushPromises()
    expect(page.get('[data-test=formula-meaning]').text()).toBe('This works out to an amount.')
    await fill(page, '[data-test=add-formula]', '   ')
    expect(waiting).toHaveLength(2)
    expect(page.get('[data-test=formula-meaning]').text()).toBe('')
    expect(page.get('[data-test=add-go]').attributes('disabled')).toBeDefined()
  })

  it.each([
    ['its sentence', { error: 'invalid', data: { message: 'a formula cannot end after *', said: null, at: 7 } }, 'a formula cannot end after *'],
    ['the general sentence for any other failure', { error: 'denied', data: { action: 'design Products', said: null } }, 'You are not allowed to do this.'],
  ])('shows a refused formula by %s and keeps Add disabled', async (_case, refusal, words) => {
    const host = shop()
    host.refusals.set('check_formula', refusal)
    const page = await calculated(host)
    await fill(page, '[data-test=add-formula]', 'Cost * 2')
    expect(page.get('[data-test=formula-refused]').text()).toBe(words)
    expect(page.get('[data-test=add-go]').attributes('disabled')).toBeDefined()
  })

  it('offers unique only while the formula works and summarises nothing', async () => {
    const host = shop()
    host.meaning = (formula) =>
      formula.startsWith('Sum')
        ? { field_type: { kind: 'number' }, describes: 'a number', uses: [], summarises: ['Lines'] }
        : { field_type: { kind: 'integer' }, describes: 'a whole number', uses: ['stock'], summarises: [] }
    const page = await calculated(host)
    expect(page.find('[data-test=add-unique]').exists()).toBe(false)
    await fill(page, '[data-test=add-formula]', 'Stock + 1')
    expect(page.find('[data-test=add-unique]').exists()).toBe(true)
    await fill(page, '[data-test=add-formula]', 'Sum(Lines, Qty)')
    expect(page.find('[data-test=add-unique]').exists()).toBe(false)
  })
})

describe('fields, defaults and highlights', () => {
  it.each([
    ['a date starting today', 'date', 'today', '', { default: 'today' }],
    ['a time starting now', 'time', 'now', '', { default: 'now' }],
    ['an amount starting at a value', 'decimal', 'value', ' 12.5 ', { default: 'value', value: { type: 'decimal', value: '12.5' } }],
    ['yes or no starting at yes', 'boolean', 'value', 'yes', { default: 'value', value: { type: 'boolean', value: true } }],
    ['a number from an expression', 'number', 'expression', ' 1 + 2 ', { default: 'expression', sql: '1 + 2' }],
  ])('adds %s', async (_case, kind, choice, text, expected) => {
    const host = shop()
    const page = await designerOn(host, { screen: 'schema', table: 'products' })
    await fill(page, '[data-test=add-name]', 'Extra')
    await page.get('[data-test=add-field] [data-test=field-kind]').setValue(kind)
    await page.get('[data-test=add-field] [data-test=default-choice]').setValue(choice)
    if (text !== '') await fill(page, '[data-test=add-field] [data-test=default-text]', text)
    await page.get('[data-test=add-field]').trigger('submit')
    await flushPromises()
    expect(host.of('add_field').map((c) => (c.command === 'add_field' ? c.args.field.default_value : null))).toEqual([expected])
    expect(page.findAll('[data-test=field-name]').map((n) => n.text())).toEqual(['Name', 'Price', 'Stock', 'Extra'])
  })

  it('offers today only to dates and now only to times and timestamps', async () => {
    const page = await designerOn(shop(), { screen: 'schema', table: 'products' })
    const offered = async (kind: string) => {
      await page.get('[data-test=add-field] [data-test=field-kind]').setValue(kind)
      return page.findAll('[data-test=add-field] [data-test=default-choice] option').map((o) => o.attributes('value'))
    }
    expect(await offered('date')).toEqual(['none', 'value', 'today', 'expression'])
    expect(await offered('timestamp')).toEqual(['none', 'value', 'now', 'expression'])
    expect(await offered('text')).toEqual(['none', 'value', 'expression'])
  })

  it('flags a default that does not read as the field kind and sends nothing', async () => {
    const host = shop()
    const page = await designerOn(host, { screen: 'schema', table: 'products' })
    await fill(page, '[data-test=add-name]', 'Count')
    await page.get('[data-test=add-field] [data-test=field-kind]').setValue('integer')
    await page.get('[data-test=add-field] [data-test=default-choice]').setValue('value')
    await fill(page, '[data-test=add-field] [data-test=default-text]', '12x')
    expect(page.get('[data-test=default-problem]').text()).toBe('Type a whole number, like 42 or -7.')
    expect(page.get('[data-test=add-field] [data-test=default-text]').attributes('aria-invalid')).toBe('true')
    expect(page.get('[data-test=add-go]').attributes('disabled')).toBeDefined()
    await page.get('[data-test=add-field]').trigger('submit')
    await flushPromises()
    expect(host.of('add_field')).toEqual([])
  })

  it("changes a field's default, and shows the general sentence when it cannot do that yet", async () => {
    const host = shop()
    const page = await designerOn(host, { screen: 'schema', table: 'products' })
    const stock = () => page.get('[data-field=stock]')
    await stock().get('[data-test=field-default]').trigger('click')
    await stock().get('[data-test=default-choice]').setValue('value')
    await fill(page, '[data-field=stock] [data-test=default-text]', '5')
    await stock().get('[data-test=default-editor]').trigger('submit')
    await flushPromises()
    expect(host.of('set_field_default')).toEqual([
      { command: 'set_field_default', args: { table: 'products', field: 'stock', default_value: { default: 'value', value: { type: 'integer', value: 5 } } } },
    ])
    expect(stock().text()).toContain('starts as 5')

    host.missing.add('set_field_default')
    await stock().get('[data-test=field-default]').trigger('click')
    await stock().get('[data-test=default-choice]').setValue('none')
    await stock().get('[data-test=default-editor]').trigger('submit')
    await flushPromises()
    expect(page.get('[data-test=host-failure]').text()).toContain('Something went wrong, so this was not done.')
    expect(stock().find('[data-test=default-editor]').exists()).toBe(true)
  })

  it('saves up to four highlights and no more', async () => {
    const host = shop()
    const page = await designerOn(host, { screen: 'schema', table: 'products' })
    const price = () => page.get('[data-field=price]')
    await price().get('[data-test=field-highlights]').trigger('click')
    expect(price().find('[data-test=formula-help-formula-highlights]').exists()).toBe(true)
    for (let i = 0; i < 4; i++) {
      await price().get('[data-test=highlight-add]').trigger('click')
      await flushPromises()
      expect(document.activeElement?.getAttribute('data-test')).toBe(`highlight-when-${i}`)
      await fill(page, `[data-field=price] [data-test=highlight-when-${i}]`, `Price > ${i * 10}`)
      await fill(page, `[data-field=price] [data-test=highlight-style-${i}]`, 'Warning')
    }
    expect(price().find('[data-test=highlight-add]').exists()).toBe(false)
    await price().get('[data-test=highlights-editor]').trigger('submit')
    await flushPromises()
    const sent = host.of('set_field_formatting')[0]
    expect(sent?.command === 'set_field_formatting' ? sent.args.formatting.map((h) => h.when) : []).toEqual([
      'Price > 0', 'Price > 10', 'Price > 20', 'Price > 30',
    ])
    expect(price().text()).toContain('4 highlights')
  })

  it('moves a field with Alt+Down and Alt+Up, keeping the focus on it', async () => {
    const host = shop()
    const page = await designerOn(host, { screen: 'schema', table: 'products' })
    const names = () => page.findAll('[data-test=field-name]').map((n) => n.text())
    const down = page.get('[data-field=name] [data-test=field-down]')
    ;(down.element as HTMLElement).focus()
    await down.trigger('keydown', { key: 'ArrowDown', altKey: true })
    await flushPromises()
    expect(names()).toEqual(['Price', 'Name', 'Stock'])
    expect(document.activeElement?.closest('[data-field]')?.getAttribute('data-field')).toBe('name')
    await page.get('[data-field=stock] [data-test=field-up]').trigger('click')
    await flushPromises()
    expect(names()).toEqual(['Price', 'Stock', 'Name'])
    expect(host.of('reorder_fields').map((c) => (c.command === 'reorder_fields' ? c.args.fields : []))).toEqual([
      ['price', 'name', 'stock'],
      ['price', 'stock', 'name'],
    ])
    expect(page.get('[data-field=price] [data-test=field-up]').attributes('disabled')).toBeDefined()
    expect(page.get('[data-field=name] [data-test=field-down]').attributes('disabled')).toBeDefined()
  })

  it('reads the table again when news of a change elsewhere re-reads the catalogue', async () => {
    const host = shop()
    const page = await designerOn(host, { screen: 'schema', table: 'products' })
    host.tables[0]!.fields.push(field('notes', 'Notes', { field_type: { kind: 'memo' } }))
    await useSchemaStore().reintrospect()
    await flushPromises()
    expect(page.findAll('[data-test=field-name]').map((n) => n.text())).toEqual(['Name', 'Price', 'Stock', 'Notes'])
    await page.get('[data-field=name] [data-test=field-down]').trigger('click')
    await flushPromises()
    expect(host.of('describe_table')).toHaveLength(2)
  })

  it('says so when the table is gone, and reads it again on Try again', async () => {
    const host = shop()
    const page = await designerOn(host, { screen: 'schema', table: 'gone' })
    expect(page.get('[data-test=host-failure]').text()).toContain('That did not work')
    host.addTable('gone', 'Gone', [field('a', 'A')])
    await page.get('[data-test=host-failure] button').trigger('click')
    await flushPromises()
    expect(page.get('[data-test=designed-table]').text()).toBe('Gone')
  })
})
