import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import FormView from '../src/screens/FormView.vue'
import type { Form, Item } from '../src/generated/protocol'
import { useGridStore } from '../src/grid/grid_store'
import type { HistoryCommands } from '../src/records/history'
import { useLinksStore } from '../src/links/links_store'
import { useAppStore } from '../src/stores/app'
import { FakeChannel, answer } from './page_fake_host'
import { words } from './canvas_setup'
import { FakeHost, context, freshMounts, text } from './grid_fake_host'
import { FakeRelatedHost, bookLoans } from './related_fake_host'
import { usePanelsStore } from '../src/related/panels_store'
import { audit } from './records'

const held = freshMounts()
const item = (field: string, y: number): Item => ({ item: 'field', field, at: { x: 2, y, w: 30, h: 7 }, label: null, label_at: 'above', style_name: null })
const card: Form = { name: 'Card', width: 96, when_opened: null, when_new: null, items: [item('title', 2), item('price', 10)] }
const commands: HistoryCommands = {
  recordHistory: async () => ({ entries: [], before: null, more: false }) as never,
  chooseFile: async () => null,
  writeFile: async () => undefined,
}

async function shown(host = new FakeHost(3), history: HistoryCommands | null = commands) {
  new FakeChannel({ list_styles: () => answer('styles', []), list_relationships: () => answer('relationships', []) }).install()
  const grid = useGridStore()
  grid.bind(host)
  await grid.open('books')
  const view = mount(FormView, { props: { form: card, editable: true, context, history }, global: { plugins: [held.pinia, words()] }, attachTo: document.body })
  held.mounted = view
  await flushPromises()
  return { grid, view, host }
}
const notes = (view: Awaited<ReturnType<typeof shown>>['view']) => view.findAll('[data-test=form-notes] p').map((p) => p.attributes('data-test'))

describe('the notes over a record on a form', () => {
  it.each([
    ['no note while nothing applies', () => undefined, []],
    ['another user holds the record', (grid: ReturnType<typeof useGridStore>) => (grid.busy = { 1: 'Ann' }), ['form-busy']],
    ['a change was not kept, and that note wins over the holder', (grid: ReturnType<typeof useGridStore>) => {
      grid.busy = { 1: 'Ann' }
      grid.lockedBy = { 1: 'Bo' }
    }, ['form-locked']],
    ['a lease on another record is not this record’s note', (grid: ReturnType<typeof useGridStore>) => (grid.lockedBy = { 2: 'Bo' }), []],
    ['changed by somebody else moments ago', (grid: ReturnType<typeof useGridStore>) => grid.markChanged([1]), ['form-fresh']],
    ['records of the found set deleted elsewhere', (grid: ReturnType<typeof useGridStore>) => grid.markDeparted([2, 3]), ['form-departed']],
    ['closed for maintenance', () => (useAppStore().maintenanceBy = 'Cy'), ['form-maintenance']],
  ])('%s', async (_name, happen, expected) => {
    const { grid, view } = await shown()
    await happen(grid)
    await flushPromises()
    expect(notes(view)).toEqual(expected)
  })

  it('words each note for the record shown', async () => {
    const { grid, view } = await shown()
    grid.busy = { 1: 'Ann' }
    useAppStore().maintenanceBy = 'Cy'
    await flushPromises()
    expect(view.get('[data-test=form-busy]').text()).toContain('Ann is editing this record.')
    expect(view.get('[data-test=form-maintenance]').text()).toBe('Closed for maintenance by Cy. What you type is kept here, and can be saved once the database reopens.')
    // On another record the holder's note goes; the maintenance note stays.
    grid.nextRecord()
    await flushPromises()
    expect(notes(view)).toEqual(['form-maintenance'])
  })
})

