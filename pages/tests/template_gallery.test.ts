import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { applyTemplate } from '../src/apps/apply'
import { useAppsStore } from '../src/stores/apps'
import { starters } from '../src/apps/starters'
import { writeTemplate, type Template } from '../src/apps/template'
import { TemplateRefusal } from '../src/apps/template_refusal'
import type { FilesService } from '../src/host/services'
import { currentLanguage, makeI18n } from '../src/i18n'
import TemplateGallery from '../src/schema/TemplateGallery.vue'
import { galleryAsked, keptLooks, namedParts, partsOf, sharedNames } from '../src/schema/template_gallery'
import { useNavigationStore } from '../src/stores/navigation'
import { useSchemaStore } from '../src/stores/schema'
import { AppsHost } from './apps_fake_host'
import { answer, type FakeChannel } from './page_fake_host'
import { tableDef } from './records'

vi.mock('../src/apps/apply', async (actual) => ({ ...(await actual<typeof import('../src/apps/apply')>()), applyTemplate: vi.fn() }))
const applied = vi.mocked(applyTemplate)

const customers = starters.find((s) => s.key === 'customers')!
const style = (more: Partial<{ size_pt: number; bold: boolean; color: string }> = {}) => ({
  name: 'Heading', size_pt: 12, bold: true, italic: false, align: 'left' as const, color: '#112233', ...more,
})

describe('what a template card says', () => {
  it('names the tables always and other parts only when there are any', () => {
    expect(namedParts(partsOf(customers))).toEqual([['tables', 2], ['forms', 2], ['reports', 2], ['finds', 2], ['queries', 1]])
    const bare: Template = { key: 'k', name: 'Bare', description: '', tables: [{ name: 'T', fields: [] }], joins: [], forms: [] }
    expect(namedParts(partsOf(bare))).toEqual([['tables', 1]])
  })

  it('finds the tables it would share, trimmed and ignoring case', () => {
    expect(sharedNames(customers, [{ display_name: ' customers ' }, { display_name: 'Orders' }])).toEqual(['Customers'])
    expect(sharedNames(customers, [])).toEqual([])
  })

  it('names only what differs between a kept style and the template’s', () => {
    expect(keptLooks({ ours: style(), theirs: style({ color: '#112233'.toUpperCase() }) })).toEqual({ name: 'Heading', ours: [], theirs: [] })
    expect(keptLooks({ ours: style(), theirs: style({ size_pt: 14, bold: false, color: '#ff0000' }) })).toEqual({
      name: 'Heading',
      ours: [{ look: 'size', size: 12 }, { look: 'bold' }, { look: 'colour', colour: '#112233' }],
      theirs: [{ look: 'size', size: 14 }, { look: 'regular' }, { look: 'colour', colour: '#ff0000' }],
    })
  })
})

