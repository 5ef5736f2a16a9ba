import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createI18n } from 'vue-i18n'
import DataGrid from '../src/screens/DataGrid.vue'
import { useGridStore } from '../src/grid/grid_store'
import { english } from '../src/i18n'
import { pluralRules } from '../src/i18n/plural'
import RelatedPanel from '../src/related/RelatedPanel.vue'
import StrandedDialog from '../src/grid/StrandedDialog.vue'
import { contextKey, usePanelsStore, type PanelContext } from '../src/related/panels_store'
import { context, freshMounts, text } from './grid_fake_host'
import { FakeRelatedHost, bookLoans, weeks } from './related_fake_host'
import { useAppStore } from '../src/stores/app'
import { fieldDef } from './records'
import { localDate } from '../src/records/defaults'

const held = freshMounts()

const where: PanelContext = { near: 'books', relationship: bookLoans.name, parent: 1, far: 'loans' }
const words = () => createI18n({ legacy: false, locale: 'en', messages: { en: english }, pluralRules, missingWarn: false, fallbackWarn: false })

async function panelOver(host: FakeRelatedHost, parent = 1, more: Record<string, unknown> = {}) {
  const grid = useGridStore()
  const panels = usePanelsStore()
  grid.bind(host)
  panels.bind(host)
  await grid.open('books')
  const title = host.records.find((r) => r.id === parent)?.values[0] ?? text('')
  held.mounted = mount(RelatedPanel, {
    props: { relationship: bookLoans, near: 'books', parent, nearValues: { title }, nearFields: grid.fields, context, panel: 'loans', ...more },
    global: { plugins: [held.pinia, words()] },
    attachTo: document.body,
  })
  await flushPromises()
  return { grid, panels, panel: held.mounted }
}

const lines = (panel: VueWrapper) => panel.findAll('[data-test=related-line]')
const cellIn = (line: Element, field: string) => line.querySelector<HTMLElement>(`[data-field="${field}"]`)!

/** Types into a cell of a line and finishes with `key`. */
async function typeInto(line: Element, field: string, typed: string, key = 'Enter') {
  cellIn(line, field).querySelector<HTMLElement>('[data-test=cell-shown]')?.click()
  await flushPromises()
  const box = cellIn(line, field).querySelector<HTMLInputElement>('[data-test=cell-editor]')!
  box.value = typed
  box.dispatchEvent(new Event('input'))
  box.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))
  await flushPromises()
}

/** Moves the focus to `to`, as Tab or a click would, and lets the line notice it was left. */
async function focusTo(to: HTMLElement) {
  to.focus()
  await new Promise((resolve) => setTimeout(resolve, 0))
  await flushPromises()
}

