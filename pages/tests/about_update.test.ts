import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import AboutScreen from '../src/screens/AboutScreen.vue'
import UpdateStrip from '../src/frame/UpdateStrip.vue'
import { install, uninstallAll, type UpdateService } from '../src/host/services'
import { makeI18n } from '../src/i18n'
import type { UpdateAnswer } from '../src/generated/shell_records'
import { updateKeys, useUpdateStore } from '../src/stores/update'

// The version and update service as the program answers it; counts the checks.
function service(latest: () => Promise<UpdateAnswer | null>, keeper: string | null = null) {
  const asked = { checks: 0, opened: [] as string[] }
  const update: UpdateService = {
    version: async () => '1.6.0',
    latest: async () => {
      asked.checks++
      return latest()
    },
    keeper: async () => keeper,
  }
  install({ update, opener: { open: async (url) => void asked.opened.push(url), openLink: async () => undefined } })
  return asked
}

const newer = async (): Promise<UpdateAnswer> => ({ version: '1.7.0', url: 'https://orvanta.example/1.7.0', notes: 'Faster finds.' })

describe('update store', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    localStorage.clear()
  })
  afterEach(() => uninstallAll())

  it('a skipped version is never offered, yet a check still reports it as newer', async () => {
    service(newer)
    const first = useUpdateStore()
    await first.check()
    expect(first.offered?.version).toBe('1.7.0')
    first.skip()
    expect(localStorage.getItem(updateKeys.skipped)).toBe('1.7.0')

    setActivePinia(createPinia())
    const later = useUpdateStore()
    await later.check()
    expect([later.checked, later.latest?.version, later.offered]).toEqual(['newer', '1.7.0', null])
  })

  it('Later hides the offer for this page only', async () => {
    service(newer)
    const store = useUpdateStore()
    await store.check()
    store.later()
    expect(store.offered).toBeNull()
    setActivePinia(createPinia())
    await useUpdateStore().check()
    expect(useUpdateStore().offered?.version).toBe('1.7.0')
  })

  it.each([
    ['a software centre keeps the copy', newer, 'flathub', true, 0, 'managed'],
    ['the check at launch is off', newer, null, false, 0, 'not_yet'],
    ['the check at launch is on', newer, null, true, 1, 'newer'],
    ['nothing newer', async (): Promise<UpdateAnswer | null> => null, null, true, 1, 'current'],
    ['the downloads site cannot be reached', async (): Promise<UpdateAnswer | null> => Promise.reject('the downloads site could not be reached'), null, true, 1, 'failed'],
  ] as const)('at launch, when %s', async (_name, latest, keeper, enabled, checks, checked) => {
    const asked = service(latest, keeper)
    const store = useUpdateStore()
    store.setEnabled(enabled)
    expect(localStorage.getItem(updateKeys.check)).toBe(enabled ? null : 'off')
    await store.checkAtLaunch()
    expect([asked.checks, store.checked, store.busy]).toEqual([checks, checked, false])
    if (checked !== 'newer') expect(store.offered).toBeNull()
  })

  it('an answer naming a keeper means the copy is managed, with nothing offered', async () => {
    service(async () => ({ managed: 'flathub' }))
    const store = useUpdateStore()
    await store.check()
    expect([store.checked, store.keeper, store.latest]).toEqual(['managed', 'flathub', null])
  })
})

describe('about screen and update strip', () => {
  let pinia: Pinia
  beforeEach(() => {
    pinia = createPinia()
    setActivePinia(pinia)
    localStorage.clear()
  })
  afterEach(() => uninstallAll())

  const mountOn = (component: typeof AboutScreen | typeof UpdateStrip) =>
    mount(component, { global: { plugins: [pinia, makeI18n('en')] } })

  it('names the version, and Check now reports the result and offers the download', async () => {
    const asked = service(newer)
    const about = mountOn(AboutScreen)
    await flushPromises()
    expect(about.get('[data-test=about-version]').text()).toBe('Version 1.6.0')
    expect(about.find('[data-test=about-result]').exists()).toBe(false)
    await about.get('[data-test=about-check]').trigger('click')
    await flushPromises()
    expect(about.get('[data-test=about-result]').text()).toBe('A newer version, 1.7.0, is available.')
    await about.get('button.btn-primary').trigger('click')
    expect(asked.opened).toEqual(['https://orvanta.example/1.7.0'])
    expect(about.findAll('[data-test=about-points] li')).toHaveLength(6)
  })

  it.each([
    ['a keyed refusal in its own words', { error: 'invalid', data: { message: 'the downloads site sent more than 65536 bytes', said: { key: 'update.manifestTooLarge', params: { limit: '65536' } } } },
      'The downloads site sent more than 65536 bytes, far more than a version manifest holds, so it was not read.'],
    ['a keyed unreachable site as before', { error: 'invalid', data: { message: 'the downloads site could not be reached', said: { key: 'update.unreachable', params: {} } } },
      'The downloads site could not be reached to check.'],
    ['a refusal without a key in the general words', 'the downloads site could not be reached', 'The downloads site could not be reached to check.'],
  ])('a failed check shows %s, and the next answer clears it', async (_name, refusal, shown) => {
    let fail = true
    service(async () => (fail ? Promise.reject(refusal) : null))
    const about = mountOn(AboutScreen)
    await flushPromises()
    await about.get('[data-test=about-check]').trigger('click')
    await flushPromises()
    expect(about.get('[data-test=about-result]').text()).toBe(shown)
    fail = false
    await about.get('[data-test=about-check]').trigger('click')
    await flushPromises()
    expect([useUpdateStore().problem, about.get('[data-test=about-result]').text()]).toEqual([null, 'This is the latest version.'])
  })

  it('with a software centre keeping the copy shows the managed text and no check button', async () => {
    service(newer, 'flathub')
    const about = mountOn(AboutScreen)
    await flushPromises()
    expect(about.get('[data-test=about-update]').text()).toContain('This copy is kept up to date by flathub.')
    expect(about.find('[data-test=about-check]').exists()).toBe(false)
  })

  it('the strip shows the notes and Skip hides it for good', async () => {
    service(newer)
    await useUpdateStore().check()
    const strip = mountOn(UpdateStrip)
    expect(strip.text()).toContain('Orvanta 1.7.0 is available.')
    expect(strip.text()).toContain('Faster finds.')
    await strip.get('[data-test=update-skip]').trigger('click')
    expect(strip.find('[data-test=update-strip]').exists()).toBe(false)
  })
})
