import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { useFindStore } from '../src/finds/find_store'
import { useGridStore } from '../src/grid/grid_store'
import { uninstallAll } from '../src/host/services'
import { targetsFor, useLinksStore, type KnownHost } from '../src/links/links_store'
import { useAppStore } from '../src/stores/app'
import { useConnectionStore } from '../src/stores/connection'
import { useNavigationStore } from '../src/stores/navigation'
import { useSchemaStore } from '../src/stores/schema'
import { usePressingStore } from '../src/steps/pressing'
import type { RecentDatabase } from '../src/generated/shell_records'
import { id, otherId, recordLink, report, world } from './links_fakes'
import { notAsked, openReportOf, restoreListOf } from './shell_answers_fixture'

afterEach(() => {
  uninstallAll()
  vi.useRealTimers()
})

async function started() {
  const links = useLinksStore()
  await links.start()
  return links
}

describe('landing on a link to the open database', () => {
  it('opens the table and reads the page that holds the record', async () => {
    const w = world(120)
    const links = await started()
    await links.open(recordLink(120))
    const grid = useGridStore()
    expect(useNavigationStore().view).toEqual({ screen: 'table', table: 'books' })
    expect(grid.offset).toBe(100)
    expect(w.books.calls.filter((c) => c.startsWith('rows'))).toEqual(['rows 0', 'rows 100'])
    expect(links.landedOn).toEqual({ database: id, table: 'books', id: 120 })
    expect(grid.rows[grid.formIndex]?.id).toBe(120)
    expect(links.notes).toEqual([])
    expect(w.channel.sent.find((c) => c.command === 'locate_record')).toMatchObject({ args: { table: 'books', id: 120, made: null } })
  })

  it('does not read the page again when the grid shows the record already', async () => {
    const w = world(120)
    const links = await started()
    await useGridStore().open('books')
    await links.open(recordLink(3, '?made=2024-03-05%2014%3A30'))
    expect(w.books.calls.filter((c) => c.startsWith('rows'))).toEqual(['rows 0'])
    expect(w.channel.sent.find((c) => c.command === 'locate_record')).toMatchObject({ args: { made: '2024-03-05 14:30' } })
    expect(links.landedOn?.id).toBe(3)
  })

  it('shows all records when the find does not hold the record', async () => {
    world(10)
    const links = await started()
    const grid = useGridStore()
    await grid.show('books', { requests: [] }, 'Cheap')
    await links.open(recordLink(4))
    expect(grid.find).toBeNull()
    expect(links.notes.map((n) => n.kind)).toEqual(['shownAll'])
    expect(links.landedOn?.id).toBe(4)
  })

  it.each([
    ['a deleted record', recordLink(99), 'deleted'],
    ['a table that is gone', `orvan://table/${id}/loans?table=Loans%0A`, 'tableGone'],
  ])('%s leaves a note and no landing', async (_what, text, kind) => {
    world(10)
    const links = await started()
    await links.open(text)
    expect(links.notes.map((n) => n.kind)).toEqual([kind])
    expect(links.landedOn).toBeNull()
  })

  it('names the gone table by the name the link carries, cleaned, else by its identifier', async () => {
    world(1)
    const links = await started()
    await links.open(`orvan://table/${id}/loans?table=Lo%07ans`)
    expect(links.notes).toEqual([{ kind: 'tableGone', table: 'Loans' }])
    await links.open(`orvan://table/${id}/loans`)
    expect(links.notes).toEqual([{ kind: 'tableGone', table: 'loans' }])
  })

  it('shows the form the link names when it is there, else says it is gone', async () => {
    const w = world(5)
    w.forms = ['Card']
    const links = await started()
    await links.open(`orvan://table/${id}/books?form=Card`)
    expect(useNavigationStore().view).toEqual({ screen: 'table', table: 'books', form: 'Card' })
    expect(links.notes).toEqual([])
    await links.open(`orvan://table/${id}/books?form=Label`)
    expect(useNavigationStore().view).toEqual({ screen: 'table', table: 'books' })
    expect(links.notes).toEqual([{ kind: 'formGone', form: 'Label' }])
  })

  it.each([
    ['a typed value on the find screen', 'find', 'Austen', '', ['findLeft']],
    ['only the end of a range typed', 'find', ' ', '20', ['findLeft']],
    ['rows left blank (spaces only)', 'find', '  ', '', []],
    ['a typed find while another screen shows', 'home', 'Austen', '', []],
  ] as const)('%s: the note says the find was left unfinished when it was', async (_what, screen, text, to, kinds) => {
    world(5)
    const links = await started()
    const find = useFindStore()
    const typed = [{ key: 1, rows: [{ key: 2, field: 'title', tag: 'contains' as const, text, to }], omit: false }]
    find.requests = typed
    useNavigationStore().show(screen === 'find' ? { screen, table: 'books' } : { screen })
    await links.open(recordLink(2))
    expect(links.notes.map((n) => n.kind)).toEqual(kinds)
    expect(links.landedOn?.id).toBe(2)
    // What was typed stays for the user's return to the find screen.
    expect(find.requests).toEqual(typed)
  })

  it('asks to leave unsaved work on another table first, and stays when told to', async () => {
    world(5)
    const links = await started()
    const grid = useGridStore()
    await grid.open('books')
    grid.edit(1, 'title', { type: 'text', value: 'Changed' })
    grid.table = 'authors'
    const following = links.open(recordLink(2))
    await flushPromises()
    expect(grid.leaving).not.toBeNull()
    grid.leaveStaying()
    await following
    expect(links.landedOn).toBeNull()
    expect(grid.table).toBe('authors')
  })
})

