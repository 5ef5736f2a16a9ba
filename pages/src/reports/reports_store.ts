// The reports: the saved list and the pin board, the screen's table and its saved finds, the
// open report with its unsaved state and try-out answers, and its last run. Every change to
// the open report or its answers runs it again; of runs that overlap only the newest answer
// is kept, so a slow older run never replaces what the design gives now.

import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import type { Find, Form, PinBoard, Report, RunReport, SavedFind, SavedReport, SortKey, Summary, TableDef, Value } from '../generated/protocol'
import { host } from '../host/services'
import { HostError, toHostError } from '../host/host_error'
import { activeI18n, currentLanguage } from '../i18n'
import { nameOrder } from '../i18n/languages'
import { dateShape } from '../settings/settings'
import { pageFormattingLanguage } from '../values/dates'
import { designerStores, useClosingStore } from '../stores/closing'
import { useNavigationStore } from '../stores/navigation'
import { useSchemaStore } from '../stores/schema'
import { useSideListsStore } from '../stores/side_lists'
import { followNews } from '../stores/news'
import { certificateReports } from '../forms/forms_store'
import * as edits from './designs'
import { webPages } from '../host/services'
import { readRowPage } from '../records/reading'
import { saveRunAsWebPage, usedUpText, webPageFailureText } from './web_page_saving'

const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T

