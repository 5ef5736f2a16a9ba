import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { getActivePinia } from 'pinia'
import { useGridStore } from '../src/grid/grid_store'
import { uninstallAll } from '../src/host/services'
import { screenId } from '../src/controls/focus'
import { makeI18n } from '../src/i18n'
import LinkDialog from '../src/links/LinkDialog.vue'
import LinkNotes from '../src/links/LinkNotes.vue'
import { useLinksStore } from '../src/links/links_store'
import { useNavigationStore } from '../src/stores/navigation'
import { id, otherId, recordLink, world } from './links_fakes'

afterEach(() => {
  uninstallAll()
  document.body.innerHTML = ''
})

function mounted(component: typeof LinkDialog | typeof LinkNotes) {
  return mount(component, { global: { plugins: [getActivePinia()!, makeI18n('en')] }, attachTo: document.body })
}

// This computer knows two copies of the database the links name.
function twoCopies() {
  world().recent = [
    { path: '/a/Shop.crv', display_name: 'Shop', last_opened: '2026-01-01 09:00:00', exists: true, database_id: otherId, set_aside: false },
    { path: '/b/Shop.crv', display_name: 'Shop', last_opened: '2026-01-01 09:00:00', exists: true, database_id: otherId, set_aside: false },
  ]
}

function focusedButton(): HTMLButtonElement {
  const button = document.createElement('button')
  document.body.append(button)
  button.focus()
  return button
}

describe('LinkDialog', () => {
  it('asks which copy to open, cycles the focus with Tab and gives it back on Escape', async () => {
    twoCopies()
    const before = focusedButton()
    const dialog = mounted(LinkDialog)
    const links = useLinksStore()
    await links.start()
    await links.open(`orvan://table/${otherId}/books`)
    await flushPromises()
    const buttons = dialog.findAll('button')
    expect(buttons.map((b) => b.text())).toEqual(['“Shop” — /a/Shop.crv', '“Shop” — /b/Shop.crv', 'Cancel'])
    expect(document.activeElement).toBe(buttons[0]!.element)
    const box = dialog.get('[role=dialog]')
    await box.trigger('keydown', { key: 'Tab', shiftKey: true })
    expect(document.activeElement).toBe(buttons[2]!.element)
    await box.trigger('keydown', { key: 'Tab' })
    expect(document.activeElement).toBe(buttons[0]!.element)
    await box.trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(links.question).toBeNull()
    expect(dialog.find('[data-test=link-dialog]').exists()).toBe(false)
    expect(document.activeElement).toBe(before)
  })

  it('gives the focus to the screen when what had it has gone meanwhile', async () => {
    twoCopies()
    const screen = document.createElement('main')
    screen.id = screenId
    screen.innerHTML = '<h1>Books</h1><button data-test="cell">Dune</button>'
    document.body.append(screen)
    const cell = screen.querySelector<HTMLElement>('[data-test=cell]')!
    cell.focus()
    const dialog = mounted(LinkDialog)
    const links = useLinksStore()
    await links.start()
    await links.open(`orvan://table/${otherId}/books`)
    await flushPromises()
    expect(dialog.find('[data-test=link-dialog]').exists()).toBe(true)
    // The page under the question is redrawn: the cell that had the focus is not there any more.
    cell.remove()
    await dialog.get('[role=dialog]').trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(dialog.find('[data-test=link-dialog]').exists()).toBe(false)
    expect(document.activeElement).toBe(screen.querySelector('h1'))
  })

  it('asks a question that came before it was there, with the focus on its first answer', async () => {
    twoCopies()
    const before = focusedButton()
    const links = useLinksStore()
    await links.start()
    await links.open(`orvan://table/${otherId}/books`)
    const dialog = mounted(LinkDialog)
    await flushPromises()
    const first = dialog.get('button[data-first]')
    expect(first.text()).toBe('“Shop” — /a/Shop.crv')
    expect(document.activeElement).toBe(first.element)
    await dialog.get('[role=dialog]').trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(document.activeElement).toBe(before)
  })

  it('sends the user to open a database for a link this computer does not know', async () => {
    world()
    const dialog = mounted(LinkDialog)
    const links = useLinksStore()
    await links.start()
    await links.open(`orvan://table/${otherId}/books?db=Stock%20room`)
    await flushPromises()
    expect(dialog.get('[data-test=link-question]').text()).toBe(
      'This link says it’s for a database called “Stock room”, which this computer hasn’t opened.',
    )
    await dialog.get('button[data-first]').trigger('click')
    expect(useNavigationStore().view).toEqual({ screen: 'databases', opening: true })
    expect(links.question).toBeNull()
  })
})

describe('LinkNotes', () => {
  it('is information for the kinds that only inform and a warning otherwise', async () => {
    const w = world(5)
    w.handOver.mockResolvedValue(true)
    const notes = mounted(LinkNotes)
    const links = useLinksStore()
    await links.start()
    await links.open(`orvan://table/${otherId}/books`)
    await flushPromises()
    expect(notes.get('[data-test=link-notes]').classes()).toContain('strip-info')
    expect(notes.text()).toContain('That database is open in another window, so the link was opened there.')
    await links.open(`orvan://table/${id}/gone?table=Loans`)
    await flushPromises()
    expect(notes.get('[data-test=link-notes]').classes()).toContain('strip-warning')
    expect(notes.text()).toContain('This link says it’s for a table called “Loans”, which is not in this database any more.')
    await notes.get('[data-test=link-notes-dismiss]').trigger('click')
    expect(notes.find('[data-test=link-notes]').exists()).toBe(false)
  })

  it('offers the history of a deleted record, and putting it back when its delete can be undone', async () => {
    const w = world(5)
    const notes = mounted(LinkNotes)
    const links = useLinksStore()
    await links.start()
    const grid = useGridStore()
    await grid.open('books')
    grid.toggleDelete(4)
    await grid.save()
    await links.open(recordLink(4))
    await flushPromises()
    expect(notes.text()).toContain('record 4 in “Books” any more — it has been deleted')
    const buttons = notes.findAll('li button')
    expect(buttons.map((b) => b.text())).toEqual(['Show its history', 'Put it back'])
    await buttons[0]!.trigger('click')
    expect(links.historyOf).toEqual({ database: id, table: 'books', id: 4 })
    await buttons[1]!.trigger('click')
    await flushPromises()
    expect(w.books.calls).toContain('restore 4')
    expect(links.notes).toEqual([])
  })
})
