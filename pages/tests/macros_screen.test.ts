import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { createI18n } from 'vue-i18n'
import type { Macro, MacroUsage } from '../src/generated/protocol'
import { english } from '../src/i18n'
import { pluralRules } from '../src/i18n/plural'
import MacrosScreen from '../src/macros/MacrosScreen.vue'
import { useMacrosStore } from '../src/stores/macros_list'
import { useNavigationStore } from '../src/stores/navigation'
import { FakeChannel, answer } from './page_fake_host'
import { fieldDef, tableDef } from './records'

const words = () => createI18n({ legacy: false, locale: 'en', messages: { en: english }, pluralRules, missingWarn: false, fallbackWarn: false })
const orders = tableDef('orders', 'Orders', [fieldDef('f_total', 'Total', { kind: 'integer' })])
const listed = (macro: Macro) => ({ macro, created_at: '', updated_at: '' })

let pinia: Pinia
let view: VueWrapper | null = null
let host: FakeChannel
let kept: Macro[]
let usage: MacroUsage

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  kept = [{ name: 'Weekly', steps: [{ step: 'run_macro', name: 'Weekly' }] }, { name: 'Tidy', steps: [] }]
  usage = { forms: [], macros: [] }
  host = new FakeChannel({
    list_tables: () => answer('tables', [{ ident: 'orders', display_name: 'Orders', folder: null }]),
    describe_table: () => answer('table', orders),
    list_forms: () => answer('forms', []),
    list_macros: () => answer('macros', kept.map(listed)),
    list_finds: () => answer('finds', []),
    list_reports: () => answer('reports', []),
    list_relationships: () => answer('relationships', []),
    list_queries: () => answer('queries', []),
    macro_usage: () => answer('macro_usage', usage),
    delete_macro: (args) => {
      kept = kept.filter((m) => m.name !== (args as { name: string }).name)
      return answer('done')
    },
  }).install()
})

afterEach(() => {
  view?.unmount()
  view = null
})

async function screen(macro?: string) {
  useNavigationStore().show(macro === undefined ? { screen: 'macros', table: 'orders' } : { screen: 'macros', table: 'orders', macro })
  view = mount(MacrosScreen, { global: { plugins: [pinia, words()] }, attachTo: document.body })
  await flushPromises()
  return view
}

describe('the macros screen', () => {
  it('without any table shows the empty list, asks to choose, and cannot start a macro', async () => {
    host.on('list_tables', () => answer('tables', []))
    useNavigationStore().show({ screen: 'macros' })
    view = mount(MacrosScreen, { global: { plugins: [pinia, words()] }, attachTo: document.body })
    await flushPromises()
    expect(view.find('[data-test=macros-list]').text()).toContain('No macros yet.')
    expect(view.find('[data-test=macro-editor]').text()).toBe('Choose a macro, or start a new one.')
    expect(view.find('[data-test=new-macro]').attributes('disabled')).toBeDefined()
  })

  it('opens the macro the view names, and nothing for a name the table does not have', async () => {
    const v = await screen('weekly')
    expect(v.find('[data-test=macro-name]').exists()).toBe(false)
    useNavigationStore().show({ screen: 'macros', table: 'orders', macro: 'Weekly' })
    await flushPromises()
    expect((v.find('[data-test=macro-name]').element as HTMLInputElement).value).toBe('Weekly')
    expect(v.find('[data-test=saved-macro][data-name="Weekly"]').attributes('aria-current')).toBe('true')
  })

  it('does not offer the open macro to its own steps, which show it as gone', async () => {
    const v = await screen('Weekly')
    const entries = v.find('[data-test=step-0] [data-test=step-macro]').findAll('option').map((o) => o.text())
    expect(entries).toEqual(['Weekly (not there any more)', 'Tidy'])
  })

  it('starts a new macro with the cursor in its name box and no Delete', async () => {
    const v = await screen()
    await v.find('[data-test=new-macro]').trigger('click')
    await flushPromises()
    expect(document.activeElement).toBe(v.find('[data-test=macro-name]').element)
    expect(v.find('[data-test=macro-delete]').exists()).toBe(false)
    expect(v.find('[data-test=macro-save]').text()).toBe('Save')
    // A new macro is offered every saved macro.
    await v.find('[data-test=steps-add]').setValue('run_macro')
    expect(useMacrosStore().macro?.steps).toEqual([{ step: 'run_macro', name: 'Tidy' }])
  })

  it('deletes at once what nothing runs, under its saved name whatever the box says', async () => {
    const v = await screen('Tidy')
    await v.find('[data-test=macro-name]').setValue('Renamed')
    await v.find('[data-test=macro-delete]').trigger('click')
    await flushPromises()
    expect(v.find('[data-test=macro-delete-question]').exists()).toBe(false)
    expect(host.sent.filter((c) => c.command === 'delete_macro')).toMatchObject([{ args: { table: 'orders', name: 'Tidy' } }])
    expect(v.findAll('[data-test=saved-macro]').map((b) => b.text())).toEqual(['Weekly'])
    expect(v.find('[data-test=macro-name]').exists()).toBe(false)
  })

  it('asks before deleting what forms run, and Cancel deletes nothing', async () => {
    usage = { forms: ['Orders', 'Invoices'], macros: [] }
    const v = await screen('Tidy')
    await v.find('[data-test=macro-delete]').trigger('click')
    await flushPromises()
    expect(v.find('[data-test=macro-used-forms]').text()).toBe('Forms whose buttons or triggers run it: “Orders”, “Invoices”')
    expect(v.find('[data-test=macro-used-macros]').exists()).toBe(false)
    await v.find('[data-test=macro-delete-cancel]').trigger('click')
    expect(host.count('delete_macro')).toBe(0)
  })

  it('shows a failed usage question and deletes nothing', async () => {
    host.on('macro_usage', () => {
      throw { error: 'denied', data: { action: 'see what runs it' } }
    })
    const v = await screen('Tidy')
    await v.find('[data-test=macro-delete]').trigger('click')
    await flushPromises()
    expect(v.text()).toContain('That did not work')
    expect([host.count('delete_macro'), v.find('[data-test=macro-delete-question]').exists()]).toEqual([0, false])
  })
})