describe('the template gallery', () => {
  let pinia: Pinia
  let host: AppsHost
  let channel: FakeChannel
  let view: VueWrapper | null = null
  let files: Pick<FilesService, 'chooseTemplateToOpen' | 'readText'> & Record<string, unknown>

  beforeEach(() => {
    pinia = createPinia()
    setActivePinia(pinia)
    localStorage.clear()
    applied.mockReset()
    galleryAsked.value = false
    host = new AppsHost()
    files = { chooseTemplateToOpen: vi.fn(async () => null), readText: vi.fn(async () => '') }
    channel = host.channel().install({ files: files as unknown as FilesService })
    channel.on('list_relationships', () => answer('relationships', []))
  })
  afterEach(() => {
    view?.unmount()
    view = null
  })

  async function gallery(language: 'en' | 'de' = 'en') {
    currentLanguage.value = language
    await Promise.all([useSchemaStore().load(), useAppsStore().load()])
    view = mount(TemplateGallery, { props: { creating: false }, global: { plugins: [pinia, makeI18n(language)] }, attachTo: document.body })
    await flushPromises()
    return view
  }
  const card = (v: VueWrapper, key: string) => v.get(`[data-test=template-card][data-key=${key}]`)

  it('shows itself in an empty database, one card per starter, and applies one: its app current, its first table designed', async () => {
    const v = await gallery()
    expect(v.findAll('[data-test=template-card]')).toHaveLength(10)
    expect(card(v, 'customers').text()).toContain('Tables: Customers, Interactions')
    expect(card(v, 'customers').text()).toContain('Includes 2 tables, 2 forms, 2 reports, 2 saved finds, 1 summary, pinned to Home where it helps.')
    let finish: () => void = () => undefined
    applied.mockImplementation(async (_client, t, kept = []) => {
      await new Promise<void>((resolve) => (finish = resolve))
      host.tables = [{ ident: 'customers', display_name: 'Customers' }]
      host.apps = [{ name: t.name, tables: ['customers'] }]
      kept.push({ ours: style(), theirs: style({ size_pt: 14 }) })
      return [tableDef('customers', 'Customers', [])]
    })
    await card(v, 'customers').get('[data-test=template-use]').trigger('click')
    expect(card(v, 'customers').get('[data-test=template-use]').text()).toBe('Making the tables…')
    expect(v.findAll('[data-test=template-use]').every((b) => b.attributes('disabled') !== undefined)).toBe(true)
    expect(v.get('[data-test=templates-from-file]').attributes('disabled')).toBeDefined()
    finish()
    await flushPromises()
    expect(applied.mock.calls[0]![1]).toBe(customers)
    expect(useAppsStore().current).toBe('Customer Manager')
    expect(useNavigationStore().view).toEqual({ screen: 'schema', table: 'customers' })
    expect(v.get('[data-test=templates-made]').text()).toContain(
      'Customer Manager is ready: 2 tables, 2 forms, 2 reports, 2 saved finds, 1 summary, joined and ready for your records.',
    )
    expect(v.get('[data-test=templates-style-kept]').text()).toBe('“Heading” was kept as this database has it, 12 pt; the template’s is 14 pt.')
    expect(v.find('[data-test=templates-gallery]').exists()).toBe(false)
  })

  it('shows the starters in the page’s language, and applies them in its words', async () => {
    applied.mockResolvedValue([])
    const v = await gallery('de')
    await vi.waitFor(() => expect(card(v, 'customers').get('h3').text()).toBe('Kundenverwaltung'))
    expect(card(v, 'customers').text()).toContain('Kunden, Kundenkontakte')
    await card(v, 'customers').get('[data-test=template-use]').trigger('click')
    await flushPromises()
    expect(applied.mock.calls[0]![1].tables[0]!.name).toBe('Kunden')
    currentLanguage.value = 'en'
  })

  it('offers to open a starter already here, says which tables another would share, and shows a refusal in the problem line', async () => {
    host.tables = [{ ident: 'customers', display_name: 'Customers' }]
    host.apps = [{ name: ' customer manager', tables: ['customers'] }]
    const v = await gallery()
    expect(v.find('[data-test=templates-gallery]').exists()).toBe(false)
    await v.get('[data-test=templates-button]').trigger('click')
    expect(card(v, 'customers').find('[data-test=template-use]').exists()).toBe(false)
    expect(card(v, 'customers').text()).toContain('Already in this database')
    expect(card(v, 'customers').find('[data-test=template-shares]').exists()).toBe(false)
    expect(card(v, 'sales').get('[data-test=template-shares]').text()).toBe('Shares the Customers table already in this database.')
    applied.mockRejectedValue(new TemplateRefusal('cannotShare', { name: 'Sales / Orders', table: 'Customers', field: 'Email' }))
    await card(v, 'sales').get('[data-test=template-use]').trigger('click')
    await flushPromises()
    expect(v.get('[data-test=templates-problem]').text()).toContain('would share the “Customers” table')
    expect(v.find('[data-test=templates-gallery]').exists()).toBe(true)
    await card(v, 'customers').get('[data-test=template-open]').trigger('click')
    expect([useAppsStore().current, useNavigationStore().view]).toEqual([' customer manager', { screen: 'table', table: 'customers' }])
  })

  it('reads a chosen file, refuses one that is not a template, and does nothing when the choice is cancelled', async () => {
    const v = await gallery()
    await v.get('[data-test=templates-from-file]').trigger('click')
    await flushPromises()
    expect(files.readText).not.toHaveBeenCalled()
    expect(v.find('[data-test=templates-problem]').exists()).toBe(false)
    vi.mocked(files.chooseTemplateToOpen).mockResolvedValue('/tmp/x.crvt')
    vi.mocked(files.readText).mockResolvedValue('{"format": ')
    await v.get('[data-test=templates-from-file]').trigger('click')
    await flushPromises()
    expect(files.readText).toHaveBeenCalledWith('/tmp/x.crvt')
    expect(v.get('[data-test=templates-problem]').text()).toContain('This is not a template file: it is not JSON.')
    expect(applied).not.toHaveBeenCalled()
  })

  it('shows the steps a file’s forms run on their own and applies it only when the user agrees', async () => {
    const shady: Template = {
      ...customers,
      key: 'shady',
      name: 'Shady',
      macros: [{ table: 'Customers', name: 'Phone home', steps: [{ step: 'open_link', formula: '"https://example.invalid"' }] }],
      forms: [{ table: 'Customers', name: 'Card', rows: [], exact: { name: 'Card', width: 96, items: [], when_opened: 'Phone home', when_new: null } }],
    }
    vi.mocked(files.chooseTemplateToOpen).mockResolvedValue('/tmp/shady.crvt')
    vi.mocked(files.readText).mockResolvedValue(writeTemplate(shady))
    applied.mockResolvedValue([])
    const v = await gallery()
    await v.get('[data-test=templates-from-file]').trigger('click')
    await flushPromises()
    expect(v.get('[data-test=self-running-steps]').text()).toBe('Phone home on Customers: opens a link')
    await v.get('[data-test=self-running-cancel]').trigger('click')
    expect(applied).not.toHaveBeenCalled()
    await v.get('[data-test=templates-from-file]').trigger('click')
    await flushPromises()
    await v.get('[data-test=self-running-agree]').trigger('click')
    await flushPromises()
    expect(applied).toHaveBeenCalledTimes(1)
    expect(applied.mock.calls[0]![1].name).toBe('Shady')
  })
})