describe('following a link to another database', () => {
  it('hands it to the window that has it open', async () => {
    const w = world()
    w.handOver.mockResolvedValue(true)
    const links = await started()
    const text = `orvan://table/${otherId}/books`
    await links.open(text)
    expect(w.handOver).toHaveBeenCalledWith(text)
    expect(links.notes).toEqual([{ kind: 'otherWindow' }])
    expect(links.question).toBeNull()
  })

  it('offers the one file this computer knows it from and lands after opening it', async () => {
    const w = world(5)
    w.recent = [
      { path: '/old/Shop.crv', display_name: 'Shop (old)', last_opened: '2026-01-01 09:00:00', exists: true, database_id: otherId, set_aside: true },
      { path: '/docs/Shop.crv', display_name: 'Shop', last_opened: '2026-01-01 09:00:00', exists: true, database_id: otherId.toUpperCase(), set_aside: false },
    ]
    w.paths['/docs/Shop.crv'] = otherId
    const links = await started()
    const text = `orvan://record/${otherId}/books/4`
    await links.open(text)
    expect(links.question).toEqual({ kind: 'open', link: text, name: 'Shop', to: { kind: 'file', path: '/docs/Shop.crv', name: 'Shop' } })
    const q = links.question!
    await links.openAt(q.kind === 'open' ? q.to : { kind: 'file', path: '', name: '' })
    await flushPromises()
    expect(w.files.opened).toEqual(['/docs/Shop.crv'])
    expect(links.landedOn).toEqual({ database: otherId, table: 'books', id: 4 })
    expect(links.question).toBeNull()
  })

  it('says the file is another database now when what opened is not the link\'s', async () => {
    const w = world(5)
    w.recent = [{ path: '/docs/Shop.crv', display_name: 'Shop', last_opened: '2026-01-01 09:00:00', exists: true, database_id: otherId, set_aside: false }]
    w.paths['/docs/Shop.crv'] = '11111111111111111111111111111111'
    const links = await started()
    await links.open(`orvan://table/${otherId}/books`)
    const q = links.question!
    if (q.kind !== 'open') throw new Error(`asked ${q.kind}`)
    await links.openAt(q.to)
    await flushPromises()
    expect(links.question).toMatchObject({ kind: 'replaced', path: '/docs/Shop.crv' })
  })

  it.each([
    [true, { notes: [{ kind: 'otherWindow' }], question: null }],
    [false, { notes: [], question: { kind: 'replaced', path: '/docs/Shop.crv' } }],
  ])('opens the file in a new window and hands the link there (taken: %s)', async (taken, expected) => {
    const w = world(5)
    w.recent = [{ path: '/docs/Shop.crv', display_name: 'Shop', last_opened: '2026-01-01 09:00:00', exists: true, database_id: otherId, set_aside: false }]
    const links = await started()
    const text = `orvan://record/${otherId}/books/4?db=Shop`
    await links.open(text)
    w.handOver.mockClear()
    w.handOver.mockResolvedValue(taken)
    const q = links.question!
    if (q.kind !== 'open') throw new Error(`asked ${q.kind}`)
    await links.openInNewWindow(q.to)
    expect(w.handOver).toHaveBeenCalledWith(text)
    expect(links.notes).toEqual(expected.notes)
    if (expected.question === null) expect(links.question).toBeNull()
    else expect(links.question).toMatchObject(expected.question)
  })

  it('signs in to the computer that shares the database, keeping a refusal on the question', async () => {
    const w = world(5)
    w.known = [{ database: 'Shop', server: 'front-desk', fingerprint: 'ab:cd', address: '10.0.0.2', database_id: otherId, last_connected: null }]
    const tries: unknown[] = []
    const remote = { database: 'Shop', server: 'front-desk', signed_in_as: 'Ann', address: '10.0.0.2', database_id: otherId }
    let connected = false
    w.sharing.connect = async (host, login, password) => {
      tries.push({ host, login, password })
      if (password !== 'right') throw { error: 'invalid', data: { message: 'wrong password', said: null, at: null } }
      connected = true
      return remote
    }
    w.sharing.connection = async () => (connected ? remote : null)
    w.channel.install({
      files: w.files,
      sharing: w.sharing,
      arrivals: { take: () => w.take(), handOver: (link) => w.handOver(link) },
      restore: { openReport: async () => report(otherId), list: async () => restoreListOf(), examine: notAsked, stage: notAsked, stop: async () => false, cancel: async () => null, backupStatus: async () => null },
    })
    const links = await started()
    await links.open(`orvan://record/${otherId}/books/2`)
    const q = links.question!
    if (q.kind !== 'open') throw new Error(`asked ${q.kind}`)
    await links.openAt(q.to)
    expect(links.question).toMatchObject({ kind: 'signIn', name: 'Shop', failure: null })
    await links.signIn('ann', 'wrong')
    expect(links.question).toMatchObject({ kind: 'signIn' })
    expect(links.question?.kind === 'signIn' && links.question.failure).toBeTruthy()
    await links.signIn('ann', 'right')
    await flushPromises()
    expect(tries).toMatchObject([
      { host: { fingerprint: 'ab:cd', addresses: ['10.0.0.2'] }, login: 'ann', password: 'wrong' },
      { login: 'ann', password: 'right' },
    ])
    expect(useConnectionStore().remote).toMatchObject({ server: 'front-desk', signed_in_as: 'Ann' })
    expect(links.question).toBeNull()
    expect(links.landedOn).toEqual({ database: otherId, table: 'books', id: 2 })
  })

  it('drops the answer of an older link when a newer one arrived meanwhile', async () => {
    const w = world()
    let release: (value: RecentDatabase[]) => void = () => undefined
    w.files.recentForLinks = () => new Promise((resolve) => (release = resolve))
    const links = await started()
    const first = links.open(`orvan://table/${otherId}/books?db=First`)
    await flushPromises()
    const second = links.open('orvan://view/0123')
    release([])
    await Promise.all([first, second])
    expect(links.question).toEqual({ kind: 'malformed' })
  })

  it('tells a newer kind of link from text that is no link', async () => {
    world()
    const links = await started()
    await links.open(`orvan://saved-find/${id}/books`)
    expect(links.question).toEqual({ kind: 'newer' })
    await links.open('orvan://record/abc/books/1')
    expect(links.question).toEqual({ kind: 'malformed' })
  })

  it('waits while the grid asks about leaving, then follows', async () => {
    world(5)
    const links = await started()
    const grid = useGridStore()
    await grid.open('books')
    grid.edit(1, 'title', { type: 'text', value: 'Changed' })
    grid.leaveThen(() => undefined, () => undefined)
    const following = links.open('not a link')
    await flushPromises()
    expect(links.question).toBeNull()
    grid.leaveStaying()
    await following
    expect(links.question).toEqual({ kind: 'malformed' })
  })

  it.each(['a step message', 'the question before a run over every record'])('waits while %s is open, then follows', async (what) => {
    world(5)
    const links = await started()
    const pressing = usePressingStore()
    const closing = what === 'a step message' ? (void pressing.say('Hello'), () => pressing.ok()) : (void pressing.askLoop('Mark', 5, null), () => pressing.answerLoop(false))
    const following = links.open('not a link')
    await flushPromises()
    expect(links.question).toBeNull()
    closing()
    await following
    expect(links.question).toEqual({ kind: 'malformed' })
  })
})