describe('the related panel', () => {
  it('lists the records related to the one shown and sends a line once the focus leaves it, not before', async () => {
    const host = new FakeRelatedHost(2)
    host.lend(1, 'Ann', 'Bea')
    host.lend(2, 'Cy')
    const { panels, panel } = await panelOver(host)
    expect(panel.get('[data-test=related-count]').text()).toBe('2 records')
    expect(lines(panel).map((l) => l.get('[data-field=borrower]').text())).toEqual(['Ann', 'Bea'])
    const first = lines(panel)[0]!.element
    await typeInto(first, 'borrower', 'Ada')
    // Moving within the line keeps it open for more typing.
    await focusTo(cellIn(first, 'weeks').querySelector<HTMLElement>('[data-test=cell-shown]')!)
    await typeInto(first, 'weeks', '6', 'Tab')
    expect(host.sent).toEqual([])
    expect(panels.count).toBe(1)
    await focusTo(lines(panel)[1]!.element.querySelector<HTMLElement>('[data-test=related-remove]')!)
    expect(host.sent).toEqual([{ table: 'loans', edits: [{ edit: 'update', id: 1, version: 1, values: { borrower: text('Ada'), weeks: weeks(6) } }] }])
    expect(panels.count).toBe(0)
    expect(lines(panel).map((l) => l.get('[data-field=borrower]').text())).toEqual(['Ada', 'Bea'])
  })

  it('a field the caller may not see is left out, and the others keep their own values', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    host.hiddenLoanFields.add('borrower')
    const { panel } = await panelOver(host)
    expect(panel.findAll('th').map((th) => th.text())).toEqual(['Book', 'Weeks', 'Delete'])
    expect(lines(panel)[0]!.get('[data-field=weeks]').text()).toBe('2')
  })

  it('a new line takes the book it belongs to and is read back as a line of its own when sent', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panels, panel } = await panelOver(host)
    const fresh = panel.get('[data-test=related-new-line]').element
    await typeInto(fresh, 'borrower', 'Zoe')
    await focusTo(lines(panel)[0]!.element.querySelector<HTMLElement>('[data-test=related-remove]')!)
    expect(host.sent.at(-1)!.edits).toEqual([{ edit: 'insert', values: { book: text('Book 1'), borrower: text('Zoe') } }])
    expect(lines(panel).map((l) => l.get('[data-field=borrower]').text())).toEqual(['Ann', 'Zoe'])
    expect(panels.held[contextKey(where, null)]).toBeUndefined()
    // An empty cell of the new line shows nothing, not the dash of an empty value; its last cell says it is new.
    expect(panel.get('[data-test=related-new-line] [data-field=borrower]').text()).toBe('')
    expect(panel.get('[data-test=related-new-line] td:last-child').text()).toBe('New')
    expect(panel.find('[data-test=related-sent-line]').exists()).toBe(false)
  })

  it('Esc on a line that is not being typed in lets its unsent changes go', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panels, panel } = await panelOver(host)
    const first = lines(panel)[0]!.element
    await typeInto(first, 'borrower', 'Ada')
    expect(panels.count).toBe(1)
    const shown = cellIn(first, 'borrower').querySelector<HTMLElement>('[data-test=cell-shown]')!
    expect(document.activeElement).toBe(shown)
    shown.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(panels.count).toBe(0)
    expect(lines(panel)[0]!.get('[data-field=borrower]').text()).toBe('Ann')
    expect(host.calls).toContain('unlock loans 1')
  })

  it('a stale line shows both answers; “Keep mine” sends it again against the newer version', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panels, panel } = await panelOver(host)
    const first = lines(panel)[0]!.element
    await typeInto(first, 'weeks', '8')
    host.theirLoanEdit(1, { borrower: text('Zed') }, 'Dee')
    await focusTo(panel.get('[data-test=related-new-line] [data-test=cell-shown]').element as HTMLElement)
    // The note names who changed it, as the line read again says.
    expect(panel.get('[data-test=panel-note-text]').text()).toBe('Dee changed this record after you started typing. Keep yours, or take theirs?')
    // Beside what was typed, what the record holds now in those fields.
    expect(panel.get('[data-test=related-theirs]').text().replace(/\s+/g, ' ')).toBe('What it says now: Weeks 2')
    // The line was read again: theirs shows where this page typed nothing.
    expect(lines(panel)[0]!.get('[data-field=borrower]').text()).toBe('Zed')
    await panel.get('[data-test=related-keep-mine]').trigger('click')
    await flushPromises()
    expect(host.sent.at(-1)!.edits).toEqual([{ edit: 'update', id: 1, version: 2, values: { weeks: weeks(8) } }])
    expect(panels.count).toBe(0)
    expect(panel.find('[data-test=panel-note]').exists()).toBe(false)
  })

  it('a line somebody else is editing names them and cannot be typed into or deleted', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panels, panel } = await panelOver(host)
    panels.noticed({ notice: 'record_busy', table: 'loans', id: 1, holder: 'Dee' })
    await flushPromises()
    // Its last cell says who, in place of the ✕.
    expect(panel.get('[data-test=related-line] td:last-child').text()).toBe('Dee is editing this record.')
    await panel.get('[data-test=related-line] [data-field=borrower] [data-test=cell-shown]').trigger('click')
    expect(panel.find('[data-test=cell-editor]').exists()).toBe(false)
    expect(panel.find('[data-test=related-remove]').exists()).toBe(false)
  })

  it('deleting a line asks first: Keep it and Escape keep the record, Delete removes it and offers its undo', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann', 'Bea')
    const { grid, panel } = await panelOver(host)
    expect(lines(panel).map((l) => l.get('[data-test=related-remove]').attributes('aria-label'))).toEqual(['Delete “Ann” from Loans', 'Delete “Bea” from Loans'])
    const described = lines(panel)[0]!.attributes('aria-describedby')!
    expect(document.getElementById(described)?.textContent).toBe('Ctrl+Delete deletes this line, after asking.')
    expect(panel.get('table').attributes('aria-label')).toBe('Loans: 2 records')
    const question = () => document.querySelector('[data-test=related-delete-go]')
    const borrowers = () => lines(panel).map((l) => l.get('[data-field=borrower]').text())

    await lines(panel)[1]!.get('[data-test=related-remove]').trigger('click')
    await flushPromises()
    expect(document.body.textContent).toContain('Delete “Bea” from Loans? It can be put back for a moment afterwards.')
    expect(document.activeElement).toBe(question())
    ;(document.querySelector('[data-test=related-keep]') as HTMLButtonElement).click()
    await flushPromises()
    expect(question()).toBeNull()

    // Ctrl+Delete on the line asks the same; Escape keeps it.
    await lines(panel)[1]!.trigger('keydown', { key: 'Delete', ctrlKey: true })
    await flushPromises()
    expect(question()).not.toBeNull()
    question()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(question()).toBeNull()
    expect([borrowers(), host.calls.filter((c) => c.startsWith('commit')).length]).toEqual([['Ann', 'Bea'], 0])

    await lines(panel)[1]!.get('[data-test=related-remove]').trigger('click')
    await flushPromises()
    ;(question() as HTMLButtonElement).click()
    await flushPromises()
    expect(borrowers()).toEqual(['Ann'])
    expect(grid.undoable).toEqual({ ids: [2], table: 'loans' })
  })
})

