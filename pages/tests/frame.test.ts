import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useNavigationStore } from '../src/stores/navigation'
import { screenPart, titleOf } from '../src/stores/window_title'
import { suggestedFileName } from '../src/stores/files'
import { isTextEntry } from '../src/controls/keys'
import { topicKey } from '../src/controls/help'
import HelpLink from '../src/controls/HelpLink.vue'
import { install, uninstallAll } from '../src/host/services'
import { makeI18n, makeI18nSpeaking, wordsOf } from '../src/i18n'
import { languages, type Language } from '../src/i18n/languages'

const ctrl = (key: string, more: Partial<KeyboardEvent> = {}) => ({ key, ctrlKey: true, metaKey: false, altKey: false, shiftKey: false, ...more })

describe('navigation', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('starts on no screen until the start chooses one', () => {
    expect(useNavigationStore().view).toEqual({ screen: 'start' })
  })

  it('Ctrl+D with no table ever shown opens the schema designer without a table', () => {
    const nav = useNavigationStore()
    expect(nav.shortcut(ctrl('d'))).toBe(true)
    expect(nav.view).toEqual({ screen: 'schema' })
  })

  it('Ctrl+F does nothing until a table has been shown, then finds in it', () => {
    const nav = useNavigationStore()
    nav.show({ screen: 'home' })
    expect(nav.shortcut(ctrl('f'))).toBe(false)
    expect(nav.view.screen).toBe('home')
    nav.openTable('pets')
    nav.show({ screen: 'home' })
    expect(nav.shortcut(ctrl('f'))).toBe(true)
    expect(nav.view).toEqual({ screen: 'find', table: 'pets' })
    expect(nav.mode).toBe('find')
  })

  it.each([
    [ctrl('N', { shiftKey: true }), { screen: 'databases', creating: true }],
    [ctrl('o'), { screen: 'databases', opening: true }],
    [ctrl('h'), { screen: 'home' }],
    [ctrl('u'), { screen: 'users' }],
    [ctrl(','), { screen: 'settings' }],
    [ctrl('i'), { screen: 'import' }],
    [ctrl('I', { metaKey: true, ctrlKey: false }), { screen: 'import' }],
    [ctrl('b'), { screen: 'restore' }],
    [ctrl('S', { shiftKey: true }), { screen: 'sharing' }],
    [ctrl('S', { shiftKey: true, metaKey: true, ctrlKey: false }), { screen: 'sharing' }],
    [ctrl('h', { metaKey: true, ctrlKey: false }), { screen: 'home' }],
  ])('a shortcut shows its screen: %j', (event, view) => {
    const nav = useNavigationStore()
    expect(nav.shortcut(event)).toBe(true)
    expect(nav.view).toEqual(view)
  })

  it.each([
    [ctrl('h', { altKey: true })],
    [{ ...ctrl('h'), ctrlKey: false }],
    [ctrl('q')],
    [ctrl('S', { shiftKey: true, altKey: true })],
    [ctrl('x', { shiftKey: true })],
  ])('leaves other keys alone: %j', (event) => {
    const nav = useNavigationStore()
    expect(nav.shortcut(event)).toBe(false)
    expect(nav.view).toEqual({ screen: 'start' })
  })

  it('keeps the last table across screens without one, and modes need a table', () => {
    const nav = useNavigationStore()
    nav.setMode('preview')
    expect(nav.view.screen).toBe('start')
    nav.openTable('pets', 'Card')
    expect([nav.currentTable, nav.currentForm]).toEqual(['pets', 'Card'])
    nav.setMode('summarise')
    expect(nav.view).toEqual({ screen: 'query', table: 'pets' })
    nav.show({ screen: 'settings' })
    expect([nav.currentTable, nav.lastTable]).toEqual([null, 'pets'])
    nav.setMode('browse')
    expect(nav.view).toEqual({ screen: 'table', table: 'pets' })
  })
})

describe('window title', () => {
  const t = wordsOf(makeI18n('en').global).t
  const name = (table: string) => ({ pets: 'Pets' })[table] ?? table

  it.each([
    [null, { screen: 'table', table: 'pets' }, null, 'Orvanta'],
    ['Shop', { screen: 'table', table: 'pets' }, null, 'Orvanta | Shop | TABLE Pets'],
    ['Shop', { screen: 'table', table: 'pets' }, 'Cats', 'Orvanta | Shop | FIND Cats'],
    ['Shop', { screen: 'table', table: 'pets', form: 'Card' }, 'Cats', 'Orvanta | Shop | FORM Card'],
    ['Shop', { screen: 'find', table: 'pets' }, null, 'Orvanta | Shop | FIND Find records…'],
    ['Shop', { screen: 'schema', creating: true }, null, 'Orvanta | Shop | TABLES AND FIELDS New table'],
    ['Shop', { screen: 'schema', table: 'pets' }, null, 'Orvanta | Shop | TABLES AND FIELDS Pets'],
    ['Shop', { screen: 'schema' }, null, 'Orvanta | Shop | Tables and fields'],
    ['Shop', { screen: 'query', table: 'pets', query: 'By town' }, null, 'Orvanta | Shop | SUMMARY By town'],
    ['Shop', { screen: 'databases' }, null, 'Orvanta | Shop | Databases'],
    ['Shop', { screen: 'settings' }, null, 'Orvanta | Shop | General'],
  ] as const)('with %s on %j reads %s', (database, view, find, title) => {
    expect(titleOf(database, screenPart(t, { ...view }, name, find))).toBe(title)
  })

  it.each([
    ['Card', 'Orvanta | Shop | FORM Card'],
    [null, 'Orvanta | Shop | Design forms'],
  ])('on the form designer with %s open reads %s', (form, title) => {
    expect(titleOf('Shop', screenPart(t, { screen: 'forms', table: 'pets' }, name, null, form))).toBe(title)
  })
})

