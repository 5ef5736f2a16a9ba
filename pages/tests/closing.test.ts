import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import { reactive } from 'vue'
import DesignsDialog from '../src/frame/DesignsDialog.vue'
import SharingCloseDialog from '../src/frame/SharingCloseDialog.vue'
import { useGridStore } from '../src/grid/grid_store'
import { uninstallAll, install, type SharingService } from '../src/host/services'
import { makeI18n } from '../src/i18n'
import { PageMessage } from '../src/i18n/render'
import { answerClose, designerStores, pressingStore, useClosingStore, type DesignKind } from '../src/stores/closing'
import { FakeHost } from './grid_fake_host'

// The sharing service as far as the close questions ask it.
function sharingWith(status: () => Promise<unknown>, desks: () => Promise<unknown>) {
  const refuse = async () => {
    throw new Error('not asked')
  }
  const service: SharingService = {
    status: status as SharingService['status'],
    desks: desks as SharingService['desks'],
    start: refuse, stop: refuse, beginPairing: refuse, cancelPairing: refuse, nearby: refuse, pair: refuse,
    connect: refuse, connection: refuse, disconnect: refuse, known: refuse, stopWaiting: refuse,
  }
  install({ sharing: service })
}

const sharingOn = (count: number) =>
  sharingWith(async () => ({ on: true }), async () => Array.from({ length: count }, (_, i) => ({ name: `Desk ${i}` })))

// A designer store holding a dirty design whose save answers as told.
function designer(kind: DesignKind, name: string, saves: boolean, log: string[]) {
  const store = reactive({
    dirty: true,
    designName: name as string | null,
    error: null as unknown,
    async save() {
      log.push(`save ${kind}`)
      if (!saves) {
        store.error = new PageMessage('host.title')
        return false
      }
      store.dirty = false
      return true
    },
    clearDirty() {
      log.push(`discard ${kind}`)
      store.dirty = false
    },
  })
  return designerStores(kind, store)
}

// Continuations that write down which one ran.
function answers(log: string[], name = '') {
  return [() => void log.push(`going${name}`), () => void log.push(`stayed${name}`)] as const
}

let pinia: Pinia
const offs: (() => void)[] = []
beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
})
afterEach(() => {
  for (const off of offs.splice(0)) off()
  uninstallAll()
  document.body.innerHTML = ''
})

describe('closing store', () => {

  it.each([
    ['sharing off', () => sharingWith(async () => ({ on: false }), async () => [{}])],
    ['no desk connected', () => sharingOn(0)],
    ['a failing status', () => sharingWith(async () => Promise.reject(new Error('down')), async () => [{}])],
    ['failing desks', () => sharingWith(async () => ({ on: true }), async () => Promise.reject(new Error('down')))],
    ['no sharing service at all', () => undefined],
  ])('with %s the sharing question goes on at once', async (_name, arrange) => {
    arrange()
    const log: string[] = []
    await useClosingStore().sharingThen(...answers(log))
    expect(log).toEqual(['going'])
    expect(useClosingStore().sharing).toBeNull()
  })

  it('two connected computers open the question with the count; a second question stays the first', async () => {
    sharingOn(2)
    const closing = useClosingStore()
    const log: string[] = []
    await closing.sharingThen(...answers(log, ' 1'))
    expect(closing.sharing?.count).toBe(2)
    expect(log).toEqual([])
    await closing.sharingThen(...answers(log, ' 2'))
    expect(log).toEqual(['stayed 1'])
    closing.stopSharingAndGo()
    expect(log).toEqual(['stayed 1', 'going 2'])
    expect(closing.sharing).toBeNull()
  })

  it('lists the unsaved designs in form, report, macro order, and only the kinds asked about', () => {
    const log: string[] = []
    offs.push(designer('macro', 'Tidy up', true, log), designer('form', 'Card', true, log))
    const closing = useClosingStore()
    expect(closing.unsaved).toEqual([
      { kind: 'form', name: 'Card' },
      { kind: 'macro', name: 'Tidy up' },
    ])
    closing.designsThen(...answers(log), 'report')
    expect(log).toEqual(['going'])
    closing.designsThen(...answers(log), 'macro')
    expect(closing.inQuestion).toEqual([{ kind: 'macro', name: 'Tidy up' }])
  })

  it('a refused form save keeps the question with the refusal; the macro is not saved; going without saving then goes', async () => {
    const log: string[] = []
    offs.push(designer('form', 'Card', false, log), designer('macro', 'Tidy up', true, log))
    const closing = useClosingStore()
    closing.designsThen(...answers(log))
    await closing.saveAndGo()
    expect(log).toEqual(['save form'])
    expect(closing.asking).not.toBeNull()
    expect(closing.problem).toBeInstanceOf(PageMessage)
    expect(closing.saving).toBe(false)
    closing.discardAndGo()
    expect(log).toEqual(['save form', 'discard form', 'discard macro', 'going'])
    expect(closing.unsaved).toEqual([])
  })

  it('saving every design asked about goes on', async () => {
    const log: string[] = []
    offs.push(designer('form', 'Card', true, log), designer('report', 'Sales', true, log))
    const closing = useClosingStore()
    closing.designsThen(...answers(log))
    await closing.saveAndGo()
    expect(log).toEqual(['save form', 'save report', 'going'])
    expect(closing.asking).toBeNull()
  })

  it('a second design question answers the first caller with stay; a question without stay just closes', () => {
    const log: string[] = []
    offs.push(designer('report', 'Sales', true, log))
    const closing = useClosingStore()
    closing.designsThen(...answers(log, ' close'))
    closing.designsThen(() => void log.push('going link'))
    expect(log).toEqual(['stayed close'])
    closing.stay()
    expect(log).toEqual(['stayed close'])
    expect(closing.asking).toBeNull()
  })
})

