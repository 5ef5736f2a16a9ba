// The one holder of the form being designed: the table's saved forms, the open form, the
// selected item and whether it has unsaved changes. Every change to a form goes through an
// action here, which applies the layout rules; the host is asked only to list, save and
// delete forms. The same store designs a certificate report's layout, which a save then
// puts back into its report instead of storing a form of the table.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { Form, Item, LabelAt, Rect, SavedForm, Step, TableDef, TextStyle } from '../generated/protocol'
import { host } from '../host/services'
import { HostError, toHostError } from '../host/host_error'
import { currentLanguage } from '../i18n'
import { nameOrder } from '../i18n/languages'
import { designerStores } from '../stores/closing'
import { followNews } from '../stores/news'
import { useSideListsStore } from '../stores/side_lists'
import { useFormsListStore } from '../stores/forms_list'
import { useStylesStore } from '../stores/styles'
import {
  clampAcross,
  copyForm,
  fieldSize,
  fittingHeight,
  formFromFields,
  narrowest as narrowestOf,
  newWidth,
  nextRow,
  placeIn,
  sheetHeight,
  widthRule,
  type WidthStop,
} from './layout'

type Of<K extends Item['item']> = Extract<Item, { item: K }>

/** What the store needs of the reports screen to put a certificate layout into its report. */
export interface CertificateReports {
  /** The open report's name when its layout is a certificate, else null. */
  readonly openCertificate: string | null
  /** Whether the open report has been stored before. */
  readonly stored: boolean
  /** Puts the layout into the open report, marking it changed. */
  change(form: Form): void
  /** Saves the report; the certificate's form as stored, or a failure. */
  save(): Promise<{ form: Form | null; stylesDropped: boolean } | HostError>
}

let reports: CertificateReports | null = null

/** Registers the reports screen's side of certificate layouts; answers a function that takes it off. */
export function certificateReports(given: CertificateReports): () => void {
  reports = given
  return () => {
    if (reports === given) reports = null
  }
}

/** The stand-in of `everyFieldStyle` for field items that wear different styles, or none at all. */
export const mixed = Symbol('mixed')

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b)

function lostMember(sent: readonly Item[], came: readonly Item[], lost: (s: Item, c: Item) => boolean): boolean {
  return sent.some((s, i) => came[i] !== undefined && lost(s, came[i]))
}

function webPageSteps(items: readonly Item[]): Step[] {
  return items.flatMap((i) => (i.item === 'button' ? i.steps : []))
}

const hasWebPage = (step: Step | undefined) => step?.step === 'export_records' && step.web_page !== null

const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value))

// A related item that came back without the sort or the read-only setting it was sent with.
const panelLost = (s: Item, c: Item) => s.item === 'related' && c.item === 'related' && ((s.sort !== null && c.sort === null) || (s.read_only && !c.read_only))

