import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { install, uninstallAll, type FilesService, type RestoreService } from '../src/host/services'
import { makeI18n, makeI18nSpeaking, wordsOf } from '../src/i18n'
import type { Language } from '../src/i18n/languages'
import type { PendingRestore, RestoreChoice, RestoreList, RestoreWarning as SentWarning } from '../src/generated/shell_records'
import type { Json } from '../src/shell/invoke'
import { IpcRefusal } from '../src/shell/invoke'
import RestorePicker from '../src/restore/RestorePicker.vue'
import RestoreReplaced from '../src/restore/RestoreReplaced.vue'
import { readChoice, readList, type RestorePoint, type RestoreWarning } from '../src/restore/restore_records'
import { UnreadableAnswer } from '../src/records/reading'
import { useRestoreStore } from '../src/restore/restore_store'
import { dayName, errorText, groupByDay, pendingName, pointNote, pointWhen, sizeText, timeOfDay, warningText, type Translate } from '../src/restore/restore_text'
import { interfaceDateLanguage } from '../src/values/dates'
import { notAsked } from './shell_answers_fixture'
import { useAppStore } from '../src/stores/app'
import { useNewsStore } from '../src/stores/news'

const english = () => {
  const words = wordsOf(makeI18n('en').global)
  const t: Translate = (key, params, plural) => words.t(key, params, plural)
  return t
}

/** The failure the store keeps, as the screen words it in English. */
const failureOf = (store: { error: unknown }) => (store.error === null ? null : errorText(store.error, wordsOf(makeI18n('en').global)))

/** A point read from its stamp; `days` ago, kept here unless told otherwise. */
function point(stamp: string, days: number, more: Partial<RestorePoint> = {}): RestorePoint {
  const n = (from: number, to: number) => Number(stamp.slice(from, to))
  return {
    stamp,
    at: { year: n(0, 4), month: n(4, 6), day: n(6, 8), hour: n(9, 11), minute: n(11, 13), second: n(13, 15) },
    days_ago: days,
    bytes: 4_325_376,
    on_this_computer: `/data/.orvan-snapshots/Books-${stamp}.crv`,
    off_machine: null,
    ...more,
  }
}

// The JSON the program answers, as the store reads it.
const listJson = (points: RestorePoint[], more: Partial<RestoreList> = {}): RestoreList => ({
  points: points.map((p) => ({ ...p, at: { ...p.at } })),
  off_machine: null,
  off_machine_error: null,
  pending: null,
  replaced: [],
  ...more,
})

function choiceJson(p: RestorePoint, warnings: SentWarning[] = [], can_restore = true): RestoreChoice {
  return {
    point: { ...p, at: { ...p.at } },
    file: p.on_this_computer ?? `/data/.orvan-snapshots/Books-fetched-${p.stamp}.crv`,
    report: {
      path: p.on_this_computer ?? '',
      database_name: 'Books',
      format_version: 3,
      taken_at: '2026-03-04 17:00:00',
      bytes: 4_325_376,
      tables: 3,
      total_rows: 4821,
      problems: [],
      paired_devices: 0,
    },
    warnings,
    can_restore,
  }
}

const pendingJson = (stamp: string): PendingRestore => ({
  pending: '/data/Books.crv.restore-pending',
  replaced: '/data/Books.crv.replaced-1772643600.crv',
  source: `/data/.orvan-snapshots/Books-${stamp}.crv`,
  staged_at: '2026-03-04 17:00:00',
})

/** A restore service whose answers the test gives one by one, recording what was asked. */
function fakeRestore(list: () => RestoreList) {
  const asked: string[] = []
  const examinations = new Map<string, { resolve: (v: RestoreChoice) => void; reject: (e: unknown) => void }>()
  let stageAnswer: () => Promise<PendingRestore> = notAsked
  let cancelAnswer: () => Promise<null> = async () => null
  const service: RestoreService = {
    openReport: async () => null,
    list: async () => (asked.push('list'), list()),
    examine: (stamp) => {
      asked.push(`examine ${stamp}`)
      return new Promise((resolve, reject) => examinations.set(stamp, { resolve, reject }))
    },
    stage: (stamp) => (asked.push(`stage ${stamp}`), stageAnswer()),
    stop: async () => (asked.push('stop'), true),
    cancel: () => (asked.push('cancel'), cancelAnswer()),
    backupStatus: async () => null,
  }
  install({ restore: service })
  return {
    asked,
    answer: (stamp: string, value: RestoreChoice) => examinations.get(stamp)!.resolve(value),
    fail: (stamp: string, why: unknown) => examinations.get(stamp)!.reject(why),
    staging: (answer: () => Promise<PendingRestore>) => (stageAnswer = answer),
    cancelling: (answer: () => Promise<null>) => (cancelAnswer = answer),
  }
}

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  uninstallAll()
  document.body.innerHTML = ''
})

