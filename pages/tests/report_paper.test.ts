import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import ReportSettings from '../src/reports/ReportSettings.vue'
import { useReportsStore } from '../src/reports/reports_store'
import { startingReport } from '../src/reports/designs'
import { makeI18nSpeaking } from '../src/i18n'

describe('paper', () => {
  it.each([
    ['en', ['A4', 'Letter', 'Legal']],
    ['es', ['A4', 'Carta', 'Oficio']],
    ['ja', ['A4', 'レター', 'リーガル']],
  ] as const)('names the papers in %s', async (language, names) => {
    const pinia = createPinia()
    setActivePinia(pinia)
    const store = useReportsStore()
    store.report = startingReport('R', 'list', 'people', [], { certify: () => 'c', dear: () => 'd', sincerely: 's' })
    const i18n = await makeI18nSpeaking(language)
    const wrapper = mount(ReportSettings, { global: { plugins: [pinia, i18n] } })
    expect(wrapper.findAll('[data-test=report-paper-size] option').map((o) => o.text())).toEqual(names)
    wrapper.unmount()
  })
})
