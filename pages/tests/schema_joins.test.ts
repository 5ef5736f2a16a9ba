import { describe, expect, it } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import type { Related } from '../src/generated/protocol'
import { install } from '../src/host/services'
import { activeI18n, setLanguage } from '../src/i18n'
import { useRelationshipsStore } from '../src/schema/relationships'
import { designer, field, SchemaHost } from './schema_fake_host'

const designerOn = designer()

function shop(): SchemaHost {
  const host = new SchemaHost()
  host.addTable('customers', 'Customers', [field('name', 'Name'), field('code', 'Code', { unique: true })])
  host.addTable('orders', 'Orders', [
    field('placed', 'Placed', { field_type: { kind: 'date' } }),
    field('customer', 'Customer', { field_type: { kind: 'integer' } }),
    field('amount', 'Amount', { field_type: { kind: 'decimal', scale: 2 } }),
  ])
  return host
}

async function joinForm(host: SchemaHost): Promise<VueWrapper> {
  const page = await designerOn(host, { screen: 'schema', table: 'orders' })
  await page.get('[data-test=join-add]').trigger('click')
  return page
}

async function pick(page: VueWrapper, selector: string, value: string) {
  await page.get(selector).setValue(value)
  await flushPromises()
}

const options = (page: VueWrapper, selector: string) => page.findAll(`${selector} option`).map((o) => o.text())

describe('relationships store', () => {
  const related = (name: string, from: string, to: string): Related => ({
    name, from: { table: from, fields: ['a'] }, to: { table: to, fields: ['b'] },
    from_table_name: from.toUpperCase(), to_table_name: to.toUpperCase(),
    from_field_names: ['A'], to_field_names: ['B'], to_many: 'one', from_many: 'several',
  })

  async function storeOver(list: Related[], sent: string[] = []) {
    install({
      host: {
        async execute(command) {
          sent.push(command.command)
          if (command.command === 'list_relationships') return { response: 'relationships', data: structuredClone(list) }
          throw { error: 'invalid', data: { message: 'these two already match', said: { key: 'join.twin', params: {} } } }
        },
      },
    })
    const store = useRelationshipsStore()
    await store.load()
    return store
  }

  it('looks joins up by table, by exact name and from either end', async () => {
    await designerOn(shop(), { screen: 'schema' })
    const store = await storeOver([related('Self', 'people', 'people'), related('Lines', 'orders', 'lines')])
    expect(store.forTable('')).toEqual([])
    expect(store.forTable(null)).toEqual([])
    expect(store.forTable('lines').map((r) => r.name)).toEqual(['Lines'])
    expect(store.named('lines')).toBeUndefined()
    expect(store.fromTable('Self', 'people')).toEqual({ table: 'people', tableName: 'PEOPLE', fieldNames: ['B'], many: 'one' })
    expect(store.fromTable('Lines', 'lines')).toEqual({ table: 'orders', tableName: 'ORDERS', fieldNames: ['A'], many: 'several' })
    expect(store.fromTable('Lines', 'people')).toBeUndefined()
  })

  it('orders names by the interface language and sorts again when it changes, without asking', async () => {
    await designerOn(shop(), { screen: 'schema' })
    const sent: string[] = []
    const store = await storeOver(['Zeta', 'item 10', 'Ω', 'Ärger', 'item 2', 'Ost'].map((n) => related(n, 'a', 'b')), sent)
    expect(store.all.map((r) => r.name)).toEqual(['Ärger', 'item 2', 'item 10', 'Ost', 'Zeta', 'Ω'])
    const asked = sent.length
    // Greek puts its own letters first.
    await setLanguage('el', activeI18n())
    await nextTick()
    expect(store.all.map((r) => r.name)).toEqual(['Ω', 'Ärger', 'item 2', 'item 10', 'Ost', 'Zeta'])
    expect(sent.length).toBe(asked)
    await setLanguage('en', activeI18n())
  })

  it('keeps the list and the refusal when a save is refused, and empties it when a load fails', async () => {
    await designerOn(shop(), { screen: 'schema' })
    const store = await storeOver([related('Lines', 'orders', 'lines')])
    expect(await store.save({ name: 'Again', from: { table: 'orders', fields: ['a'] }, to: { table: 'lines', fields: ['b'] } })).toBe(false)
    expect(store.all.map((r) => r.name)).toEqual(['Lines'])
    expect(store.error?.said?.key).toBe('join.twin')
    expect(store.busy).toBe(false)
    install({ host: { execute: async () => Promise.reject(new Error('gone')) } })
    await store.load()
    expect([store.all, store.loaded, store.error?.kind]).toEqual([[], true, 'internal'])
    expect(store.error?.message).toMatch(/^the host failed.*: gone$/)
  })
})

