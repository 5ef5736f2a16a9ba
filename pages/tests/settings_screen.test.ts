import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { install, uninstallAll, type LinkKindsService } from '../src/host/services'
import { makeI18n } from '../src/i18n'
import type { Said } from '../src/generated/protocol'
import type { BackupStatus, LinkKinds, OpenReport } from '../src/generated/shell_records'
import LinkKindsSettings from '../src/links/LinkKindsSettings.vue'
import { builtIn, cleanKind, neverOpened, refusal, useLinkKindsStore } from '../src/stores/link_kinds'
import SettingsScreen from '../src/screens/SettingsScreen.vue'
import SettingsBackups from '../src/screens/settings/SettingsBackups.vue'
import { replacedDate, sizeText, stampText } from '../src/screens/settings/backup_text'
import { useAppStore } from '../src/stores/app'
import { useConnectionStore } from '../src/stores/connection'
import { useMaintenanceStore } from '../src/stores/maintenance'
import { world } from './links_fakes'
import { answer } from './page_fake_host'
import { backupStatusOf, notAsked, openReportOf, restoreListOf } from './shell_answers_fixture'

afterEach(() => {
  uninstallAll()
  document.body.innerHTML = ''
})

const forty = Array.from({ length: 40 }, (_, i) => `kind${i}`)

describe('checking a kind of link before it is added', () => {
  it.each([
    [' Obsidian:// ', [], null],
    ['zotero:', ['obsidian'], null],
    ['https', [], 'builtIn'],
    ['ORVAN', [], 'builtIn'],
    ['javascript', [], 'never'],
    ['Smb', [], 'never'],
    ['1abc', [], 'notAScheme'],
    ['ob sidian', [], 'notAScheme'],
    ['a'.repeat(41), [], 'notAScheme'],
    ['a'.repeat(40), [], null],
    ['Obsidian', ['obsidian'], 'already'],
    ['another', forty, 'tooMany'],
  ])('%j with %j added: %s', (name, added, why) => {
    expect(refusal(name, added)).toBe(why)
  })

  it('cleans a trailing // and then the colons', () => {
    expect(cleanKind('  Obsidian:// ')).toBe('Obsidian')
    expect(cleanKind('x:::')).toBe('x')
  })
})

function kindsService(added: string[] = []) {
  const sent: string[] = []
  const list = (): LinkKinds => ({ built_in: [...builtIn], added: [...added], never: [...neverOpened], ignored: ['1bad'] })
  const service: LinkKindsService = {
    list: async () => list(),
    add: async (name) => {
      sent.push(name)
      added.push(name.toLowerCase())
      return list()
    },
    remove: async (name) => {
      added.splice(added.indexOf(name), 1)
      return list()
    },
  }
  return { sent, service }
}

describe('the link-kinds store and settings', () => {
  it('sends the cleaned name and takes the list the program answers', async () => {
    setActivePinia(createPinia())
    const { sent, service } = kindsService()
    install({ linkKinds: service })
    const store = useLinkKindsStore()
    expect(await store.add(' Obsidian:// ')).toBe(true)
    expect(sent).toEqual(['Obsidian'])
    expect(store.kinds.added).toEqual(['obsidian'])
    expect(await store.add('https')).toBe(false)
    expect(sent).toEqual(['Obsidian'])
  })

  it('asks once for loads asked while one is out, and afresh after it', async () => {
    setActivePinia(createPinia())
    let asked = 0
    let added = ['zotero']
    install({ linkKinds: { list: async () => (asked++, { built_in: [], added, never: [], ignored: [] }), add: notAsked, remove: notAsked } })
    const store = useLinkKindsStore()
    await Promise.all([store.load(), store.load()])
    expect(asked).toBe(1)
    expect(store.kinds.added).toEqual(['zotero'])
    added = ['zotero', 'obsidian']
    await store.load()
    expect(asked).toBe(2)
    expect(store.kinds.added).toEqual(['zotero', 'obsidian'])
  })

  it('keeps the never-opened kinds out of what values may open', () => {
    setActivePinia(createPinia())
    const store = useLinkKindsStore()
    store.take({ built_in: [], added: ['Zotero', 'smb'], never: [...neverOpened], ignored: [] })
    expect(store.openable).toEqual(['zotero'])
  })

  it('keeps a refused call to word it, never its message', async () => {
    setActivePinia(createPinia())
    install({ linkKinds: { list: async () => Promise.reject(new Error('link-kinds.json could not be written: full')), add: notAsked, remove: notAsked } })
    const store = useLinkKindsStore()
    await store.load()
    expect(store.failure).toBeInstanceOf(Error)
    const page = mount(LinkKindsSettings, { global: { plugins: [makeI18n()] } })
    await flushPromises()
    expect(page.get('[data-test=host-failure]').text()).toContain('Something went wrong, so this was not done.')
    expect(page.text()).not.toContain('link-kinds.json')
    page.unmount()
  })

  it('words a refused name under the box and empties the box after an add', async () => {
    setActivePinia(createPinia())
    const { service } = kindsService(['zotero'])
    install({ linkKinds: service })
    const view = mount(LinkKindsSettings, { global: { plugins: [makeI18n('en')] } })
    await flushPromises()
    const box = view.get('[data-test=link-kind-box]')
    await box.setValue('  javascript ')
    await view.get('form').trigger('submit')
    await flushPromises()
    expect(view.get('[data-test=link-kind-refused]').text()).toBe(
      'javascript links are never opened from a record: they can run something or read what is on this computer.',
    )
    expect(box.attributes('aria-invalid')).toBe('true')
    await box.setValue('Obsidian://')
    await view.get('form').trigger('submit')
    await flushPromises()
    expect(view.find('[data-test=link-kind-refused]').exists()).toBe(false)
    expect((box.element as HTMLInputElement).value).toBe('')
    expect(view.get('[data-test=link-kinds-added]').text()).toContain('obsidian')
    expect(view.text()).toContain('1bad')
    view.unmount()
  })
})

