import { describe, expect, it } from 'vitest'
import type { RecordRights, Related } from '../src/generated/protocol'
import { HostError } from '../src/host/host_error'
import { canMend, endsOf, footerNote, noNewReason, panelAccess, type NewRowFacts, type PanelField } from '../src/related/offers'
import type { Value } from '../src/values/value'
import { panelNote, type NoteFacts, type PanelNote } from '../src/related/notes'
import type { HeldRow, LostRow } from '../src/related/panels_store'

const text = (value: string): Value => ({ type: 'text', value })
const all: RecordRights = { create: true, update: true, delete: true }

function join(from: [string, string[], string[]], to: [string, string[], string[]], name = 'Notes by title'): Related {
  return {
    name,
    from: { table: from[0], fields: from[1] },
    to: { table: to[0], fields: to[1] },
    from_table_name: from[0] === 'books' ? 'Books' : 'Notes',
    to_table_name: to[0] === 'books' ? 'Books' : 'Notes',
    from_field_names: from[2],
    to_field_names: to[2],
    from_many: 'one',
    to_many: 'several',
  }
}

const byTitle = join(['books', ['title'], ['Title']], ['notes', ['book_title'], ['Book title']])
const byTwo = join(['books', ['title', 'shelf'], ['Title', 'Shelf']], ['notes', ['book_title', 'book_shelf'], ['Book title', 'Book shelf']])
const byNumber = join(['notes', ['book'], ['Book']], ['books', ['_id'], ['Record number']])
const byNoteNo = join(['books', ['note_no'], ['Note no']], ['notes', ['book'], ['Book']])
const onNoteNumber = join(['books', ['note_no'], ['Note no']], ['notes', ['_id'], ['Record number']])

const field = (ident: string, display_name: string, more: Partial<PanelField> = {}): PanelField => ({
  ident,
  display_name,
  field_type: { kind: 'text', max_len: null },
  ...more,
})
const noteFields = [field('book_title', 'Title of the book'), field('book_shelf', 'Shelf of the book'), field('book', 'Book'), field('note', 'Note')]
const bookFields = [field('title', 'Title'), field('shelf', 'Shelf'), field('note_no', 'Note no')]

function facts(relationship: Related, near: string, more: Partial<NewRowFacts> = {}): NewRowFacts {
  return {
    ends: endsOf(relationship, near)!,
    rights: all,
    farFields: noteFields,
    farName: 'Notes',
    nearFields: bookFields,
    parent: { id: 1, values: { title: text('Dune'), shelf: text('A'), note_no: { type: 'integer', value: 4 } } },
    ...more,
  }
}

describe('the ends of a relationship', () => {
  it.each([
    ['from the from side', byTitle, 'books', { near: ['title'], far: 'notes', farName: 'Notes' }],
    ['from the to side', byNumber, 'books', { near: ['_id'], far: 'notes', farName: 'Notes' }],
    ['a table joined to itself, from its from side', join(['books', ['_id'], ['Record number']], ['books', ['shelf'], ['Shelf']]), 'books', { near: ['_id'], far: 'books', farName: 'Books' }],
  ])('%s', (_, relationship, near, want) => {
    const ends = endsOf(relationship, near)!
    expect({ near: ends.near.fields, far: ends.far.table, farName: ends.far.tableName }).toEqual(want)
  })

  it('is none for a relationship that does not touch the table', () => {
    expect(endsOf(byTitle, 'people')).toBeNull()
  })
})

