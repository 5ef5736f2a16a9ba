// What the tests that draw a form on its canvas share: the words of the pages, a fresh set of
// stores for each test with no named styles, and the view taken down after it.
import { afterEach, beforeEach } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { createI18n } from 'vue-i18n'
import { uninstallAll } from '../src/host/services'
import { english } from '../src/i18n'
import { pluralRules } from '../src/i18n/plural'
import { FakeChannel, answer } from './page_fake_host'

export const words = () => createI18n({ legacy: false, locale: 'en', messages: { en: english }, pluralRules, missingWarn: false, fallbackWarn: false })

export function canvasTests(): { pinia: Pinia; mounted: VueWrapper | null } {
  const held: { pinia: Pinia; mounted: VueWrapper | null } = { pinia: createPinia(), mounted: null }
  beforeEach(() => {
    held.pinia = createPinia()
    setActivePinia(held.pinia)
    new FakeChannel({ list_styles: () => answer('styles', []) }).install()
  })
  afterEach(() => {
    held.mounted?.unmount()
    held.mounted = null
    uninstallAll()
    document.body.innerHTML = ''
  })
  return held
}
