// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { certificateReports, mixed, useFormsStore } from '../src/forms/forms_store'
import { useStylesStore } from '../src/stores/styles'
import { useClosingStore } from '../src/stores/closing'
import { HostError } from '../src/host/host_error'
import type { Form, Item, SavedForm } from '../src/generated/protocol'
import { FakeChannel, answer } from './page_fake_host'
import { fieldDef, tableDef } from './records'

beforeEach(() => setActivePinia(createPinia()))

const books = tableDef('books', 'Books', [
  fieldDef('title', 'Title', { kind: 'text', max_len: null }),
  fieldDef('notes', 'Notes', { kind: 'memo' }),
  fieldDef('pages', 'Pages', { kind: 'integer' }),
])

const savedForm = (form: Form): SavedForm => ({ form, created_at: '2026-01-31 14:05:09', updated_at: '2026-01-31 14:05:09' })
const plainForm = (name: string, items: Item[] = [], width = 96): Form => ({ name, width, items, when_opened: null, when_new: null })
const field = (ident: string, x: number, y: number, w: number, h: number, more: Partial<Extract<Item, { item: 'field' }>> = {}): Item => ({
  item: 'field', field: ident, at: { x, y, w, h }, label: null, label_at: 'above', style_name: null, ...more,
})
const ats = (items: readonly Item[]) => items.map((i) => [i.at.x, i.at.y, i.at.w, i.at.h])

function channel(forms: Form[] = []) {
  const stored = [...forms]
  return new FakeChannel({
    list_forms: () => answer('forms', stored.map(savedForm)),
    save_form: (args) => {
      const { form } = args as { form: Form }
      stored.push(form)
      return answer('form', form)
    },
    delete_form: () => answer('done'),
    list_styles: () => answer('styles', []),
  }).install()
}

async function designing(form?: Form, forms: Form[] = []) {
  const host = channel(forms)
  const store = useFormsStore()
  await store.begin(books)
  if (form) store.open(savedForm(form))
  return { store, host }
}

describe('the forms store lays out new items', () => {
  it('starts a form from fields in one column, one square apart, skipping a field the table lacks', async () => {
    const { store } = await designing()
    store.createFromFields('Books', ['title', 'notes', 'gone', 'pages'])
    expect(ats(store.items)).toEqual([[3, 2, 30, 7], [3, 10, 60, 18], [3, 29, 30, 7]])
    expect(store.items.every((i) => i.item === 'field' && i.label_at === 'above')).toBe(true)
    expect([store.dirty, store.openedAs, store.width]).toEqual([true, null, 96])
  })

  it.each([
    ['a text field on a narrow form', 24, [] as Item[], (s: ReturnType<typeof useFormsStore>) => s.addField('title'), [0, 2, 24, 7]],
    ['a box on an empty form', 96, [], (s: ReturnType<typeof useFormsStore>) => s.addBox(), [2, 2, 60, 20]],
    ['a text below an item ending at row 30', 96, [field('title', 3, 20, 30, 10)], (s: ReturnType<typeof useFormsStore>) => s.addText('Heading'), [3, 31, 40, 4]],
    ['a field dropped where the pointer let go', 96, [], (s: ReturnType<typeof useFormsStore>) => s.addField('notes', { x: 80, y: 5 }), [36, 5, 60, 18]],
    ['a button', 96, [], (s: ReturnType<typeof useFormsStore>) => s.addButton('Do something'), [3, 2, 24, 5]],
    ['a related panel', 96, [], (s: ReturnType<typeof useFormsStore>) => s.addPanel('loans'), [3, 2, 88, 20]],
  ])('places %s and selects it', async (_, width, items, act, at) => {
    const { store } = await designing(plainForm('F', items, width))
    const index = act(store)
    expect(index).toBe(items.length)
    expect(store.selected).toBe(items.length)
    expect(ats(store.items).at(-1)).toEqual(at)
    expect(store.dirty).toBe(true)
  })

  it('adds nothing for a field the table does not have, and leaves the form clean', async () => {
    const { store } = await designing(plainForm('F'))
    expect(store.addField('gone')).toBeNull()
    expect([store.items.length, store.dirty]).toEqual([0, false])
  })
})