describe('the sheet with related records', () => {
  async function sheetOver(host: FakeRelatedHost) {
    const grid = useGridStore()
    grid.bind(host)
    usePanelsStore().bind(host)
    await grid.open('books')
    // The stranding question is the window's, asked over whichever screen saves.
    const window = defineComponent(() => () => h('div', [h(DataGrid, { context, table: null }), h(StrandedDialog)]))
    const sheet = mount(window, { global: { plugins: [held.pinia, words()] }, attachTo: document.body })
    held.mounted = sheet
    await flushPromises()
    return { grid, sheet }
  }

  const ctrlS = (sheet: VueWrapper) => sheet.get('[data-test=data-grid]').trigger('keydown', { key: 's', ctrlKey: true })

  it('Ctrl+S that would strand loans asks first; Esc goes back with every edit kept, “Save anyway” saves', async () => {
    const host = new FakeRelatedHost(2)
    host.lend(1, 'Ann', 'Bea', 'Cy')
    const { grid, sheet } = await sheetOver(host)
    grid.toggleDelete(1)
    await ctrlS(sheet)
    await flushPromises()
    const dialog = sheet.get('[data-test=stranded-dialog]')
    expect(dialog.get('h2').text()).toBe('Some records would be left pointing at nothing')
    expect(dialog.findAll('[data-test=stranded-case]').map((c) => c.text())).toEqual([
      'Deleting Book 1 leaves 3 records in Loans that match nothing.',
    ])
    expect(document.activeElement).toBe(sheet.get('[data-test=stranded-back]').element)
    await sheet.get('[role=alertdialog]').trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(sheet.find('[data-test=stranded-dialog]').exists()).toBe(false)
    expect(host.sent).toEqual([])
    expect(grid.isDeleting(1)).toBe(true)

    await ctrlS(sheet)
    await flushPromises()
    await sheet.get('[data-test=stranded-save]').trigger('click')
    await flushPromises()
    expect(host.sent.map((c) => c.table)).toEqual(['books'])
    expect(grid.dirty).toBe(false)
  })

  it('a panel line the save could not send is named in the unsaved bar with the reason', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { sheet } = await sheetOver(host)
    const panels = usePanelsStore()
    panels.nameTable('loans', 'Loans')
    panels.stage(
      where,
      { id: 1, version: 1, stored: { borrower: text('Ann') } },
      'borrower',
      text('Ada'),
      { name: 'Ada' },
    )
    host.commitFailure = {
      error: 'invalid',
      data: { message: 'no', said: { key: 'value.outOfRange', params: { field: 'Weeks', got: '99' } }, at: 0 },
    }
    await flushPromises()
    expect(sheet.get('[data-test=unsaved-count]').text()).toBe('1 unsaved change')
    await ctrlS(sheet)
    await flushPromises()
    const refusal = sheet.get('[data-test=panel-refusal]')
    expect(refusal.text()).toMatch(/^The line “Ada” in Loans was not saved: .*Weeks/)
    expect(refusal.get('[data-test=panel-show]').text()).toBe('Show it')
  })

  it('unsaved work only in panel lines names their table when leaving, and “Show it” stays to show the line', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { grid, sheet } = await sheetOver(host)
    const panels = usePanelsStore()
    panels.nameTable('loans', 'Loans')
    panels.stage(where, { id: 1, version: 1, stored: { borrower: text('Ann') } }, 'borrower', text('Ada'), { name: 'Ada' })
    host.commitFailure = { error: 'invalid', data: { message: 'no', said: null, at: 0 } }
    expect(await grid.save()).toBe(false)
    let went = false
    let stayed = false
    grid.leaveThen(
      () => (went = true),
      () => (stayed = true),
    )
    await flushPromises()
    const dialog = sheet.get('[data-test=leaving-dialog]')
    expect(dialog.get('[data-test=leaving-title]').text()).toBe('You have 1 unsaved change')
    expect(dialog.get('[data-test=leaving-body]').text()).toBe('They belong to Loans and are lost unless they are saved before you go.')
    await dialog.get('[data-test=panel-show]').trigger('click')
    await flushPromises()
    expect([went, stayed]).toEqual([false, true])
    expect(sheet.find('[data-test=leaving-dialog]').exists()).toBe(false)
    expect(panels.reveal).toBe(contextKey(where, 1))
  })
})

