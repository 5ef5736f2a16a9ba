import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { getActivePinia } from 'pinia'
import { useGridStore } from '../src/grid/grid_store'
import { uninstallAll } from '../src/host/services'
import { makeI18n } from '../src/i18n'
import DatabasesScreen from '../src/screens/DatabasesScreen.vue'
import { useAppStore } from '../src/stores/app'
import { useConnectionStore } from '../src/stores/connection'
import { suggestedFileName, useFilesStore } from '../src/stores/files'
import { useNavigationStore } from '../src/stores/navigation'
import { world } from './links_fakes'
import { IpcRefusal, type Json } from '../src/shell/invoke'
import { openReportOf } from './shell_answers_fixture'
import { regionIs } from '../src/values/dates'

afterEach(() => {
  uninstallAll()
  document.body.innerHTML = ''
})

function screen() {
  useNavigationStore().show({ screen: 'databases' })
  return mount(DatabasesScreen, { global: { plugins: [getActivePinia()!, makeI18n('en')] }, attachTo: document.body })
}

describe('the file name proposed for a new database', () => {
  it.each([
    ['A/B: C', 'A B C.crv'],
    ['///', 'Database.crv'],
    ['  Shop\t\t and   Co ', 'Shop and Co.crv'],
    ['x<>|"?*y\\z', 'x y z.crv'],
    ['', 'Database.crv'],
  ])('%j gives %j', (name, file) => {
    expect(suggestedFileName(name, 'Database')).toBe(file)
  })
})

describe('switching to another database', () => {
  async function withUnsavedEdit() {
    const w = world(3)
    const grid = useGridStore()
    await grid.open('books')
    grid.edit(1, 'title', { type: 'text', value: 'Changed' })
    return { w, grid, files: useFilesStore() }
  }

  it('asks about unsaved records first; staying keeps the window on the database it has', async () => {
    const { w, grid, files } = await withUnsavedEdit()
    const opening = files.openPath('/docs/Other.crv')
    await flushPromises()
    expect(grid.leaving).not.toBeNull()
    expect(w.files.opened).toEqual([])
    grid.leaveStaying()
    expect(await opening).toBe(false)
    expect(w.files.opened).toEqual([])
    expect(useAppStore().databaseName).toBe('Shop')
    expect(grid.dirty).toBe(true)
  })

  it('opens the other database once the user lets the unsaved records go', async () => {
    const { w, grid, files } = await withUnsavedEdit()
    const opening = files.openPath('/docs/Other.crv')
    await flushPromises()
    grid.leaveDiscarding()
    expect(await opening).toBe(true)
    expect(w.files.opened).toEqual(['/docs/Other.crv'])
    expect(useAppStore().databaseName).toBe('/docs/Other.crv')
  })

  it('reads a table of the same name afresh from the database now open', async () => {
    const w = world(3)
    const grid = useGridStore()
    await grid.open('books')
    expect(await useFilesStore().openPath('/docs/Other.crv')).toBe(true)
    expect(w.books.calls.filter((c) => c.startsWith('rows'))).toEqual(['rows 0', 'rows 0'])
    expect(grid.table).toBe('books')
    expect(useNavigationStore().view).toEqual({ screen: 'table', table: 'books' })
  })

  it('keeps a failure as the problem and the open database as it was', async () => {
    const w = world(1)
    w.files.open = async () => Promise.reject('the file is not a database')
    const files = useFilesStore()
    expect(await files.openPath('/tmp/notes.txt')).toBe(false)
    expect(files.problem).not.toBeNull()
    expect(useAppStore().databaseName).toBe('Shop')
  })

  it('opens the file chosen in the dialog in a new window', async () => {
    const w = world(1)
    const opened = vi.fn(async () => null)
    w.files.chooseToOpen = async () => '/docs/Other.crv'
    w.files.openInNewWindow = opened
    expect(await useFilesStore().openDialogInNewWindow()).toBe(true)
    expect(opened).toHaveBeenCalledWith('/docs/Other.crv')
  })
})