describe('backup status wording', () => {
  it.each([
    ['20240305-1430', '5 Mar 2024, 14:30'],
    ['20240305-1430-12', '5 Mar 2024, 14:30'],
    ['latest', 'latest'],
    ['20241305-1430', '20241305-1430'],
  ])('the stamp %j reads %j', (stamp, shown) => {
    expect(stampText(stamp, 'en-GB')).toBe(shown)
  })

  // The set-aside databases carry the seconds since 1970 in their names (noon UTC here, the
  // same day in every zone); other texts count too.
  it.each([
    ['1756036800', '24 Aug 2025'],
    ['0000043200', '1 Jan 1970'],
    ['', '—'],
    [null, '—'],
    ['manual', 'manual'],
  ])('the oldest set-aside copy %j reads %j', (oldest, shown) => {
    expect(replacedDate(oldest, 'en-GB')).toBe(shown)
  })

  it.each([
    [0, '0 B'],
    [999, '999 B'],
    [1_500, '1.5 kB'],
    [1_500_000, '1.5 MB'],
    [150_000_000, '150 MB'],
    [99_960, '100.0 kB'],
    [999_960, '1,000 kB'],
    [2_000_000_000_000_000, '2,000 TB'],
  ])('%d bytes read %j', (bytes, shown) => {
    expect(sizeText(bytes, 'en')).toBe(shown)
  })
})

