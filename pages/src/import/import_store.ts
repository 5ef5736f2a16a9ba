// The single-file import wizard: the file chosen, what the program found in it, the plan
// being edited and the program's check of it, and the run. Nothing is written before the
// run: every change the program must judge is sent as a check, whose answer is kept.
// The folder import reviews one of its files through `resume` and the check step.

import { defineStore } from 'pinia'
import type { TableDef } from '../generated/protocol'
import { importer } from '../host/services'
import { currentLanguage } from '../i18n'
import { PageMessage } from '../i18n/render'
import { problemHeading } from './import_words'
import { importWork } from '../stores/leaving_work'
import { useSchemaStore } from '../stores/schema'
import { useAppsStore } from '../stores/apps'
import { useJoinOfferStore } from './join_offer_store'
import {
  aimAt, assignable, canImport as gateOpen, copyPlan, firstPart, gated, keptUpdate, matchOnOf, placeMatch, rowsDoOf, type HeldBack,
  type RowsDo,
} from './import_plan'
import {
  optionsJson, planJson, readCheck, readOutcome, readPreview, type ImportCheck, type ImportOutcome, type ImportPlan,
  type ImportPreview, type ReadOptions, type Sentence, type Updating, type Widening,
} from './import_records'
import type { FolderListing } from './folder_rows'

export type Step = 'choose' | 'check' | 'done'
export type ProblemDuring = 'reading' | 'plan'

/** Rows done of rows (none when the count is not known yet), while a call reads the file. */
export interface Progress {
  done: number
  total: number | null
}

const fresh = () => ({
  step: 'choose' as Step,
  path: null as string | null,
  found: null as ImportPreview | null,
  plan: null as ImportPlan | null,
  options: {} as ReadOptions,
  target: null as TableDef | null,
  emptied: [] as number[],
  misread: [] as number[],
  reshaped: [] as number[],
  widenings: [] as Widening[],
  remarks: [] as Sentence[],
  checkStops: [] as Sentence[],
  sample: null as ImportCheck['sample'],
  updating: null as ImportCheck['update'],
  heldBack: [] as HeldBack[],
  rememberedUpdate: null as Updating | null,
  outcome: null as ImportOutcome | null,
  busy: false,
  running: false,
  progress: null as Progress | null,
  problem: null as unknown,
  /** What the last failure stopped: reading the file, or the plan's check or run. */
  problemDuring: 'reading' as ProblemDuring,
  /** A run ended and the user has not seen the import screen since. */
  ended: false,
  /** Set while a folder's file is reviewed here; the run is then the folder's. */
  reviewing: false,
  /** Whether a check answered for the plan as it stands. */
  checked: false,
  /** "Add to an existing table" chosen, the table not yet. */
  choosingExisting: false,
})

declare global {
  interface Window {
    __orvanImport?: (done: number, total: number | null) => void
  }
}

type Hand = (listing: FolderListing) => void

// Raised by every reset: a run that finds it changed was left behind (another database, say)
// and keeps its answer out of the wizard that started afresh.
let starts = 0

// The folder import takes a typed folder path from here; it registers itself, so that
// this store does not depend on it.
let folderHand: Hand | null = null
export function takeFolderListings(hand: Hand | null): void {
  folderHand = hand
}