describe('naming the day of a restore point', () => {
  const t = english()
  it.each([
    ['today', point('20260304-170000', 0), 'Today'],
    ['yesterday', point('20260303-235900', 1), 'Yesterday'],
    ['two days ago, with its weekday', point('20260302-120000', 2), 'Monday 2 March'],
    ['six days ago, with its weekday', point('20260226-120000', 6), 'Thursday 26 February'],
    ['dated after today, with its weekday', point('20260305-120000', -1), 'Thursday 5 March'],
    ['a week ago, without a weekday', point('20260225-120000', 7), '25 February'],
    ['last year within the week, with the year', point('20251230-120000', 3), 'Tuesday, 30 December 2025'],
    ['last year, long ago', point('20251220-120000', 13), '20 December 2025'],
    ['this year across the new year', point('20260101-120000', 10), '1 January'],
  ])('%s', (_what, p, name) => {
    expect(dayName(p, 'en-GB', t)).toBe(name)
  })

  // Two-digit hours belong to a 24-hour clock; a 12-hour clock writes the hour as it is.
  it.each([
    ['20260304-170059', 'en-GB', '17:00'],
    ['20260304-090501', 'en-GB', '09:05'],
    ['20260304-090501', 'de', '09:05'],
    ['20260304-050501', 'en-US', '5:05 AM'],
    ['20260304-050501', 'el', '5:05 π.μ.'],
    ['20260304-170501', 'el', '5:05 μ.μ.'],
  ])('writes %s in %s as %s, hours and minutes without seconds', (stamp, locale, shown) => {
    expect(timeOfDay(point(stamp, 0).at, locale).replace(/\s/gu, ' ')).toBe(shown)
  })

  it('keeps a year below 100 as it is written', () => {
    expect(dayName(point('00500615-120000', 200), 'en-GB', t)).toBe('15 June 50')
  })
})

describe('grouping restore points by day', () => {
  const t = english()
  it('puts a clash suffix with its second, newest first, and starts a group per date', () => {
    const points = [
      point('20260304-093005-02', 0),
      point('20260304-093005', 0),
      point('20260303-170000', 1),
      point('20260225-080000', 7),
      point('20260225-070000', 7),
    ]
    const groups = groupByDay(points, 'en-GB', t)
    expect(groups.map((g) => [g.key, g.name, g.points.map((p) => p.stamp)])).toEqual([
      ['20260304', 'Today', ['20260304-093005-02', '20260304-093005']],
      ['20260303', 'Yesterday', ['20260303-170000']],
      ['20260225', '25 February', ['20260225-080000', '20260225-070000']],
    ])
  })

  it('makes no group of no points', () => {
    expect(groupByDay([], 'en-GB', t)).toEqual([])
  })
})