describe('who may change what in a panel', () => {
  it.each([
    ['a form that may be edited', { readOnly: false, editable: true, maintenance: false, rights: all }, { readOnly: null, typing: true, deleting: true }],
    ['rights that are not known', { readOnly: false, editable: true, maintenance: false, rights: undefined }, { readOnly: null, typing: true, deleting: true }],
    ['a panel set for reading only', { readOnly: true, editable: true, maintenance: false, rights: all }, { readOnly: 'setting', typing: false, deleting: false }],
    ['a role that may not change the far table', { readOnly: false, editable: true, maintenance: false, rights: { ...all, update: false } }, { readOnly: 'role', typing: false, deleting: false }],
    ['the setting named before the role', { readOnly: true, editable: true, maintenance: false, rights: { ...all, update: false } }, { readOnly: 'setting', typing: false, deleting: false }],
    ['a role that may not delete', { readOnly: false, editable: true, maintenance: false, rights: { ...all, delete: false } }, { readOnly: null, typing: true, deleting: false }],
    ['a role that may only delete', { readOnly: false, editable: true, maintenance: false, rights: { create: false, update: false, delete: true } }, { readOnly: 'role', typing: false, deleting: false }],
    ['a form that may not be edited', { readOnly: false, editable: false, maintenance: false, rights: all }, { readOnly: null, typing: false, deleting: false }],
    ['a database closed for maintenance', { readOnly: false, editable: true, maintenance: true, rights: all }, { readOnly: null, typing: false, deleting: false }],
  ])('%s', (_, input, want) => {
    expect(panelAccess(input)).toEqual(want)
  })
})

describe('why a panel offers no new row', () => {
  const hiddenFar = noteFields.filter((f) => f.ident !== 'book_title')
  const worked = noteFields.map((f) => (f.ident === 'book_title' ? { ...f, calculated: true } : f))
  const summing = noteFields.map((f) => (f.ident === 'book_title' ? { ...f, summarises: true } : f))
  const held = noteFields.map((f) => (f.ident === 'book_title' ? { ...f, read_only: true } : f))
  const shownBooks = bookFields.filter((f) => f.ident !== 'title')
  const parent = (values: Record<string, Value>) => ({ id: 1, values })

  it.each([
    ['nothing stands in the way', facts(byTitle, 'books'), null],
    ['the role may not add notes', facts(byTitle, 'books', { rights: { ...all, create: false } }), { key: 'panel.noNew.rights', table: 'Notes' }],
    ['notes matched on their record number', facts(onNoteNumber, 'books'), { key: 'panel.noNew.recordNumber', table: 'Notes' }],
    ['the notes’ join field hidden, named as the relationship names it', facts(byTitle, 'books', { farFields: hiddenFar }), { key: 'panel.noNew.hidden', table: 'Notes', field: 'Book title' }],
    ['the notes’ join field worked out, named as the role sees it', facts(byTitle, 'books', { farFields: worked }), { key: 'panel.noNew.workedOut', table: 'Notes', field: 'Title of the book' }],
    ['the notes’ join field a summary', facts(byTitle, 'books', { farFields: summing }), { key: 'panel.noNew.workedOut', table: 'Notes', field: 'Title of the book' }],
    ['the notes’ join field read-only to the role', facts(byTitle, 'books', { farFields: held }), { key: 'panel.noNew.readOnly', table: 'Notes', field: 'Title of the book' }],
    ['the book’s title hidden from the role', facts(byTitle, 'books', { nearFields: shownBooks }), { key: 'panel.noNew.nearHidden', table: 'Notes', fields: ['Title'] }],
    ['a book without a title', facts(byTitle, 'books', { parent: parent({ title: { type: 'null' }, shelf: text('A') }) }), { key: 'panel.noNew.emptyKey', table: 'Notes', fields: ['Title'] }],
    ['a title of blanks', facts(byTitle, 'books', { parent: parent({ title: text(' \t ') }) }), { key: 'panel.noNew.emptyKey', table: 'Notes', fields: ['Title'] }],
    ['a title the page has not read', facts(byTitle, 'books', { parent: parent({}) }), { key: 'panel.noNew.emptyKey', table: 'Notes', fields: ['Title'] }],
    ['a zero is a value', facts(byNoteNo, 'books', { parent: parent({ note_no: { type: 'integer', value: 0 } }) }), null],
    ['an empty text is empty whatever the far field', facts(byNoteNo, 'books', { parent: parent({ note_no: text('') }) }), { key: 'panel.noNew.emptyKey', table: 'Notes', fields: ['Note no'] }],
    ['both of two join fields empty, named in order', facts(byTwo, 'books', { parent: parent({ title: text(''), shelf: { type: 'null' } }) }), { key: 'panel.noNew.emptyKey', table: 'Notes', fields: ['Title', 'Shelf'] }],
    ['one of two join fields empty', facts(byTwo, 'books', { parent: parent({ title: text('Dune'), shelf: text(' ') }) }), { key: 'panel.noNew.emptyKey', table: 'Notes', fields: ['Shelf'] }],
    ['a new record, not saved yet, has no values to lack', facts(byTitle, 'books', { parent: null }), null],
    ['the record number is never hidden nor empty', facts(byNumber, 'books', { nearFields: [], parent: parent({}) }), null],
    ['the first that applies: rights before the fields', facts(onNoteNumber, 'books', { rights: { ...all, create: false } }), { key: 'panel.noNew.rights', table: 'Notes' }],
    ['the first that applies: the far side before the near one', facts(byTitle, 'books', { farFields: held, nearFields: shownBooks, parent: parent({}) }), { key: 'panel.noNew.readOnly', table: 'Notes', field: 'Title of the book' }],
    ['the first that applies: hidden before empty', facts(byTitle, 'books', { nearFields: shownBooks, parent: parent({}) }), { key: 'panel.noNew.nearHidden', table: 'Notes', fields: ['Title'] }],
  ])('%s', (_, given, want) => {
    expect(noNewReason(given)).toEqual(want)
  })

  it('names a near field the form does not show by the relationship’s name for it, else its identifier', () => {
    const unnamed = { ...byTwo, from_field_names: ['Title'] }
    expect(noNewReason(facts(unnamed, 'books', { nearFields: [] }))).toEqual({ key: 'panel.noNew.nearHidden', table: 'Notes', fields: ['Title', 'shelf'] })
  })
})

