// The window moving into a shared database and back out: what waits, what is dropped and
// what is read again, and what a refusal leaves as it was.
import { beforeEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { useGridStore } from '../src/grid/grid_store'
import { desktopServices } from '../src/host/adapters'
import { HostError } from '../src/host/host_error'
import { install } from '../src/host/services'
import { useLinksStore } from '../src/links/links_store'
import { onSeatChange, useConnectionStore } from '../src/stores/connection'
import { useAppStore } from '../src/stores/app'
import { useNavigationStore } from '../src/stores/navigation'
import { IpcRefusal } from '../src/shell/invoke'
import { makeI18n, wordsOf } from '../src/i18n'
import { renderFailure } from '../src/i18n/render'
import { reportOfOneFile } from '../src/stores/import_report'
import { useStructureStore } from '../src/stores/structure'
import { report, world, type World } from './links_fakes'
import { notAsked, restoreListOf } from './shell_answers_fixture'
import type { OpenReport } from '../src/generated/shell_records'
import { nearbyRecord, SharingFake } from './sharing_fake'

let w: World
let fake: SharingFake
let openedReport: OpenReport | null

beforeEach(() => {
  w = world(3)
  fake = new SharingFake()
  openedReport = report(null, 'Stock')
  install({
    sharing: fake.service(),
    restore: { openReport: async () => openedReport, list: async () => restoreListOf(), examine: notAsked, stage: notAsked, stop: async () => false, cancel: async () => null, backupStatus: async () => null },
  })
  useNavigationStore().show({ screen: 'sharing' })
})

const outcome = { table: 'Orders', rows_imported: 3, emptied: [], updated: 0, unchanged: 0, left_out: 0 }
const keepAnImport = () => useStructureStore().keepImport(reportOfOneFile({ name: 'ord.csv', outcome, added: false, updating: false, notes: [], widened: [] }))
const askAboutALink = () => (useLinksStore().question = { kind: 'unknown', link: 'orvan://record/x/books/1', name: null })

describe('connecting the window to a shared database', () => {
  it('waits for a running step to end before it connects', async () => {
    const log: string[] = []
    const end = useGridStore().beginRun('books', () => log.push('asked to stop'))
    const connecting = useConnectionStore().connect(nearbyRecord('Stock'), 'ann', 'pw')
    await flushPromises()
    expect([log, fake.calls]).toEqual([['asked to stop'], []])
    end()
    await connecting
    expect(fake.calls[0]).toBe('connect')
  })

  it('drops the imports and the question about a link, takes the seat and reads the database again, staying on the screen', async () => {
    keepAnImport()
    askAboutALink()
    const seats: string[] = []
    const off = onSeatChange(() => seats.push('changed'))
    const tablesBefore = w.channel.count('list_tables')
    const seat = await useConnectionStore().connect(nearbyRecord('Stock'), 'ann', 'pw')
    off()
    expect(seat).toEqual({ database: 'Stock', server: 'till', signed_in_as: 'Ann', address: '10.0.0.5:4000', database_id: null })
    expect([useStructureStore().lastImport, useLinksStore().question, seats]).toEqual([null, null, ['changed']])
    expect([useConnectionStore().remote?.server, useAppStore().databaseName]).toEqual(['till', 'Stock'])
    expect(w.channel.count('list_tables')).toBeGreaterThan(tablesBefore)
    expect(useNavigationStore().view).toEqual({ screen: 'sharing' })
  })

  it('keeps everything as it was when the host refuses', async () => {
    keepAnImport()
    fake.failing.connect = { error: 'invalid', data: { message: 'that name and password do not match an active account', said: null } }
    await expect(useConnectionStore().connect(nearbyRecord('Stock'), 'ann', 'nope')).rejects.toMatchObject({ error: 'invalid' })
    expect([useConnectionStore().remote, useStructureStore().lastImport?.files.length, useAppStore().databaseName]).toEqual([null, 1, 'Shop'])
  })
})

describe('disconnecting', () => {
  beforeEach(() => {
    fake.connected = true
    useConnectionStore().tookSeat({ database: 'Stock', server: 'till', address: '10.0.0.5:4000', signed_in_as: 'Ann' })
    openedReport = report(null, 'Shop')
  })

  it('goes back to the database this computer had open, reads it again and shows its first table', async () => {
    keepAnImport()
    askAboutALink()
    expect(await useConnectionStore().disconnect()).toBe(true)
    expect(fake.calls).toContain('disconnect')
    expect([useConnectionStore().remote, useConnectionStore().problem, useLinksStore().question, useStructureStore().lastImport]).toEqual([null, null, null, null])
    expect(useAppStore().databaseName).toBe('Shop')
    expect(useNavigationStore().view).toEqual({ screen: 'table', table: 'books' })
  })

  it('opens the schema designer when the database it goes back to has no tables', async () => {
    w.channel.on('list_tables', () => ({ response: 'tables', data: [] }))
    expect(await useConnectionStore().disconnect()).toBe(true)
    expect(useNavigationStore().view).toEqual({ screen: 'schema' })
  })

  it('stays in the shared database with its imports when the program refuses, and says why', async () => {
    keepAnImport()
    fake.failing.disconnect = new IpcRefusal('this window has no database of its own to go back to — open one')
    expect(await useConnectionStore().disconnect()).toBe(false)
    const connection = useConnectionStore()
    expect([connection.remote?.server, useStructureStore().lastImport?.files.length]).toEqual(['till', 1])
    expect(renderFailure(wordsOf(makeI18n('en').global), connection.problem)).toBe('this window has no database of its own to go back to — open one')
    expect(useNavigationStore().view).toEqual({ screen: 'sharing' })
  })
})

describe('the desktop adapter for pairing', () => {
  it('sends the fingerprint the person compared beside the host and the code, and turns a refusal into a host error', async () => {
    const sent: [string, unknown][] = []
    const services = desktopServices(async (command, args) => {
      sent.push([command, args])
      throw new IpcRefusal({ error: 'invalid', data: { message: 'that code is not right', said: null } })
    })
    const host = nearbyRecord('Stock')
    const failure = await services.sharing.pair(host, 'K7QW-M2PX', 'ab'.repeat(32)).catch((e: unknown) => e)
    expect(sent).toEqual([['pair_with_host', { host, code: 'K7QW-M2PX', fingerprint: 'ab'.repeat(32) }]])
    expect([failure instanceof HostError, (failure as HostError).kind]).toEqual([true, 'invalid'])
  })
})