describe('the words of a restore point', () => {
  const t = english()

  it.each([
    [999, '999 B'],
    [1, '1 B'],
    [1000, '1.0 kB'],
    // the unit is chosen before rounding
    [999_999, '1,000 kB'],
    [1_441_792, '1.4 MB'],
    [4_325_376, '4.3 MB'],
    [123_456_789, '123 MB'],
  ])('a copy of %d bytes reads %j', (bytes, shown) => {
    expect(sizeText(bytes, 'en-GB')).toBe(shown)
  })

  it.each<[string, RestoreWarning, string, string[]]>([
    ['a damaged backup, a line per problem', { kind: 'Damaged', problems: [{ invariant: 'storage', detail: 'page 7 is torn' }, { invariant: 'references', detail: 'loans 3 has no book' }] },
      'This backup is damaged and cannot be restored from.', ['storage: page 7 is torn', 'references: loans 3 has no book']],
    ['one fetched from off the machine', { kind: 'CameFromOffMachine', store: 's3://shop/backups' },
      'There is no copy of this on this computer, so it was fetched from s3://shop/backups.', []],
    ['paired computers that differ', { kind: 'DevicesChange', in_backup: 1, now: 1204 },
      'This backup remembers 1 paired computers; there are 1,204 now. Any computer paired since will have to pair again.', []],
    ['one newer point', { kind: 'NotTheNewest', newer: 1 }, 'There is 1 newer backup than this one.', []],
    ['three newer points', { kind: 'NotTheNewest', newer: 3 }, 'There are 3 newer backups than this one.', []],
    ['many newer points, as a number', { kind: 'NotTheNewest', newer: 1500 }, 'There are 1,500 newer backups than this one.', []],
    ['records that differ', { kind: 'RowsLost', now: 4907, in_backup: 4821 }, 'The database holds 4,907 records now; this backup holds 4,821.', []],
    ['a copy of another database', { kind: 'OtherDatabase', in_backup: 'ab'.repeat(16), now: 'cd'.repeat(16) },
      'This backup was made of another database; restoring it gives this one that database’s identity.', []],
  ])('%s', (_what, warning, text, details) => {
    const shown = warningText(warning, 'en-GB', t)
    expect([shown.tone, shown.text, shown.details]).toEqual([warning.kind === 'Damaged' ? 'red' : 'amber', text, details])
  })

  it.each<[string, Partial<RestorePoint>, boolean, ReturnType<typeof pointNote>]>([
    ['only off the machine', { on_this_computer: null, off_machine: 'shop/Books-x.crv' }, true, 'remoteOnly'],
    ['only off the machine, the store since gone', { on_this_computer: null, off_machine: 'shop/Books-x.crv' }, false, 'remoteOnly'],
    ['only here, with a store', {}, true, 'notYet'],
    ['only here, without a store', {}, false, null],
    ['in both places', { off_machine: 'shop/Books-x.crv' }, true, null],
  ])('notes a point kept %s', (_what, where, store, note) => {
    expect(pointNote(point('20260304-170000', 0, where), store)).toBe(note)
  })

  it.each([
    ['en', 'en-GB', 'Today', 'The backup from today at 09:30 will be restored the next time this database is opened.'],
    ['de', 'de', 'Heute', 'Die Sicherung von heute um 09:30 wird wiederhergestellt, wenn diese Datenbank das nächste Mal geöffnet wird.'],
    ['es', 'es', 'Hoy', 'hoy a las 09:30'],
    ['pt-BR', 'pt-BR', 'Hoje', 'hoje às 09:30'],
  ])('in %s (%s) heads the day “%s” and names it inside a sentence as a sentence does', async (language, locale, heading, sentence) => {
    const words = wordsOf((await makeI18nSpeaking(language as Language)).global)
    const t: Translate = (key, params, plural) => words.t(key, params, plural)
    const today = point('20260304-093005', 0)
    expect(groupByDay([today], locale, t)[0]!.name).toBe(heading)
    const pending = { pending: 'p', replaced: 'r', staged_at: null, source: '/s/Books-20260304-093005.crv' }
    expect(t('restore.pending.body', { source: pendingName(pending, [today], locale, t) })).toContain(sentence)
  })

  it('names a waiting restore by its point, else by the time the program gave', () => {
    const points = [point('20260304-093005-02', 0), point('20260304-093005', 0), point('20260303-170000', 1)]
    const pending = { pending: 'p', replaced: 'r', staged_at: '2026-03-01 08:00:00' }
    expect(pendingName({ ...pending, source: '/s/Books-20260304-093005.crv' }, points, 'en-GB', t)).toBe('from today at 09:30')
    expect(pendingName({ ...pending, source: '/s/Books-fetched-20260303-170000.crv' }, points, 'en-GB', t)).toBe('from yesterday at 17:00')
    expect(pendingName({ ...pending, source: '/s/Books-20260301-080000.crv' }, points, 'en-GB', t)).toBe('from 1 March 2026 at 08:00')
    expect(pendingName({ ...pending, source: '/s/gone.crv', staged_at: '' }, points, 'en-GB', t)).toBe('')
    expect(pendingName({ ...pending, source: '/s/gone.crv', staged_at: null }, points, 'en-GB', t)).toBe('—')
    expect(pendingName({ ...pending, source: '/s/gone.crv', staged_at: 'soon' }, points, 'en-GB', t)).toBe('soon')
  })

  // Each form of the phrase is a whole message: German, Spanish and Polish give an older day
  // its own preposition, article and case, which a "{day} at {time}" could not.
  it.each<[Language, number, string]>([
    ['de', 2, 'Sicherung vom Mittwoch, 16. Dezember, um 09:00 wiederherstellen'],
    ['de', 9, 'Sicherung vom 9. Dezember um 09:00 wiederherstellen'],
    ['de', 1, 'Sicherung von gestern um 09:00 wiederherstellen'],
    ['es', 2, 'Restaurar la copia del miércoles 16 de diciembre a las 09:00'],
    ['es', 0, 'Restaurar la copia de hoy a las 09:00'],
    ['pl', 2, 'Przywróć kopię z 16 grudnia (środa), 09:00'],
    ['pt-BR', 9, 'Restaurar o backup do dia 9 de dezembro às 09:00'],
    ['fr', 2, 'Restaurer la sauvegarde du mercredi 16 décembre à 09:00'],
  ])('in %s names a point %i days old whole, in its own language whatever the system speaks', async (language, days, heading) => {
    const words = wordsOf((await makeI18nSpeaking(language)).global)
    const t: Translate = (key, params, plural) => words.t(key, params, plural)
    const at = days === 9 ? '20261209-090000' : '20261216-090000'
    const p = point(at, days === 9 ? 9 : days)
    // A British system: the words still follow the interface, the clock the system.
    const locale = interfaceDateLanguage(language, 'en-GB')
    expect(t('restore.chosen.heading', { when: pointWhen(p, locale, t) })).toBe(heading)
  })

  it('writes an interface date in the interface language, in the system region when it speaks it, on the system clock', () => {
    expect(interfaceDateLanguage('de', 'en-US')).toBe('de-u-hc-h12')
    expect(interfaceDateLanguage('en', 'en-GB')).toBe('en-GB-u-hc-h23')
    expect(interfaceDateLanguage('en', 'de-DE')).toBe('en-u-hc-h23')
    expect(interfaceDateLanguage('pt-BR', 'pt-PT')).toBe('pt-BR-u-hc-h23')
    expect(interfaceDateLanguage('de', 'de_AT.UTF-8')).toBe('de-AT-u-hc-h23')
    expect(interfaceDateLanguage('el', 'C.UTF-8')).toBe('el-GR-u-hc-h12')
    const at = { year: 2026, month: 3, day: 4, hour: 17, minute: 5, second: 0 }
    expect(timeOfDay(at, interfaceDateLanguage('en', 'de-DE'))).toBe('17:05')
    expect(timeOfDay(at, interfaceDateLanguage('de', 'en-US')).replace('\u202f', ' ')).toBe('5:05 PM')
  })

  it('words a failure by its key in the user’s language, else by its own text', () => {
    const en = wordsOf(makeI18n('en').global)
    expect(errorText('no database is open', en)).toBe('no database is open')
    expect(errorText(new IpcRefusal('there is no backup stamped 20260304-170000 to restore from'), en)).toBe(
      'there is no backup stamped 20260304-170000 to restore from',
    )
    expect(errorText(42, en)).toBe('42')
    // A full disk while staging is told as an import is told, never as the system's words.
    const full = new IpcRefusal({ error: 'invalid', data: { message: 'The disk is full: nothing was saved', said: { key: 'file.diskFull', params: {} } } })
    expect(errorText(full, en)).toBe('The disk is full: nothing was saved')
    expect(errorText(full, wordsOf(makeI18n('de').global))).toBe(wordsOf(makeI18n('de').global).t('engine.file.diskFull'))
    const point = new IpcRefusal({
      error: 'invalid',
      data: { message: 'x', said: { key: 'backup.pointDamaged', params: { stamp: '20260304-170000', count: '2', 'problems.1': '[storage] torn', 'problems.2': '[references] lost' } } },
    })
    expect(errorText(point, en)).toBe(
      'The backup stamped 20260304-170000 is damaged and was not restored: [storage] torn, [references] lost. Nothing has been changed.',
    )
  })
})