describe('answering a close request', () => {

  function program(refuseAsking = false) {
    const calls: string[] = []
    const call = async (command: string) => {
      calls.push(command)
      if (refuseAsking && command === 'close_asking') throw new Error('this window has closed')
      return null
    }
    return { calls, call }
  }

  it('with nothing shared and nothing unsaved asks and closes at once', async () => {
    const { calls, call } = program()
    await answerClose(call)
    expect(calls).toEqual(['close_asking', 'close_window'])
  })

  it('runs no question when the program does not take the asking', async () => {
    sharingOn(2)
    const { calls, call } = program(true)
    await answerClose(call)
    expect(calls).toEqual(['close_asking'])
    expect(useClosingStore().sharing).toBeNull()
  })

  it('asks about sharing, then unsaved records, then designs; staying at any of them cancels', async () => {
    sharingOn(1)
    const log: string[] = []
    offs.push(designer('form', 'Card', true, log))
    const records = new FakeHost(2)
    const grid = useGridStore()
    grid.bind(records)
    await grid.open('books')
    grid.edit(1, 'title', { type: 'text', value: 'Mine' })
    const closing = useClosingStore()

    const first = program()
    await answerClose(first.call)
    expect(closing.sharing?.count).toBe(1)
    closing.stopSharingAndGo()
    expect(grid.leaving).not.toBeNull()
    grid.leaveStaying()
    expect(first.calls).toEqual(['close_asking', 'close_cancelled'])

    const second = program()
    await answerClose(second.call)
    closing.stopSharingAndGo()
    grid.leaveDiscarding()
    expect(closing.inQuestion).toEqual([{ kind: 'form', name: 'Card' }])
    closing.discardAndGo()
    await flushPromises()
    expect(second.calls).toEqual(['close_asking', 'close_window'])
  })

  it('dismisses a running step’s message before asking', async () => {
    let dismissed = 0
    offs.push(pressingStore({ showing: true, ok: () => void dismissed++ }))
    await answerClose(program().call)
    expect(dismissed).toBe(1)
  })
})

describe('close dialogs', () => {

  it('the sharing question reads with the count, focuses Cancel, and Escape keeps sharing', async () => {
    sharingOn(2)
    const log: string[] = []
    const dialog = mount(SharingCloseDialog, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
    await useClosingStore().sharingThen(...answers(log))
    await flushPromises()
    expect(dialog.get('[data-test=sharing-close-title]').text()).toBe('2 computers are working in this database')
    expect(document.activeElement?.getAttribute('data-test')).toBe('sharing-close-cancel')
    await dialog.get('[role=alertdialog]').trigger('keydown', { key: 'Escape' })
    expect(log).toEqual(['stayed'])
    expect(dialog.find('[data-test=sharing-close-dialog]').exists()).toBe(false)
    dialog.unmount()
  })

  it('the designs question names each design and shows a refused save under the list', async () => {
    const log: string[] = []
    offs.push(designer('form', 'Card', false, log), designer('macro', 'Tidy up', true, log))
    const dialog = mount(DesignsDialog, { global: { plugins: [pinia, makeI18n('en')] }, attachTo: document.body })
    useClosingStore().designsThen(...answers(log))
    await flushPromises()
    expect(dialog.get('[data-test=designs-title]').text()).toBe('Some designs have changes that are not saved')
    expect(dialog.findAll('[data-test=designs-list] li').map((li) => li.text())).toEqual(['The form “Card”', 'The macro “Tidy up”'])
    await dialog.get('[data-test=designs-save]').trigger('click')
    await flushPromises()
    expect(dialog.find('[data-test=host-failure]').exists()).toBe(true)
    await dialog.get('[data-test=designs-discard]').trigger('click')
    expect(log.at(-1)).toBe('going')
    dialog.unmount()
  })
})