describe('small rules of the frame', () => {
  it.each([
    ['A/B: C', 'A B C.crv'],
    ['///', 'Database.crv'],
    ['  Shop   accounts ', 'Shop accounts.crv'],
    ['a*b?c"d<e>f|g\\h', 'a b c d e f g h.crv'],
  ])('suggests a file name for %j', (name, file) => {
    expect(suggestedFileName(name, 'Database')).toBe(file)
  })

  it.each([
    ['new-table', 'help.topic.newTable'],
    ['side-panel-hiding', 'help.topic.sidePanelHiding'],
    ['conditional-formatting', 'help.topic.highlights'],
    ['sign-ins', 'signins.title'],
  ])('names the topic of help anchor %s', (anchor, key) => {
    expect(topicKey(anchor)).toBe(key)
  })

  it('tells text entries from other controls', () => {
    const make = (html: string) => {
      const holder = document.createElement('div')
      holder.innerHTML = html
      return holder.firstElementChild
    }
    expect(isTextEntry(make('<input type="text">'))).toBe(true)
    expect(isTextEntry(make('<textarea></textarea>'))).toBe(true)
    expect(isTextEntry(make('<select></select>'))).toBe(true)
    expect(isTextEntry(make('<input type="checkbox">'))).toBe(false)
    expect(isTextEntry(make('<button></button>'))).toBe(false)
    expect(isTextEntry(null)).toBe(false)
    void vi
  })
})

describe('help links', () => {
  const mounted: { unmount(): void }[] = []
  afterEach(() => {
    for (const wrapper of mounted.splice(0)) wrapper.unmount()
    uninstallAll()
  })

  async function pressed(anchor: string, language: Language = 'en') {
    const opened: string[] = []
    install({ opener: { open: async (url) => void opened.push(url), openLink: async () => undefined } })
    const i18n = await makeI18nSpeaking(language)
    const wrapper = mount(HelpLink, { props: { anchor }, global: { plugins: [i18n] }, attachTo: document.body })
    mounted.push(wrapper)
    return { wrapper, opened }
  }

  it.each([
    ['finding', 'en', 'Help: finding records', /by example/],
    ['saved-finds', 'de', 'Hilfe: gespeicherte Suchen', /unter einem Namen/],
    ['summarise', 'ja', 'ヘルプ：集計', /グループ/],
  ] as const)('%s shows its own words (%s) and goes on to the online help only when asked', async (anchor, language, title, words) => {
    const { wrapper, opened } = await pressed(anchor, language)
    await wrapper.get('.help-link').trigger('click')
    const dialog = document.querySelector<HTMLElement>(`[data-test=help-${anchor}-dialog] [role=dialog]`)
    expect(dialog?.querySelector('h2')?.textContent).toBe(title)
    expect(dialog?.querySelector('[data-test=help-words]')?.textContent).toMatch(words)
    expect(opened).toEqual([])
    dialog?.querySelector<HTMLElement>('[data-test=help-online]')?.click()
    await flushPromises()
    expect(opened).toEqual([`https://orvanta.example/help/#${anchor}`])
    expect(document.querySelector(`[data-test=help-${anchor}-dialog]`)).toBeNull()
  })

  // Every "?" of the sources, as written there: its topic is a text in each language, never
  // the raw key in its label.
  const helpLinks = Object.entries(import.meta.glob<string>('../src/**/*.vue', { query: '?raw', import: 'default', eager: true }))
    .flatMap(([file, source]) => [...String(source).matchAll(/<HelpLink\b(?:[^>"]|"[^"]*")*>/g)].map((tag) => ({ file, tag: tag[0] })))
    .filter(({ tag }) => !tag.includes(':anchor'))
    .map(({ file, tag }) => ({ file, anchor: /\banchor="([^"]+)"/.exec(tag)![1]!, topic: /\btopic="([^"]+)"/.exec(tag)?.[1] }))

  it.each(languages)('every help link of the screens is labelled with words in %s', async (language) => {
    expect(helpLinks.length).toBeGreaterThan(30)
    const i18n = await makeI18nSpeaking(language)
    const unnamed = helpLinks
      .map(({ file, anchor, topic }) => ({ file, key: topic ?? topicKey(anchor) }))
      .filter(({ key }) => !i18n.global.te(key, language))
    expect(unnamed).toEqual([])
  })

  it('a topic without words of its own opens the online help at once', async () => {
    const { wrapper, opened } = await pressed('browsing')
    await wrapper.get('.help-link').trigger('click')
    await flushPromises()
    expect(opened).toEqual(['https://orvanta.example/help/#browsing'])
    expect(document.querySelector('[role=dialog]')).toBeNull()
  })
})