describe('SettingsScreen', () => {
  function settings() {
    return mount(SettingsScreen, { global: { plugins: [makeI18n('en')] }, attachTo: document.body })
  }
  // The backups card, kept for when the program has backup commands.
  function backups() {
    return mount(SettingsBackups, { global: { plugins: [makeI18n('en')] }, attachTo: document.body })
  }

  it('shows the backup card, asking the program once, and has no password card on this computer', async () => {
    const w = world(1)
    const backupStatus = vi.fn(async (): Promise<BackupStatus | null> => null)
    w.channel.install({
      restore: { openReport: async () => null, list: async () => restoreListOf(), examine: notAsked, stage: notAsked, stop: async () => false, cancel: async () => null, backupStatus },
      sharing: w.sharing,
    })
    const page = settings()
    await flushPromises()
    expect(page.get('[data-test=settings-screen]').text()).not.toContain('could not be read')
    expect([page.find('[data-test=settings-backups]').exists(), backupStatus.mock.calls.length]).toEqual([true, 1])
    expect(page.find('[data-test=settings-own-password]').exists()).toBe(false)
    page.unmount()
  })

  it('shows the backups of a database without a backup runner', async () => {
    world(1)
    const page = backups()
    await flushPromises()
    expect(page.get('[data-test=backups-not-running]').text()).toBe('Backups are not running for this database.')
    expect(page.get('[data-test=settings-off-machine]').text()).toContain('No copies are kept off this computer.')
    page.unmount()
  })

  // A window whose backup runner reports `status`.
  const reporting = (status: BackupStatus | null) => {
    const w = world(1)
    w.channel.install({
      restore: {
        openReport: async () => null, list: async () => restoreListOf(), examine: notAsked, stage: notAsked, stop: async () => false, cancel: async () => null,
        backupStatus: async () => status,
      },
      sharing: w.sharing,
    })
  }

  it('shows what the backup runner reports', async () => {
    reporting(backupStatusOf({
      snapshots: 12, latest: '20240305-1430', total_bytes: 1_500_000, failures: 2, last_error: 'disk full',
      same_disk_as_database: true, remote: 's3://shop-backups', remote_snapshots: 4, remote_error: null,
      replaced_copies: 0, replaced_bytes: 0,
    }))
    const page = backups()
    await flushPromises()
    expect(page.get('[data-test=backup-snapshots]').text()).toBe('12')
    expect(page.get('[data-test=backup-space]').text()).toBe('1.5 MB')
    expect(page.get('[data-test=settings-backups]').text()).toContain('The last backup could not be made.')
    expect(page.get('[data-test=settings-backups]').text()).not.toContain('disk full')
    expect(page.get('[data-test=settings-backups]').text()).toContain('same disk')
    expect(page.get('[data-test=settings-off-machine]').text()).toContain('Copies are kept in s3://shop-backups.')
    page.unmount()
  })

  it.each<{ said: Said; shows: string }>([
    { said: { key: 'file.diskFull', params: {} }, shows: 'The disk is full: nothing was saved' },
    {
      said: { key: 'backup.copyDamaged', params: { count: '1', 'problems.1': '[storage] page 4 is torn' } },
      shows: 'The new backup was damaged, so it was deleted: [storage] page 4 is torn',
    },
  ])('says why the last backup could not be made: $shows', async ({ said, shows }) => {
    reporting(backupStatusOf({
      snapshots: 3, latest: '20240305-1430', total_bytes: 1_000, failures: 1, last_error: 'database: sqlite: database or disk is full',
      last_error_said: said, same_disk_as_database: false, remote: null, remote_snapshots: 0, remote_error: null,
      replaced_copies: 0, replaced_bytes: 0, oldest_replaced: null,
    }))
    const page = backups()
    await flushPromises()
    expect(page.get('[data-test=settings-backups]').text()).toContain('The last backup could not be made.')
    expect(page.get('[data-test=backup-last-reason]').text()).toBe(shows)
    expect(page.get('[data-test=settings-backups]').text()).not.toContain('sqlite')
    page.unmount()
  })

  it.each<{ what: string; status: Partial<BackupStatus>; report: Partial<OpenReport>; shows: string[]; hides: string[] }>([
    {
      what: 'a bucket whose last copy failed, reached over plain HTTP',
      status: { remote: 'bucket shop at 127.0.0.1:9000', remote_snapshots: 3, remote_error: 'could not upload to bucket shop: 403 Forbidden', remote_in_clear: true },
      report: { database: '/home/ann/Shop.crv', off_machine_error: null },
      shows: ['Copies are kept in bucket shop at 127.0.0.1:9000.', 'Copies kept there: 3', 'The last copy could not be made.',
        'The reason given was: could not upload to bucket shop: 403 Forbidden', 'unencrypted', '/home/ann/Shop.crv.host/offsite.json'],
      hides: ['No copies are kept off this computer.', 'could not be used'],
    },
    {
      what: 'a bucket whose last copy failed, told in the words of the program',
      status: {
        remote: 'bucket shop', remote_snapshots: 3, remote_error: 'could not upload to bucket shop: 403 Forbidden',
        remote_error_said: { key: 'backup.uploadFailed', params: { store: 'bucket shop', why: '403 Forbidden' } }, remote_in_clear: false,
      },
      report: { database: '/home/ann/Shop.crv', off_machine_error: null },
      shows: ['The last copy could not be made.', 'The reason given was: The copy could not be sent to bucket shop: 403 Forbidden'],
      hides: ['could not upload'],
    },
    {
      what: 'a bucket that takes every copy, over HTTPS',
      status: { remote: 'bucket shop', remote_snapshots: 7, remote_error: null, remote_in_clear: false },
      report: { database: '/home/ann/Shop.crv', off_machine_error: null },
      shows: ['Copies kept there: 7'],
      hides: ['unencrypted', 'could not be made', 'No copies are kept off this computer.'],
    },
    {
      what: 'settings the opening could not use',
      status: { remote: null, remote_snapshots: 0, remote_error: null, remote_in_clear: false },
      report: { database: '/home/ann/Shop.crv', off_machine_error: "/home/ann/Shop.crv.host/offsite.json can be read or changed by other users of this computer, and it holds a secret key, so it is not used. Run: chmod 600 '/home/ann/Shop.crv.host/offsite.json'" },
      shows: ['The offsite settings could not be used, so the backups stay on this computer only:', "chmod 600 '/home/ann/Shop.crv.host/offsite.json'"],
      hides: ['No copies are kept off this computer.', 'Copies kept there'],
    },
  ])('tells how the copies off this machine stand: $what', async ({ status, report, shows, hides }) => {
    const w = world(1)
    w.channel.install({
      restore: {
        openReport: async () => null, list: async () => restoreListOf(), examine: notAsked, stage: notAsked, stop: async () => false, cancel: async () => null,
        backupStatus: async () => backupStatusOf({
          snapshots: 1, latest: null, total_bytes: 0, failures: 0, last_error: null, same_disk_as_database: false,
          replaced_copies: 0, replaced_bytes: 0, oldest_replaced: null, ...status,
        }),
      },
      sharing: w.sharing,
    })
    useAppStore().report = openReportOf(report)
    const page = backups()
    await flushPromises()
    const card = page.get('[data-test=settings-off-machine]').text()
    for (const text of shows) expect(card).toContain(text)
    for (const text of hides) expect(card).not.toContain(text)
    page.unmount()
  })

  it('counts the databases that restores set aside, with the day of the oldest', async () => {
    const w = world(1)
    w.channel.install({
      restore: {
        openReport: async () => null, list: async () => restoreListOf(), examine: notAsked, stage: notAsked, stop: async () => false, cancel: async () => null,
        backupStatus: async () => backupStatusOf({
          snapshots: 0, latest: null, total_bytes: 0, failures: 0, last_error: null,
          same_disk_as_database: false, remote: null, remote_snapshots: 0, remote_error: null,
          replaced_copies: 2, replaced_bytes: 3_000_000, oldest_replaced: '1756070400',
        }),
      },
      sharing: w.sharing,
    })
    const page = backups()
    await flushPromises()
    const card = page.get('[data-test=settings-backups]').text()
    expect(card).toContain('Databases replaced by restores are kept: 2, 3.0 MB in all, the oldest from')
    expect(card).toContain(replacedDate('1756070400', navigator.language))
    expect(page.get('[data-test=backup-latest]').text()).toBe('Never')
    expect(card).not.toContain('same disk')
    page.unmount()
  })

  it('words a backup status that could not be read', async () => {
    const w = world(1)
    w.channel.install({
      restore: {
        openReport: async () => null, list: async () => restoreListOf(), examine: notAsked, stage: notAsked, stop: async () => false, cancel: async () => null,
        backupStatus: async () => Promise.reject('no database is open'),
      },
      sharing: w.sharing,
    })
    const page = backups()
    await flushPromises()
    expect(page.get('[data-test=settings-backups]').text()).toContain('The backup status could not be read:')
    page.unmount()
  })

  it('changes the own password on a shared database and empties the boxes', async () => {
    const w = world(1)
    const changed = vi.fn(() => answer('done'))
    w.channel.on('set_own_password', changed)
    useConnectionStore().tookSeat({ database: 'Shop', server: 'desk', address: '10.0.0.1', signed_in_as: 'Ann' })
    const page = settings()
    await flushPromises()
    const card = page.get('[data-test=settings-own-password]')
    expect(card.text()).toContain('You are signed in as Ann.')
    const [current, next] = card.findAll('input')
    const button = card.get('button[type=submit]')
    await current!.setValue('old secret')
    await next!.setValue('short')
    expect(button.attributes('disabled')).toBeDefined()
    await next!.setValue('long enough')
    await card.get('form').trigger('submit')
    await flushPromises()
    expect(changed).toHaveBeenCalledWith({ current: 'old secret', password: 'long enough' })
    expect(card.text()).toContain('Your password has been changed.')
    expect((current!.element as HTMLInputElement).value).toBe('')
    page.unmount()
  })

  it('closes for maintenance, names who still edits, and closes anyway', async () => {
    const w = world(1)
    const forced: boolean[] = []
    w.channel.on('enter_maintenance', (args) => {
      const force = (args as { force: boolean }).force
      forced.push(force)
      return answer('maintenance', force ? { on: true, holder: 'Ann', blocking: [] } : { on: false, holder: null, blocking: ['Bob', 'Cy'] })
    })
    w.channel.on('leave_maintenance', () => answer('maintenance', { on: false, holder: null, blocking: [] }))
    const page = settings()
    await flushPromises()
    await page.get('[data-test=maintenance-close]').trigger('click')
    await flushPromises()
    expect(page.get('[data-test=maintenance-blocked]').text()).toBe('Not closed yet — still editing: Bob, Cy.')
    await page.get('[data-test=maintenance-force]').trigger('click')
    await flushPromises()
    expect(forced).toEqual([false, true])
    expect(useAppStore().maintenanceBy).toBe('Ann')
    expect(page.get('[data-test=maintenance-closed-by]').text()).toBe('Closed for maintenance by Ann.')
    await page.get('[data-test=maintenance-reopen]').trigger('click')
    await flushPromises()
    expect(useAppStore().maintenanceBy).toBeNull()
    expect(useMaintenanceStore().blocking).toEqual([])
    page.unmount()
  })
})