describe('DatabasesScreen', () => {
  it('cannot open the database that is open from the recent list again', async () => {
    const w = world(1)
    w.files.recent = async () => [
      { path: '/tmp/Shop.crv', display_name: 'Shop', last_opened: '2024-03-05', exists: true, database_id: null, set_aside: false },
      { path: '/docs/Gone.crv', display_name: 'Gone', last_opened: '2024-01-05', exists: false, database_id: null, set_aside: false },
      { path: '/docs/Other.crv', display_name: 'Other', last_opened: '2024-02-05', exists: true, database_id: null, set_aside: false },
    ]
    const page = screen()
    await flushPromises()
    const rows = page.findAll('[data-test=recent-list] li')
    const openButtons = rows.map((row) => row.findAll('button')[0]!)
    expect(openButtons.map((b) => b.text())).toEqual(['Open now', 'Open', 'Open'])
    expect(openButtons.map((b) => b.attributes('disabled') !== undefined)).toEqual([true, true, false])
    expect(rows[1]!.text()).toContain('Not found')
    page.unmount()
  })

  it('opens the database that is open again when a restore waits for it, which applies the restore', async () => {
    const w = world(1)
    w.files.recent = async () => [{ path: '/tmp/Shop.crv', display_name: 'Shop', last_opened: '2024-03-05', exists: true, database_id: null, set_aside: false }]
    const page = screen()
    await flushPromises()
    const open = () => page.get('[data-test=recent-open]')
    expect(open().attributes('disabled')).toBeDefined()
    useAppStore().waitingRestore(true)
    await flushPromises()
    expect(open().text()).toBe('Open now')
    await open().trigger('click')
    await flushPromises()
    expect(w.files.opened).toEqual(['/tmp/Shop.crv'])
    // Opened again, nothing waits any more.
    expect(useAppStore().restoreWaiting).toBe(false)
    page.unmount()
  })

  it('writes when a database was last opened in the system region, whatever the interface speaks', async () => {
    const w = world(1)
    w.files.recent = async () => [{ path: '/docs/Other.crv', display_name: 'Other', last_opened: '2024-03-25T10:00:00', exists: true, database_id: null, set_aside: false }]
    regionIs('de_DE.UTF-8')
    try {
      const page = screen()
      await flushPromises()
      expect(page.get('[data-test=recent-list] li').text()).toContain('Last opened 25.3.2024')
      page.unmount()
    } finally {
      regionIs(undefined)
    }
  })

  it('names the computer that shares the database the window works in', async () => {
    world(1)
    useConnectionStore().tookSeat({ database: 'Stock', server: 'front-desk', address: '10.0.0.2', signed_in_as: 'Ann' })
    const page = screen()
    await flushPromises()
    expect(page.get('[data-test=current-database]').text()).toBe('Stock')
    expect(page.text()).toContain('On front-desk')
    page.unmount()
  })

  it('offers the open dialog for a new window where new windows can be opened', async () => {
    const w = world(1)
    const page = screen()
    await flushPromises()
    expect(page.find('[data-test=open-new-window]').exists()).toBe(true)
    w.files.openInNewWindow = undefined
    page.unmount()
    const plain = screen()
    await flushPromises()
    expect(plain.find('[data-test=open-new-window]').exists()).toBe(false)
    plain.unmount()
  })
})

describe('disconnecting from a shared database', () => {
  async function connectedWithEdit() {
    const w = world(3)
    const grid = useGridStore()
    await grid.open('books')
    grid.edit(1, 'title', { type: 'text', value: 'Changed' })
    await flushPromises()
    const connection = useConnectionStore()
    connection.tookSeat({ database: 'Shop', server: 'Till', address: '10.0.0.2:4040', signed_in_as: 'Ann' })
    const asked: string[] = []
    w.sharing.disconnect = async () => {
      asked.push('disconnect')
      return Promise.reject({ error: 'invalid', data: { message: 'that database is open in another window' } })
    }
    return { grid, connection, asked }
  }

  it('asks about unsaved records first; staying keeps them and their lease, and nothing is sent', async () => {
    const { grid, connection, asked } = await connectedWithEdit()
    const leaving = connection.disconnect()
    await flushPromises()
    grid.leaveStaying()
    expect(await leaving).toBe(false)
    expect([asked, grid.dirty, grid.held.has(1), connection.remote?.server, connection.problem]).toEqual([[], true, true, 'Till', null])
  })

  it('a refusal leaves the window on the shared database and says why', async () => {
    const { grid, connection, asked } = await connectedWithEdit()
    const leaving = connection.disconnect()
    await flushPromises()
    grid.leaveDiscarding()
    expect(await leaving).toBe(false)
    expect([asked, connection.remote?.server, connection.problem?.kind]).toEqual([['disconnect'], 'Till', 'invalid'])
    expect(useAppStore().databaseName).toBe('Shop')
  })
})

describe('where the open database lies', () => {
  it('names its folder and shows the file in the file manager, or words why it could not', async () => {
    const w = world(1)
    const shown: string[] = []
    let refusal: Json | null = null
    w.files.showInFileManager = async (path) => {
      shown.push(path)
      if (refusal !== null) throw new IpcRefusal(refusal)
    }
    await useAppStore().switched(openReportOf({ database: '/tmp/Shop.crv', display_name: 'Shop' }))
    const page = screen()
    await flushPromises()
    expect(page.get('[data-test=current-folder]').text()).toBe('Kept in /tmp')
    await page.get('[data-test=show-in-file-manager]').trigger('click')
    await flushPromises()
    expect(shown).toEqual(['/tmp/Shop.crv'])
    refusal = { error: 'invalid', data: { message: 'x', said: { key: 'file.cannotShow', params: { path: '/tmp/Shop.crv', why: 'no file manager' } } } }
    await page.get('[data-test=show-in-file-manager]').trigger('click')
    await flushPromises()
    expect(page.text()).toContain('The file manager could not show /tmp/Shop.crv: no file manager')
    page.unmount()
  })

  it('offers no file manager where there is none', async () => {
    world(1)
    await useAppStore().switched(openReportOf({ database: '/tmp/Shop.crv', display_name: 'Shop' }))
    const page = screen()
    await flushPromises()
    expect(page.find('[data-test=show-in-file-manager]').exists()).toBe(false)
    page.unmount()
  })
})