export const useImportStore = defineStore('import', {
  state: fresh,
  getters: {
    kind: (s) => s.found?.kind ?? null,
    showsDelimiter: (s) => s.found?.kind === 'delimited',
    showsHeader: (s) => s.found?.kind === 'delimited' || s.found?.kind === 'spreadsheet',
    showsEncoding: (s) => s.found?.kind === 'delimited' || s.found?.kind === 'dbase',
    parts: (s): string[] => s.found?.preview.parts ?? [],
    part: (s): string | null => s.found?.preview.part ?? null,
    destination: (s): 'new' | 'existing' => (s.plan?.into != null || s.choosingExisting ? 'existing' : 'new'),
    rowsDo: (s): RowsDo => rowsDoOf(s.plan),
    matchOn: (s): string[] => matchOnOf(s.plan),
    /** The header setting in use: the one sent, else what the program read the file with. */
    hasHeader: (s): boolean => s.options.has_header ?? s.found?.preview.has_header ?? true,
    delimiterShown: (s): string => s.options.delimiter ?? ',',
    encodingShown: (s): string => s.options.encoding ?? (s.found?.preview.encoding || 'UTF-8'),
    totalEmptied: (s): number => s.emptied.reduce((a, b) => a + b, 0),
    /** The heading above the last failure: a stop, a refused plan or a file not read. */
    problemHeading: (s): string | null => (s.problem === null ? null : problemHeading(s.problem, s.problemDuring)),
    /** Whether a call is under way whose end the screen must show when it is entered. */
    underWay: (s): boolean => s.busy || s.running,
    /** The check as a record, for the rules that read it. */
    lastCheck: (s): ImportCheck | null =>
      s.checked
        ? { emptied: s.emptied, widenings: s.widenings, remarks: s.remarks, update: s.updating, stops: s.checkStops, sample: s.sample, misread: s.misread, reshaped: s.reshaped }
        : null,
    /** The import button's gate: no table chosen yet while adding to an existing one keeps it shut. */
    canImport(): boolean {
      if (this.destination === 'existing' && this.target === null) return false
      return gateOpen({ plan: this.plan, target: this.target, check: this.lastCheck, heldBack: this.heldBack, busy: this.busy, running: this.running })
    },
  },
  actions: {
    reset() {
      starts += 1
      this.$reset()
    },
    fail(failure: unknown, during: ProblemDuring) {
      this.problem = failure
      this.problemDuring = during
    },
    /** The import screen is shown: the end of a run needs no notice elsewhere. */
    seenEnd() {
      this.ended = false
    },
    clearCheck() {
      this.emptied = []
      this.misread = []
      this.reshaped = []
      this.remarks = []
      this.checkStops = []
      this.sample = null
      this.updating = null
      this.checked = false
    },
    progressed(done: number, total: number | null) {
      if (this.busy || this.running) this.progress = { done, total }
    },
    async choose() {
      this.problem = null
      this.busy = true
      try {
        const chosen = await importer().choose()
        if (typeof chosen === 'string') await this.open(chosen, {})
      } catch (failure) {
        this.fail(failure, 'reading')
      } finally {
        this.busy = false
      }
    },
    async openTyped(typed: string) {
      const path = typed.trim()
      if (path === '') return
      this.problem = null
      this.busy = true
      try {
        const agreed = await importer().confirmTyped(path)
        if (agreed === true) await this.open(path, {})
        else if (agreed !== false && agreed !== null && typeof agreed === 'object' && folderHand) folderHand(agreed)
      } catch (failure) {
        this.fail(failure, 'reading')
      } finally {
        this.busy = false
      }
    },
    async open(path: string, options: ReadOptions) {
      this.busy = true
      this.problem = null
      this.progress = null
      const hadFound = this.found !== null
      try {
        let asked = { ...options }
        let found = readPreview(await importer().preview(path, optionsJson(asked)))
        if (asked.part === undefined && found.kind === 'access' && found.preview.parts.length > 1) {
          const first = firstPart(found.preview.parts, currentLanguage.value)
          if (first !== null && first !== found.preview.part) {
            asked = { ...asked, part: first }
            found = readPreview(await importer().preview(path, optionsJson(asked)))
          }
        }
        this.path = path
        this.found = found
        // Later calls send the delimiter in use.
        const sent: ReadOptions = { ...asked }
        delete sent.delimiter
        if (found.kind === 'delimited' && found.delimiter !== null) sent.delimiter = found.delimiter
        this.options = sent
        const kept = this.plan?.update ?? this.rememberedUpdate
        this.plan = copyPlan(found.plan)
        if (this.target) await this.intoTable(this.target.ident, kept)
        else await this.recheck()
        this.step = 'check'
      } catch (failure) {
        this.fail(failure, 'reading')
        if (!hadFound) this.step = 'choose'
      } finally {
        this.busy = false
        this.progress = null
      }
    },
    async reread(changes: ReadOptions) {
      if (this.path === null) return
      await this.open(this.path, { ...this.options, ...changes })
    },
    async choosePart(name: string) {
      if (name !== this.part) await this.reread({ part: name })
    },
    async recheck() {
      if (this.path === null || this.plan === null) return
      if (gated(this.target, this.plan)) {
        this.clearCheck()
        this.problem = null
        return
      }
      const wasBusy = this.busy
      this.busy = true
      try {
        const answer = readCheck(await importer().check(this.path, optionsJson(this.options), planJson(this.plan)))
        this.emptied = answer.emptied
        this.misread = answer.misread
        this.reshaped = answer.reshaped
        this.remarks = answer.remarks
        this.checkStops = answer.stops
        this.sample = answer.sample
        this.updating = answer.update
        // Turned off, the offer stays in sight as it was, unticked.
        if (this.plan.widen) this.widenings = answer.widenings
        this.checked = true
      } catch (failure) {
        this.clearCheck()
        this.fail(failure, 'plan')
      } finally {
        this.busy = wasBusy
        if (!wasBusy) this.progress = null
      }
    },
    /** A plan made before, reviewed again (a folder's file). */
    async resume(plan: ImportPlan) {
      this.plan = copyPlan(plan)
      this.heldBack = []
      this.target = null
      if (plan.into !== null) {
        try {
          this.target = await useSchemaStore().describe(plan.into, true)
        } catch (failure) {
          this.fail(failure, 'plan')
        }
      }
      await this.recheck()
    },
    leaveOut(field: string) {
      this.heldBack = this.heldBack.map((h) => (h.field === field ? { ...h, agreed: true } : h))
    },
    async setWiden(on: boolean) {
      if (!this.plan || this.plan.widen === on) return
      this.plan.widen = on
      await this.recheck()
    },
    renameTable(name: string) {
      if (this.plan) this.plan.table_name = name
    },
    async intoTable(table: string | null, kept?: Updating | null) {
      if (!this.plan || !this.found) return
      if (table === null) {
        this.choosingExisting = false
        this.target = null
        this.heldBack = []
        this.widenings = []
        this.plan = copyPlan(this.found.plan)
        await this.recheck()
        return
      }
      let def: TableDef
      try {
        def = await useSchemaStore().describe(table, true)
      } catch (failure) {
        this.fail(failure, 'plan')
        return
      }
      const choice = kept === undefined ? (this.plan.update ?? this.rememberedUpdate) : kept
      const aimed = aimAt(this.plan, this.found.preview, def)
      this.choosingExisting = false
      this.target = def
      this.widenings = []
      this.heldBack = aimed.heldBack
      this.plan = { ...aimed.plan, update: choice ? keptUpdate(choice, aimed.plan) : null }
      await this.recheck()
    },
    async retarget(column: number, field: string | null) {
      const plan = this.plan
      const planned = plan?.fields[column]
      if (!plan || !planned) return
      if (field === null) {
        planned.target = null
      } else {
        const def = this.target?.fields.find((f) => f.ident === field)
        if (!def || !assignable(def)) return
        for (const other of plan.fields) if (other.target === field) other.target = null
        planned.target = field
        planned.field_type = { ...def.field_type }
      }
      await this.recheck()
    },
    renameField(column: number, name: string) {
      const planned = this.plan?.fields[column]
      if (planned) planned.display_name = name
    },
    async retype(column: number, type: ImportPlan['fields'][number]['field_type']) {
      const planned = this.plan?.fields[column]
      if (!planned || this.plan?.into != null) return
      planned.field_type = { ...type }
      await this.recheck()
    },
    async setRowsDo(mode: RowsDo) {
      const plan = this.plan
      if (!plan || mode === this.rowsDo) return
      if (mode === 'add') {
        this.rememberedUpdate = plan.update
        plan.update = null
      } else {
        const from = plan.update ?? this.rememberedUpdate
        plan.update = {
          match_on: from ? keptUpdate(from, plan).match_on : [],
          add_rest: mode === 'updateOrAdd',
          empty_clears: from?.empty_clears ?? false,
          read: null,
        }
      }
      await this.recheck()
    },
    async matchField(position: number, field: string | null) {
      const update = this.plan?.update
      if (!update) return
      update.match_on = placeMatch(update.match_on, position, field)
      update.read = null
      await this.recheck()
    },
    async setEmptyKeeps(keeps: boolean) {
      const update = this.plan?.update
      if (!update || update.empty_clears === !keeps) return
      update.empty_clears = !keeps
      await this.recheck()
    },
    async stop() {
      try {
        await importer().stop()
      } catch {
        // Nothing runs: there is nothing to stop.
      }
    },
    async run() {
      const plan = this.plan
      if (this.path === null || !plan) return
      const waiting = this.heldBack.find((h) => !h.agreed)
      if (waiting) {
        this.fail(new PageMessage('import.into.heldBack', { column: waiting.column, field: waiting.field }), 'plan')
        return
      }
      if (plan.update) {
        if (!this.updating || this.updating.stops.length > 0) return
        plan.update.read = this.updating.reading
      } else if (plan.into !== null && this.checkStops.length > 0) return
      this.running = true
      this.problem = null
      this.progress = null
      if (!this.reviewing) useJoinOfferStore().clear()
      const started = starts
      try {
        const outcome = readOutcome(await importer().run(this.path, optionsJson(this.options), planJson(plan)))
        if (started !== starts) return
        this.outcome = outcome
        this.step = 'done'
        this.ended = true
        if (plan.into === null && !this.reviewing) await this.adoptNew(outcome.table)
      } catch (failure) {
        if (started !== starts) return
        this.fail(failure, 'plan')
        this.ended = true
      } finally {
        if (started === starts) {
          this.running = false
          this.progress = null
        }
      }
    },
    /** The new table joins the table list and the current app. */
    async adoptNew(name: string) {
      const schema = useSchemaStore()
      await schema.load()
      const made = schema.tables.find((t) => t.display_name === name)
      if (!made) return
      await useAppsStore().adopt(made.ident).catch(() => undefined)
      // Only the tables of an old dBase application were joined by their field names; the
      // fields of a CSV or a workbook that share a name with another table join nothing.
      if (this.kind === 'dbase') await useJoinOfferStore().offerAmong([made.ident], 'single')
    },
    /** The table the import went into, by its identifier, once the run is done. */
    arrivedIn(): string | null {
      if (this.plan?.into != null) return this.plan.into
      const name = this.outcome?.table
      return useSchemaStore().tables.find((t) => t.display_name === name)?.ident ?? null
    },
  },
})

/** The program's progress reports reach the wizard from the first time the import screen is
 *  shown, whichever screen the window shows while a call reads the file. */
export function watchProgress(): void {
  const wizard = useImportStore()
  window.__orvanImport = (done, total) => wizard.progressed(done, total)
}

importWork('import', { drop: () => useImportStore().reset() })