describe('choosing where a link leads', () => {
  const file = (path: string, more: object = {}) => ({ path, display_name: path, exists: true, database_id: id, set_aside: false, ...more })
  const host = (server: string, last: string | null): KnownHost => ({
    database: 'Shop', server, fingerprint: server, address: '10.0.0.1', database_id: id, last_connected: last,
  })

  it.each([
    ['one file', [file('/a')], [], { kind: 'open', name: '/a' }],
    ['a set-aside copy beside another', [file('/a', { set_aside: true }), file('/b')], [], { kind: 'open', name: '/b' }],
    ['only set-aside copies', [file('/a', { set_aside: true })], [], { kind: 'open', name: '/a' }],
    ['a set-aside copy beside a host', [file('/a', { set_aside: true })], [host('desk', null)], { kind: 'open', name: 'Shop' }],
    ['two copies', [file('/a'), file('/b')], [], { kind: 'which' }],
    ['a file that is not there', [file('/a', { exists: false })], [], { kind: 'missing', path: '/a' }],
    ['another database', [file('/a', { database_id: otherId })], [], { kind: 'unknown', name: 'Named' }],
  ])('%s', (_case, recent, known, expected) => {
    expect(targetsFor('link', id, 'Named', recent, known)).toMatchObject(expected)
  })

  it('offers the files first, then the host connected to last (a later entry wins a tie)', () => {
    const q = targetsFor('link', id, null, [file('/a')], [host('old', '2024-01-01'), host('new', '2024-05-01'), host('tie', '2024-05-01')])
    expect(q.kind === 'which' && q.to.map((t) => (t.kind === 'file' ? t.path : t.host.server))).toEqual(['/a', 'tie'])
  })
})