describe('the forms store holds places, sizes and widths inside the form', () => {
  it.each([
    ['too small, too tall and off the top left', { x: -3, y: -1, w: 1, h: 500 }, [0, 0, 2, 400]],
    ['far down', { x: 3, y: 5000, w: 30, h: 7 }, [3, 5000, 30, 7]],
    ['past the right edge', { x: 90, y: 2, w: 30, h: 7 }, [66, 2, 30, 7]],
    ['in halves', { x: 2.5, y: 3.4, w: 30.5, h: 6.5 }, [3, 3, 31, 7]],
  ])('place: %s', async (_, at, want) => {
    const { store } = await designing(plainForm('F', [field('title', 3, 2, 30, 7)]))
    store.place(0, at)
    expect(ats(store.items)).toEqual([want])
    expect(store.dirty).toBe(true)
  })

  it('grows an item at the right edge to the left, and nudges and grows only the selected item', async () => {
    const { store } = await designing(plainForm('F', [field('title', 66, 2, 30, 7), field('pages', 3, 12, 30, 7)]))
    store.nudge(1, 1)
    expect(store.dirty).toBe(false)
    store.selected = 0
    store.grow(1, 0)
    expect(ats(store.items)[0]).toEqual([65, 2, 31, 7])
    store.nudge(5, -5)
    expect(ats(store.items)[0]).toEqual([65, 0, 31, 7])
    expect(ats(store.items)[1]).toEqual([3, 12, 30, 7])
  })

  it.each([
    ['above the most', [] as Item[], 500, { why: 'most' }, 400],
    ['left of the rightmost item', [field('title', 30, 2, 30, 7), field('pages', 0, 12, 10, 7)], 50, { why: 'item', index: 0, edge: 60 }, 60],
    ['below the least, items end before it', [field('title', 0, 2, 20, 7)], 10, { why: 'least' }, 24],
    ['within the limits', [field('title', 0, 2, 20, 7)], 120.4, null, 120],
  ])('setWidth %s', async (_, items, asked, stop, forced) => {
    const { store } = await designing(plainForm('F', items))
    expect(store.setWidth(asked)).toEqual(stop)
    expect(store.width).toBe(stop === null ? forced : 96)
    expect(store.setWidth(asked, true)).toEqual(stop)
    expect(store.width).toBe(forced)
    expect(store.dirty).toBe(true)
  })

  it('leaves the form clean for the width it already has', async () => {
    const { store } = await designing(plainForm('F'))
    expect(store.setWidth(96)).toBeNull()
    expect(store.dirty).toBe(false)
  })

  it('works out the narrowest width and the sheet height from the items', async () => {
    const { store } = await designing(plainForm('F', [field('title', 30, 2, 30, 7), field('notes', 0, 60, 10, 18)]))
    expect([store.narrowest, store.height]).toEqual([60, 90])
    store.close()
    expect([store.narrowest, store.height, store.width]).toEqual([24, 60, 96])
  })
})