describe('what a role may type on a form', () => {
  it.each([
    ['a role that may change records, with Price read-only', { create: false, update: true, delete: false }, { title: true, price: false }],
    ['a role that may only read', { create: false, update: false, delete: false }, { title: false, price: false }],
  ])('%s', async (_name, rights, typable) => {
    const host = new FakeHost(2)
    host.def = { ...host.def, rights, fields: host.def.fields.map((f) => (f.ident === 'price' ? { ...f, read_only: true } : f)) }
    const { view } = await shown(host)
    const opened: Record<string, boolean> = {}
    for (const field of ['title', 'price']) {
      const cell = view.get(`[data-test=cell][data-field="${field}"]`)
      await cell.get('[data-test=cell-shown]').trigger('click')
      await flushPromises()
      opened[field] = cell.find('[data-test=cell-editor]').exists()
    }
    expect(opened).toEqual(typable)
  })
})

describe('who added and changed the record', () => {
  it.each([
    ['added and never changed', audit({ created_by: 'Ann', created_at: '2024-01-05 09:30:00', updated_by: 'Ann', updated_at: '2024-01-05 09:30:00' }), 'Added by Ann, 2024-01-05'],
    ['added, then changed by another', audit({ created_by: 'Ann', created_at: '2024-01-05 09:30:00', updated_by: 'Bo', updated_at: '2024-01-06 10:00:00' }), 'Added by Ann, 2024-01-05 · Changed by Bo, 2024-01-06'],
    ['changed later by the same user', audit({ created_by: 'Ann', created_at: '2024-01-05 09:30:00', updated_by: 'Ann', updated_at: '2024-01-07 08:00:00' }), 'Added by Ann, 2024-01-05 · Changed by Ann, 2024-01-07'],
    ['nobody named', audit(), ''],
    ['a time that does not read is shown as stored', audit({ created_by: 'Ann', created_at: 'yesterday' }), 'Added by Ann, yesterday'],
  ])('%s', async (_name, given, line) => {
    const host = new FakeHost(2)
    host.records[0]!.audit = given
    const { view } = await shown(host)
    // The hour and minute follow in local time, which the machine's time zone decides.
    const text = view.get('[data-test=form-history-line] span').text()
    if (line === '') expect(text).toBe('')
    else expect(text.replace(/ \d{2}:\d{2}/g, '')).toBe(line)
  })

  it('the history toggle opens the record’s history and keeps it open on the next record', async () => {
    const asked: number[] = []
    const { view, grid } = await shown(new FakeHost(2), { ...commands, recordHistory: async (_t, id) => (asked.push(id), { entries: [], before: null, more: false }) as never })
    const toggle = view.get('[data-test=form-history-toggle]')
    expect(toggle.text()).toBe('History…')
    await toggle.trigger('click')
    await flushPromises()
    expect(toggle.text()).toBe('Hide history')
    expect(toggle.attributes('aria-expanded')).toBe('true')
    grid.nextRecord()
    await flushPromises()
    expect(asked).toEqual([1, 2])
  })

  it('a new record not saved yet has no copy link, history line or lease note', async () => {
    const { view, grid } = await shown(new FakeHost(0))
    grid.newRecord()
    await flushPromises()
    expect(view.get('[data-test=record-position]').text()).toBe('New record 1 of 1 — not saved yet')
    expect(view.find('[data-test=form-copy-link]').exists()).toBe(false)
    expect(view.find('[data-test=form-history-line]').exists()).toBe(false)
  })
})

describe('copying a link to the record', () => {
  it('copies through the links store as the form, and says so beside the button', async () => {
    const { view } = await shown()
    const links = useLinksStore()
    const copy = vi.spyOn(links, 'copy').mockImplementation(async () => void (links.copied = 'form'))
    await view.get('[data-test=form-copy-link]').trigger('click')
    await flushPromises()
    expect(copy).toHaveBeenCalledWith({ id: 1, made: null }, 'form')
    expect(view.get('[data-test=copied]').text()).toBe('Link copied')
  })
})