describe('what a panel’s footer says after its count', () => {
  const open = { readOnly: null, typing: true, deleting: true } as const
  it.each([
    ['nothing on a panel that offers everything', open, null, true, null],
    ['for reading only, by the item’s setting', { ...open, readOnly: 'setting' as const }, null, true, { key: 'panel.readOnly', params: {} }],
    ['for reading only, by the role, over any reason', { ...open, readOnly: 'role' as const }, { key: 'panel.noNew.rights' as const, table: 'Notes' }, true, { key: 'panel.readOnlyRole', params: { table: 'Notes' } }],
    ['the role’s limit on adding', open, { key: 'panel.noNew.rights' as const, table: 'Notes' }, true, { key: 'panel.noNew.rights', params: { table: 'Notes' } }],
    ['one far field', open, { key: 'panel.noNew.readOnly' as const, table: 'Notes', field: 'Title' }, true, { key: 'panel.noNew.readOnly', params: { table: 'Notes', field: 'Title' } }],
    ['the hidden near fields, listed', open, { key: 'panel.noNew.nearHidden' as const, table: 'Notes', fields: ['Title', 'Shelf'] }, true, { key: 'panel.noNew.nearHidden', params: { table: 'Notes', field: 'Title, Shelf' } }],
    ['the empty near fields, listed', open, { key: 'panel.noNew.emptyKey' as const, table: 'Notes', fields: ['Title', 'Shelf'] }, true, { key: 'panel.noNew.emptyKey', params: { table: 'Notes', fields: 'Title, Shelf' } }],
    ['no reason on a form that may not be edited', { ...open, typing: false, deleting: false }, { key: 'panel.noNew.emptyKey' as const, table: 'Notes', fields: ['Title'] }, false, null],
  ])('%s', (_, access, reason, editable, want) => {
    expect(footerNote(access, reason, editable, 'Notes', ', ')).toEqual(want)
  })
})

