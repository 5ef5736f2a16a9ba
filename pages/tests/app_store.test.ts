import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import App from '../src/App.vue'
import { makeI18n } from '../src/i18n'
import { IpcRefusal, type Json } from '../src/shell/invoke'
import { useAppStore, type Call } from '../src/stores/app'

const report = {
  database: '/home/ann/Books.crv',
  display_name: 'Books',
  created: false,
  restore: null,
  backups: '',
  off_machine: null,
  off_machine_error: null,
  backups_running: false,
  database_id: null,
}

function answering(answers: Record<string, Json | IpcRefusal>): Call {
  return async (command) => {
    const answer = answers[command]
    if (answer instanceof IpcRefusal) throw answer
    if (answer === undefined) throw new IpcRefusal(`unknown command ${command}`)
    return answer
  }
}

describe('app store', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it.each([
    ['an open database', report, { database: '/home/ann/Books.crv', displayName: 'Books' }],
    ['nothing open', null, null],
  ])('is ready with %s', async (_label, openReport, opened) => {
    const app = useAppStore()
    await app.load(answering({ app_version: '1.6.0', open_report: openReport }))
    expect(app.status).toBe('ready')
    expect(app.version).toBe('1.6.0')
    expect(app.opened).toEqual(opened)
  })

  it('fails with the refusal it received', async () => {
    const app = useAppStore()
    await app.load(answering({ app_version: '1.6.0', open_report: new IpcRefusal('this window has closed') }))
    expect(app.status).toBe('failed')
    expect(app.problem).toBe('this window has closed')
  })
})

describe('entry page', () => {
  it('shows the version and the open database', async () => {
    const pinia = createPinia()
    setActivePinia(pinia)
    await useAppStore().load(answering({ app_version: '1.6.0', open_report: report }))
    const page = mount(App, { global: { plugins: [pinia, makeI18n()] } })
    expect(page.get('[data-test=version]').text()).toBe('Version 1.6.0')
    expect(page.get('[data-test=database]').text()).toBe('Working in Books')
  })

  it('says what failed', async () => {
    const pinia = createPinia()
    setActivePinia(pinia)
    await useAppStore().load(answering({ app_version: new IpcRefusal({ error: 'internal', data: { message: 'x' } }) }))
    const page = mount(App, { global: { plugins: [pinia, makeI18n()] } })
    expect(page.get('[role=alert]').text()).toContain('{"error":"internal","data":{"message":"x"}}')
  })
})
