// The find being edited on the find screen, for one table at a time, and that table's saved
// finds. The requests live for the whole page, so a find in progress survives leaving the
// screen; only another table, opening a saved find or starting again replaces them.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { FindUsage, SavedFind } from '../generated/protocol'
import { host } from '../host/services'
import { toHostError, type HostError } from '../host/host_error'
import { currentLanguage } from '../i18n'
import { nameOrder } from '../i18n/languages'
import type { TableDef } from '../generated/protocol'
import type { Typing } from '../values/entry'
import type { FieldLike } from '../values/value'
import { followNews } from '../stores/news'
import {
  buildFind, criterionOf, defaultTest, isUnusable, openFind, readTyped, takesOperand,
  type EditedRequest, type FindRow, type TestKind,
} from './requests'

export const useFindStore = defineStore('find', () => {
  const table = ref<TableDef | null>(null)
  const requests = ref<EditedRequest[]>([])
  // Every table's saved finds as last read, for the find screen and the steps' pickers alike.
  const lists = ref<Record<string, SavedFind[]>>({})
  const unread = ref<Record<string, HostError>>({})
  const reads: Record<string, number> = {}
  const loadedName = ref<string | null>(null)
  const busy = ref(false)
  const error = ref<HostError | null>(null)
  const typing = ref<Typing>({ shape: 'language', language: 'en', yes: 'Yes', no: 'No' })
  let keys = 0

  const fields = computed<FieldLike[]>(() => table.value?.fields ?? [])
  const fieldsAToZ = computed(() =>
    [...fields.value].sort(nameOrder(currentLanguage.value, (f: FieldLike) => f.display_name, (f) => f.ident)),
  )
  const savedOf = (ident: string | null | undefined) =>
    [...(ident ? (lists.value[ident] ?? []) : [])].sort(nameOrder(currentLanguage.value, (f: SavedFind) => f.name))
  const saved = computed(() => savedOf(table.value?.ident))
  const find = computed(() => buildFind(requests.value, fields.value, typing.value))
  const criteriaCount = computed(() => find.value.requests.reduce((n, r) => n + r.criteria.length, 0))
  const unusable = computed(() =>
    requests.value.flatMap((r) => r.rows.filter((row) => isUnusable(row, fields.value, typing.value))),
  )
  const canRun = computed(() => criteriaCount.value >= 1 && unusable.value.length === 0)
  /** Whether a row holds something typed: leaving the screen then leaves the find unfinished. */
  const unfinished = computed(() =>
    requests.value.some((r) => r.rows.some((row) => row.text.trim() !== '' || row.to.trim() !== '')),
  )

  const fieldOf = (ident: string) => fields.value.find((f) => f.ident === ident)
  const rowIsUnusable = (row: FindRow) => isUnusable(row, fields.value, typing.value)
  const rowFieldGone = (row: FindRow) => fieldOf(row.field) === undefined
  const rowGives = (row: FindRow) => criterionOf(row, fields.value, typing.value) !== null

  function newRow(field: string | undefined): FindRow {
    return { key: ++keys, field: field ?? '', tag: defaultTest(field ? fieldOf(field) : undefined), text: '', to: '' }
  }
  function newRequest(): EditedRequest {
    const key = ++keys
    return { key, rows: [newRow(fieldsAToZ.value[0]?.ident)], omit: false }
  }
  const requestOf = (key: number) => requests.value.find((r) => r.key === key)

  function setTyping(now: Typing) {
    typing.value = now
  }

  function begin(def: TableDef) {
    table.value = def
    requests.value = [newRequest()]
    loadedName.value = null
    error.value = null
  }

  function rowFor(position: number, field: string): FindRow | null {
    const request = requests.value[position]
    if (!request) return null
    const found = request.rows.find((row) => row.field === field)
    if (found) return found
    request.rows.push(newRow(field))
    return request.rows.at(-1) ?? null
  }

  function forget(position: number, field: string) {
    const request = requests.value[position]
    if (request) request.rows = request.rows.filter((row) => row.field !== field)
  }

  /** Typing into a form's box for a field: a blank text takes the field out of the request;
   *  any other text goes to the request's row of that field, whose test is put back to the
   *  field's own when it took no value, so that what is typed counts. */
  function typeInto(position: number, field: string, typed: string) {
    if (typed.trim() === '') return forget(position, field)
    const row = rowFor(position, field)
    if (row === null) return
    if (!takesOperand(row.tag)) row.tag = defaultTest(fieldOf(field))
    setText(row, typed)
  }

  function addRow(requestKey: number) {
    const request = requestOf(requestKey)
    if (!request) return
    const used = new Set(request.rows.map((row) => row.field))
    const free = fieldsAToZ.value.find((f) => !used.has(f.ident)) ?? fieldsAToZ.value[0]
    request.rows.push(newRow(free?.ident))
  }

  function removeRow(requestKey: number, rowKey: number) {
    const request = requestOf(requestKey)
    if (!request) return
    request.rows = request.rows.filter((row) => row.key !== rowKey)
    if (request.rows.length === 0) addRow(requestKey)
  }

  function setField(row: FindRow, field: string) {
    row.field = field
    row.tag = defaultTest(fieldOf(field))
    row.to = ''
  }

  function setTag(row: FindRow, tag: TestKind) {
    row.tag = tag
    if (!takesOperand(tag)) {
      row.text = ''
      row.to = ''
    } else if (tag !== 'between') row.to = ''
  }

  function setText(row: FindRow, typed: string) {
    Object.assign(row, readTyped(row, typed, fieldOf(row.field)))
  }

  function addRequest() {
    requests.value.push(newRequest())
  }

  function removeRequest(key: number) {
    requests.value = requests.value.filter((r) => r.key !== key)
    if (requests.value.length === 0) requests.value = [newRequest()]
  }

  function clear() {
    requests.value = [newRequest()]
    loadedName.value = null
  }

  /** Reads the saved finds of `ident` again; the failure when this newest read failed. */
  async function readList(ident: string): Promise<HostError | null> {
    const mine = (reads[ident] = (reads[ident] ?? 0) + 1)
    let answer: SavedFind[] = []
    let failed: HostError | null = null
    try {
      answer = await host().finds(ident)
    } catch (failure) {
      failed = toHostError(failure, 'list_finds')
    }
    if (reads[ident] !== mine) return null
    lists.value = { ...lists.value, [ident]: answer }
    const { [ident]: _was, ...others } = unread.value
    unread.value = failed ? { ...others, [ident]: failed } : others
    return failed
  }

  async function loadSaved() {
    const def = table.value
    if (!def) return
    const failed = await readList(def.ident)
    if (failed) error.value = failed
  }

  function open(entry: SavedFind) {
    loadedName.value = entry.name
    const rebuilt = openFind(entry.find, typing.value, () => ++keys, () => newRow(fieldsAToZ.value[0]?.ident))
    requests.value = rebuilt.length > 0 ? rebuilt : [newRequest()]
  }

  async function save(name: string, asNew: boolean): Promise<boolean> {
    const def = table.value
    const trimmed = name.trim()
    if (!def || trimmed === '') return false
    busy.value = true
    error.value = null
    try {
      await host().saveFind(def.ident, trimmed, find.value, asNew ? null : loadedName.value)
      loadedName.value = trimmed
      await loadSaved()
      return true
    } catch (failure) {
      error.value = toHostError(failure, 'save_find')
      return false
    } finally {
      busy.value = false
    }
  }

  async function usage(name: string): Promise<FindUsage> {
    const def = table.value
    if (!def) throw new Error('no table')
    try {
      return await host().findUsage(def.ident, name)
    } catch (failure) {
      error.value = toHostError(failure, 'find_usage')
      throw failure
    }
  }

  async function remove(name: string): Promise<boolean> {
    const def = table.value
    if (!def) return false
    busy.value = true
    error.value = null
    try {
      await host().deleteFind(def.ident, name)
      if (loadedName.value === name) loadedName.value = null
      await loadSaved()
      return true
    } catch (failure) {
      error.value = toHostError(failure, 'delete_find')
      return false
    } finally {
      busy.value = false
    }
  }

  followNews('find', {
    forget() {
      for (const ident of Object.keys(reads)) reads[ident] = (reads[ident] ?? 0) + 1
      table.value = null
      requests.value = []
      lists.value = {}
      unread.value = {}
      loadedName.value = null
      error.value = null
    },
  })

  return {
    table, requests, saved, lists, unread, savedOf, readList, typingNow: typing, loadedName, busy, error, fields, fieldsAToZ, find, criteriaCount, unusable, canRun,
    unfinished,
    setTyping, begin, rowFor, forget, typeInto, addRow, removeRow, setField, setTag, setText, addRequest, removeRequest, clear,
    loadSaved, open, save, usage, remove, fieldOf, rowIsUnusable, rowFieldGone, rowGives,
  }
})