describe('reading the answers of the restore commands', () => {
  it('refuses an answer that is not the record it should be, naming the member', () => {
    const p = point('20260304-170000', 0)
    const choice = choiceJson(p)
    expect(() => readChoice({ ...(choice as object), can_restore: 'yes' })).toThrow(/can_restore/)
    expect(() => readList({ points: [{ ...p, at: { ...p.at }, bytes: '12' }], off_machine: null, off_machine_error: null, pending: null })).toThrow(UnreadableAnswer)
    expect(() => readList({ points: [], off_machine: null, off_machine_error: null, pending: { source: 's' } })).toThrow(/pending/)
  })

  it('leaves out a warning of a kind it does not know and keeps the others in order', () => {
    const p = point('20260304-170000', 0)
    const other = { kind: 'OtherDatabase', in_backup: 'ab'.repeat(16), now: null }
    const read = readChoice({ ...choiceJson(p), warnings: [{ kind: 'Newfangled', what: 1 }, { kind: 'NotTheNewest', newer: 2 }, { kind: 'RowsLost', now: 5, in_backup: 4 }, other] })
    expect(read.warnings).toEqual([{ kind: 'NotTheNewest', newer: 2 }, { kind: 'RowsLost', now: 5, in_backup: 4 }, other])
    expect(() => readChoice({ ...choiceJson(p), warnings: [{ ...other, now: 7 }] })).toThrow(/now/)
  })
})

describe('the restore store', () => {
  const today = point('20260304-170000', 0)
  const earlier = point('20260304-090000', 0)

  /** A store on a list of the one point, that point chosen and examined. */
  async function examinedIn(p: RestorePoint) {
    const fake = fakeRestore(() => listJson([p]))
    const store = useRestoreStore()
    await store.refresh()
    void store.choose(p.stamp)
    fake.answer(p.stamp, choiceJson(p))
    await flushPromises()
    return { fake, store }
  }

  it('keeps the list it had when loading again fails', async () => {
    let fails = false
    fakeRestore(() => {
      if (fails) throw new IpcRefusal('no database is open')
      return listJson([today])
    })
    const store = useRestoreStore()
    await store.refresh()
    fails = true
    await store.refresh()
    expect([store.points.map((p) => p.stamp), failureOf(store), store.loading]).toEqual([['20260304-170000'], 'no database is open', false])
  })

  it('shows only the last point chosen, dropping an earlier answer or failure that comes late', async () => {
    const fake = fakeRestore(() => listJson([today, earlier]))
    const store = useRestoreStore()
    await store.refresh()
    void store.choose(today.stamp)
    void store.choose(earlier.stamp)
    fake.answer(earlier.stamp, choiceJson(earlier))
    await flushPromises()
    fake.answer(today.stamp, choiceJson(today))
    await flushPromises()
    expect([store.chosen?.point.stamp, store.examining]).toEqual([earlier.stamp, false])

    void store.choose(today.stamp)
    void store.choose(earlier.stamp)
    fake.fail(today.stamp, 'the backup could not be read')
    await flushPromises()
    expect([store.error, store.examining, store.chosen]).toEqual([null, true, null])
    fake.fail(earlier.stamp, 'io: permission denied')
    await flushPromises()
    expect([store.error, store.examining, store.chosen, store.chosenStamp]).toEqual(['io: permission denied', false, null, earlier.stamp])
  })

  it('asks the program to stop an examination the user leaves, and takes reports only while work runs', async () => {
    const fake = fakeRestore(() => listJson([today]))
    const store = useRestoreStore()
    await store.refresh()
    store.progressed(10, 100)
    await store.stop()
    expect([store.progress, fake.asked]).toEqual([null, ['list']])
    void store.choose(today.stamp)
    store.progressed(150, 100)
    expect(store.progress).toEqual({ done: 100, total: 100 })
    store.clearChoice()
    await flushPromises()
    expect([fake.asked.at(-1), store.progress, store.examining]).toEqual(['stop', null, false])
    // The stopped examination's answer comes for a point left: dropped, and no word of a stop.
    fake.fail(today.stamp, new IpcRefusal({ error: 'invalid', data: { message: 'stopped', said: { key: 'backup.stopped', params: {} } } }))
    await flushPromises()
    expect([store.stopped, store.error]).toEqual([null, null])
  })

  it('stages only a point that can be restored, and shows it waiting without loading the list again', async () => {
    const fake = fakeRestore(() => listJson([today, earlier]))
    const store = useRestoreStore()
    await store.refresh()
    expect(await store.stage()).toBe(false)
    void store.choose(earlier.stamp)
    fake.answer(earlier.stamp, choiceJson(earlier, [{ kind: 'Damaged', problems: [{ invariant: 'storage', detail: 'torn' }] }], false))
    await flushPromises()
    expect(await store.stage()).toBe(false)

    void store.choose(today.stamp)
    fake.answer(today.stamp, choiceJson(today))
    await flushPromises()
    fake.staging(async () => pendingJson(today.stamp))
    expect(await store.stage()).toBe(true)
    expect(fake.asked).toEqual(['list', `examine ${earlier.stamp}`, `examine ${today.stamp}`, `stage ${today.stamp}`])
    expect([store.pending?.source, store.staging]).toEqual([`/data/.orvan-snapshots/Books-${today.stamp}.crv`, false])
  })

  it('keeps the error of a failed staging and stages nothing', async () => {
    const { fake, store } = await examinedIn(today)
    fake.staging(async () => Promise.reject(new IpcRefusal('io: No space left on device')))
    expect(await store.stage()).toBe(false)
    expect([failureOf(store), store.pending, store.staging]).toEqual(['io: No space left on device', null, false])
  })

  it('cancels the waiting restore and reads the list again; a failed cancel keeps it', async () => {
    let pending: PendingRestore | null = pendingJson(today.stamp)
    const fake = fakeRestore(() => listJson([today], { pending }))
    const store = useRestoreStore()
    await store.refresh()
    fake.cancelling(async () => Promise.reject(new IpcRefusal('io: Permission denied')))
    await store.cancelPending()
    expect([failureOf(store), store.pending?.source]).toEqual(['io: Permission denied', `/data/.orvan-snapshots/Books-${today.stamp}.crv`])
    fake.cancelling(async () => {
      pending = null
      return null
    })
    await store.cancelPending()
    expect([store.error, store.pending, fake.asked]).toEqual([null, null, ['list', 'cancel', 'cancel', 'list']])
  })

  it('forgets the points, the choice and the staged restore when another database is opened', async () => {
    const { fake, store } = await examinedIn(today)
    fake.staging(async () => pendingJson(today.stamp))
    await store.stage()
    install({ host: { execute: async () => ({ Ok: { kind: 'caught_up', data: { high: 0, notices: [] } } }) } })
    expect(useAppStore().restoreWaiting).toBe(true)
    await useNewsStore().switched()
    expect([store.list, store.chosen, store.chosenStamp, store.pending]).toEqual([null, null, null, null])
    expect(useAppStore().restoreWaiting).toBe(false)
  })
})