describe('the forms store changes what items hold', () => {
  it('clears a blank label, keeps blanks around a label and keeps a panel as it is for its own relationship', async () => {
    const panel: Item = { item: 'related', relationship: 'loans', columns: ['a', 'b', 'c'], at: { x: 3, y: 12, w: 88, h: 20 }, sort: { field: 'a', descending: true }, read_only: false }
    const { store } = await designing(plainForm('F', [field('title', 3, 2, 30, 7, { label: 'Name' }), panel]))
    store.relabel(0, '   ')
    expect(store.items[0]).toMatchObject({ label: null })
    store.relabel(0, ' Title ')
    expect(store.items[0]).toMatchObject({ label: ' Title ' })
    store.setPanelRelationship(1, 'loans')
    expect(store.items[1]).toMatchObject({ columns: ['a', 'b', 'c'], sort: { field: 'a' } })
    store.togglePanelColumn(1, 'b')
    expect(store.items[1]).toMatchObject({ columns: ['a', 'c'] })
    store.togglePanelColumn(1, 'b')
    expect(store.items[1]).toMatchObject({ columns: ['a', 'c', 'b'] })
    store.setPanelRelationship(1, 'authors')
    expect(store.items[1]).toMatchObject({ relationship: 'authors', columns: [], sort: null })
  })

  it('does nothing for an item of another kind, and leaves the form clean', async () => {
    const { store } = await designing(plainForm('F', [field('title', 3, 2, 30, 7)]))
    store.setText(0, 'x')
    store.setButtonLabel(0, 'x')
    store.togglePanelColumn(0, 'x')
    store.relabel(5, 'x')
    expect(store.dirty).toBe(false)
  })

  it.each([
    ['a memo field at its height keeps it', field('notes', 3, 2, 60, 18), 18],
    ['a text field too high takes its fitting height', field('title', 3, 2, 30, 12), 7],
    ['a text field with its label hidden', field('title', 3, 2, 30, 12, { label_at: 'hidden' }), 5],
    ['a text field with its label at the left', field('title', 3, 2, 30, 3, { label_at: 'left' }), 5],
    ['a style of 24 points with the label above', field('title', 3, 2, 30, 3, { style_name: 'Big' }), 13],
    ['a style of 96 points with the label hidden', field('title', 3, 2, 30, 3, { style_name: 'Huge', label_at: 'hidden' }), 25],
    ['a style the database does not hold', field('title', 3, 2, 30, 3, { style_name: 'Gone' }), 7],
  ])('fitToText: %s', async (_, item, h) => {
    const { store } = await designing(plainForm('F', [item]))
    const styles = useStylesStore()
    styles.saved = [24, 96].map((size, i) => savedStyle(i === 0 ? 'Big' : 'Huge', size))
    store.fitToText(0)
    expect(store.items[0]!.at.h).toBe(h)
  })

  it('grows field items to fit a style but never shrinks them, and tells the common style', async () => {
    const { store } = await designing(plainForm('F', [field('title', 3, 2, 30, 7), field('pages', 3, 12, 30, 20)]))
    useStylesStore().saved = [savedStyle('Big', 24)]
    expect(store.everyFieldStyle).toBeNull()
    store.setFieldStyle(0, 'Big')
    expect(store.everyFieldStyle).toBe(mixed)
    store.setEveryFieldStyle('Big')
    expect(store.everyFieldStyle).toBe('Big')
    expect(store.items.map((i) => i.at.h)).toEqual([13, 20])
  })

  it('a form without field items: every-field style is mixed and setting it changes nothing', async () => {
    const { store } = await designing(plainForm('F', [{ item: 'box', at: { x: 2, y: 2, w: 60, h: 20 } }]))
    expect(store.everyFieldStyle).toBe(mixed)
    store.setEveryFieldStyle('Big')
    expect(store.dirty).toBe(false)
  })

  it('restyles items without marking the form unsaved, and clears the selection on any removal', async () => {
    const text: Item = { item: 'text', text: 'Hi', at: { x: 3, y: 12, w: 40, h: 4 }, style: 'heading', style_name: 'Old' }
    const { store } = await designing(plainForm('F', [field('title', 3, 2, 30, 7, { style_name: 'Old' }), text]))
    store.restyled('Old', 'New')
    expect(store.items.map((i) => (i.item === 'field' || i.item === 'text' ? i.style_name : null))).toEqual(['New', 'New'])
    expect(store.dirty).toBe(false)
    store.selected = 1
    store.remove(0)
    expect([store.selected, store.items.length, store.dirty]).toEqual([null, 1, true])
  })
})

