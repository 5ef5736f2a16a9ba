// The folder import: every table file of a chosen folder is listed at once, then previewed
// and checked one by one, named or unticked by the user, and imported one after another with
// the same commands as a single file. A run counter raised by every new start lets a newer
// take, encoding change or reset overtake an older loop, which then leaves the state alone.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useAppsStore } from '../stores/apps'
import { toHostError } from '../host/host_error'
import { importer } from '../host/services'
import { wordsOf } from '../i18n'
import { renderFailure } from '../i18n/render'
import { importWork } from '../stores/leaving_work'
import { useSchemaStore } from '../stores/schema'
import { reviewWizard } from './folder_review'
import { useJoinOfferStore } from './join_offer_store'
import {
  folderReport, freshRow, nameTroubles, sentenceText,
  type FolderListing, type FolderRow, type ImportPlan, type ImportPreview,
  type ReadOptions, type UpdateCheck,
} from './folder_rows'

export type FolderPhase = 'planning' | 'running' | 'done'

export interface FolderProgress {
  at: number
  of: number
  name: string
}

type RunResult = 'imported' | 'failed' | 'denied'

// Plain JSON copies: what is sent or kept never shares the store's reactive objects.
const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T

function failureText(failure: unknown, command: string): string {
  return renderFailure(wordsOf(), toHostError(failure, command))
}