describe('arrivals', () => {
  it('holds files back until started, then opens them and follows the links', async () => {
    const w = world(3)
    w.take.mockResolvedValueOnce({ links: ['nowhere'], files: ['/docs/Shop.crv'], new_databases: [] })
    const links = useLinksStore()
    await links.collect()
    expect(w.files.opened).toEqual([])
    expect(links.question).toBeNull()
    await links.start()
    await flushPromises()
    expect(w.files.opened).toEqual(['/docs/Shop.crv'])
    expect(links.question).toEqual({ kind: 'malformed' })
  })

  it('says when the arrivals could not be taken', async () => {
    const w = world()
    w.take.mockRejectedValueOnce('this window has closed')
    const links = await started()
    expect(links.notes).toMatchObject([{ kind: 'notTaken' }])
  })

  it('asks the open question again after another database was opened', async () => {
    const w = world()
    const links = await started()
    const text = `orvan://table/${otherId}/books?db=Other`
    await links.open(text)
    expect(links.question).toEqual({ kind: 'unknown', link: text, name: 'Other' })
    w.recent = [{ path: '/o.crv', display_name: 'Other', last_opened: '2026-01-01 09:00:00', exists: true, database_id: otherId, set_aside: false }]
    links.forget()
    await flushPromises()
    expect(links.question).toMatchObject({ kind: 'open', name: 'Other' })
  })
})

describe('copying a link', () => {
  function clipboard(write: (text: string) => Promise<void>) {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true })
  }

  it('puts the record link on the clipboard and clears the mark after 4 s', async () => {
    world(3)
    vi.useFakeTimers()
    const written: string[] = []
    clipboard(async (text) => void written.push(text))
    const links = await started()
    await useSchemaStore().load()
    await useGridStore().open('books')
    useNavigationStore().openTable('books', 'Card')
    await links.copy({ id: 2, made: '2024-03-05 14:30:00' }, 'row')
    expect(written[0]).toBe(`orvan://record/${id}/books/2?form=Card&db=Shop&table=Books&made=2024-03-05%2014%3A30%3A00`)
    expect(links.copied).toBe('row')
    vi.advanceTimersByTime(3999)
    expect(links.copied).toBe('row')
    vi.advanceTimersByTime(1)
    expect(links.copied).toBeNull()
  })

  it.each([
    ['a database without an identity', false, false, 'noIdentity'],
    ['a shared database without an identity', true, false, 'noIdentityHost'],
    ['a refused clipboard', false, true, 'clipboard'],
  ])('names the problem with %s', async (_case, hosted, identity, reason) => {
    world(3)
    clipboard(async () => Promise.reject(new Error('denied')))
    const links = await started()
    const app = useAppStore()
    if (!identity) app.report = openReportOf({ database: '/tmp/Shop.crv', display_name: 'Shop', database_id: null })
    if (hosted) useConnectionStore().tookSeat({ database: 'Shop', server: 'desk', address: '10.0.0.1', signed_in_as: 'Ann' })
    await useGridStore().open('books')
    await links.copy(null, 'table')
    expect(links.copyProblem).toEqual({ from: 'table', reason })
    expect(links.copied).toBeNull()
  })
})