describe('RestorePicker', () => {
  beforeEach(() => {
    Object.defineProperty(navigator, 'language', { value: 'en-GB', configurable: true })
  })

  const mountPicker = () => mount(RestorePicker, { global: { plugins: [makeI18n('en')] }, attachTo: document.body })

  /** The screen on the list `list()` answers, once it has arrived. */
  async function opened(list: () => RestoreList) {
    const fake = fakeRestore(list)
    const page = mountPicker()
    await flushPromises()
    return { fake, page }
  }

  type Opened = Awaited<ReturnType<typeof opened>>

  /** A restore service whose list comes when the test gives it; answers the giving. */
  function listLater() {
    let answer: (v: RestoreList) => void = () => undefined
    install({
      restore: {
        openReport: async () => null, examine: notAsked, stage: notAsked, stop: async () => false, cancel: async () => null, backupStatus: async () => null,
        list: () => new Promise((resolve) => (answer = resolve)),
      },
    })
    return (list: RestoreList) => answer(list)
  }

  /** Chooses the point's row and lets its examination answer `choice`. */
  async function examined({ fake, page }: Opened, p: RestorePoint, choice: RestoreChoice = choiceJson(p)) {
    await page.get(`[data-stamp="${p.stamp}"]`).trigger('click')
    fake.answer(p.stamp, choice)
    await flushPromises()
  }

  it('lists the points by day, each with its time, its note and its size', async () => {
    const { page } = await opened(() =>
      listJson(
        [
          point('20260304-170000', 0),
          point('20260304-093005-02', 0, { on_this_computer: null, off_machine: 'shop/Books-20260304-093005-02.crv', bytes: 999 }),
          point('20260302-120000', 2, { off_machine: 'shop/Books-20260302-120000.crv' }),
        ],
        { off_machine: 's3://shop' },
      ),
    )
    const days = page.findAll('[data-day]')
    expect(days.map((d) => d.get('h2').text())).toEqual(['Today', 'Monday 2 March'])
    const rows = page.findAll('[data-test=restore-point]').map((row) => [...row.findAll('span').map((part) => part.text()), row.attributes('title') ?? ''])
    expect(rows).toEqual([
      ['17:00', 'Not copied off yet', '4.3 MB', 'Not copied off yet'],
      ['09:30', 'Only off this computer', '999 B', 'Only off this computer'],
      ['12:00', '', '4.3 MB', ''],
    ])
    expect(page.findAll('[data-test=restore-point-note]')[1]!.classes()).toContain('text-amber-800')
    expect(page.get('[data-test=restore-off-machine]').text()).toBe('Kept off this computer in s3://shop.')
    expect(page.find('[data-test=restore-empty]').exists()).toBe(false)
    page.unmount()
  })

  it('shows the two columns while the first list loads, and the empty box once it is empty', async () => {
    const answer = listLater()
    const page = mountPicker()
    await flushPromises()
    expect([page.find('[data-test=restore-empty]').exists(), page.get('[data-test=restore-nothing]').text()]).toEqual([false, 'Choose a moment on the left to see what is in it.'])
    expect(page.get('[data-test=restore-refresh]').attributes('disabled')).toBeDefined()
    answer(listJson([]))
    await flushPromises()
    expect(page.get('[data-test=restore-empty]').text()).toContain('There are no backups yet')
    expect(page.find('[data-test=restore-list]').exists()).toBe(false)
    page.unmount()
  })

  it('explains a list whose copies off the machine could not be listed', async () => {
    const { page } = await opened(() => listJson([point('20260304-170000', 0)], { off_machine: 's3://shop', off_machine_error: 'the bucket could not be reached' }))
    const box = page.get('[data-test=restore-incomplete]').text()
    expect(box).toContain('This list may not be everything')
    expect(box).toContain('The reason given was: the bucket could not be reached')
    expect(page.find('[data-test=restore-off-machine]').exists()).toBe(false)
    expect(page.findAll('[data-test=restore-point]')).toHaveLength(1)
    page.unmount()
  })

  it('reads a point, asks, stages it and names it waiting for the next opening, then cancels it', async () => {
    const newest = point('20260304-170000', 0)
    const chosen = point('20260303-170000', 1)
    let pending: PendingRestore | null = null
    const { fake, page } = await opened(() => listJson([newest, chosen], { pending }))
    await page.get(`[data-stamp="${chosen.stamp}"]`).trigger('click')
    expect(page.get('[data-test=restore-examining]').text()).toBe('Opening the backup…')
    expect(page.get(`[data-stamp="${chosen.stamp}"]`).attributes('aria-current')).toBe('true')
    fake.answer(chosen.stamp, choiceJson(chosen, [{ kind: 'NotTheNewest', newer: 1 }, { kind: 'RowsLost', now: 4907, in_backup: 4821 }]))
    await flushPromises()
    expect(page.get('[data-test=restore-heading]').text()).toBe('Restore from yesterday at 17:00')
    const facts = ['database', 'tables', 'rows', 'size'].map((f) => page.get(`[data-test=restore-fact-${f}]`).text())
    expect(facts).toEqual(['Books', '3', '4,821', '4.3 MB'])
    expect(page.findAll('[data-warning]').map((w) => w.text())).toEqual([
      'There is 1 newer backup than this one.',
      'The database holds 4,907 records now; this backup holds 4,821.',
    ])

    await page.get('[data-test=restore-offer]').trigger('click')
    const question = page.get('[data-test=restore-question]')
    expect(question.text()).toContain('Restore from yesterday at 17:00?')
    expect(question.text()).toContain('The change is made the next time this database is opened.')
    expect(document.activeElement?.id).toBe('restore-question')

    fake.staging(async () => {
      pending = pendingJson(chosen.stamp)
      return pending
    })
    await question.get('[data-test=restore-confirm]').trigger('click')
    await flushPromises()
    expect(page.get('[data-test=restore-pending-body]').text()).toBe(
      'The backup from yesterday at 17:00 will be restored the next time this database is opened.',
    )
    expect(fake.asked.filter((a) => a === 'list')).toHaveLength(1)
    expect(page.find('[data-test=restore-question]').exists()).toBe(false)

    fake.cancelling(async () => {
      pending = null
      return null
    })
    await page.get('[data-test=restore-pending-cancel]').trigger('click')
    await flushPromises()
    expect([page.find('[data-test=restore-pending]').exists(), fake.asked.at(-1)]).toEqual([false, 'list'])
    page.unmount()
  })

  // The program's word that the user stopped the work.
  const stoppedRefusal = () =>
    new IpcRefusal({ error: 'invalid', data: { message: 'stopped before it was done; nothing was changed', said: { key: 'backup.stopped', params: {} } } })
  const bar = (page: ReturnType<typeof mountPicker>) => page.get('[data-test=restore-work] [role=progressbar]')

  it('shows how far an examination is, stops it from its button and gives the focus back to the moment', async () => {
    const p = point('20260304-170000', 0)
    const { fake, page } = await opened(() => listJson([p]))
    page.get<HTMLElement>(`[data-stamp="${p.stamp}"]`).element.focus()
    await page.get(`[data-stamp="${p.stamp}"]`).trigger('click')
    // Until the program says how far it is, the bar has no value.
    expect(bar(page).attributes('aria-valuenow')).toBeUndefined()
    window.__orvanRestore?.(1_081_344, 4_325_376)
    await flushPromises()
    expect([bar(page).attributes('aria-valuenow'), bar(page).attributes('aria-valuetext')]).toEqual(['25', '25% done'])
    expect(page.get('[data-test=restore-examining]').text()).toBe('Opening the backup…')

    const stop = page.get<HTMLButtonElement>('[data-test=restore-work] [data-test=work-stop]')
    stop.element.focus()
    await stop.trigger('click')
    expect(fake.asked.at(-1)).toBe('stop')
    fake.fail(p.stamp, stoppedRefusal())
    await flushPromises()
    // A stop is no failure: said calmly, no red box, and the keyboard back on the moment.
    expect(page.get('[data-test=restore-stopped]').text()).toBe('Opening the backup was stopped. Nothing was changed.')
    expect(page.find('[data-test=restore-error]').exists()).toBe(false)
    expect(page.find('[data-test=restore-work]').exists()).toBe(false)
    expect(document.activeElement?.getAttribute('data-stamp')).toBe(p.stamp)
    // A report that comes late, with nothing under way, shows nothing.
    window.__orvanRestore?.(2_000_000, 4_325_376)
    await flushPromises()
    expect(page.find('[data-test=restore-work]').exists()).toBe(false)

    // Examined again, the word of the stop goes.
    await page.get(`[data-stamp="${p.stamp}"]`).trigger('click')
    expect(page.find('[data-test=restore-stopped]').exists()).toBe(false)
    fake.answer(p.stamp, choiceJson(p))
    await flushPromises()
    expect(page.find('[data-test=restore-offer]').exists()).toBe(true)
    page.unmount()
  })

  it('shows the copy of a staging with its Stop holding the focus, and a stopped one hands it to Restore again', async () => {
    const p = point('20260304-170000', 0)
    const { fake, page } = await opened(() => listJson([p]))
    await examined({ fake, page }, p)
    let refuse: (why: unknown) => void = () => undefined
    fake.staging(() => new Promise((_, reject) => (refuse = reject)))
    await page.get('[data-test=restore-offer]').trigger('click')
    await page.get('[data-test=restore-confirm]').trigger('click')
    await flushPromises()
    expect(page.get('[data-test=restore-staging]').text()).toBe('Copying the backup beside the database…')
    expect(document.activeElement?.getAttribute('data-test')).toBe('work-stop')
    window.__orvanRestore?.(6_488_064, 8_650_752)
    await flushPromises()
    expect(bar(page).attributes('aria-valuenow')).toBe('75')
    expect(page.find('[data-test=restore-offer]').exists()).toBe(false)

    await page.get('[data-test=restore-work] [data-test=work-stop]').trigger('click')
    expect(fake.asked.at(-1)).toBe('stop')
    refuse(stoppedRefusal())
    await flushPromises()
    expect(page.get('[data-test=restore-stopped]').text()).toBe('The restore was stopped before it was ready. Nothing was changed.')
    expect(page.find('[data-test=restore-pending]').exists()).toBe(false)
    expect(page.find('[data-test=restore-error]').exists()).toBe(false)
    expect(document.activeElement?.getAttribute('data-test')).toBe('restore-offer')
    page.unmount()
  })

  it('keeps a failed staging in the red box and its Restore button at hand', async () => {
    const p = point('20260304-170000', 0)
    const { fake, page } = await opened(() => listJson([p]))
    await examined({ fake, page }, p)
    fake.staging(async () => Promise.reject(new IpcRefusal('io: No space left on device')))
    await page.get('[data-test=restore-offer]').trigger('click')
    await page.get('[data-test=restore-confirm]').trigger('click')
    await flushPromises()
    expect(page.get('[data-test=restore-error]').text()).toContain('io: No space left on device')
    expect(page.find('[data-test=restore-stopped]').exists()).toBe(false)
    expect(document.activeElement?.getAttribute('data-test')).toBe('restore-offer')
    page.unmount()
  })

  it('takes the focus from its heading to the newest point once read, and from a point that can be restored to its Restore button', async () => {
    const newest = point('20260304-170000', 0)
    const damaged = point('20260303-170000', 1)
    const fake = fakeRestore(() => listJson([newest, damaged]))
    const page = mountPicker()
    page.get<HTMLElement>('h1').element.setAttribute('tabindex', '-1')
    page.get<HTMLElement>('h1').element.focus()
    await flushPromises()
    expect(document.activeElement?.getAttribute('data-stamp')).toBe(newest.stamp)

    const chooseFocused = async (p: RestorePoint, choice: RestoreChoice) => {
      page.get<HTMLElement>(`[data-stamp="${p.stamp}"]`).element.focus()
      await page.get(`[data-stamp="${p.stamp}"]`).trigger('click')
      fake.answer(p.stamp, choice)
      await flushPromises()
    }
    await chooseFocused(newest, choiceJson(newest, [{ kind: 'RowsLost', now: 4907, in_backup: 4821 }]))
    const offer = document.activeElement
    expect(offer?.getAttribute('data-test')).toBe('restore-offer')
    // What the panel says about the backup is read out with the button.
    const read = (offer?.getAttribute('aria-describedby') ?? '').split(' ').map((id) => document.getElementById(id)?.textContent?.trim())
    expect(read).toEqual(['Restore from today at 17:00', 'The database holds 4,907 records now; this backup holds 4,821.'])

    // A backup that cannot be restored from keeps the focus in the list.
    await chooseFocused(damaged, choiceJson(damaged, [{ kind: 'Damaged', problems: [] }], false))
    expect(document.activeElement?.getAttribute('data-stamp')).toBe(damaged.stamp)
    page.unmount()
  })

  it('leaves the focus where the user took it while the list was read', async () => {
    const answer = listLater()
    const page = mountPicker()
    page.get<HTMLElement>('[data-test=restore-refresh]').element.focus()
    answer(listJson([point('20260304-170000', 0)]))
    await flushPromises()
    expect(document.activeElement?.getAttribute('data-test')).toBe('restore-refresh')
    page.unmount()
  })

  it('offers no restore of a damaged backup and words each of its problems', async () => {
    const damaged = point('20260304-170000', 0)
    const screen = await opened(() => listJson([damaged]))
    const { page } = screen
    // A problem the program words itself is said in the page's words, from its key.
    const declared = {
      invariant: 'schema',
      detail: "the column 'note' of 'items' is declared otherwise",
      said: { key: 'backup.columnOtherwise', params: { table: 'items', column: 'note', declared: 'TEXT CHECK ( note IS NULL )' } },
    }
    const problems = [{ invariant: 'storage', detail: 'page 7 is torn' }, { invariant: 'references', detail: 'loans 3' }, declared]
    await examined(screen, damaged, choiceJson(damaged, [{ kind: 'Damaged', problems }], false))
    expect(page.get('[data-test=restore-unusable]').text()).toBe('This backup cannot be restored from')
    expect(page.get('[data-warning=Damaged]').findAll('li').map((li) => li.text())).toEqual([
      'storage: page 7 is torn',
      'references: loans 3',
      'The field “note” of the table “items” is declared as “TEXT CHECK ( note IS NULL )”, which is not how Orvanta declares it.',
    ])
    expect([page.find('[data-test=restore-offer]').exists(), page.find('[data-test=restore-confirm]').exists()]).toEqual([false, false])
    page.unmount()
  })

  it('keeps asking when another restorable point is chosen, and asks about that one', async () => {
    const a = point('20260304-170000', 0)
    const b = point('20260304-090000', 0)
    const screen = await opened(() => listJson([a, b]))
    const { page } = screen
    await examined(screen, a)
    await page.get('[data-test=restore-offer]').trigger('click')
    await examined(screen, b)
    expect(page.get('[data-test=restore-question]').text()).toContain('Restore from today at 09:00?')
    await page.get('[data-test=restore-keep]').trigger('click')
    expect(page.find('[data-test=restore-question]').exists()).toBe(false)
    expect(document.activeElement?.getAttribute('data-test')).toBe('restore-offer')
    await page.get('[data-test=restore-dismiss]').trigger('click')
    expect([page.find('[data-test=restore-nothing]').exists(), page.find('[aria-current]').exists()]).toEqual([true, false])
    page.unmount()
  })

  it('shows a failed examination in the red box, no choice, the row still chosen', async () => {
    const a = point('20260304-170000', 0)
    const { fake, page } = await opened(() => listJson([a]))
    await page.get('[data-test=restore-point]').trigger('click')
    fake.fail(a.stamp, new IpcRefusal('there is no backup stamped 20260304-170000 to restore from'))
    await flushPromises()
    expect(page.get('[data-test=restore-error]').findAll('h2, p').map((part) => part.text())).toEqual([
      'That did not work',
      'there is no backup stamped 20260304-170000 to restore from',
    ])
    expect(page.find('[data-test=restore-nothing]').exists()).toBe(true)
    expect(page.get('[data-test=restore-point]').attributes('aria-current')).toBe('true')
    page.unmount()
  })

  it('asks for the list once on being shown, and again on Refresh', async () => {
    const list = vi.fn(async () => listJson([]))
    install({ restore: { openReport: async () => null, list, examine: notAsked, stage: notAsked, stop: async () => false, cancel: async () => null, backupStatus: async () => null } })
    const page = mountPicker()
    await flushPromises()
    await page.get('[data-test=restore-refresh]').trigger('click')
    await flushPromises()
    expect(list).toHaveBeenCalledTimes(2)
    page.unmount()
  })
})