describe('the forms store saves and deletes forms', () => {
  const sentOf = (host: FakeChannel) => host.sent.filter((c) => c.command === 'save_form').map((c) => ('args' in c ? c.args : null) as { rename_from: string | null; form: Form })

  it('sends a new form with no stored name, and a stored form with the name it is stored under', async () => {
    const { store, host } = await designing()
    store.create('First')
    expect(await store.save()).toBe(true)
    expect([store.openedAs, store.dirty]).toEqual(['First', false])
    store.rename('Second')
    expect(await store.save()).toBe(true)
    store.rename('Third')
    await store.save()
    expect(sentOf(host).map((a) => a.rename_from)).toEqual([null, 'First', 'Second'])
    expect(store.openedAs).toBe('Third')
    expect(host.count('list_forms')).toBe(4)
  })

  it('keeps the form exactly as it was, unsaved, after a refused save', async () => {
    const { store, host } = await designing(plainForm('F', [field('title', 3, 2, 30, 7)]))
    host.on('save_form', () => {
      throw { error: 'conflict', data: { what: 'form', said: { key: 'design.formTaken', params: { table: 'Books', name: 'F' } } } }
    })
    store.place(0, { x: 10, y: 2, w: 30, h: 7 })
    store.selected = 0
    const before = JSON.stringify(store.form)
    expect(await store.save()).toBe(false)
    expect([JSON.stringify(store.form), store.dirty, store.selected, store.busy]).toEqual([before, true, 0, false])
    expect(store.error?.said?.key).toBe('design.formTaken')
  })

  it('keeps what the user changed while the save was on its way, and the form stays unsaved', async () => {
    const { store, host } = await designing(plainForm('F', [field('title', 3, 2, 30, 7), field('pages', 3, 12, 30, 7)]))
    let release: () => void = () => undefined
    host.on('save_form', (args) => {
      const { form } = args as { form: Form }
      // The host tidies what it stores: here it narrows every item by one square.
      const tidied = { ...form, items: form.items.map((i) => ({ ...i, at: { ...i.at, w: i.at.w - 1 } })) }
      return new Promise((resolve) => (release = () => resolve(answer('form', tidied))))
    })
    store.place(0, { x: 4, y: 2, w: 30, h: 7 })
    const saving = store.save()
    store.place(1, { x: 50, y: 12, w: 30, h: 7 })
    store.rename('Renamed meanwhile')
    release()
    expect(await saving).toBe(true)
    expect(ats(store.items)).toEqual([[4, 2, 29, 7], [50, 12, 30, 7]])
    expect([store.form?.name, store.openedAs, store.dirty]).toEqual(['Renamed meanwhile', 'F', true])
  })

  it('tells when an older host dropped field styles or panel settings', async () => {
    const panel: Item = { item: 'related', relationship: 'loans', columns: [], at: { x: 3, y: 12, w: 88, h: 20 }, sort: null, read_only: true }
    const { store, host } = await designing(plainForm('F', [field('title', 3, 2, 30, 7, { style_name: 'Loud' }), panel]))
    host.on('save_form', (args) => {
      const { form } = args as { form: Form }
      return answer('form', { ...form, items: form.items.map((i) => (i.item === 'field' ? { ...i, style_name: null } : i)) })
    })
    await store.save()
    expect([store.olderHost, store.olderHostPanels]).toEqual([true, false])
  })

  it('deleting the open form closes it; deleting another keeps it', async () => {
    const { store, host } = await designing(plainForm('Keep'), [plainForm('Keep'), plainForm('Other')])
    store.addBox()
    await store.deleteForm('Other')
    expect([store.form?.name, store.dirty]).toEqual(['Keep', true])
    await store.deleteForm('Keep')
    expect(store.form).toBeNull()
    expect(host.count('delete_form')).toBe(2)
  })

  it('lists the saved forms in name order, and empties the list with the failure when listing fails', async () => {
    const { store, host } = await designing(undefined, [plainForm('form 10'), plainForm('Form 9'), plainForm('form 2')])
    expect(store.saved.map((s) => s.form.name)).toEqual(['form 2', 'Form 9', 'form 10'])
    host.on('list_forms', () => {
      throw { error: 'internal', data: { message: 'disk' } }
    })
    await store.load()
    expect([store.saved.length, store.error?.kind]).toEqual([0, 'internal'])
  })

  it('is what the unsaved-designs question asks about and saves', async () => {
    const { store } = await designing()
    store.create('Fresh')
    expect(useClosingStore().unsaved).toEqual([{ kind: 'form', name: 'Fresh' }])
    await useClosingStore().saveAndGo()
    store.addBox()
    useClosingStore().designsThen(() => undefined)
    useClosingStore().discardAndGo()
    expect(store.dirty).toBe(false)
  })
})

describe('the forms store designs a certificate layout', () => {
  const report = { name: 'Diploma', layout: { layout: 'certificate', form: plainForm('whatever', [field('title', 3, 2, 30, 7)]) } }

  it('opens a copy named after the report, on which renaming and events do nothing', async () => {
    channel()
    const store = useFormsStore()
    await store.beginCertificate(books, report)
    expect([store.form?.name, store.certificate, store.openedAs]).toEqual(['Diploma', 'Diploma', null])
    store.rename('Other')
    store.setTrigger('opened', 'm')
    expect([store.form?.name, store.form?.when_opened, store.dirty]).toEqual(['Diploma', null, false])
    store.items[0]!.at.x = 9
    expect(report.layout.form.items[0]!.at.x).toBe(3)
    await store.beginCertificate(books, { name: 'Table', layout: { layout: 'table' } })
    expect(store.certificate).toBe('Diploma')
  })

  it('puts the layout into its report, and fails plainly when the report is no longer open', async () => {
    channel()
    const store = useFormsStore()
    await store.beginCertificate(books, report)
    store.addBox()
    expect(await store.save()).toBe(false)
    expect(store.error?.message).toContain('the certificate this layout belongs to is no longer open')
    const changed: Form[] = []
    const off = certificateReports({
      openCertificate: 'Diploma',
      stored: true,
      change: (form) => changed.push(form),
      save: async () => ({ form: changed.at(-1)!, stylesDropped: true }),
    })
    expect(await store.save()).toBe(true)
    expect([changed.length, changed[0]!.items.length, store.dirty, store.olderHost]).toEqual([1, 2, false, true])
    off()
    const refusing = certificateReports({
      openCertificate: 'Diploma', stored: true, change: () => undefined,
      save: async () => new HostError({ error: 'invalid', data: { message: 'no', said: null } }),
    })
    store.addBox()
    expect(await store.save()).toBe(false)
    expect(store.dirty).toBe(true)
    refusing()
  })
})

function savedStyle(name: string, size: number) {
  return { style: { name, size_pt: size, bold: false, italic: false, align: 'left' as const, color: '#000000' }, created_at: '', updated_at: '' }
}
