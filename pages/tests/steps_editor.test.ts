import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { createI18n } from 'vue-i18n'
import type { Related, Step } from '../src/generated/protocol'
import { english } from '../src/i18n'
import { pluralRules } from '../src/i18n/plural'
import StepsEditor from '../src/macros/StepsEditor.vue'
import { FakeChannel, answer } from './page_fake_host'
import { fieldDef } from './records'
import { notAsked } from './shell_answers_fixture'

const words = () => createI18n({ legacy: false, locale: 'en', messages: { en: english }, pluralRules, missingWarn: false, fallbackWarn: false })
const text = { kind: 'text', max_len: null } as const
const fields = [fieldDef('f_name', 'Name', text), fieldDef('f_city', 'City', text)]
const join = (name: string, from: string, to: string, toName: string): Related => ({
  name, from: { table: from, fields: ['f_city'] }, to: { table: to, fields: ['f_name'] },
  from_table_name: 'People', to_table_name: toName, from_field_names: ['City'], to_field_names: ['Name'], from_many: 'several', to_many: 'one',
})
const report = (name: string, table: string, title: string | null) => ({ report: { name, table, title }, folder: null, created_at: '', updated_at: '' })

let pinia: Pinia
let view: VueWrapper | null = null
let host: FakeChannel
let chosen: { suggested: string; report: string }[]
let chooserAnswer: string | null

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  chosen = []
  chooserAnswer = '/home/me/picked.html'
  host = new FakeChannel({
    list_finds: (args) => answer('finds', (args as { table: string }).table === 'people' ? [{ name: 'Late', find: { requests: [] }, created_at: '' }] : [{ name: 'Elsewhere', find: { requests: [] }, created_at: '' }]),
    list_reports: () => answer('reports', [report('Yearly', 'cities', 'Sales:Q1/Q2'), report('Monthly', 'people', null)]),
    list_relationships: () => answer('relationships', [join('Home town', 'people', 'cities', 'Cities'), join('Not ours', 'cities', 'shops', 'Shops')]),
    list_queries: () => answer('queries', [{ name: 'Totals', query: {}, created_at: '', updated_at: '' }]),
  }).install({
    webPages: {
      choose: async (suggested, report) => {
        chosen.push({ suggested, report })
        return chooserAnswer
      },
      chooseTemplate: async () => null,
      begin: notAsked,
      add: notAsked,
      finish: notAsked,
      cancel: async () => null,
      savedTo: async () => null,
    },
  })
})

afterEach(() => {
  view?.unmount()
  view = null
})

async function editor(steps: Step[], macroNames: string[] = ['Tidy']) {
  view = mount(StepsEditor, {
    props: { steps, table: 'people', fields, formNames: ['Card'], macroNames },
    global: { plugins: [pinia, words()] },
    attachTo: document.body,
  })
  await flushPromises()
  return view
}

/** The lists handed back, newest last; the editor itself is given each one, as its owner would. */
async function handedBack(v: VueWrapper): Promise<Step[][]> {
  const lists = (v.emitted('update:steps') ?? []).map((e) => e[0] as Step[])
  if (lists.length > 0) await v.setProps({ steps: lists.at(-1)! })
  return lists
}

const options = (v: VueWrapper, selector: string) => v.find(selector).findAll('option').map((o) => o.text())

