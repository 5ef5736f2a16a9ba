// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { Macro, SavedMacro, Step } from '../src/generated/protocol'
import { HostError } from '../src/host/host_error'
import { droppedWebPage, useMacrosListStore, useMacrosStore } from '../src/stores/macros_list'
import { useClosingStore } from '../src/stores/closing'
import { FakeChannel, answer } from './page_fake_host'
import { fieldDef, tableDef } from './records'

beforeEach(() => setActivePinia(createPinia()))

const orders = tableDef('orders', 'Orders', [fieldDef('f_total', 'Total', { kind: 'decimal', scale: 2 })])
const saved = (macro: Macro): SavedMacro => ({ macro, created_at: '2026-12-01 10:00:00', updated_at: '2026-12-01 10:00:00' })
const refused = (key: string, params: Record<string, string> = {}) => ({ error: 'invalid', data: { message: key, said: { key, params } } })

/** A core that keeps macros by name (trimmed, letters compared without case) and refuses as the real one does. */
function core(initial: Macro[] = []) {
  let kept = [...initial]
  const channel = new FakeChannel({
    list_macros: () => answer('macros', kept.map(saved)),
    save_macro: (args) => {
      const { macro, rename_from } = args as { macro: Macro; rename_from: string | null }
      const name = macro.name.trim()
      if (name === '') throw refused('design.macroNeedsName')
      if (macro.steps.length > 8) throw { error: 'invalid', data: { message: `a button can do 8 things, and '${name}' does ${macro.steps.length}.` } }
      const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase()
      if (kept.some((m) => same(m.name, name) && (rename_from === null || !same(m.name, rename_from)))) throw refused('design.macroTaken', { table: 'Orders', name })
      kept = kept.filter((m) => rename_from === null || m.name !== rename_from)
      const stored = { ...macro, name }
      kept.push(stored)
      return answer('macro', stored)
    },
    delete_macro: (args) => {
      kept = kept.filter((m) => m.name !== (args as { name: string }).name)
      return answer('done')
    },
    macro_usage: () => answer('macro_usage', { forms: ['Invoices', 'Orders'], macros: [] }),
  }).install()
  return { channel, kept: () => kept.map((m) => m.name) }
}

async function opened(initial: Macro[] = []) {
  const host = core(initial)
  const store = useMacrosStore()
  await store.begin(orders)
  return { store, host }
}

const weekly: Macro = { name: 'Weekly', steps: [{ step: 'show_all' }] }