export const useImportFolderStore = defineStore('importFolder', () => {
  const listing = ref<FolderListing | null>(null)
  const rows = ref<FolderRow[]>([])
  const encoding = ref<string | null>(null)
  const busy = ref(false)
  const problem = ref<string | null>(null)
  const phase = ref<FolderPhase>('planning')
  const current = ref<number | null>(null)
  const progress = ref<FolderProgress | null>(null)
  const stopping = ref(false)
  const reviewing = ref<number | null>(null)
  /** A run ended and the user has not seen the import screen since. */
  const ended = ref(false)
  let counter = 0
  let loop: Promise<void> | null = null

  const schema = useSchemaStore()
  const joins = useJoinOfferStore()
  const active = computed(() => listing.value !== null)
  const ticked = computed(() => rows.value.filter((r) => r.ticked))
  const nameTrouble = computed(() => nameTroubles(rows.value, schema.tables.map((t) => t.display_name)))
  const misnamed = computed(() => nameTrouble.value.filter((t) => t !== null).length)
  const refusedTicked = computed(() => ticked.value.filter((r) => r.refused !== null && r.state !== 'imported').length)
  const canImport = computed(
    () =>
      ticked.value.length > 0 && misnamed.value === 0 && refusedTicked.value === 0 &&
      ticked.value.every((r) => r.plan !== null) && !busy.value && phase.value === 'planning',
  )
  const notReached = computed(() => ticked.value.filter((r) => r.state === 'waiting'))
  const made = computed(() =>
    rows.value.filter((r) => r.state === 'imported' && r.table !== null && (r.plan?.into ?? null) === null).map((r) => r.table as string),
  )
  const report = computed(() => (listing.value === null ? null : folderReport(wordsOf(), listing.value, rows.value)))

  function reset() {
    counter += 1
    listing.value = null
    rows.value = []
    encoding.value = null
    busy.value = false
    problem.value = null
    phase.value = 'planning'
    current.value = null
    progress.value = null
    stopping.value = false
    reviewing.value = null
    ended.value = false
  }

  /** The import screen is shown: the end of a run needs no notice elsewhere. */
  function seenEnd() {
    ended.value = false
  }

  function optionsOf(row: FolderRow): ReadOptions {
    if (row.ownEncoding) return row.options
    const { encoding: _dropped, ...others } = row.options
    return encoding.value === null ? others : { ...others, encoding: encoding.value }
  }

  function applyUpdateCheck(row: FolderRow, update: UpdateCheck | null) {
    row.update = update
    if (row.plan?.update) row.plan.update.read = update === null ? null : copy(update.reading)
    if (update === null) return
    if (update.stopping_rows > 0) row.refused = wordsOf().t('import.folder.stopsHeld', { count: update.stopping_rows })
    else if (update.stops.length > 0) row.refused = sentenceText(wordsOf(), update.stops[0]!)
  }

  async function check(row: FolderRow, plan: ImportPlan) {
    try {
      const answer = await importer().check(row.file.path, copy(row.options), copy(plan))
      row.emptied = answer.emptied
      row.remarks = answer.remarks ?? []
      row.widenings = plan.widen ? answer.widenings : []
      row.refused = answer.stops.length > 0 ? sentenceText(wordsOf(), answer.stops[0]!) : null
      applyUpdateCheck(row, answer.update ?? null)
    } catch (failure) {
      row.emptied = []
      row.remarks = []
      row.widenings = []
      row.update = null
      row.refused = failureText(failure, 'check_import')
    }
  }

  // Previews and checks one row; false when a newer start overtook it meanwhile.
  async function read(index: number, first: boolean, run: number): Promise<boolean> {
    const row = rows.value[index]!
    row.options = optionsOf(row)
    let answer: ImportPreview
    try {
      answer = await importer().preview(row.file.path, copy(row.options))
    } catch (failure) {
      if (run !== counter) return false
      row.preview = null
      row.plan = null
      row.unreadable = failureText(failure, 'preview_import')
      row.ticked = false
      return true
    }
    if (run !== counter) return false
    row.preview = answer
    row.unreadable = null
    if (first) row.name = answer.plan.table_name
    if (!(row.reviewed && row.plan !== null && row.plan.fields.length === answer.plan.fields.length)) {
      row.plan = { ...copy(answer.plan), table_name: row.name }
      row.reviewed = false
    }
    await check(row, row.plan)
    return run === counter
  }

  // Reads the rows chosen by `which` in order, the list already shown; ends `busy` unless overtaken.
  async function readAll(first: boolean, which: (row: FolderRow) => boolean) {
    const run = counter
    busy.value = true
    for (let index = 0; index < rows.value.length; index++) {
      if (run !== counter) return
      if (which(rows.value[index]!) && !(await read(index, first, run))) return
    }
    if (run === counter) busy.value = false
  }

  async function take(chosen: FolderListing) {
    reset()
    joins.clear()
    listing.value = chosen
    rows.value = chosen.tables.map(freshRow)
    busy.value = true
    const run = counter
    await schema.load()
    if (run !== counter) return
    await readAll(true, () => true)
  }

  async function choose() {
    problem.value = null
    busy.value = true
    const run = counter
    try {
      const chosen = await importer().chooseFolder()
      if (run !== counter) return
      if (chosen === null) busy.value = false
      else await take(chosen)
    } catch (failure) {
      if (run !== counter) return
      busy.value = false
      problem.value = failureText(failure, 'choose_import_folder')
    }
  }

  async function setEncoding(label: string | null) {
    if (label === encoding.value) return
    encoding.value = label
    counter += 1
    await readAll(false, (row) => !row.ownEncoding)
  }

  /** A single file was chosen: the program no longer grants the folder's files, so a folder
   *  import that is planned or reviewed is dropped; a run under way goes on to its end. A
   *  failure to take a folder is over once a file is chosen instead. */
  function fileChosen() {
    if (!active.value) problem.value = null
    if (!active.value || phase.value === 'running') return
    reset()
    joins.clear()
  }

  function tick(index: number, yes: boolean) {
    const row = rows.value[index]
    if (row?.plan) row.ticked = yes
  }

  function rename(index: number, name: string) {
    const row = rows.value[index]
    if (!row) return
    row.name = name
    if (row.plan) row.plan.table_name = name
  }

  /** Opens the row's file in the wizard to plan it there; the row keeps its own plan until kept. */
  async function review(index: number) {
    const row = rows.value[index]
    const wizard = reviewWizard()
    if (!row || row.plan === null || phase.value === 'running' || wizard === null) return
    const run = counter
    wizard.reset()
    reviewing.value = index
    await wizard.open(row.file.path, copy(row.options))
    if (run !== counter || reviewing.value !== index) return
    if (wizard.plan === null) {
      reviewing.value = null
      row.unreadable = wizard.problem
      row.ticked = false
      wizard.reset()
      return
    }
    if (row.reviewed) await wizard.resume(copy(row.plan))
    else wizard.renameTable(row.name)
  }

  function keepReview() {
    const index = reviewing.value
    const wizard = reviewWizard()
    const row = index === null ? undefined : rows.value[index]
    if (!row || wizard === null || wizard.plan === null || !wizard.canImport) return
    const words = wordsOf()
    const plan = copy(wizard.plan)
    const chosen = wizard.options.encoding
    row.plan = plan
    row.options = copy(wizard.options)
    row.ownEncoding = chosen !== undefined && chosen !== null && chosen.toLowerCase() !== (encoding.value ?? '').toLowerCase()
    row.preview = wizard.found === null ? null : copy(wizard.found)
    row.emptied = [...wizard.emptied]
    row.remarks = copy(wizard.remarks)
    row.widenings = wizard.widen ? copy(wizard.widenings) : []
    if (wizard.problem !== null) row.refused = wizard.problem
    else if (!plan.update && wizard.stops.length > 0) row.refused = sentenceText(words, wizard.stops[0]!)
    else row.refused = null
    const update = plan.update ? wizard.updating : null
    if (plan.update && update === null && row.refused === null) {
      row.refused = wizard.needsMatch
        ? words.t('import.update.needsMatch')
        : words.t('import.update.matchUnaimed', { fields: wizard.matchUnaimed.join(words.t('host.listSeparator')) })
    }
    applyUpdateCheck(row, update === null ? null : copy(update))
    row.name = plan.table_name
    row.reviewed = true
    row.unreadable = null
    if (row.state === 'failed' || row.state === 'waiting') row.ticked = true
    reviewing.value = null
    wizard.reset()
  }

  function dropReview() {
    reviewing.value = null
    reviewWizard()?.reset()
  }

  async function importRow(row: FolderRow): Promise<RunResult> {
    if (row.plan === null) {
      row.state = 'failed'
      return 'failed'
    }
    row.state = 'importing'
    row.failure = null
    try {
      const outcome = await importer().run(row.file.path, copy(row.options), copy(row.plan))
      row.outcome = outcome
      row.state = 'imported'
      await schema.load()
      const into = row.plan.into ?? null
      row.table = into ?? schema.tables.find((t) => t.display_name === outcome.table)?.ident ?? null
      if (into === null && row.table !== null) await useAppsStore().adopt(row.table)
      return 'imported'
    } catch (failure) {
      const error = toHostError(failure, 'run_import')
      row.state = 'failed'
      row.failure = renderFailure(wordsOf(), error)
      return error.kind === 'denied' ? 'denied' : 'failed'
    }
  }

  async function runRows(list: FolderRow[]) {
    const run = counter
    phase.value = 'running'
    problem.value = null
    stopping.value = false
    for (const [position, row] of list.entries()) {
      if (stopping.value || run !== counter) break
      current.value = rows.value.indexOf(row)
      progress.value = { at: position + 1, of: list.length, name: row.file.name }
      const result = await importRow(row)
      if (result === 'denied' && problem.value === null && run === counter) problem.value = row.failure
    }
    if (run !== counter) return
    current.value = null
    progress.value = null
    stopping.value = false
    const none = !rows.value.some((r) => r.state === 'imported')
    phase.value = none && problem.value !== null ? 'planning' : 'done'
    ended.value = true
    if (phase.value === 'done') await joins.offerAmong(made.value, 'set')
  }

  function started(list: FolderRow[]): Promise<void> {
    const work = runRows(list).finally(() => {
      if (loop === work) loop = null
    })
    loop = work
    return work
  }

  function run(): Promise<void> {
    if (!canImport.value) return Promise.resolve()
    return started(ticked.value.filter((r) => r.state !== 'imported'))
  }

  function importRest(): Promise<void> {
    if (phase.value !== 'done' || busy.value) return Promise.resolve()
    return started(notReached.value)
  }

  function cancel() {
    if (phase.value === 'running') stopping.value = true
  }

  /** Asks a run under way to stop after its current file and waits until it has ended. */
  async function runEnded() {
    if (loop === null) return
    stopping.value = true
    await loop
  }

  async function retry(index: number) {
    const row = rows.value[index]
    if (!row || row.state !== 'failed' || busy.value || phase.value === 'running') return
    const run = counter
    problem.value = null
    busy.value = true
    const result = await importRow(row)
    if (run !== counter) return
    if (result === 'denied') problem.value = row.failure
    if (result === 'imported') await joins.offerAmong(made.value, 'set')
    if (run === counter) busy.value = false
  }

  return {
    listing, rows, encoding, busy, problem, phase, current, progress, stopping, reviewing, ended, seenEnd,
    active, ticked, nameTrouble, misnamed, refusedTicked, canImport, notReached, made, report,
    reset, choose, take, setEncoding, fileChosen, tick, rename, review, keepReview, dropReview, run, importRest, cancel, runEnded, retry,
  }
})

importWork('importFolder', { runEnded: () => useImportFolderStore().runEnded(), drop: () => useImportFolderStore().reset() })