describe('joins editor', () => {
  it('saves a join on the record number and lists it with what it reaches', async () => {
    const host = shop()
    const page = await joinForm(host)
    await page.get('[data-test=join-name]').setValue('  Buyer ')
    await pick(page, '[data-test=join-table]', 'customers')
    expect(options(page, '[data-test=join-here-0]')).toEqual(['Choose…', 'Amount', 'Customer', 'Placed', 'Record number'])
    expect(options(page, '[data-test=join-there-0]')).toEqual(['Choose…', 'Code', 'Name', 'Record number'])
    await pick(page, '[data-test=join-here-0]', 'customer')
    await pick(page, '[data-test=join-there-0]', '_id')
    await page.get('[data-test=join-form]').trigger('submit')
    await flushPromises()
    expect(host.of('save_relationship')).toEqual([
      {
        command: 'save_relationship',
        args: { relationship: { name: 'Buyer', from: { table: 'orders', fields: ['customer'] }, to: { table: 'customers', fields: ['_id'] } } },
      },
    ])
    expect(page.find('[data-test=join-form]').exists()).toBe(false)
    const list = page.get('[data-test=join-list]').text()
    expect(list).toContain('relates to any number of records in Customers')
    expect(list).toContain('Orders.Customer = Customers.Record number')
  })

  it('adds and removes pairs up to eight, and a new far table clears only the far ends', async () => {
    const page = await joinForm(shop())
    expect(page.find('[data-test=join-remove-0]').exists()).toBe(false)
    await page.get('[data-test=join-add-pair]').trigger('click')
    expect(page.findAll('[data-test^=join-remove-]')).toHaveLength(2)
    for (let n = 2; n < 8; n++) await page.get('[data-test=join-add-pair]').trigger('click')
    expect(page.findAll('[data-test^=join-pair-]')).toHaveLength(8)
    expect(page.find('[data-test=join-add-pair]').exists()).toBe(false)
    for (let n = 7; n > 1; n--) await page.get(`[data-test=join-remove-${n}]`).trigger('click')

    expect(page.get('[data-test=join-there-0]').attributes('disabled')).toBeDefined()
    await pick(page, '[data-test=join-table]', 'customers')
    await pick(page, '[data-test=join-here-0]', 'customer')
    await pick(page, '[data-test=join-there-0]', 'code')
    await pick(page, '[data-test=join-here-1]', 'placed')
    await pick(page, '[data-test=join-there-1]', 'name')
    await pick(page, '[data-test=join-table]', 'orders')
    const ends = [0, 1].map((i) => [
      (page.get(`[data-test=join-here-${i}]`).element as HTMLSelectElement).value,
      (page.get(`[data-test=join-there-${i}]`).element as HTMLSelectElement).value,
    ])
    expect(ends).toEqual([['customer', ''], ['placed', '']])
  })

  it.each([
    ['a name of blanks only', '   ', 'customer', 'code'],
    ['a pair with one end still to choose', 'Buyer', 'customer', ''],
    ['a pair with the other end still to choose', 'Buyer', '', 'code'],
  ])('keeps Save disabled for %s', async (_case, name, here, there) => {
    const host = shop()
    const page = await joinForm(host)
    await page.get('[data-test=join-name]').setValue(name)
    await pick(page, '[data-test=join-table]', 'customers')
    await pick(page, '[data-test=join-here-0]', here)
    await pick(page, '[data-test=join-there-0]', there)
    expect(page.get('[data-test=join-save]').attributes('disabled')).toBeDefined()
    await page.get('[data-test=join-form]').trigger('submit')
    await flushPromises()
    expect(host.of('save_relationship')).toEqual([])
  })

  it('keeps the form open with the refusal when the core refuses the join', async () => {
    const host = shop()
    host.refusals.set('save_relationship', {
      error: 'invalid',
      data: {
        message: "'Placed' in 'Orders' holds dates, and 'Name' in 'Customers' holds text — their values cannot match",
        said: {
          key: 'join.incomparable',
          params: { fromField: 'Placed', from: 'Orders', toField: 'Name', to: 'Customers', fromHolds: 'dates', toHolds: 'text' },
        },
      },
    })
    const page = await joinForm(host)
    await page.get('[data-test=join-name]').setValue('Odd')
    await pick(page, '[data-test=join-table]', 'customers')
    await pick(page, '[data-test=join-here-0]', 'placed')
    await pick(page, '[data-test=join-there-0]', 'name')
    await page.get('[data-test=join-form]').trigger('submit')
    await flushPromises()
    expect(page.find('[data-test=join-form]').exists()).toBe(true)
    const failure = page.get('[data-test=joins] [data-test=host-failure]')
    expect(failure.text()).toContain('their values cannot match')
    expect(failure.find('button').exists()).toBe(false)
  })

  it('lists a join from the table to itself once, by the reach of its to side', async () => {
    const host = shop()
    host.relate('Reorder of', ['orders', ['customer']], ['orders', ['_id']], ['one', 'several'])
    const page = await designerOn(host, { screen: 'schema', table: 'orders' })
    const rows = page.findAll('[data-test=join-list] li')
    expect(rows).toHaveLength(1)
    expect(rows[0]!.text()).toContain('relates to one record in Orders')
  })

  it('asks before deleting a join in use, keeps the keyboard in the question, and takes the users on request', async () => {
    const host = shop()
    host.relate('Buyer', ['orders', ['customer']], ['customers', ['_id']])
    const inUse = {
      error: 'invalid',
      data: {
        message: "'Buyer' is still in use: 'Orders' on Customers counts records through it. Delete that first, or delete it together with the join.",
        said: {
          key: 'join.inUse',
          params: {
            name: 'Buyer', count: '1', 'uses.1': "'Orders' on Customers counts records through it",
            'uses.1Key': 'join.use.summary', 'uses.1.field': 'Orders', 'uses.1.table': 'Customers',
          },
        },
      },
    }
    host.refusals.set('delete_relationship', inUse)
    const page = await designerOn(host, { screen: 'schema', table: 'orders' })
    const remove = page.get('[data-test="join-delete-Buyer"]')
    ;(remove.element as HTMLElement).focus()
    await remove.trigger('click')
    await flushPromises()
    expect(page.get('[data-test=join-delete-dialog]').text()).toContain('Delete the join “Buyer”?')
    expect(page.get('[data-test=join-users]').text()).toBe(
      '“Buyer” is still in use: “Orders” on “Customers” counts records through it. Delete that first, or delete it together with the join.',
    )
    expect(document.activeElement?.getAttribute('data-test')).toBe('join-delete-cancel')
    const dialog = page.get('[role=alertdialog]')
    await dialog.trigger('keydown', { key: 'Tab' })
    expect(document.activeElement?.getAttribute('data-test')).toBe('join-take-them')
    await dialog.trigger('keydown', { key: 'Tab' })
    expect(document.activeElement?.getAttribute('data-test')).toBe('join-delete-cancel')
    await dialog.trigger('keydown', { key: 'Tab', shiftKey: true })
    expect(document.activeElement?.getAttribute('data-test')).toBe('join-take-them')
    await dialog.trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(page.find('[data-test=join-delete-dialog]').exists()).toBe(false)
    expect(document.activeElement).toBe(remove.element)
    expect(host.relationships).toHaveLength(1)

    host.refusals.set('delete_relationship', inUse)
    await remove.trigger('click')
    await flushPromises()
    await page.get('[data-test=join-take-them]').trigger('click')
    await flushPromises()
    expect(host.of('delete_relationship').map((c) => (c.command === 'delete_relationship' ? c.args : null))).toEqual([
      { name: 'Buyer', take_dependants: false },
      { name: 'Buyer', take_dependants: false },
      { name: 'Buyer', take_dependants: true },
    ])
    expect(page.find('[data-test=join-delete-dialog]').exists()).toBe(false)
    expect(page.get('[data-test=joins-none]').text()).toBe('This table is not joined to any other yet.')
  })

  it("shows any other failure to delete in the designer's own panel", async () => {
    const host = shop()
    host.relate('Buyer', ['orders', ['customer']], ['customers', ['_id']])
    host.missing.add('delete_relationship')
    const page = await designerOn(host, { screen: 'schema', table: 'orders' })
    await page.get('[data-test="join-delete-Buyer"]').trigger('click')
    await flushPromises()
    expect(page.find('[data-test=join-delete-dialog]').exists()).toBe(false)
    expect(page.get('[data-test=schema-screen] > [data-test=host-failure]').text()).toContain('Something went wrong, so this was not done.')
  })
})