describe('what the related panel offers', () => {
  const shownIn = (panel: VueWrapper, test: string) => panel.find(`[data-test=${test}]`).exists()
  const typeable = async (panel: VueWrapper) => {
    await panel.get('[data-test=related-line] [data-field=borrower] [data-test=cell-shown]').trigger('click')
    return panel.find('[data-test=cell-editor]').exists()
  }

  it.each([
    ['everything, to a role that may do everything', {}, {}, { line: true, remove: true, typing: true, footer: '2 records' }],
    ['no new line to a role that may not add loans', { create: false }, {}, { line: false, remove: true, typing: true, footer: '2 records Your role may not add records to Loans, so there is no new row.' }],
    ['no ✕ to a role that may not delete loans', { delete: false }, {}, { line: true, remove: false, typing: true, footer: '2 records' }],
    ['nothing to a role that may only read loans', { update: false }, {}, { line: false, remove: false, typing: false, footer: '2 records Your role can read Loans here but not change it' }],
    ['nothing on a panel set for reading only', {}, { readOnly: true }, { line: false, remove: false, typing: false, footer: '2 records For reading only' }],
    ['nothing on a form that may not be edited, and no reason either', { create: false }, { editable: false }, { line: false, remove: false, typing: false, footer: '2 records' }],
  ])('%s', async (_, rights, props, want) => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann', 'Bea')
    host.loansDef.rights = { create: true, update: true, delete: true, ...rights }
    const { panel } = await panelOver(host, 1, props)
    const seen = {
      line: shownIn(panel, 'related-new-line'),
      remove: shownIn(panel, 'related-remove'),
      typing: await typeable(panel),
      footer: panel.get('[data-test=panel-footer]').text().replace(/\s+/g, ' '),
    }
    expect(seen).toEqual(want)
  })

  it('offers nothing while the database is closed for maintenance', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panel } = await panelOver(host)
    useAppStore().maintenanceBy = 'Dee'
    await flushPromises()
    expect([shownIn(panel, 'related-new-line'), shownIn(panel, 'related-remove'), await typeable(panel)]).toEqual([false, false, false])
  })

  it('a loan field the role holds read-only is not typed into, the others are', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    host.loansDef.fields = host.loansDef.fields.map((f) => (f.ident === 'weeks' ? { ...f, read_only: true } : f))
    const { panel } = await panelOver(host)
    await panel.get('[data-test=related-line] [data-field=weeks] [data-test=cell-shown]').trigger('click')
    expect(panel.find('[data-test=cell-editor]').exists()).toBe(false)
    expect(await typeable(panel)).toBe(true)
  })

  it.each([
    ['no title', { type: 'null' } as const],
    ['a title of blanks', text('   ')],
  ])('a book with %s offers no new line, says what to fill in, and nothing relates to nothing', async (_, title) => {
    const host = new FakeRelatedHost(2)
    host.records[0]!.values[0] = title
    const { panels, panel } = await panelOver(host)
    expect(shownIn(panel, 'related-new-line')).toBe(false)
    expect(panel.get('[data-test=related-none]').text()).toBe('No Loans records for this one yet.')
    expect(panel.get('[data-test=panel-why]').text()).toBe('Fill in Title on this record, and then Loans records can be added here.')
    // A line typed before the title was emptied is refused by the program, in words.
    panels.stage({ near: 'books', relationship: bookLoans.name, parent: 1, far: 'loans' }, { id: null, version: null, stored: {} }, 'borrower', text('Zoe'), { fills: { book: title } })
    expect(await panels.save(contextKey(where, null))).toBe(false)
    expect(host.loans).toEqual([])
    expect(panels.held[contextKey(where, null)]?.refusal?.said?.key).toBe('related.emptyKey')
  })

  it('a new line is sent under the book it belongs to; a changed line is not', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panel } = await panelOver(host)
    await typeInto(lines(panel)[0]!.element, 'borrower', 'Ada')
    await focusTo(panel.get('[data-test=related-new-line] [data-test=cell-shown]').element as HTMLElement)
    await typeInto(panel.get('[data-test=related-new-line]').element, 'borrower', 'Zoe')
    await focusTo(lines(panel)[0]!.element.querySelector<HTMLElement>('[data-test=related-remove]')!)
    expect(host.sent.map((c) => [c.edits[0]!.edit, c.under])).toEqual([
      ['update', undefined],
      ['insert', { relationship: bookLoans.name, table: 'books', id: 1 }],
    ])
  })

  it('says in its live region what was saved, added and deleted', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann', 'Bea')
    const { panel } = await panelOver(host)
    const said = () => panel.get('[data-test=panel-announce]')
    expect(said().attributes('aria-live')).toBe('polite')
    await typeInto(lines(panel)[0]!.element, 'borrower', 'Ada')
    await focusTo(panel.get('[data-test=related-new-line] [data-test=cell-shown]').element as HTMLElement)
    expect(said().text()).toBe('“Ada” saved in Loans.')
    await typeInto(panel.get('[data-test=related-new-line]').element, 'weeks', '3')
    await focusTo(lines(panel)[0]!.element.querySelector<HTMLElement>('[data-test=related-remove]')!)
    // A new line without a name of its own is named as a new line.
    expect(said().text()).toBe('“3” added to Loans.')
    await lines(panel)[1]!.get('[data-test=related-remove]').trigger('click')
    await flushPromises()
    ;(document.querySelector('[data-test=related-delete-go]') as HTMLButtonElement).click()
    await flushPromises()
    expect(said().text()).toBe('“Bea” deleted from Loans. It can be put back for a moment.')
  })

  it.each([
    ['a value the user can correct', { error: 'invalid', data: { message: 'no', said: { key: 'value.outOfRange', params: { field: 'Weeks', got: '99' } }, at: 0 } }, 'Correct it and leave the row to save it again, or press Esc to undo this row.'],
    ['a record somebody else holds', { error: 'invalid', data: { message: 'no', said: { key: 'lock.held', params: { holder: 'Dee' } }, at: 0 } }, 'Leave the row to try again, or press Esc to undo it.'],
    ['a role’s limit', { error: 'denied', data: { action: 'add records to Loans', said: { key: 'denied.addRecords', params: { table: 'Loans' } } } }, 'Leave the row to try again, or press Esc to undo it.'],
  ])('a refused line says what to do about %s', async (_, failure, hint) => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panel } = await panelOver(host)
    host.commitFailure = failure
    await typeInto(lines(panel)[0]!.element, 'weeks', '99')
    await focusTo(panel.get('[data-test=related-new-line] [data-test=cell-shown]').element as HTMLElement)
    await typeInto(panel.get('[data-test=related-new-line]').element, 'borrower', 'Zoe')
    await focusTo(lines(panel)[0]!.element.querySelector<HTMLElement>('[data-test=related-remove]')!)
    // One note at a time: the refusal of the line the user is in, under it, with its hint;
    // the other refused line is marked as not saved.
    const notes = () => panel.findAll('[data-test=panel-note]')
    const above = (note: VueWrapper | { element: Element }) => note.element.closest('tr')?.previousElementSibling
    expect(notes().map((n) => n.get('[data-test=related-refusal-hint]').text())).toEqual([hint])
    expect(above(notes()[0]!)).toBe(lines(panel)[0]!.element)
    expect(panel.get('[data-test=related-sent-mark]').text()).toBe('Not saved')
    // Undoing that line brings the other one's note, under the sent line.
    lines(panel)[0]!.element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(notes().map((n) => n.get('[data-test=related-refusal-hint]').text())).toEqual([hint])
    expect(above(notes()[0]!)).toBe(panel.get('[data-test=related-sent-line]').element)
  })

  it('entering the new line while the book’s title is unsaved asks for the book to be saved first', async () => {
    const host = new FakeRelatedHost(1)
    const { panel } = await panelOver(host, 1, { nearMoved: ['price'] })
    const enter = async () => {
      await focusTo(document.body)
      await focusTo(panel.get('[data-test=related-new-line] [data-test=cell-shown]').element as HTMLElement)
    }
    await enter()
    expect(panel.emitted('saveParent')).toBeUndefined()
    // While it is saved the new line cannot be typed into; a failure is said under it.
    await panel.setProps({ nearMoved: ['title'], parentSaving: true })
    await enter()
    expect(panel.emitted('saveParent')).toHaveLength(1)
    expect(panel.find('[data-test=cell-editor]').exists()).toBe(false)
    await panel.setProps({ parentSaving: false, parentNote: 'This record has to be saved before anything can be added to it here.' })
    const note = panel.get('[data-test=panel-note]')
    expect([note.text(), note.element.closest('tr')?.previousElementSibling]).toEqual([
      'This record has to be saved before anything can be added to it here.',
      panel.get('[data-test=related-new-line]').element,
    ])
  })
})

