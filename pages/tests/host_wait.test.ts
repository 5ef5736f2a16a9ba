// The wait on a computer that shares the database: which commands count as waiting long,
// and the strip that says so and stops the wait, giving the focus back where it was.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, getActivePinia, setActivePinia } from 'pinia'
import { install } from '../src/host/services'
import { longWaits, patience, watched, type Timers } from '../src/host/waiting'
import { makeI18n } from '../src/i18n'
import HostWait from '../src/sharing/HostWait.vue'
import { useConnectionStore } from '../src/stores/connection'
import { SharingFake } from './sharing_fake'

// Timers that run only when the test says time has passed.
class SteppedTimers implements Timers {
  private due = new Map<number, { at: number; run: () => void }>()
  private now = 0
  private next = 0
  set(run: () => void, ms: number) {
    this.due.set(++this.next, { at: this.now + ms, run })
    return this.next
  }
  clear(id: unknown) {
    this.due.delete(id as number)
  }
  pass(ms: number) {
    this.now += ms
    for (const [id, timer] of [...this.due]) {
      if (timer.at <= this.now) {
        this.due.delete(id)
        timer.run()
      }
    }
  }
}

function pending<T>() {
  let settle!: { resolve: (v: T) => void; reject: (e: unknown) => void }
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }))
  return { promise, ...settle }
}

beforeEach(() => {
  longWaits.value = 0
})

describe('which commands count as waiting long', () => {
  it.each([
    ['answered before the patience runs out', patience - 1, 'answer', 0],
    ['answered after it', patience, 'answer', 1],
    ['refused after it', patience + 500, 'refuse', 1],
  ] as const)('%s', async (_, waited, end, during) => {
    const timers = new SteppedTimers()
    const answer = pending<string>()
    const seen = watched(answer.promise, timers)
    timers.pass(waited)
    expect(longWaits.value).toBe(during)
    if (end === 'answer') answer.resolve('done')
    else answer.reject(new Error('lost'))
    await (end === 'answer' ? expect(seen).resolves.toBe('done') : expect(seen).rejects.toThrow('lost'))
    expect(longWaits.value).toBe(0)
    timers.pass(patience)
    expect(longWaits.value).toBe(0) // a settled command is never counted afterwards
  })

  it('counts each of several waiting commands once', async () => {
    const timers = new SteppedTimers()
    const first = pending<number>()
    const second = pending<number>()
    const seen = [watched(first.promise, timers), watched(second.promise, timers)]
    timers.pass(patience)
    expect(longWaits.value).toBe(2)
    first.resolve(1)
    await seen[0]
    expect(longWaits.value).toBe(1)
    second.resolve(2)
    await seen[1]
    expect(longWaits.value).toBe(0)
  })
})

describe('the strip of a long wait', () => {
  let fake: SharingFake
  let view: VueWrapper | null = null

  beforeEach(() => {
    setActivePinia(createPinia())
    fake = new SharingFake()
    install({ sharing: fake.service() })
  })

  afterEach(() => {
    view?.unmount()
    view = null
    document.body.innerHTML = ''
  })

  const strip = async () => {
    view = mount(HostWait, { global: { plugins: [getActivePinia()!, makeI18n('en')] }, attachTo: document.body })
    await flushPromises()
    return view
  }

  it('shows only while a connected window waits long', async () => {
    const v = await strip()
    longWaits.value = 1
    await flushPromises()
    expect(v.find('[data-test=host-wait]').exists()).toBe(false) // a window of its own waits on nobody
    useConnectionStore().remote = { database: 'Stock', server: 'till', address: '10.0.0.5:4000', signed_in_as: 'Ann' }
    await flushPromises()
    expect(v.find('[data-test=host-wait]').text()).toContain('Waiting for till to answer…')
    expect(v.find('[data-test=host-wait]').attributes('role')).toBe('status')
    longWaits.value = 0
    await flushPromises()
    expect(v.find('[data-test=host-wait]').exists()).toBe(false)
  })

  it('stops the wait and gives the focus back to the control the person came from', async () => {
    const grid = document.createElement('button')
    grid.textContent = 'a cell'
    document.body.append(grid)
    useConnectionStore().remote = { database: 'Stock', server: 'till', address: '10.0.0.5:4000', signed_in_as: 'Ann' }
    longWaits.value = 1
    const v = await strip()
    grid.focus()
    const stop = v.find<HTMLButtonElement>('[data-test=host-wait-stop]')
    stop.element.focus()
    expect(document.activeElement).toBe(stop.element)
    // The stopped command answers, and the strip goes.
    fake.held.stopWaiting = Promise.resolve().then(() => void (longWaits.value = 0))
    await stop.trigger('click')
    await flushPromises()
    expect(fake.calls).toEqual(['stopWaiting'])
    expect(v.find('[data-test=host-wait]').exists()).toBe(false)
    expect(document.activeElement).toBe(grid)
  })
})