describe('the steps editor', () => {
  it('says there is nothing yet, and adds a chosen kind with its defaults at the end', async () => {
    const v = await editor([])
    expect(v.find('[data-test=steps-none]').text()).toBe('Nothing yet. Add a step below.')
    const add = v.find('[data-test=steps-add]')
    expect(options(v, '[data-test=steps-add]')).toHaveLength(23)
    for (const kind of ['run_find', 'show_related', 'run_macro_if']) {
      await add.setValue(kind)
      await handedBack(v)
    }
    expect((await handedBack(v)).at(-1)).toEqual([
      { step: 'run_find', name: 'Late' },
      { step: 'show_related', relationship: 'Home town' },
      { step: 'run_macro_if', when: '', then: 'Tidy', otherwise: null },
    ])
    expect(v.find('[data-test=step-2]').attributes('data-kind')).toBe('run_macro_if')
    expect((add.element as HTMLSelectElement).value).toBe('')
  })

  it('offers the table\'s finds, every report, and the relationships with a side on the table', async () => {
    const v = await editor([{ step: 'run_find', name: 'Late' }, { step: 'print_report', name: 'Monthly' }, { step: 'show_related', relationship: 'Home town' }])
    expect(options(v, '[data-test=step-0] [data-test=step-name]')).toEqual(['Late'])
    expect(options(v, '[data-test=step-1] [data-test=step-name]')).toEqual(['Monthly', 'Yearly'])
    expect(options(v, '[data-test=step-2] [data-test=step-relationship]')).toEqual(['Home town (records in Cities)'])
  })

  it.each([
    ['run_find', 'list_finds', 'Late'],
    ['print_report', 'list_reports', 'Monthly'],
  ] as const)('%s keeps its name, plainly and with a note, when %s fails; once read it is marked gone', async (kind, command, first) => {
    host.on(command, () => {
      throw { error: 'internal', data: { message: 'disk' } }
    })
    const v = await editor([{ step: kind, name: 'Gone' }])
    const picker = '[data-test=step-0] [data-test=step-name]'
    expect(options(v, picker)).toEqual(['Gone'])
    expect((v.find(picker).element as HTMLSelectElement).value).toBe('Gone')
    const note = v.find('[data-test=step-name-unread]')
    expect(note.text()).toBe('The list could not be read just now, so this step keeps “Gone”.')
    expect(v.find(picker).attributes('aria-describedby')).toBe(note.attributes('id'))
    // Read again once it can be: the note goes, and the name is now seen to be gone.
    host.on(command, command === 'list_finds' ? () => answer('finds', [{ name: 'Late', find: { requests: [] }, created_at: '' }]) : () => answer('reports', [report('Monthly', 'people', null)]))
    await v.setProps({ table: 'cities' })
    await v.setProps({ table: 'people' })
    await flushPromises()
    expect(options(v, picker)).toEqual(['Gone (not there any more)', first])
    expect(v.find('[data-test=step-name-unread]').exists()).toBe(false)
    expect(v.emitted('update:steps')).toBeUndefined()
  })

  it('waits for Enter when the kinds are gone through with the arrow keys', async () => {
    const v = await editor([])
    const add = v.find('[data-test=steps-add]')
    await add.trigger('keydown', { key: 'ArrowDown' })
    await add.setValue('go_to_record')
    await add.trigger('keydown', { key: 'ArrowDown' })
    await add.setValue('run_find')
    expect(v.emitted('update:steps')).toBeUndefined()
    await add.trigger('keydown', { key: 'Enter' })
    expect(await handedBack(v)).toEqual([[{ step: 'run_find', name: 'Late' }]])
    // Escape gives up the kind looked at; the next pointer choice adds at once again.
    await add.trigger('keydown', { key: 'ArrowDown' })
    await add.trigger('keydown', { key: 'Escape' })
    await add.setValue('show_all')
    expect((await handedBack(v)).at(-1)).toEqual([{ step: 'run_find', name: 'Late' }, { step: 'show_all' }])
  })

  it('is full at eight steps, and opens again when one is removed', async () => {
    const eight: Step[] = Array.from({ length: 8 }, (_, i) => ({ step: 'show_message', formula: `"${i}"` }))
    const v = await editor(eight)
    expect(v.find('[data-test=steps-add]').attributes('disabled')).toBeDefined()
    await v.find('[data-test=steps-add]').setValue('show_all')
    expect(v.emitted('update:steps')).toBeUndefined()
    await v.findAll('[data-test=step-remove]')[2]!.trigger('click')
    const [seven] = await handedBack(v)
    expect(seven!.map((s) => (s.step === 'show_message' ? s.formula : ''))).toEqual(['"0"', '"1"', '"3"', '"4"', '"5"', '"6"', '"7"'])
    expect(v.find('[data-test=steps-add]').attributes('disabled')).toBeUndefined()
  })

  it('hands formulas and tests over as typed, at every keystroke', async () => {
    const v = await editor([{ step: 'set_field', field: 'f_city', formula: '' }, { step: 'only_if', when: '' }])
    await v.find('[data-test=step-0] [data-test=step-formula]').setValue('  "Oslo" ')
    await v.find('[data-test=step-1] [data-test=step-when]').setValue('[City] = "Oslo"')
    const lists = (v.emitted('update:steps') ?? []).map((e) => e[0] as Step[])
    expect(lists[0]![0]).toEqual({ step: 'set_field', field: 'f_city', formula: '  "Oslo" ' })
    expect(lists[1]![1]).toEqual({ step: 'only_if', when: '[City] = "Oslo"' })
  })

  it('keeps a macro that is gone as the first entry, and Nothing stores no macro', async () => {
    const v = await editor([{ step: 'run_macro_if', when: 'true', then: 'Gone', otherwise: 'Tidy' }])
    expect(options(v, '[data-test=step-then]')).toEqual(['Gone (not there any more)', 'Tidy'])
    expect((v.find('[data-test=step-then]').element as HTMLSelectElement).value).toBe('Gone')
    expect(options(v, '[data-test=step-otherwise]')).toEqual(['Nothing', 'Tidy'])
    await v.find('[data-test=step-otherwise]').setValue(v.find('[data-test=step-otherwise] option').attributes('value')!)
    expect((await handedBack(v))[0]![0]).toEqual({ step: 'run_macro_if', when: 'true', then: 'Gone', otherwise: null })
    expect(v.find('[data-test=no-macros]').exists()).toBe(false)
  })

  it('says the table has no macros where a step runs one', async () => {
    const v = await editor([{ step: 'for_each_record', name: '' }, { step: 'save_record' }], [])
    expect(v.findAll('[data-test=no-macros]')).toHaveLength(1)
    expect(options(v, '[data-test=step-macro]')).toEqual([])
  })

  it('offers the CSV export and a report as a web page', async () => {
    const v = await editor([{ step: 'export_records', web_page: null }])
    expect((v.find('[data-test=step-export]').element as HTMLSelectElement).value).toBe('csv')
    expect(options(v, '[data-test=step-export]')).toEqual(['The records found, as CSV — asks where', 'A report, as a web page, to a fixed file'])
    expect(v.findAll('[data-test=step-web-path]')).toHaveLength(0)
    await v.find('[data-test=step-export]').setValue('web')
    expect((await handedBack(v)).at(-1)![0]).toEqual({ step: 'export_records', web_page: { report: 'Monthly', path: '' } })
  })

  it('edits a web page step: the report, the typed file trimmed, Choose… and back to CSV', async () => {
    const v = await editor([{ step: 'export_records', web_page: { report: 'Yearly', path: '/home/me/sales.html' } }])
    expect((v.find('[data-test=step-export]').element as HTMLSelectElement).value).toBe('web')
    expect((v.find('[data-test=step-web-path]').element as HTMLInputElement).value).toBe('/home/me/sales.html')
    expect(v.find('[data-test=step-web-hint]').text()).toContain('Written again each time')
    await v.find('[data-test=step-web-path]').setValue('  /home/me/out.html  ')
    expect((await handedBack(v)).at(-1)![0]).toEqual({ step: 'export_records', web_page: { report: 'Yearly', path: '/home/me/out.html' } })
    await v.find('[data-test=step-web-choose]').trigger('click')
    await flushPromises()
    expect(chosen).toEqual([{ suggested: '/home/me/out.html', report: 'Yearly' }])
    expect((await handedBack(v)).at(-1)![0]).toEqual({ step: 'export_records', web_page: { report: 'Yearly', path: '/home/me/picked.html' } })
    await v.find('[data-test=step-export]').setValue('csv')
    expect((await handedBack(v)).at(-1)![0]).toEqual({ step: 'export_records', web_page: null })
  })

  it('offers the report\'s own file name when the step names no file yet', async () => {
    const v = await editor([{ step: 'export_records', web_page: { report: 'Yearly', path: '' } }])
    chooserAnswer = null
    await v.find('[data-test=step-web-choose]').trigger('click')
    await flushPromises()
    expect(chosen).toEqual([{ suggested: 'Sales Q1 Q2.html', report: 'Yearly' }])
  })
})