describe('the related panel’s columns and rows', () => {
  const heads = (panel: VueWrapper) => panel.findAll('thead th').map((th) => th.text()).slice(0, -1)

  it.each([
    ['no columns: the far table’s first four fields', [], ['Book', 'Borrower', 'Weeks', 'Due']],
    ['the item’s columns in its order', ['weeks', 'borrower'], ['Weeks', 'Borrower']],
    ['a column the loans no longer have, or the role does not see, left out', ['gone', 'note', 'weeks'], ['Weeks']],
  ])('%s', async (_, columns, want) => {
    const host = new FakeRelatedHost(1)
    host.loansDef.fields = [...host.loansDef.fields, fieldDef('due', 'Due', { kind: 'date' }), fieldDef('note', 'Note', { kind: 'text', max_len: null })]
    host.hiddenLoanFields.add('note')
    host.lend(1, 'Ann')
    const { panel } = await panelOver(host, 1, { columns })
    expect(heads(panel)).toEqual(want)
  })

  it('shows the join field, the new line with the book’s value in it, and types into neither', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panel } = await panelOver(host)
    const line = lines(panel)[0]!
    await line.get('[data-field=book] [data-test=cell-shown]').trigger('click')
    expect(panel.find('[data-test=cell-editor]').exists()).toBe(false)
    expect(panel.get('[data-test=related-new-line] [data-field=book]').text()).toBe('Book 1')
    await panel.get('[data-test=related-new-line] [data-field=book] [data-test=cell-shown]').trigger('click')
    expect(panel.find('[data-test=cell-editor]').exists()).toBe(false)
  })

  it.each([
    ['the item’s order', { field: 'borrower', descending: true }, [{ field: 'borrower', descending: true }], ['Cy', 'Bea', 'Ann']],
    ['a field the loans no longer have: the order they were added', { field: 'gone', descending: true }, [], ['Bea', 'Cy', 'Ann']],
    ['no order', null, [], ['Bea', 'Cy', 'Ann']],
  ])('reads the rows in %s', async (_, sort, asked, want) => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Bea', 'Cy', 'Ann')
    const { panel } = await panelOver(host, 1, { sort })
    expect(host.asked[0]!.sort).toEqual(asked)
    expect(lines(panel).map((l) => l.get('[data-field=borrower]').text())).toEqual(want)
  })

  /** A panel over 120 loans whose list is `height` pixels tall, its rows 1,000 pixels of it. */
  async function longPanel(host: FakeRelatedHost, height: number) {
    const grid = useGridStore()
    grid.bind(host)
    usePanelsStore().bind(host)
    await grid.open('books')
    held.mounted = mount(RelatedPanel, {
      props: { relationship: bookLoans, near: 'books', parent: 1, nearValues: { title: text('Book 1') }, nearFields: grid.fields, context },
      global: { plugins: [held.pinia, words()] },
      attachTo: document.body,
    })
    const box = held.mounted.get('[data-test=related-list]').element as HTMLElement
    Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => 1000 })
    Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => height })
    await flushPromises()
    return { panel: held.mounted, box }
  }

  it('reads 50 rows, and 50 more when the list is scrolled near its end', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, ...Array.from({ length: 120 }, (_, i) => `Reader ${i + 1}`))
    const { panel, box } = await longPanel(host, 200)
    expect([lines(panel).length, panel.get('[data-test=related-count]').text()]).toEqual([50, '120 records'])
    box.scrollTop = 700
    box.dispatchEvent(new Event('scroll'))
    await flushPromises()
    expect(lines(panel).length).toBe(50)
    box.scrollTop = 760
    box.dispatchEvent(new Event('scroll'))
    await flushPromises()
    expect(lines(panel).length).toBe(100)
    expect(host.asked.map((a) => [a.offset, a.limit])).toEqual([[0, 50], [50, 50]])
  })

  it('a list too short to scroll reads on until all are loaded, and a reread reads as many again', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, ...Array.from({ length: 120 }, (_, i) => `Reader ${i + 1}`))
    const { panel } = await longPanel(host, 1000)
    expect(lines(panel).length).toBe(120)
    expect(host.asked.map((a) => [a.offset, a.limit])).toEqual([[0, 50], [50, 50], [100, 50]])
    host.asked = []
    host.theirLoanEdit(3, { borrower: text('Zed') }, 'Dee')
    usePanelsStore().noticed({ notice: 'row_changed', table: 'loans', id: 3 })
    await flushPromises()
    expect(host.asked.map((a) => [a.offset, a.limit])).toEqual([[0, 120]])
    expect([lines(panel).length, lines(panel)[2]!.get('[data-field=borrower]').text()]).toEqual([120, 'Zed'])
  })
})