describe('whether the user can put a refused row right', () => {
  const refusal = (error: 'invalid' | 'conflict' | 'denied' | 'stale' | 'internal', key: string | null) =>
    new HostError(
      error === 'stale'
        ? { error, data: { table: 'notes', rows: [1] } }
        : error === 'internal'
          ? { error, data: { message: 'boom' } }
          : error === 'denied'
            ? { error, data: { action: 'add records', said: key === null ? null : { key, params: {} } } }
            : error === 'conflict'
              ? { error, data: { what: 'taken', said: key === null ? null : { key, params: {} } } }
              : { error, data: { message: 'no', said: key === null ? null : { key, params: {} }, at: 0 } },
    )

  it.each([
    ['a value out of range', refusal('invalid', 'value.outOfRange'), true],
    ['a refusal of its own words', refusal('invalid', null), true],
    ['a value taken by another record', refusal('conflict', 'unique.taken'), true],
    ['a key without a family of its own', refusal('invalid', 'required'), true],
    ['a record somebody else holds', refusal('invalid', 'lock.held'), false],
    ['maintenance', refusal('invalid', 'maintenance.closed'), false],
    ['the network', refusal('invalid', 'net.gone'), false],
    ['a record that is gone', refusal('invalid', 'record.deleted'), false],
    ['the sign-in', refusal('invalid', 'signIn.expired'), false],
    ['a role’s limit said as invalid', refusal('invalid', 'denied.addRecords'), false],
    ['a denial', refusal('denied', 'denied.addRecords'), false],
    ['a stale row', refusal('stale', null), false],
    ['an internal failure', refusal('internal', null), false],
  ])('%s', (_, given, want) => {
    expect(canMend(given)).toBe(want)
  })
})

describe('which one note a panel shows, and under which line', () => {
  const place = 'books|Notes by title|1|'
  const refused = new HostError({ error: 'invalid', data: { message: 'no', said: null, at: 0 } })
  const row = (id: number | 'new' | 'sent-1', refusal: HostError | null, panel: string | null = 'p'): HeldRow => ({
    near: 'books', relationship: 'Notes by title', parent: 1, far: 'notes', key: `${place}${id}`, id: typeof id === 'number' ? id : null,
    version: 1, values: { note: text('x') }, fills: {}, name: '', form: null, panel, refusal, saving: false, landed: null,
  })
  const none: NoteFacts = { asking: false, parentNote: null, newKey: `${place}new`, held: [], active: null, panel: 'p', removal: null, lost: [] }
  const lost = (id: number, panel: string | null): LostRow => ({ holder: 'Dee', key: `${place}${id}`, panel })
  const seen = (note: PanelNote | null) => (note === null ? null : [note.kind, note.line.slice(place.length)])

  it.each([
    ['nothing to say', {}, null],
    ['the record not saved first, under the new line, before any refusal', { parentNote: 'not saved', held: [row(2, refused)] }, ['parent', 'new']],
    ['nothing beside the delete question', { asking: true, parentNote: 'not saved', held: [row(2, refused)] }, null],
    ['the first refused line', { held: [row(2, null), row(3, refused), row('sent-1', refused)] }, ['refused', '3']],
    ['the line the user is in before the others', { held: [row(3, refused), row('sent-1', refused)], active: `${place}sent-1` }, ['refused', 'sent-1']],
    ['a line typed in another panel of the place is its note only', { held: [row(3, refused, 'q'), row(4, refused, null)] }, ['refused', '4']],
    ['a line that landed is no longer refused', { held: [{ ...row('sent-1', refused), landed: 9 }] }, null],
    ['a failed delete after the refusals', { held: [row(3, refused)], removal: { line: `${place}2`, failure: refused } }, ['refused', '3']],
    ['a failed delete', { removal: { line: `${place}2`, failure: refused } }, ['removal', '2']],
    ['a lost change, of this panel or of none', { lost: [lost(5, 'q'), lost(6, null)] }, ['lost', '6']],
  ])('%s', (_, facts, want) => {
    expect(seen(panelNote({ ...none, ...facts }))).toEqual(want)
  })
})
