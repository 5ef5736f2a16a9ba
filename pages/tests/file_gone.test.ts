// A write refused because another program replaced or wrote over the open database file:
// whichever screen sent it, the window holds the refusal to offer opening the path again,
// shows it as the strip with that offer, and lets it go once a database opens.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, getActivePinia, setActivePinia } from 'pinia'
import FileGoneStrip from '../src/frame/FileGoneStrip.vue'
import { makeI18n, makeI18nSpeaking } from '../src/i18n'
import { useConnectionStore } from '../src/stores/connection'
import { useFilesStore } from '../src/stores/files'
import { useNavigationStore } from '../src/stores/navigation'
import { host, uninstallAll } from '../src/host/services'
import { useAppStore } from '../src/stores/app'
import { FakeChannel } from './page_fake_host'
import { openReportOf } from './shell_answers_fixture'

const refusal = (key: string) => ({
  error: 'invalid',
  data: { message: 'refused', said: { key, params: { path: '/d/Books.crv' } } },
})

// A host that refuses every new table with `key`.
function refusing(key: string) {
  new FakeChannel({
    create_table: () => {
      throw refusal(key)
    },
  }).install()
}

describe('a database file replaced while open', () => {
  beforeEach(() => setActivePinia(createPinia()))
  afterEach(() => uninstallAll())

  it.each([
    ['file.replacedWhileOpen', true],
    ['file.rewrittenWhileOpen', true],
    ['file.damaged', true],
    ['file.readOnly', false],
    ['file.diskFailed', false],
    ['file.diskFull', false],
  ])('a refusal %s is held for the offer: %s', async (key, held) => {
    refusing(key)
    const app = useAppStore()
    await expect(host().createTable('Loans', [])).rejects.toThrow()
    expect(app.fileGone).toEqual(held ? { key, params: { path: '/d/Books.crv' } } : null)
  })

  it('is let go once a database opens', async () => {
    refusing('file.replacedWhileOpen')
    const app = useAppStore()
    await expect(host().createTable('Loans', [])).rejects.toThrow()
    await app.switched(openReportOf({ database: '/d/Books.crv' }))
    expect(app.fileGone).toBeNull()
  })

  it('tells a backup opened for reading only from a database', async () => {
    const app = useAppStore()
    await app.switched(openReportOf({ backup_of: '/d/Books.crv', backup_taken_at: '2026-01-02 10:00:00' }))
    expect(app.openedBackup).toEqual({ source: '/d/Books.crv', takenAt: '2026-01-02 10:00:00' })
    await app.switched(openReportOf())
    expect(app.openedBackup).toBeNull()
  })

  it('shows the refusal in words with the offer to open the path again', async () => {
    refusing('file.rewrittenWhileOpen')
    const app = useAppStore()
    await app.switched(openReportOf({ database: '/d/Books.crv' }))
    const files = useFilesStore()
    const opened = vi.spyOn(files, 'openPath').mockResolvedValue(true)
    const view = mount(FileGoneStrip, { global: { plugins: [getActivePinia()!, makeI18n('en')] } })
    expect(view.find('[data-test="file-gone"]').exists()).toBe(false)
    await expect(host().createTable('Loans', [])).rejects.toThrow()
    await flushPromises()
    expect(view.find('[data-test="file-gone"] p').text()).toBe(
      '/d/Books.crv was written by another program while it was open here, so nothing more is saved into it. Open it again to go on with what it holds now',
    )
    await view.find('[data-test="file-gone-open"]').trigger('click')
    expect(opened).toHaveBeenCalledWith('/d/Books.crv')
    // Connected to another computer's database, the window cannot open the file there.
    useConnectionStore().remote = { database: 'Books', server: 'Front desk', address: '192.168.1.5:7777', signed_in_as: 'ann' }
    await flushPromises()
    expect(view.find('[data-test="file-gone"]').exists()).toBe(true)
    expect(view.find('[data-test="file-gone-open"]').exists()).toBe(false)
    view.unmount()
  })

  it('offers a damaged file\'s backups beside opening it again, and only for a damaged one', async () => {
    const app = useAppStore()
    await app.switched(openReportOf({ database: '/d/Books.crv' }))
    const nav = useNavigationStore()
    const view = mount(FileGoneStrip, { global: { plugins: [getActivePinia()!, await makeI18nSpeaking('de')] } })
    refusing('file.rewrittenWhileOpen')
    await expect(host().createTable('Loans', [])).rejects.toThrow()
    await flushPromises()
    expect(view.find('[data-test="file-gone-restore"]').exists()).toBe(false)
    uninstallAll()
    refusing('file.damaged')
    await expect(host().createTable('Loans', [])).rejects.toThrow()
    await flushPromises()
    expect(view.find('[data-test="file-gone"] p').text()).toBe(
      'Diese Datenbankdatei ist beschädigt: SQLite hat sie als fehlerhaft erkannt, daher wird nichts mehr darin gespeichert. Stellen Sie sie aus einer ihrer Sicherungen wieder her, oder öffnen Sie sie erneut, um mit dem weiterzuarbeiten, was sie enthält',
    )
    expect(view.find('[data-test="file-gone-open"]').exists()).toBe(true)
    await view.find('[data-test="file-gone-restore"]').trigger('click')
    expect(nav.view.screen).toBe('restore')
    view.unmount()
  })

  it('tells of a log set aside at the opening until it is read, and of none after another opening', async () => {
    const app = useAppStore()
    await app.switched(openReportOf({ log_set_aside: '/d/Books.crv-wal.kept-1' }))
    expect(app.logSetAside).toBe('/d/Books.crv-wal.kept-1')
    app.acknowledgeLog()
    expect(app.logSetAside).toBeNull()
    await app.switched(openReportOf({ log_set_aside: '/d/Books.crv-wal.kept-2' }))
    expect(app.logSetAside).toBe('/d/Books.crv-wal.kept-2')
    await app.switched(openReportOf())
    expect(app.logSetAside).toBeNull()
  })
})