export const useReportsStore = defineStore('reports', () => {
  const saved = ref<SavedReport[]>([])
  const board = ref<PinBoard>({ reports: [], queries: [] })
  const table = ref<TableDef | null>(null)
  const finds = ref<SavedFind[]>([])
  const report = ref<Report | null>(null)
  const openedAs = ref<string | null>(null)
  const folder = ref<string | null>(null)
  const dirty = ref(false)
  const ran = ref<RunReport | null>(null)
  const answers = ref<string[]>([])
  const running = ref(false)
  const busy = ref(false)
  const error = ref<HostError | null>(null)
  const olderHost = ref<'size' | 'styles' | null>(null)
  // The open report's web page: where it was last saved here, the last save's outcome.
  const webSavedTo = ref<string | null>(null)
  const webPageSaved = ref<string | null>(null)
  const webPageFailure = ref<string | null>(null)
  const olderHostWebPage = ref(false)
  /** Whether the list was read: null before the first read, else the failure of the last. */
  const listed = ref<{ failure: HostError | null } | null>(null)

  const order = () => nameOrder(currentLanguage.value, (name: string) => name)
  const fields = computed(() => table.value?.fields ?? [])
  const pins = computed(() => board.value.reports)
  const queryPins = computed(() => board.value.queries)
  const isList = computed(() => report.value?.layout.layout === 'list')
  const folders = computed(() => [...new Set(saved.value.map((e) => e.folder).filter((f): f is string => f !== null))].sort(order()))
  const grouped = computed(() => edits.groupSaved(saved.value))
  const records = computed(() => report.value?.records ?? { records: 'all' as const })
  const namedFind = computed(() => {
    const chosen = records.value
    return chosen.records === 'saved' ? (finds.value.find((f) => f.name === chosen.value) ?? null) : null
  })
  const findIsMissing = computed(() => records.value.records === 'saved' && namedFind.value === null)
  const fieldOf = (ident: string) => fields.value.find((f) => f.ident === ident)

  watch(currentLanguage, () => {
    saved.value = edits.sortSaved(saved.value, order())
    finds.value = [...finds.value].sort(nameOrder(currentLanguage.value, (f: SavedFind) => f.name))
  })

  async function loadPins() {
    try {
      board.value = await host().pins()
    } catch (failure) {
      error.value = toHostError(failure, 'list_pins')
    }
  }

  /** Takes the table when one is given, then reads the list, the pins and its saved finds;
   *  false when the list could not be read (the failure is in `error`). */
  async function load(def?: TableDef | null): Promise<boolean> {
    if (def) table.value = def
    try {
      saved.value = edits.sortSaved(await host().reports(), order())
      listed.value = { failure: null }
    } catch (failure) {
      saved.value = []
      error.value = toHostError(failure, 'list_reports')
      listed.value = { failure: error.value }
    }
    const read = listed.value.failure === null
    await loadPins()
    if (!table.value) return read
    try {
      const listed = await host().finds(table.value.ident)
      finds.value = [...listed].sort(nameOrder(currentLanguage.value, (f: SavedFind) => f.name))
    } catch {
      finds.value = []
    }
    return read
  }

  async function pinning(call: () => Promise<PinBoard>, command: string) {
    try {
      board.value = await call()
    } catch (failure) {
      error.value = toHostError(failure, command)
    }
  }
  const togglePin = (name: string) =>
    pinning(() => (pins.value.includes(name) ? host().unpinReport(name) : host().pinReport(name)), 'pin_report')
  const togglePinQuery = (name: string) =>
    pinning(() => (queryPins.value.includes(name) ? host().unpinQuery(name) : host().pinQuery(name)), 'pin_query')

  function starterWords(): edits.StarterWords {
    const { t } = activeI18n().global
    return {
      certify: (field) => (field === null ? t('reports.starter.certifyNobody') : t('reports.starter.certify', { field })),
      dear: (field) => (field === null ? t('reports.starter.dearReader') : t('reports.starter.dear', { field })),
      sincerely: t('reports.starter.sincerely'),
    }
  }

  function opened(next: Report, name: string | null, filedUnder: string | null, isDirty: boolean) {
    report.value = next
    openedAs.value = name
    folder.value = filedUnder
    ran.value = null
    answers.value = next.parameters.map(() => '')
    olderHost.value = null
    error.value = null
    dirty.value = isDirty
    webSavedTo.value = null
    webPageSaved.value = null
    webPageFailure.value = null
    olderHostWebPage.value = false
    void askSavedTo(next.name)
  }

  async function askSavedTo(name: string) {
    try {
      const path = await webPages().savedTo(name)
      if (report.value?.name === name && typeof path === 'string') webSavedTo.value = path
    } catch {
      // Not known: the card offers no "again".
    }
  }

  /** Saves the last run as a web page: to the file it went to last when `again`, else to a
   *  file asked for. True when written. */
  async function saveWebPage(again: boolean): Promise<boolean> {
    const run = ran.value
    if (!report.value || !run) return false
    webPageSaved.value = null
    webPageFailure.value = null
    try {
      const outcome = await saveRunAsWebPage(run, fields.value, {
        to: again ? webSavedTo.value : null,
        suggested: webSavedTo.value,
        template: report.value.web_template ?? null,
      })
      if (!outcome.saved) {
        if (outcome.usedUp) webPageFailure.value = usedUpText()
        return false
      }
      webPageSaved.value = outcome.saved.path
      webSavedTo.value = outcome.saved.path
      return true
    } catch (failure) {
      webPageFailure.value = webPageFailureText(failure)
      return false
    }
  }

  async function chooseTemplate() {
    if (!report.value) return
    try {
      const path = await webPages().chooseTemplate(null, report.value.web_template ?? null)
      if (typeof path === 'string') change((r) => (r.web_template === path ? false : void (r.web_template = path)))
    } catch (failure) {
      webPageFailure.value = webPageFailureText(failure)
    }
  }
  const clearTemplate = () => change((r) => (r.web_template === null ? false : void (r.web_template = null)))

  function create(name: string, kind: edits.Kind) {
    if (!table.value) return
    opened(edits.startingReport(name, kind, table.value.ident, fields.value, starterWords()), null, null, true)
  }

  function open(entry: SavedReport) {
    const next = copy(entry.report)
    next.web_template ??= null
    opened(next, entry.report.name, entry.folder, false)
  }

  /** Opens a saved report on the reports screen of its own table, so that the editor's field
   *  choices are that table's; unsaved report changes are settled first. Settles true once
   *  it went on (a failure is then in `error`), false when the person stayed. */
  function openSaved(entry: SavedReport): Promise<boolean> {
    return new Promise((settled) =>
      useClosingStore().designsThen(
        async () => {
          const wanted = entry.report.table
          if (table.value?.ident !== wanted) {
            try {
              await load(await useSchemaStore().describe(wanted))
            } catch (failure) {
              error.value = toHostError(failure, 'describe_table')
              settled(true)
              return
            }
          }
          open(entry)
          useNavigationStore().show({ screen: 'reports', table: wanted })
          settled(true)
        },
        () => settled(false),
        'report',
      ),
    )
  }

  /** Opens the saved report of that name, as the list now has it. */
  async function openNamed(name: string) {
    await load()
    const entry = saved.value.find((e) => e.report.name === name)
    if (entry) void openSaved(entry)
  }

  function close() {
    report.value = null
    openedAs.value = null
    ran.value = null
    answers.value = []
    dirty.value = false
    olderHost.value = null
  }

  /** Applies one edit to the open report; an edit that changes nothing leaves it clean. */
  function change(edit: (report: Report) => boolean | void): boolean {
    if (!report.value) return false
    const changed = edit(report.value) !== false
    if (changed) dirty.value = true
    return changed
  }

  function setFolder(typed: string) {
    folder.value = typed.trim() === '' ? null : typed
    dirty.value = true
  }

  function answerValues(of: Report): Value[] {
    return of.parameters.map((question, i) =>
      edits.answerValue(answers.value[i] ?? '', fieldOf(question.field)?.field_type, question.test, dateShape.value, pageFormattingLanguage()),
    )
  }

  let runs = 0
  async function run(given?: Report) {
    const which = given ?? report.value
    if (!which) return
    const mine = ++runs
    running.value = true
    error.value = null
    try {
      const answer = await host().runReport(copy(which), answerValues(which))
      if (mine !== runs) return
      ran.value = answer
      if (which.text_pt !== null && answer.report.text_pt === null) olderHost.value = 'size'
    } catch (failure) {
      if (mine !== runs) return
      ran.value = null
      error.value = toHostError(failure, 'run_report')
    } finally {
      if (mine === runs) running.value = false
    }
  }

  watch([report, answers], () => void run(), { deep: true })

  // The side panel lists the reports too: a page hears no news of its own saves.
  function listsChanged() {
    const side = useSideListsStore()
    void side.readFor(side.table)
  }

  async function save(): Promise<boolean> {
    const sent = report.value
    if (!sent) return false
    busy.value = true
    error.value = null
    try {
      const kept = await host().saveReport(copy(sent), folder.value, openedAs.value)
      olderHost.value =
        sent.layout.layout !== 'certificate' && sent.text_pt !== null && kept.text_pt === null ? 'size' : edits.lostFieldStyles(sent, kept) ? 'styles' : null
      olderHostWebPage.value = Boolean(sent.web_template) && !kept.web_template
      kept.web_template ??= null
      report.value = kept
      openedAs.value = kept.name
      dirty.value = false
      await load()
      listsChanged()
      return true
    } catch (failure) {
      error.value = toHostError(failure, 'save_report')
      return false
    } finally {
      busy.value = false
    }
  }

  async function moveReport(entry: SavedReport, to: string | null) {
    busy.value = true
    error.value = null
    try {
      await host().saveReport(entry.report, to, entry.report.name)
      if (openedAs.value === entry.report.name) folder.value = to
      await load()
      listsChanged()
    } catch (failure) {
      error.value = toHostError(failure, 'save_report')
    } finally {
      busy.value = false
    }
  }

  async function deleteReport(name: string) {
    busy.value = true
    error.value = null
    try {
      await host().deleteReport(name)
      if (openedAs.value === name) close()
      await load()
      listsChanged()
    } catch (failure) {
      error.value = toHostError(failure, 'delete_report')
    } finally {
      busy.value = false
    }
  }

  const coverEverything = () => change((r) => void (r.records = { records: 'all' }))
  const coverSaved = (name: string) => change((r) => void (r.records = { records: 'saved', value: name }))
  const coverOnly = (find: Find) => change((r) => void (r.records = { records: 'only', value: copy(find) }))

  const addColumn = (field: string, via: string | null = null) => change((r) => edits.addColumn(r, field, via))
  const removeColumn = (i: number) => change((r) => edits.removeColumn(r, i))
  const moveColumn = (i: number, step: number) => change((r) => edits.moveColumn(r, i, step))
  const setHeading = (i: number, text: string) => change((r) => edits.setHeading(r, i, text))
  const setGroupBy = (field: string | null) => change((r) => edits.setGroupBy(r, field))
  const addTotal = (field: string, summary: Summary) => change((r) => edits.addTotal(r, field, summary))
  const removeTotal = (i: number) => change((r) => edits.removeTotal(r, i))
  const setTextSize = (pt: number | null) => change((r) => edits.setTextSize(r, pt))
  const setWording = (text: string) =>
    change((r) => (r.layout.layout === 'labels' || r.layout.layout === 'letter' ? void (r.layout.text = text) : false))
  const setSheet = (changes: Parameters<typeof edits.setSheet>[1]) => change((r) => edits.setSheet(r, changes))
  const applyLabelPreset = (key: string) => change((r) => edits.applyLabelPreset(r, key))
  const addLevel = (side: edits.Side, field: string) => change((r) => edits.addLevel(r, side, field))
  const removeLevel = (side: edits.Side, i: number) => change((r) => edits.removeLevel(r, side, i))
  const moveLevel = (side: edits.Side, i: number, step: number) => change((r) => edits.moveLevel(r, side, i, step))
  const setLevel = (side: edits.Side, i: number, field: string) => change((r) => edits.setLevel(r, side, i, field))
  const setSubtotals = (on: boolean) => change((r) => (r.layout.layout === 'crosstab' ? void (r.layout.subtotals = on) : false))
  const setCellField = (ident: string) => change((r) => edits.setCellField(r, fieldOf(ident)))
  const setCellSummary = (summary: Summary) =>
    change((r) => (r.layout.layout === 'crosstab' ? edits.setCellSummary(r, summary, fieldOf(r.layout.cell.field)?.field_type) : false))

  function addParameter() {
    if (change((r) => edits.addParameter(r, fields.value))) answers.value.push('')
  }
  function removeParameter(i: number) {
    if (change((r) => (i >= 0 && i < r.parameters.length ? void r.parameters.splice(i, 1) : false))) answers.value.splice(i, 1)
  }
  function setParameterField(i: number, ident: string) {
    const field = fieldOf(ident)
    if (field) change((r) => edits.setParameterField(r, i, field))
  }

  // The preview of the table being browsed, run apart from the open report.
  const preview = ref<RunReport | null>(null)
  const previewError = ref<HostError | null>(null)
  const previewing = ref(false)
  let previews = 0
  async function runPreview(report: Report) {
    const mine = ++previews
    previewing.value = true
    previewError.value = null
    try {
      const answer = await host().runReport(report, [])
      if (mine === previews) preview.value = answer
    } catch (failure) {
      if (mine !== previews) return
      preview.value = null
      previewError.value = toHostError(failure, 'run_report')
    } finally {
      if (mine === previews) previewing.value = false
    }
  }

  function clearError() {
    error.value = null
  }

  followNews('reports', {
    forget() {
      runs += 1
      previews += 1
      preview.value = null
      close()
      saved.value = []
      listed.value = null
      board.value = { reports: [], queries: [] }
      table.value = null
      finds.value = []
      folder.value = null
      error.value = null
    },
  })

  // The form designer edits a certificate's form and hands it back here.
  const certificateForm = (of: Report | null): Form | null => (of?.layout.layout === 'certificate' ? of.layout.form : null)
  certificateReports({
    get openCertificate() {
      return certificateForm(report.value) === null ? null : report.value!.name
    },
    get stored() {
      return openedAs.value !== null
    },
    change: (form) => void change((r) => (r.layout.layout === 'certificate' ? void (r.layout.form = copy(form)) : false)),
    async save() {
      if (!(await save())) return error.value ?? new HostError({ error: 'internal', data: { message: 'the report could not be saved' } })
      return { form: certificateForm(report.value), stylesDropped: olderHost.value === 'styles' }
    },
  })

  designerStores('report', {
    get dirty() {
      return dirty.value
    },
    get designName() {
      return report.value?.name ?? null
    },
    get error() {
      return error.value
    },
    save,
    clearDirty() {
      dirty.value = false
    },
  })

  /** The far records a relationship links to one record, for a certificate's panels. */
  async function relatedRows(relationship: string, table: string, id: number, sort: SortKey[], limit: number) {
    return readRowPage(await host().relatedRows(relationship, table, id, sort, 0, limit))
  }

  /** The file a step writes a report's web page to, as the user picks it; null when none. */
  const chooseWebPageFile = (suggested: string, report: string) => webPages().choose(suggested, report)

  return {
    saved, listed, board, pins, queryPins, table, finds, report, openedAs, folder, dirty, ran, answers, running, busy, error, olderHost,
    fields, isList, folders, grouped, records, namedFind, findIsMissing, fieldOf,
    load, loadPins, togglePin, togglePinQuery, create, open, openSaved, openNamed, close, change, setFolder, save, run, moveReport, deleteReport,
    coverEverything, coverSaved, coverOnly, addColumn, removeColumn, moveColumn, setHeading, setGroupBy, addTotal, removeTotal,
    setTextSize, setWording, setSheet, applyLabelPreset, addLevel, removeLevel, moveLevel, setLevel, setSubtotals, setCellField, setCellSummary, addParameter, removeParameter, setParameterField, clearError,
    preview, previewError, previewing, runPreview,
    webSavedTo, webPageSaved, webPageFailure, olderHostWebPage, saveWebPage, chooseTemplate, clearTemplate,
    relatedRows, chooseWebPageFile,
  }
})