export const useFormsStore = defineStore('forms', () => {
  const table = ref<TableDef | null>(null)
  const saved = ref<SavedForm[]>([])
  const form = ref<Form | null>(null)
  const openedAs = ref<string | null>(null)
  const certificate = ref<string | null>(null)
  const selected = ref<number | null>(null)
  const dirty = ref(false)
  const busy = ref(false)
  const error = ref<HostError | null>(null)
  const olderHost = ref(false)
  const olderHostPanels = ref(false)
  const olderHostWebPage = ref(false)
  // Counts every change, so that a save's answer knows whether the user went on meanwhile.
  let changes = 0

  const items = computed<Item[]>(() => form.value?.items ?? [])
  const fields = computed(() => table.value?.fields ?? [])
  const width = computed(() => form.value?.width ?? newWidth)
  const narrowest = computed(() => narrowestOf(items.value))
  const height = computed(() => sheetHeight(items.value))
  const current = computed<Item | null>(() => (selected.value === null ? null : (items.value[selected.value] ?? null)))
  const everyFieldStyle = computed<string | null | typeof mixed>(() => {
    const names = new Set(items.value.flatMap((i) => (i.item === 'field' ? [i.style_name] : [])))
    return names.size === 1 ? [...names][0]! : mixed
  })

  function fieldOf(ident: string) {
    return fields.value.find((f) => f.ident === ident) ?? null
  }

  function touched() {
    dirty.value = true
    changes += 1
  }

  function itemAt<K extends Item['item']>(index: number, kind: K): Of<K> | null {
    const item = items.value[index]
    return item !== undefined && item.item === kind ? (item as Of<K>) : null
  }

  function sortSaved(list: SavedForm[]): SavedForm[] {
    return [...list].sort(nameOrder(currentLanguage.value, (s: SavedForm) => s.form.name))
  }

  // ---- choosing what to design

  function reset(def: TableDef) {
    table.value = def
    openedAs.value = null
    selected.value = null
    error.value = null
    dirty.value = false
    olderHost.value = false
    olderHostPanels.value = false
  }

  async function begin(def: TableDef) {
    reset(def)
    form.value = null
    certificate.value = null
    await load()
  }

  /** The report as the reports screen holds it: its name and layout, whose certificate form
   *  the reports screen has read as a `Form`. */
  async function beginCertificate(def: TableDef, report: { name: string; layout: { layout: string; form?: Form } }) {
    const layout = report.layout
    if (layout.layout !== 'certificate' || layout.form === undefined) return
    reset(def)
    form.value = { ...copyForm(layout.form), name: report.name }
    certificate.value = report.name
    await load()
  }

  async function load() {
    if (!table.value) return
    try {
      saved.value = sortSaved(await host().forms(table.value.ident))
    } catch (failure) {
      saved.value = []
      error.value = toHostError(failure)
    }
  }

  function opened(next: Form | null, name: string | null) {
    form.value = next
    openedAs.value = name
    certificate.value = null
    selected.value = null
  }

  function create(name: string) {
    opened({ name, width: newWidth, items: [], when_opened: null, when_new: null }, null)
    touched()
  }

  function createFromFields(name: string, idents: readonly string[]) {
    opened(formFromFields(name, idents, fields.value), null)
    touched()
  }

  function open(entry: SavedForm) {
    opened(copyForm(entry.form), entry.form.name)
    dirty.value = false
    olderHost.value = false
    olderHostPanels.value = false
  }

  function close() {
    opened(null, null)
    dirty.value = false
  }

  // ---- adding and removing

  function add(item: Item, at?: { x: number; y: number }): number | null {
    const f = form.value
    if (!f) return null
    const placed = at === undefined ? { ...item.at, y: nextRow(f.items) } : { ...item.at, x: at.x, y: at.y }
    item.at = clampAcross(placed, f.width)
    f.items.push(item)
    touched()
    selected.value = f.items.length - 1
    return selected.value
  }

  const rect = (x: number, w: number, h: number): Rect => ({ x, y: 0, w, h })

  function addField(ident: string, at?: { x: number; y: number }): number | null {
    const field = fieldOf(ident)
    if (!field || !form.value) return null
    const { w, h } = fieldSize(field)
    return add({ item: 'field', field: ident, at: rect(3, w, h), label: null, label_at: 'above', style_name: null }, at)
  }
  const addText = (text: string) => add({ item: 'text', text, at: rect(3, 40, 4), style: 'normal', style_name: null })
  const addBox = () => add({ item: 'box', at: rect(2, 60, 20) })
  const addButton = (label: string) => add({ item: 'button', label, at: rect(3, 24, 5), steps: [] })
  const addPanel = (relationship: string) =>
    add({ item: 'related', relationship, columns: [], at: rect(3, 88, 20), sort: null, read_only: false })

  function remove(index: number) {
    if (!form.value) return
    if (index >= 0 && index < form.value.items.length) form.value.items.splice(index, 1)
    touched()
    selected.value = null
  }

  // ---- places and sizes

  function place(index: number, at: Rect) {
    const item = items.value[index]
    if (!item || !form.value) return
    item.at = placeIn(at, form.value.width)
    touched()
  }

  function nudge(dx: number, dy: number) {
    const item = current.value
    if (item && selected.value !== null) place(selected.value, { ...item.at, x: item.at.x + dx, y: item.at.y + dy })
  }

  function grow(dw: number, dh: number) {
    const item = current.value
    if (!item || selected.value === null) return
    // Held at the right edge by the clamps, a widened item grows to the left.
    place(selected.value, { ...item.at, w: item.at.w + dw, h: item.at.h + dh })
  }

  function setWidth(asked: number, force = false): WidthStop | null {
    const f = form.value
    if (!f) return null
    const { width: next, stop } = widthRule(asked, f.items)
    if (stop !== null && !force) return stop
    if (next !== f.width) {
      f.width = next
      touched()
    }
    return stop
  }

  // ---- properties of one item

  // Changes the item at `index` when it is of that kind; anything else changes nothing.
  function edit<K extends Item['item']>(index: number, kind: K, change: (item: Of<K>) => void) {
    const item = itemAt(index, kind)
    if (!item) return
    change(item)
    touched()
  }

  const relabel = (index: number, text: string) => edit(index, 'field', (i) => (i.label = text.trim() === '' ? null : text))
  const setLabelAt = (index: number, at: LabelAt) => edit(index, 'field', (i) => (i.label_at = at))
  const setText = (index: number, text: string) => edit(index, 'text', (i) => (i.text = text))
  const setNamedStyle = (index: number, name: string) => edit(index, 'text', (i) => (i.style_name = name))
  const setButtonLabel = (index: number, label: string) => edit(index, 'button', (i) => (i.label = label))
  const setSteps = (index: number, steps: Step[]) => edit(index, 'button', (i) => (i.steps = steps))
  const setPanelReadOnly = (index: number, readOnly: boolean) => edit(index, 'related', (i) => (i.read_only = readOnly))
  const setPanelSort = (index: number, field: string | null, descending: boolean) =>
    edit(index, 'related', (i) => (i.sort = field === null ? null : { field, descending }))

  function setTextStyle(index: number, style: TextStyle) {
    edit(index, 'text', (i) => {
      i.style = style
      i.style_name = null
    })
  }

  function growToFit(item: Of<'field'>) {
    const fits = fittingHeight(item, useStylesStore().byName)
    if (item.at.h < fits) item.at = { ...item.at, h: Math.min(fits, 400) }
  }

  function setFieldStyle(index: number, name: string | null) {
    edit(index, 'field', (i) => {
      i.style_name = name
      growToFit(i)
    })
  }

  function fitToText(index: number) {
    const item = itemAt(index, 'field')
    if (!item) return
    const fits = fittingHeight(item, useStylesStore().byName)
    // A memo's box only grows.
    const long = fieldOf(item.field)?.field_type.kind === 'memo'
    if ((long && item.at.h >= fits) || item.at.h === fits) return
    item.at = { ...item.at, h: fits }
    touched()
  }

  function setPanelRelationship(index: number, relationship: string) {
    if (itemAt(index, 'related')?.relationship === relationship) return
    edit(index, 'related', (i) => {
      i.relationship = relationship
      i.columns = []
      i.sort = null
    })
  }

  function togglePanelColumn(index: number, ident: string) {
    edit(index, 'related', (i) => {
      const at = i.columns.indexOf(ident)
      if (at >= 0) i.columns.splice(at, 1)
      else i.columns.push(ident)
    })
  }

  // ---- the form and all its field items

  function fieldItems(): Of<'field'>[] {
    return items.value.filter((i): i is Of<'field'> => i.item === 'field')
  }

  function setEveryFieldStyle(name: string | null) {
    const all = fieldItems()
    if (all.length === 0) return
    for (const item of all) {
      item.style_name = name
      growToFit(item)
    }
    touched()
  }

  function fitEveryField() {
    items.value.forEach((item, index) => {
      if (item.item === 'field') fitToText(index)
    })
  }

  function restyled(from: string, to: string) {
    for (const item of items.value) {
      if ((item.item === 'field' || item.item === 'text') && item.style_name === from) item.style_name = to
    }
  }

  function rename(name: string) {
    if (!form.value || certificate.value !== null) return
    form.value.name = name
    touched()
  }

  function setTrigger(which: 'opened' | 'new', macro: string | null) {
    if (!form.value || certificate.value !== null) return
    if (which === 'opened') form.value.when_opened = macro
    else form.value.when_new = macro
    touched()
  }

  // ---- storing

  // What the answer brings in: the form as stored, except where the user changed the form
  // after the save was sent; those changes stay, and keep the form unsaved.
  function settle(sent: Form, answer: Form, sentAt: number) {
    const now = form.value
    if (now === null || sentAt === changes) {
      form.value = copyForm(answer)
      dirty.value = false
      return
    }
    const keep = <T>(mine: T, was: T, theirs: T) => (same(mine, was) ? theirs : mine)
    const takeItems = now.items.length === sent.items.length && now.items.length === answer.items.length
    form.value = {
      name: keep(now.name, sent.name, answer.name),
      width: keep(now.width, sent.width, answer.width),
      when_opened: keep(now.when_opened, sent.when_opened, answer.when_opened),
      when_new: keep(now.when_new, sent.when_new, answer.when_new),
      items: takeItems ? now.items.map((mine, i) => clone(keep(mine, sent.items[i]!, answer.items[i]!))) : now.items,
    }
    dirty.value = true
  }

  function compareOlder(sent: Form, came: Form) {
    olderHost.value = lostMember(sent.items, came.items, (s, c) => s.item === 'field' && s.style_name !== null && c.item === 'field' && c.style_name === null)
    olderHostPanels.value = lostMember(sent.items, came.items, panelLost)
  }

  async function save(): Promise<boolean> {
    if (certificate.value !== null) return saveCertificate()
    if (!table.value || !form.value) return false
    busy.value = true
    error.value = null
    const sent = copyForm(form.value)
    const sentAt = changes
    try {
      const answer = await host().saveForm(table.value.ident, sent, openedAs.value)
      compareOlder(sent, answer)
      const sentSteps = webPageSteps(sent.items)
      const cameSteps = webPageSteps(answer.items)
      olderHostWebPage.value = sentSteps.some((s, i) => hasWebPage(s) && cameSteps[i]?.step === 'export_records' && !hasWebPage(cameSteps[i]))
      settle(sent, answer, sentAt)
      openedAs.value = answer.name
      await afterChange()
      return true
    } catch (failure) {
      error.value = toHostError(failure)
      return false
    } finally {
      busy.value = false
    }
  }

  /** Whether the store holds a certificate's layout whose report is no longer open, so
   *  the layout has nowhere to go back to. */
  function certificateGone(): boolean {
    return certificate.value !== null && (reports === null || reports.openCertificate !== certificate.value)
  }

  async function saveCertificate(): Promise<boolean> {
    const f = form.value
    if (!reports || reports.openCertificate === null || reports.openCertificate !== certificate.value || !f) {
      error.value = new HostError({ error: 'internal', data: { message: 'the certificate this layout belongs to is no longer open' } })
      return false
    }
    const sent = { ...copyForm(f), name: certificate.value }
    reports.change(sent)
    if (reports.stored) {
      busy.value = true
      error.value = null
      const result = await reports.save()
      busy.value = false
      if (result instanceof HostError) {
        error.value = result
        return false
      }
      olderHost.value = result.stylesDropped
      olderHostPanels.value = result.form !== null && lostMember(sent.items, result.form.items, panelLost)
      if (result.form !== null) form.value = { ...copyForm(result.form), name: certificate.value }
    }
    dirty.value = false
    return true
  }

  async function afterChange() {
    await load()
    const lists = useSideListsStore()
    if (table.value && lists.table === table.value.ident) await lists.readFor(lists.table)
    const shown = useFormsListStore()
    if (table.value && shown.table === table.value.ident) await shown.load(shown.table)
  }

  async function deleteForm(name: string) {
    if (!table.value) return
    busy.value = true
    try {
      await host().deleteForm(table.value.ident, name)
      if (openedAs.value === name) close()
      await afterChange()
    } catch (failure) {
      error.value = toHostError(failure)
    } finally {
      busy.value = false
    }
  }

  function clearError() {
    error.value = null
  }

  const store = {
    table, saved, form, openedAs, certificate, selected, dirty, busy, error, olderHost, olderHostPanels, olderHostWebPage,
    items, fields, width, narrowest, height, current, everyFieldStyle, fieldOf,
    begin, beginCertificate, certificateGone, load, create, createFromFields, open, close,
    addField, addText, addBox, addButton, addPanel, remove, place, nudge, grow, setWidth,
    relabel, setLabelAt, setFieldStyle, fitToText, setText, setTextStyle, setNamedStyle, setButtonLabel, setSteps,
    setPanelRelationship, setPanelSort, setPanelReadOnly, togglePanelColumn,
    setEveryFieldStyle, fitEveryField, restyled, rename, setTrigger, save, deleteForm, clearError,
  }

  // The table, its forms and the form being designed all belong to the database they came from.
  followNews('forms', {
    forget() {
      changes += 1
      close()
      table.value = null
      saved.value = []
      error.value = null
      busy.value = false
      olderHost.value = false
      olderHostPanels.value = false
      olderHostWebPage.value = false
    },
  })

  designerStores('form', {
    get dirty() {
      return dirty.value
    },
    get designName() {
      return form.value?.name ?? null
    },
    get error() {
      return error.value
    },
    save,
    clearDirty() {
      dirty.value = false
    },
  })

  return store
})
