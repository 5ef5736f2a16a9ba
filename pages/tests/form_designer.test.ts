import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { createI18n } from 'vue-i18n'
import FormDesigner from '../src/screens/FormDesigner.vue'
import { useFormsStore } from '../src/forms/forms_store'
import { english } from '../src/i18n'
import { pluralRules } from '../src/i18n/plural'
import { useNavigationStore } from '../src/stores/navigation'
import type { Form, Item, Style } from '../src/generated/protocol'
import { FakeChannel, answer } from './page_fake_host'
import { fieldDef, tableDef } from './records'
import { bookLoans } from './related_fake_host'

const books = tableDef('books', 'Books', [fieldDef('title', 'Title', { kind: 'text', max_len: null })])
const words = () => createI18n({ legacy: false, locale: 'en', messages: { en: english }, pluralRules, missingWarn: false, fallbackWarn: false })
const loud: Style = { name: 'Loud', size_pt: 12, bold: true, italic: false, align: 'left', color: '#b91c1c' }
const item: Item = { item: 'field', field: 'title', at: { x: 3, y: 2, w: 30, h: 7 }, label: null, label_at: 'above', style_name: 'Loud' }
const card: Form = { name: 'Card', width: 96, items: [item], when_opened: null, when_new: null }
const listed = <T>(x: T, key: 'form' | 'style') => ({ [key]: x, created_at: '', updated_at: '' })

let pinia: Pinia
let view: VueWrapper | null = null
let host: FakeChannel
let styles: Style[]

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  styles = [loud]
  host = new FakeChannel({
    describe_table: () => answer('table', books),
    list_forms: () => answer('forms', [listed(card, 'form')]),
    list_relationships: () => answer('relationships', []),
    list_macros: () => answer('macros', []),
    list_styles: () => answer('styles', styles.map((s) => listed(s, 'style'))),
    save_style: (args) => {
      styles = [(args as { style: Style }).style]
      return answer('style', styles[0])
    },
  }).install()
})
afterEach(() => {
  view?.unmount()
  view = null
  document.body.innerHTML = ''
})

async function designing() {
  useNavigationStore().show({ screen: 'forms', table: 'books' })
  view = mount(FormDesigner, { global: { plugins: [pinia, words()] }, attachTo: document.body })
  await flushPromises()
  await view.get('[data-test=saved-form]').trigger('click')
  await flushPromises()
  return view
}

async function typeWidth(v: VueWrapper, text: string) {
  const box = v.get('[data-test=form-width]')
  ;(box.element as HTMLInputElement).value = text
  await box.trigger('input')
  await box.trigger('keydown', { key: 'Enter' })
}

describe('the form designer', () => {
  it.each([
    ['above the most', '500', 'A form is from 24 to 400 squares wide.'],
    ['not whole', '12.5', 'Type a whole number of squares, for example 120.'],
  ])('keeps a width typed %s, with the reason, and changes nothing', async (_, typed, problem) => {
    const v = await designing()
    await typeWidth(v, typed)
    expect(v.get('[data-test=width-problem]').text()).toBe(problem)
    expect((v.get('[data-test=form-width]').element as HTMLInputElement).value).toBe(typed)
    expect([useFormsStore().width, useFormsStore().dirty]).toEqual([96, false])
  })

  it('names the rightmost item when a typed width would cut it', async () => {
    const v = await designing()
    useFormsStore().place(0, { x: 40, y: 2, w: 30, h: 7 })
    await typeWidth(v, '50')
    expect(v.get('[data-test=width-problem]').text()).toBe('“Title” ends at square 70. To make the form narrower than that, first move it to the left.')
  })

  it('renames a style on the open form without making the form unsaved', async () => {
    const v = await designing()
    await v.get('[data-test=style-name]').trigger('click')
    const name = v.get('[data-test=style-editor-name]')
    await name.setValue('Louder')
    await v.get('[data-test=style-editor]').trigger('submit')
    await flushPromises()
    const forms = useFormsStore()
    expect(forms.items[0]).toMatchObject({ style_name: 'Louder' })
    expect(forms.dirty).toBe(false)
    const sent = host.sent.find((c) => c.command === 'save_style')
    expect(sent && 'args' in sent ? sent.args : null).toMatchObject({ rename_from: 'Loud', style: { name: 'Louder' } })
    expect(v.find('[data-test=style-editor]').exists()).toBe(false)
  })

  it('shows a related panel’s columns by the other table’s field names', async () => {
    const loans = tableDef('loans', 'Loans', [fieldDef('amount', 'Amount', { kind: 'integer' }), fieldDef('paid_on', 'Paid on', { kind: 'date' })])
    const panel: Item = { item: 'related', relationship: bookLoans.name, columns: ['paid_on', 'amount', 'gone'], at: { x: 3, y: 12, w: 60, h: 20 }, sort: null, read_only: false }
    host.on('describe_table', (args) => answer('table', (args as { table: string }).table === 'loans' ? loans : books))
    host.on('list_relationships', () => answer('relationships', [bookLoans]))
    host.on('list_forms', () => answer('forms', [listed({ ...card, items: [item, panel] }, 'form')]))
    const v = await designing()
    expect(v.findAll('[data-test=panel-columns] span').map((s) => s.text())).toEqual(['Paid on', 'Amount', 'gone'])
  })

  it('shows every name the user typed as text, never as markup', async () => {
    const v = await designing()
    const forms = useFormsStore()
    forms.addText('<img src=x onerror=alert(1)>')
    forms.relabel(0, '<b>bold</b>')
    await flushPromises()
    expect(v.find('img').exists()).toBe(false)
    expect(v.find('b').exists()).toBe(false)
    expect(v.text()).toContain('<b>bold</b>')
  })

  it.each([
    ['an older host turns the web page step into a plain export', null, true],
    ['a host that keeps it', { report: 'Prices', path: '/tmp/prices.html' }, false],
  ])('says so when %s', async (_name, came, shown) => {
    const button: Item = { item: 'button', label: 'Publish', at: { x: 3, y: 12, w: 20, h: 5 }, steps: [{ step: 'export_records', web_page: { report: 'Prices', path: '/tmp/prices.html' } }] }
    host.on('save_form', (args) => {
      const form = (args as { form: Form }).form
      return answer('form', { ...form, items: form.items.map((i) => (i.item === 'button' ? { ...i, steps: [{ step: 'export_records', web_page: came }] } : i)) })
    })
    const v = await designing()
    const forms = useFormsStore()
    forms.form!.items.push(button)
    await forms.save()
    await flushPromises()
    expect(v.find('[data-test=older-host-web-page]').exists()).toBe(shown)
    if (shown) expect(v.get('[data-test=older-host-web-page]').text()).toContain('there it asks where to save a CSV file instead')
  })
})