describe('a panel on a record not saved yet', () => {
  const withPanel: Form = {
    ...card,
    items: [...card.items, { item: 'related', relationship: bookLoans.name, columns: [], at: { x: 2, y: 20, w: 60, h: 12 }, sort: null, read_only: false }],
  }
  async function drafted(host: FakeRelatedHost) {
    new FakeChannel({ list_styles: () => answer('styles', []), list_relationships: () => answer('relationships', [bookLoans]) }).install()
    const grid = useGridStore()
    grid.bind(host)
    usePanelsStore().bind(host)
    await grid.open('books')
    const view = mount(FormView, { props: { form: withPanel, editable: true, context }, global: { plugins: [held.pinia, words()] }, attachTo: document.body })
    held.mounted = view
    await flushPromises()
    await grid.newRecord()
    grid.editDraft(grid.drafts[0]!.key, 'title', { type: 'text', value: 'Fresh' })
    await flushPromises()
    return { grid, view }
  }

  it('shows the panel with a new line that takes the focus but not typing; entering it saves the record, shows it as saved and puts the focus in the new line', async () => {
    const host = new FakeRelatedHost(1)
    const { view } = await drafted(host)
    const line = view.get('[data-test=related-panel] [data-test=related-new-line]')
    expect([line.attributes('aria-label'), line.attributes('tabindex'), view.get('[data-test=related-count]').text()]).toEqual([
      'New record in Loans: type into it to add one',
      '0',
      '0 records',
    ])
    // Only the saved record shown before it had its loans read: a new one has none.
    expect(host.calls.filter((c) => c.startsWith('related'))).toEqual(['related Loans of a book books 1'])
    await line.get('[data-field=borrower] [data-test=cell-shown]').trigger('click')
    expect(view.find('[data-test=cell-editor]').exists()).toBe(false)
    ;(line.element as HTMLElement).focus()
    await flushPromises()
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(host.records.map((r) => r.values[0])).toEqual([text('Book 1'), text('Fresh')])
    expect(view.get('[data-test=record-position]').text()).toBe('Record 2 of 2')
    // The saved record's new line, on its first cell that takes typing.
    expect(document.activeElement?.closest('[data-test=related-new-line] [data-field=borrower]')).not.toBeNull()
  })

  it('says why when the record could not be saved, and adds nothing', async () => {
    const host = new FakeRelatedHost(1)
    const { view, grid } = await drafted(host)
    host.commitFailure = { error: 'invalid', data: { said: { key: 'required.empty', params: {}, english: 'Title must be filled in' } } }
    ;(view.get('[data-test=related-new-line]').element as HTMLElement).focus()
    await flushPromises()
    expect(view.get('[data-test=related-new-line] + tr [data-test=panel-note]').text()).toMatch(/^This record has to be saved before anything can be added to it here, and it was not: /)
    expect([host.records.length, grid.drafts.length]).toEqual([1, 1])
  })
})

describe('the record bar and the buttons', () => {
  it('writes the record position with the language\'s digit grouping', async () => {
    const { grid, view } = await shown(new FakeHost(1200))
    await grid.goTo(1150)
    grid.showRecord(27)
    await flushPromises()
    expect(view.get('[data-test=record-position]').text()).toBe('Record 1,178 of 1,200')
  })

  it.each([
    ['save_record', 'Ann', true],
    ['save_record', null, false],
    ['show_all', 'Ann', false],
  ] as const)('a button whose step is %s, closed for maintenance by %s, is disabled: %s', async (kind, holder, disabled) => {
    const button: Item = { item: 'button', label: 'Go', at: { x: 2, y: 20, w: 20, h: 5 }, steps: [{ step: kind }] }
    new FakeChannel({ list_styles: () => answer('styles', []), list_relationships: () => answer('relationships', []), list_macros: () => answer('macros', []) }).install()
    const grid = useGridStore()
    grid.bind(new FakeHost(1))
    await grid.open('books')
    useAppStore().maintenanceBy = holder
    const view = mount(FormView, { props: { form: { ...card, items: [...card.items, button] }, editable: true, context }, global: { plugins: [held.pinia, words()] }, attachTo: document.body })
    held.mounted = view
    await flushPromises()
    expect(view.get('[data-test=form-button]').attributes('disabled') !== undefined).toBe(disabled)
  })
})