describe('the related panel’s keys and notes', () => {
  const newLine = (panel: VueWrapper) => panel.get('[data-test=related-new-line]').element as HTMLElement
  const tab = (at: Element) => {
    const press = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })
    at.dispatchEvent(press)
    return press
  }

  it('Tab from the new line’s last cell sends it as a line marked “Saving…”, says it was added and leaves a fresh new line with the focus', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panels, panel } = await panelOver(host)
    await typeInto(newLine(panel), 'borrower', 'Zoe')
    host.holdCommits()
    // The last cell's box is open; Tab commits it and sends the line.
    await typeInto(newLine(panel), 'weeks', '3', 'Tab')
    await flushPromises()
    expect(host.sent.at(-1)!.edits).toEqual([{ edit: 'insert', values: { book: text('Book 1'), borrower: text('Zoe'), weeks: weeks(3) } }])
    const sent = panel.get('[data-test=related-sent-line]')
    expect([sent.get('[data-field=borrower]').text(), sent.get('[data-test=related-sent-mark]').text(), sent.classes()]).toEqual(['Zoe', 'Saving…', expect.arrayContaining(['opacity-60'])])
    expect(panels.held[contextKey(where, null)]).toBeUndefined()
    expect(document.activeElement?.closest('[data-test=related-new-line] [data-field=borrower]')).not.toBeNull()
    host.release()
    await flushPromises()
    expect(panel.get('[data-test=panel-announce]').text()).toBe('“Zoe” added to Loans.')
    expect(lines(panel).map((l) => l.get('[data-field=borrower]').text())).toEqual(['Ann', 'Zoe'])
    expect(panel.find('[data-test=related-sent-line]').exists()).toBe(false)
  })

  it('Tab from the last cell of an empty new line goes on to what follows the panel, and sends nothing', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panel } = await panelOver(host)
    const next = document.createElement('button')
    document.body.append(next)
    try {
      // From the open box of its last cell, and from that cell as shown once the box closed,
      // the focus is moved past the panel.
      const cell = () => newLine(panel).querySelector<HTMLElement>('[data-field=weeks]')!
      for (const closing of [false, true]) {
        cell().querySelector<HTMLElement>('[data-test=cell-shown]')!.click()
        await flushPromises()
        const box = cell().querySelector<HTMLElement>('[data-test=cell-editor]')!
        box.focus()
        if (closing) {
          box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
          await flushPromises()
          expect(document.activeElement?.getAttribute('data-test')).toBe('cell-shown')
        }
        tab(document.activeElement!)
        await flushPromises()
        expect(document.activeElement).toBe(next)
      }
      expect(host.sent).toEqual([])
    } finally {
      next.remove()
    }
  })

  it('a new line shows the far fields’ defaults, and a line begun takes its “today” as it is begun', async () => {
    const host = new FakeRelatedHost(1)
    host.loansDef.fields = [
      ...host.loansDef.fields.map((f) => (f.ident === 'weeks' ? { ...f, default_value: { default: 'value' as const, value: weeks(3) } } : f)),
      fieldDef('due', 'Due', { kind: 'date' }, { default_value: { default: 'today' as const } }),
    ]
    // The day as the clock reads it around the test (two, should midnight fall between).
    const days = [localDate(new Date())]
    const { panels, panel } = await panelOver(host, 1, { columns: ['borrower', 'weeks', 'due'] })
    const [fixed, due] = ['weeks', 'due'].map((f) => panel.get(`[data-test=related-new-line] [data-field=${f}]`).text())
    await typeInto(newLine(panel), 'borrower', 'Zoe')
    days.push(localDate(new Date()))
    expect(fixed).toBe('3')
    // Typing into one cell leaves the others showing their defaults.
    expect(panel.get('[data-test=related-new-line] [data-field=weeks]').text()).toBe('3')
    expect(days).toContain(due)
    // The fixed value is the program's to fill in; the day is the page's, taken as the line is begun.
    const fills = panels.held[contextKey(where, null)]!.fills
    expect([Object.keys(fills).sort(), fills.book, days]).toEqual([['book', 'due'], text('Book 1'), expect.arrayContaining([(fills.due as { value: string }).value])])
  })

  it('a line with a value that does not read is not sent when the focus leaves it', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panels, panel } = await panelOver(host)
    const first = lines(panel)[0]!.element
    await typeInto(first, 'borrower', 'Ada')
    await typeInto(first, 'weeks', 'many')
    expect(first.querySelector('[data-test=cell-problem]')).not.toBeNull()
    await focusTo(lines(panel)[0]!.element.querySelector<HTMLElement>('[data-test=related-remove]')!)
    await focusTo(document.body)
    expect([host.sent, panels.count]).toEqual([[], 1])
  })

  it('tells its keys below the panel while the focus is in it and no note is shown, and to assistive technology always', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panel } = await panelOver(host)
    const keys = () => panel.get('[data-test=panel-keys]')
    expect(panel.get('table').attributes('aria-describedby')).toBe(keys().attributes('id'))
    expect(keys().classes()).toContain('sr-only')
    await focusTo(lines(panel)[0]!.element.querySelector<HTMLElement>('[data-test=related-remove]')!)
    expect(keys().classes()).not.toContain('sr-only')
    host.commitFailure = { error: 'invalid', data: { message: 'no', said: null, at: 0 } }
    await typeInto(lines(panel)[0]!.element, 'borrower', 'Ada')
    await focusTo(newLine(panel).querySelector<HTMLElement>('[data-test=cell-shown]')!)
    expect([panel.findAll('[data-test=panel-note]').length, keys().classes()]).toEqual([1, expect.arrayContaining(['sr-only'])])
  })

  it('a failed delete is the note under its line, and Esc clears it', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann', 'Bea')
    const { panel } = await panelOver(host)
    host.commitFailure = { error: 'invalid', data: { message: 'no', said: { key: 'lock.held', params: { holder: 'Dee' } }, at: 0 } }
    await lines(panel)[1]!.get('[data-test=related-remove]').trigger('click')
    await flushPromises()
    ;(document.querySelector('[data-test=related-delete-go]') as HTMLButtonElement).click()
    await flushPromises()
    const note = panel.get('[data-test=panel-note]')
    expect([note.attributes('data-note'), note.element.closest('tr')?.previousElementSibling, lines(panel)[1]!.classes()]).toEqual([
      'removal',
      lines(panel)[1]!.element,
      expect.arrayContaining(['bg-red-50']),
    ])
    lines(panel)[1]!.element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(panel.find('[data-test=panel-note]').exists()).toBe(false)
  })

  it.each([
    ['a middle line: the line that followed it', 'Bea', 'Cy'],
    ['the last line: the new line', 'Cy', 'new'],
  ])('deleting %s takes the focus', async (_, gone, then) => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann', 'Bea', 'Cy')
    const { panel } = await panelOver(host)
    const idOf = (who: string) => host.loans.find((l) => l.values[1]?.type === 'text' && l.values[1].value === who)?.id ?? null
    const want = contextKey(where, then === 'new' ? null : idOf(then))
    const at = lines(panel).findIndex((l) => l.get('[data-field=borrower]').text() === gone)
    await lines(panel)[at]!.get('[data-test=related-remove]').trigger('click')
    await flushPromises()
    ;(document.querySelector('[data-test=related-delete-go]') as HTMLButtonElement).click()
    await flushPromises()
    // On that line's first cell that takes typing.
    expect([document.activeElement?.closest<HTMLElement>('[data-line]')?.dataset.line, document.activeElement?.closest('[data-field]')?.getAttribute('data-field')]).toEqual([want, 'borrower'])
  })

  it('a change lost to another person’s lease is said under its line, and Esc forgets it', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    host.loanHolders.set(1, 'Dee')
    const { panels, panel } = await panelOver(host)
    await typeInto(lines(panel)[0]!.element, 'borrower', 'Ada')
    await flushPromises()
    expect(panel.get('[data-test=panel-note-text]').text()).toBe('Dee is editing this record — your change was not kept. Try again when they have finished.')
    expect(panels.count).toBe(0)
    panels.noticed({ notice: 'record_freed', table: 'loans', id: 1 })
    host.loanHolders.delete(1)
    await flushPromises()
    expect(panel.find('[data-test=panel-note]').exists()).toBe(false)
  })
})

describe('one note across panels of one place', () => {
  it('a line refused in one panel is said there only, though both show it', async () => {
    const host = new FakeRelatedHost(1)
    host.lend(1, 'Ann')
    const { panels, panel } = await panelOver(host)
    const other = mount(RelatedPanel, {
      props: { relationship: bookLoans, near: 'books', parent: 1, nearValues: { title: text('Book 1') }, nearFields: useGridStore().fields, context, panel: 'loans again' },
      global: { plugins: [held.pinia, words()] },
      attachTo: document.body,
    })
    try {
      await flushPromises()
      host.commitFailure = { error: 'invalid', data: { message: 'no', said: null, at: 0 } }
      await typeInto(lines(panel)[0]!.element, 'borrower', 'Ada')
      await focusTo(panel.get('[data-test=related-new-line] [data-test=cell-shown]').element as HTMLElement)
      expect(panels.refused.length).toBe(1)
      expect([panel.findAll('[data-test=panel-note]').length, other.findAll('[data-test=panel-note]').length]).toEqual([1, 0])
      expect(lines(other)[0]!.get('[data-field=borrower]').text()).toBe('Ada')
    } finally {
      other.unmount()
    }
  })
})