describe('the databases earlier restores set aside', () => {
  // A files service that records what it was asked to open or show, and refuses when told.
  function fakeFiles(refusal: Json | null = null) {
    const asked: string[] = []
    const nothing = async () => null
    const service: FilesService = {
      chooseToOpen: nothing, chooseToCreate: nothing, open: notAsked, create: notAsked, recentForLinks: async () => [],
      recent: async () => [], forget: async () => undefined, chooseTemplateToSave: nothing, chooseTemplateToOpen: nothing,
      writeText: async () => undefined, readText: async () => '',
      openInNewWindow: async (path) => (asked.push(`open ${path}`), null),
      showInFileManager: async (path) => {
        asked.push(`show ${path}`)
        if (refusal !== null) throw new IpcRefusal(refusal)
      },
    }
    install({ files: service })
    return asked
  }
  const copies = [
    { path: '/home/ann/.local/share/app.orvanta.Orvanta/My Database.crv.replaced-1765875600.crv', bytes: 4_325_376, set_aside: '1765875600' },
    { path: '/home/ann/.local/share/app.orvanta.Orvanta/My Database.crv.replaced-1765789200.crv', bytes: 999, set_aside: '1765789200' },
  ]

  it('names where each lies, when it was set aside and its size, and opens or shows the one asked for', async () => {
    const asked = fakeFiles()
    const page = mount(RestoreReplaced, { props: { copies }, global: { plugins: [makeI18n('en')] } })
    expect(page.findAll('[data-test=restore-replaced-path]').map((p) => p.text())).toEqual(copies.map((c) => c.path))
    expect(page.findAll('[data-test=restore-replaced-copy]')[0]!.text()).toMatch(/Set aside .*2025 · 4\.3 MB/)
    await page.findAll('[data-test=restore-replaced-open]')[1]!.trigger('click')
    await page.findAll('[data-test=restore-replaced-show]')[0]!.trigger('click')
    await flushPromises()
    expect(asked).toEqual([`open ${copies[1]!.path}`, `show ${copies[0]!.path}`])
    page.unmount()
  })

  it('words a file manager that could not show it, by its key', async () => {
    fakeFiles({ error: 'invalid', data: { message: 'x', said: { key: 'file.cannotShow', params: { path: '/a.crv', why: 'no file manager' } } } })
    const page = mount(RestoreReplaced, { props: { copies }, global: { plugins: [makeI18n('en')] } })
    await page.findAll('[data-test=restore-replaced-show]')[0]!.trigger('click')
    await flushPromises()
    expect(page.text()).toContain('The file manager could not show /a.crv: no file manager')
    page.unmount()
  })

  it('is listed with the points, and an older program that names none gives an empty list', () => {
    expect(readList(listJson([], { replaced: copies })).replaced).toEqual(copies)
    const { replaced: _none, ...older } = listJson([])
    expect(readList(older).replaced).toEqual([])
    expect(() => readList({ ...listJson([]), replaced: [{ path: 3, bytes: 1, set_aside: '1' }] })).toThrow(/path/)
  })
})