describe('the macros store', () => {
  it('lists the saved macros in name order, numbers by value', async () => {
    const { store } = await opened(['tidy 10', 'Tidy 9', 'archive'].map((name) => ({ name, steps: [] })))
    expect(store.saved.map((s) => s.macro.name)).toEqual(['archive', 'Tidy 9', 'tidy 10'])
  })

  it('counts a new macro as unsaved from the start, and a saved one opened as saved', async () => {
    const { store } = await opened([weekly])
    store.create('')
    expect([store.macro, store.openedAs, store.dirty]).toEqual([{ name: '', steps: [] }, null, true])
    store.open(store.saved[0]!)
    expect([store.openedAs, store.dirty]).toEqual(['Weekly', false])
  })

  it('opens a copy: changing the steps leaves the listed macro alone until it is saved', async () => {
    const { store } = await opened([weekly])
    store.open(store.saved[0]!)
    store.setSteps([{ step: 'save_record' }])
    expect(store.dirty).toBe(true)
    expect(store.saved[0]!.macro.steps).toEqual([{ step: 'show_all' }])
  })

  it('saves a new macro without a name to keep, and shows the name trimmed afterwards', async () => {
    const { store, host } = await opened()
    store.create('')
    store.rename('  Close the month ')
    expect(store.macro?.name).toBe('  Close the month ')
    expect(await store.save()).toBe(true)
    expect(host.channel.sent.find((c) => c.command === 'save_macro')).toMatchObject({ args: { table: 'orders', rename_from: null } })
    expect([store.macro?.name, store.openedAs, store.dirty]).toEqual(['Close the month', 'Close the month', false])
    expect(store.saved.map((s) => s.macro.name)).toEqual(['Close the month'])
  })

  it('renames by sending the name it was opened under', async () => {
    const { store, host } = await opened([weekly])
    store.open(store.saved[0]!)
    store.rename('Monthly')
    expect(await store.save()).toBe(true)
    expect(host.channel.sent.filter((c) => c.command === 'save_macro').at(-1)).toMatchObject({ args: { rename_from: 'Weekly' } })
    expect(host.kept()).toEqual(['Monthly'])
    expect(store.saved.map((s) => s.macro.name)).toEqual(['Monthly'])
  })

  it('keeps a macro under a new spelling of its own name', async () => {
    const { store, host } = await opened([weekly])
    store.open(store.saved[0]!)
    store.rename('WEEKLY')
    expect(await store.save()).toBe(true)
    expect(host.kept()).toEqual(['WEEKLY'])
  })

  it.each([
    ['an empty name', '', [] as Step[], 'design.macroNeedsName'],
    ['a name another macro has', 'weekly', [] as Step[], 'design.macroTaken'],
    // The limit comes back as the core's sentence, without a key.
    ['nine steps', 'Long', Array.from({ length: 9 }, (): Step => ({ step: 'save_record' })), null],
  ])('keeps %s open, changed, with the refusal', async (_what, name, steps, key) => {
    const { store } = await opened([weekly])
    store.create(name)
    store.setSteps(steps)
    expect(await store.save()).toBe(false)
    expect(store.error).toBeInstanceOf(HostError)
    expect(store.error?.said?.key ?? null).toBe(key)
    if (key === null) expect(store.error?.message).toMatch(/can do 8 things, and 'Long' does 9/)
    expect([store.macro?.name, store.macro?.steps.length, store.dirty, store.openedAs, store.busy]).toEqual([name, steps.length, true, null, false])
  })

  it('marks a save whose answer dropped a web page export, until the next save', async () => {
    const { store, host } = await opened()
    host.channel.on('save_macro', (args) => {
      const { macro } = args as { macro: Macro }
      return answer('macro', { ...macro, steps: macro.steps.map((s) => (s.step === 'export_records' ? { step: 'export_records', web_page: null } : s)) })
    })
    store.create('Export')
    store.setSteps([{ step: 'save_record' }, { step: 'export_records', web_page: { report: 'Monthly', path: '/tmp/m.html' } }])
    await store.save()
    expect(store.olderHostWebPage).toBe(true)
    store.setSteps([{ step: 'save_record' }])
    await store.save()
    expect(store.olderHostWebPage).toBe(false)
  })

  it('deletes, closing the macro when it is the open one, and lists the rest', async () => {
    const { store, host } = await opened([weekly, { name: 'Tidy', steps: [] }])
    store.open(store.saved.find((s) => s.macro.name === 'Tidy')!)
    expect(await store.usage('Weekly')).toEqual({ forms: ['Invoices', 'Orders'], macros: [] })
    expect(await store.remove('Weekly')).toBe(true)
    expect(store.openedAs).toBe('Tidy')
    expect(await store.remove('Tidy')).toBe(true)
    expect([store.macro, store.openedAs, host.kept(), store.saved.length]).toEqual([null, null, [], 0])
  })

  it('keeps the macro open when the delete fails, and answers no usage when that fails', async () => {
    const { store, host } = await opened([weekly])
    store.open(store.saved[0]!)
    host.channel.on('delete_macro', () => {
      throw { error: 'denied', data: { action: 'delete' } }
    })
    host.channel.on('macro_usage', () => {
      throw { error: 'internal', data: { message: 'no' } }
    })
    expect(await store.usage('Weekly')).toBeNull()
    expect(store.error).toBeInstanceOf(HostError)
    expect(await store.remove('Weekly')).toBe(false)
    expect([store.openedAs, store.busy, store.error?.kind]).toEqual(['Weekly', false, 'denied'])
  })

  it('empties the list and says why when the listing fails', async () => {
    const host = core([weekly])
    host.channel.on('list_macros', () => {
      throw { error: 'internal', data: { message: 'the file is busy' } }
    })
    const store = useMacrosStore()
    await store.begin(orders)
    expect([store.saved, store.error?.kind]).toEqual([[], 'internal'])
  })

  it('refreshes the table\'s list for other screens after a save and a delete', async () => {
    const { store } = await opened([weekly])
    const list = useMacrosListStore()
    await list.load('orders')
    expect(list.namesFor('orders')).toEqual(['Weekly'])
    store.create('Archive')
    await store.save()
    expect(list.namesFor('orders')).toEqual(['Archive', 'Weekly'])
    await store.remove('Weekly')
    expect(list.namesFor('orders')).toEqual(['Archive'])
  })

  it('counts as an unsaved design while changed, and Save and go saves it', async () => {
    const { store, host } = await opened()
    const closing = useClosingStore()
    expect(closing.unsaved).toEqual([])
    store.create('Tidy')
    expect(closing.unsaved).toEqual([{ kind: 'macro', name: 'Tidy' }])
    let went = false
    closing.designsThen(() => (went = true), undefined, 'macro')
    await closing.saveAndGo()
    expect([went, host.kept(), store.dirty]).toEqual([true, ['Tidy'], false])
  })
})

describe('the macros list of every table', () => {
  it('keeps each table apart, empty for a table not read or none at all', async () => {
    const host = core([weekly])
    host.channel.on('list_macros', (args) => answer('macros', (args as { table: string }).table === 'orders' ? [saved(weekly)] : []))
    const list = useMacrosListStore()
    await Promise.all([list.load('orders'), list.load('people')])
    expect([list.namesFor('orders'), list.namesFor('people'), list.namesFor('stock'), list.namesFor(null)]).toEqual([['Weekly'], [], [], []])
  })

  it('swallows a failed read as an empty list', async () => {
    const host = core([weekly])
    const list = useMacrosListStore()
    await list.load('orders')
    host.channel.on('list_macros', () => {
      throw { error: 'internal', data: { message: 'no' } }
    })
    await list.load('orders')
    expect(list.forTable('orders')).toEqual([])
  })
})

describe('a web page export dropped by an older computer', () => {
  const web: Step = { step: 'export_records', web_page: { report: 'R', path: '/tmp/r.html' } }
  const csv: Step = { step: 'export_records', web_page: null }
  it.each([
    ['kept', [web], [web], false],
    ['dropped at the same place', [{ step: 'save_record' }, web] as Step[], [{ step: 'save_record' }, csv] as Step[], true],
    ['a CSV export sent as CSV', [csv], [csv], false],
    ['another kind at that place', [web], [{ step: 'save_record' }] as Step[], false],
    ['missing from the answer', [web], [], false],
  ])('%s', (_what, sent, came, dropped) => {
    expect(droppedWebPage(sent, came)).toBe(dropped)
  })
})
