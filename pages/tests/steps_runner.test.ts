import { describe, expect, it } from 'vitest'
import type { Step } from '../src/generated/protocol'
import { install } from '../src/host/services'
import { useClosingStore } from '../src/stores/closing'
import { useNavigationStore } from '../src/stores/navigation'
import { formOpened, pressButton, runMacro, startNewRecord } from '../src/steps/runner'
import { stepsReached, buttonDisabled, fitForEveryRecord } from '../src/stores/steps_reached'
import { amount, text } from './grid_fake_host'
import { answer } from './page_fake_host'
import { fieldDef } from './records'
import { notAsked } from './shell_answers_fixture'
import { form, macro, settle, world, type World } from './steps_fixture'

const setTitle = (formula: string): Step => ({ step: 'set_field', field: 'title', formula })

async function press(w: World, steps: Step[]) {
  await pressButton(steps)
  return { problem: w.pressing.problem, held: w.pressing.held }
}

describe('record and screen steps', () => {
  it.each([
    ['first', 0, 0],
    ['last', 100, 19],
    ['next', 0, 1],
  ] as const)('go_to_record %s lands on the page and record', async (which, offset, index) => {
    const w = await world(120)
    expect(await press(w, [{ step: 'go_to_record', which }])).toEqual({ problem: null, held: null })
    expect([w.grid.offset, w.grid.formIndex]).toEqual([offset, index])
  })

  it('go_to_record previous on the first record and next on the last do nothing and the press goes on', async () => {
    const w = await world(3)
    await press(w, [{ step: 'go_to_record', which: 'previous' }, { step: 'go_to_record', which: 'last' }, { step: 'go_to_record', which: 'next' }, setTitle('"end"')])
    expect(w.grid.formIndex).toBe(2)
    expect(w.grid.pending[3]?.values.title).toEqual(text('end'))
  })

  it('go_to_record last on an empty found set stops with no record', async () => {
    const w = await world(0)
    expect((await press(w, [{ step: 'go_to_record', which: 'last' }])).problem).toBe('There is no record to do that to.')
  })

  it('go_to_record new starts a record that later steps set', async () => {
    const w = await world(2)
    await press(w, [{ step: 'go_to_record', which: 'new' }, setTitle('"Fresh"')])
    expect(w.grid.drafts.map((d) => d.values.title)).toEqual([text('Fresh')])
  })

  it('run_find shows the saved find under its name; a find that is gone is a problem', async () => {
    const w = await world(5)
    w.finds = [{ name: 'Two', find: { requests: [{ criteria: [{ field: '_id', test: 'is', value: { type: 'integer', value: 2 } }], omit: false }] }, created_at: '' }]
    await press(w, [{ step: 'run_find', name: 'Two' }])
    expect([w.grid.findName, w.grid.rows.map((r) => r.id)]).toEqual(['Two', [2]])
    expect((await press(w, [{ step: 'run_find', name: 'two' }])).problem).toBe('There is no saved find called “two” any more.')
    await press(w, [{ step: 'show_all' }])
    expect([w.grid.find, w.grid.total]).toEqual([null, 5])
  })

  it('sort_by sorts by that one key from the first page', async () => {
    const w = await world(60)
    await w.grid.goTo(50)
    await press(w, [{ step: 'sort_by', field: 'year', descending: true }])
    expect([w.grid.sort, w.grid.offset]).toEqual([[{ field: 'year', descending: true }], 0])
  })

  it.each([
    [{ step: 'export_records', web_page: { report: 'Sales', path: '/tmp/s.html' } }, 'There is no report called “Sales” to save as a web page.'],
    [{ step: 'open_summary', name: 'Gone' }, 'There is no saved summary called “Gone” any more.'],
  ] as [Step, string][])('%j is refused with its note', async (step, note) => {
    const w = await world(1)
    expect((await press(w, [step, setTitle('"after"')])).problem).toBe(note)
    expect(w.grid.dirty).toBe(false)
  })

  it('open_summary shows the summarise screen of the query', async () => {
    const w = await world(1)
    await press(w, [{ step: 'open_summary', name: 'By year' }])
    expect(useNavigationStore().view).toEqual({ screen: 'query', table: 'books', query: 'By year' })
  })

  it.each([
    ['price', ' 12.50 ', amount('12.50')],
    ['title', ' 12.50 ', text('12.5')],
    ['title', 'Title & "!"', text('Book 1!')],
    ['title', '"   "', { type: 'null' }],
    ['year', 'Year + 1', { type: 'integer', value: 2001 }],
  ])('set_field %s to %j stages %j without saving', async (field, formula, staged) => {
    const w = await world(2)
    await press(w, [{ step: 'set_field', field, formula }])
    expect(w.grid.pending[1]?.values[field]).toEqual(staged)
    expect(w.table.commits).toEqual([])
  })

  it.each([
    [{ read_only: true }, 'Title & Price', '“Title” can be read here but not changed — your role holds it read-only.'],
    [{}, 'Gone + 1', '“Title” cannot be set: the formula “Gone + 1” cannot be worked out any more; a field it uses may have gone.'],
  ])('set_field on a field %j with %s is refused', async (more, formula, note) => {
    const w = await world(1)
    w.table.def.fields[0] = fieldDef('title', 'Title', { kind: 'text', max_len: null }, more)
    await w.grid.reload()
    expect((await press(w, [setTitle(formula)])).problem).toBe(note)
  })

  it('set_field on a new record stages on that record; show_message and duplicate_record refuse it', async () => {
    const w = await world(1)
    await press(w, [{ step: 'go_to_record', which: 'new' }, setTitle('"x"')])
    expect(w.grid.drafts[0]!.values.title).toEqual(text('x'))
    expect((await press(w, [{ step: 'show_message', formula: '"hi"' }])).problem).toBe('There is no record to do that to.')
    expect((await press(w, [{ step: 'duplicate_record' }])).problem).toBe('There is no record to do that to.')
  })

  it.each([
    ['"tel: +44 20 (7946) 0958"', { opened: 'tel:+4420(7946)0958' }],
    ['"https://example.org/a?b=1"', { opened: 'https://example.org/a?b=1' }],
    ['"file:///home/me/report.pdf"', { opened: 'file:///home/me/report.pdf' }],
    ['"javascript:alert(1)"', { problem: '“javascript:alert(1)” is not an address this button can open. A link starts with https://, http://, mailto:, tel: or file:///.' }],
    ['"data:text/html,x"', { problem: '“data:text/html,x” is not an address this button can open. A link starts with https://, http://, mailto:, tel: or file:///.' }],
    ['"example.org"', { problem: '“example.org” is not an address this button can open. A link starts with https://, http://, mailto:, tel: or file:///.' }],
    ['"ORVAN://db/books/1"', { problem: '“ORVAN://db/books/1” is a link to a record in Orvanta, which a button’s steps can’t follow. Put it in a field, and its ↗ goes there.' }],
    ['"  "', { problem: 'The address worked out is empty, so there is nothing to open.' }],
    ['"file:///usr/share/applications/evil.desktop"', { problem: '“file:///usr/share/applications/evil.desktop” names a program, and a button’s steps open documents, not programs.' }],
    ['"file:///tmp/run%2Esh"', { problem: '“file:///tmp/run%2Esh” names a program, and a button’s steps open documents, not programs.' }],
    ['Nowhere', { problem: 'The address “Nowhere” cannot be worked out any more; a field it uses may have gone.' }],
  ])('open_link %s', async (formula, outcome) => {
    const w = await world(1)
    const { problem } = await press(w, [{ step: 'open_link', formula }])
    if ('opened' in outcome) expect([problem, w.opened]).toEqual([null, [outcome.opened]])
    else expect([problem, w.opened]).toEqual([outcome.problem, []])
  })

  it('open_link refuses a scheme added on this computer when it is one that is never opened', async () => {
    const w = await world(1)
    install({ linkKinds: { list: async () => ({ built_in: [], added: ['javascript', 'zotero'], never: [], ignored: [] }), add: notAsked, remove: notAsked } })
    expect((await press(w, [{ step: 'open_link', formula: '"javascript:x"' }])).problem).toMatch(/is not an address/)
    expect(w.opened).toEqual([])
  })

  it('open_link says the shell\'s refusal when the link cannot be opened', async () => {
    const w = await world(1)
    install({ opener: { open: async () => undefined, openLink: async () => Promise.reject({ error: 'invalid', data: { message: '/tmp/x.pdf is a program' } }) } })
    expect((await press(w, [{ step: 'open_link', formula: '"file:///tmp/x.pdf"' }])).problem).toBe('/tmp/x.pdf is a program')
  })

  it('delete_record marks the record once and a later save deletes it; a new record is refused', async () => {
    const w = await world(3)
    await press(w, [{ step: 'delete_record' }, { step: 'delete_record' }, { step: 'save_record' }])
    expect(w.table.records.map((r) => r.id)).toEqual([2, 3])
    await press(w, [{ step: 'go_to_record', which: 'new' }])
    expect((await press(w, [{ step: 'delete_record' }])).problem).toBe('There is no record to do that to.')
  })

  it('export_records whose save dialog is cancelled ends quietly and the next step runs', async () => {
    const w = await world(2)
    install({ exportFiles: { choose: async () => null, write: async () => undefined } })
    expect((await press(w, [{ step: 'export_records', web_page: null }, setTitle('"next"')])).problem).toBeNull()
    expect(w.grid.pending[1]?.values.title).toEqual(text('next'))
  })

  it('save_record commits; with nothing unsaved it does nothing; a refused commit is the problem', async () => {
    const w = await world(2)
    await press(w, [{ step: 'save_record' }])
    expect(w.table.commits).toEqual([])
    await press(w, [setTitle('"Saved"'), { step: 'save_record' }])
    expect(w.table.row(1).values[0]).toEqual(text('Saved'))
    w.table.commitFailure = { error: 'invalid', data: { message: 'no', said: { key: 'design.formNeedsName', params: {} } } }
    const { problem } = await press(w, [setTitle('"Again"'), { step: 'save_record' }, setTitle('"never"')])
    expect(problem).not.toBeNull()
    expect(w.grid.pending[1]?.values.title).toEqual(text('Again'))
  })

  it('show_message waits for OK; a second press meanwhile is dropped', async () => {
    const w = await world(1)
    const first = pressButton([{ step: 'show_message', formula: 'Title & " costs " & Price' }, setTitle('"after"')])
    await settle()
    expect(w.pressing.message).toBe('Book 1 costs 10.00')
    await pressButton([setTitle('"dropped"')])
    expect(w.grid.dirty).toBe(false)
    w.pressing.ok()
    await first
    expect(w.grid.pending[1]?.values.title).toEqual(text('after'))
  })

  it('the window\'s close request closes an open step message first, and the press goes on', async () => {
    const w = await world(1)
    const pressed = pressButton([{ step: 'show_message', formula: '"Hello"' }, { step: 'sort_by', field: 'year', descending: true }])
    await settle()
    expect(w.pressing.message).toBe('Hello')
    let closed = false
    const asked = useClosingStore().closeQuestions(() => (closed = true), () => undefined)
    expect(w.pressing.message).toBeNull()
    await pressed
    await asked
    await settle()
    expect([closed, w.grid.sort, w.pressing.pressing]).toEqual([true, [{ field: 'year', descending: true }], false])
  })

  it.each([
    ['title', {}, null, 'title'],
    ['hidden', {}, 'The field this button goes to is hidden from your role.', null],
    ['title', { read_only: true }, '“Title” can be read here but not changed — your role holds it read-only.', null],
    ['title', { calculated: true, formula: 'Year' }, '“Title” is worked out from other fields, so there is nothing there to type into.', null],
  ])('go_to_field %s on %j', async (field, more, note, focused) => {
    const w = await world(1)
    w.table.def.fields[0] = fieldDef('title', 'Title', { kind: 'text', max_len: null }, more)
    await w.grid.reload()
    expect((await press(w, [{ step: 'go_to_field', field }])).problem).toBe(note)
    expect(w.pressing.focus?.field ?? null).toBe(focused)
  })

  it('go_to_field refuses a field that is not on the form shown', async () => {
    const w = await world(1)
    w.forms = [form('Card')]
    useNavigationStore().openTable('books', 'Card')
    expect((await press(w, [{ step: 'go_to_field', field: 'title' }])).problem).toBe('“Title” is not on the form “Card”, so there is no box to put the cursor in.')
  })

  it('duplicate_record copies the values but not unique fields nor values equal to the default', async () => {
    const w = await world(1)
    w.table.def.fields[0] = fieldDef('title', 'Title', { kind: 'text', max_len: null }, { unique: true })
    w.table.def.fields[2] = fieldDef('year', 'Year', { kind: 'integer' }, { default_value: { default: 'value', value: { type: 'integer', value: 2000 } } })
    await w.grid.reload()
    await press(w, [setTitle('"Changed"'), { step: 'set_field', field: 'price', formula: '3.50' }, { step: 'duplicate_record' }])
    expect(w.grid.drafts.map((d) => d.values)).toEqual([{ price: amount('3.50') }])
  })

  it.each([
    [false, 'Set “Year” on all 4 records found?', 'yes', null, 1],
    [false, '', 'no', '“Year” was not set, and the rest of the steps did not run.', 0],
  ])('fill_field asks first (dirty %s) then fills in the core', async (_dirty, title, say, heldNote, fills) => {
    const w = await world(4)
    const running = pressButton([{ step: 'fill_field', field: 'year', formula: '1999' }])
    await settle()
    if (title) expect(w.grid.filling?.count).toBe(4)
    w.grid.answerFilling(say === 'yes')
    await running
    expect(w.pressing.held).toBe(heldNote)
    expect(w.table.calls.filter((c) => c.startsWith('fill')).length).toBe(fills)
  })

  it('fill_field refuses with unsaved edits, and asks again when the count changed meanwhile', async () => {
    const w = await world(4)
    expect((await press(w, [setTitle('"x"'), { step: 'fill_field', field: 'year', formula: '1' }])).problem).toBe(
      'Save or discard your changes before setting a field on every record.',
    )
    w.grid.discard()
    let refusals = 1
    const fill = w.table.fillField.bind(w.table)
    w.table.fillField = async (...args) => {
      if (refusals-- > 0) throw { error: 'invalid', data: { message: 'changed', said: { key: 'fill.countChanged', params: {} } } }
      return fill(...args)
    }
    const running = pressButton([{ step: 'fill_field', field: 'year', formula: '1' }])
    await settle()
    w.grid.answerFilling(true)
    await settle()
    expect(w.grid.filling?.again).toBe(true)
    w.grid.answerFilling(true)
    await running
    expect([w.pressing.problem, w.grid.filled]).toEqual([null, { field: 'Year', changed: 4 }])
  })

  it('show_related refuses a relationship that is gone', async () => {
    const w = await world(1)
    expect((await press(w, [{ step: 'show_related', relationship: 'Loans' }])).problem).toBe('There is no relationship called “Loans” any more.')
  })

  describe('show_related, when the relationship is there', () => {
    const related = (name: string, to: string, near: string[], far: string[]) => ({
      name, from: { table: 'books', fields: near }, to: { table: to, fields: far },
      from_table_name: 'Books', to_table_name: to, from_field_names: near, to_field_names: far, from_many: 'several', to_many: 'several',
    })
    async function joined(records: number) {
      const w = await world(records)
      w.channel
        .on('list_relationships', () => answer('relationships', [related('Same year', 'books', ['year'], ['year']), related('Loans', 'loans', ['_id'], ['book'])]))
        .on('query_rows', () => answer('rows', { columns: [], rows: [], offset: 0, total: 0, table_total: 0 }))
      return w
    }
    const by = (field: string, value: unknown) => ({ requests: [{ criteria: [{ field, test: 'is', value }], omit: false }] })

    it('over a relationship of the table with itself shows the related records at once, unsaved edits and all', async () => {
      const w = await joined(3)
      await press(w, [setTitle('"Kept"')])
      expect(await press(w, [{ step: 'show_related', relationship: 'Same year' }])).toEqual({ problem: null, held: null })
      expect([w.grid.table, w.grid.find, w.grid.relatedTo?.relationship, w.grid.leaving]).toEqual(['books', by('year', { type: 'integer', value: 2000 }), 'Same year', null])
      expect(useNavigationStore().view).toMatchObject({ screen: 'table', table: 'books' })
      expect(w.channel.sent.find((c) => c.command === 'query_rows')).toMatchObject({ args: { table: 'books', limit: 1, find: by('year', { type: 'integer', value: 2000 }) } })
    })

    it('to another table asks about unsaved edits first: staying holds the press, going shows the far records', async () => {
      const w = await joined(2)
      await press(w, [setTitle('"Unsaved"')])
      const stayed = pressButton([{ step: 'show_related', relationship: 'Loans' }, setTitle('"never"')])
      await settle()
      expect(w.grid.leaving).not.toBeNull()
      w.grid.leaveStaying()
      await stayed
      expect([w.pressing.held, w.grid.table, w.grid.pending[1]?.values.title]).toEqual(['You stayed where you were, so the rest of the steps did not run.', 'books', text('Unsaved')])
      w.grid.discard()
      expect(await press(w, [{ step: 'show_related', relationship: 'Loans' }])).toEqual({ problem: null, held: null })
      expect([w.grid.table, w.grid.find]).toEqual(['loans', by('book', { type: 'integer', value: 1 })])
      expect(useNavigationStore().view).toMatchObject({ screen: 'table', table: 'loans' })
    })
  })

  it('show_form shows the form and runs its when-opened macro inside the press, once', async () => {
    const w = await world(2)
    w.forms = [form('Card', { when_opened: ' Hello ' })]
    w.macros = [macro('Hello', [{ step: 'set_field', field: 'year', formula: 'Year + 1' }])]
    await press(w, [{ step: 'show_form', form: 'Card' }, { step: 'show_form', form: 'Card' }])
    expect(useNavigationStore().view).toEqual({ screen: 'table', table: 'books', form: 'Card' })
    expect(w.grid.pending[1]?.values.year).toEqual({ type: 'integer', value: 2001 })
  })

  it('show_form of a form that is gone is no failure', async () => {
    const w = await world(1)
    expect(await press(w, [{ step: 'show_form', form: 'Gone' }, setTitle('"on"')])).toEqual({ problem: null, held: null })
  })
})

describe('steering steps and the press', () => {
  it.each([
    ['Year = 2000', null],
    ['Year = 1999', '“Year = 1999” is not true of this record, so the rest of the steps did not run.'],
    ['Blank', 'The test uses a field your role does not show you, so it cannot be worked out.'],
    ['Year = ', '“Year = ” is not true of this record, so the rest of the steps did not run.'],
    ['Year', '“Year” is not true of this record, so the rest of the steps did not run.'],
  ])('only_if %s', async (when, heldNote) => {
    const w = await world(1)
    const done = await press(w, [setTitle('"before"'), { step: 'only_if', when }, { step: 'set_field', field: 'year', formula: '1' }])
    expect(done).toEqual({ problem: null, held: heldNote })
    expect(w.grid.pending[1]?.values.title).toEqual(text('before'))
    expect(w.grid.pending[1]?.values.year !== undefined).toBe(heldNote === null)
  })

  it('only_if inside a run macro stops the button\'s remaining steps too; with no record it is held', async () => {
    const w = await world(1)
    w.macros = [macro('Check', [{ step: 'only_if', when: 'false' }])]
    expect((await press(w, [{ step: 'run_macro', name: 'Check' }, setTitle('"no"')])).held).toMatch(/is not true/)
    expect(w.grid.dirty).toBe(false)
    const empty = await world(0)
    expect((await press(empty, [{ step: 'only_if', when: 'true' }])).held).toBe(
      'There is no record in front of you, so the test had nothing to be true of and the rest did not run.',
    )
  })

  it('run_macro runs the steps of the macro as last saved, and stops on a macro that is gone', async () => {
    const w = await world(1)
    w.macros = [macro('Mark', [setTitle('"marked"')])]
    await press(w, [{ step: 'run_macro', name: 'Mark' }])
    expect(w.grid.pending[1]?.values.title).toEqual(text('marked'))
    w.macros = [macro('Mark', [setTitle('"again"')])]
    await press(w, [{ step: 'run_macro', name: 'Mark' }])
    expect(w.grid.pending[1]?.values.title).toEqual(text('again'))
    expect((await press(w, [{ step: 'run_macro', name: 'mark' }])).problem).toBe('There is no macro called “mark” any more.')
  })

  it('a macro that runs itself through another stops at the repeat, after the steps before it ran', async () => {
    const w = await world(1)
    w.macros = [
      macro('A', [{ step: 'set_field', field: 'year', formula: 'Year + 1' }, { step: 'run_macro', name: 'B' }]),
      macro('B', [{ step: 'run_macro', name: 'A' }]),
    ]
    expect((await press(w, [{ step: 'run_macro', name: 'A' }])).problem).toBe('“A” runs itself, so it was stopped before it could go round for ever.')
    expect(w.grid.pending[1]?.values.year).toEqual({ type: 'integer', value: 2001 })
    // Read once for the press, however many lookups it made.
    expect(w.channel.count('list_macros')).toBe(1)
  })

  it.each([
    ['Year = 2000', 'then'],
    ['Year = 1', 'else'],
  ])('run_macro_if %s runs %s', async (when, ran) => {
    const w = await world(1)
    w.macros = [macro('Then', [setTitle('"then"')]), macro('Else', [setTitle('"else"')])]
    await press(w, [{ step: 'run_macro_if', when, then: 'Then', otherwise: 'Else' }])
    expect(w.grid.pending[1]?.values.title).toEqual(text(ran))
  })

  it('run_macro_if without an otherwise does nothing when false; a broken test is a problem', async () => {
    const w = await world(1)
    w.macros = [macro('Then', [setTitle('"then"')])]
    expect(await press(w, [{ step: 'run_macro_if', when: 'false', then: 'Then', otherwise: null }])).toEqual({ problem: null, held: null })
    expect(w.grid.dirty).toBe(false)
    expect((await press(w, [{ step: 'run_macro_if', when: 'Year = ', then: 'Then', otherwise: null }])).problem).toBe(
      'The test “Year = ” cannot be worked out any more; a field it uses may have gone, so neither macro was run.',
    )
    expect((await press(w, [{ step: 'run_macro_if', when: 'Gone = 1', then: 'Then', otherwise: null }])).problem).toBe(
      'The test uses a field your role does not show you, so it cannot be worked out.',
    )
  })

  it('a new press clears the last note; steps run in order, each to its end', async () => {
    const w = await world(1)
    await press(w, [{ step: 'run_macro', name: 'Gone' }])
    expect(w.pressing.problem).not.toBeNull()
    await press(w, [setTitle('"a"'), setTitle('Title & "b"'), setTitle('Title & "c"')])
    expect([w.pressing.problem, w.grid.pending[1]?.values.title]).toEqual([null, text('abc')])
  })

  it('runMacro runs a named macro as a press of its own', async () => {
    const w = await world(1)
    w.macros = [macro('Mark', [setTitle('"by name"')])]
    await runMacro('Mark')
    expect(w.grid.pending[1]?.values.title).toEqual(text('by name'))
  })

  it('a when-opened macro runs when a form settles, not again for the same form, and again after the grid view', async () => {
    const w = await world(1)
    const card = form('Card', { when_opened: 'Bump' })
    w.forms = [card]
    w.macros = [macro('Bump', [{ step: 'set_field', field: 'year', formula: 'Year + 1' }])]
    await formOpened('books', card)
    await formOpened('books', card)
    expect(w.grid.pending[1]?.values.year).toEqual({ type: 'integer', value: 2001 })
    await formOpened('books', null)
    await formOpened('books', card)
    expect(w.grid.pending[1]?.values.year).toEqual({ type: 'integer', value: 2002 })
  })

  it('a when-opened macro that is gone is said once for the life of the page, and the form stays usable', async () => {
    const w = await world(1)
    const card = form('Card', { when_opened: 'Gone' })
    w.forms = [card]
    await formOpened('books', card)
    expect(w.pressing.held).toBe('This form runs “Gone” when it opens, and there is no macro called that any more.')
    await formOpened('books', null)
    await formOpened('books', card)
    expect(w.pressing.held).toBeNull()
  })

  it('a new record on a form runs its when-new macro', async () => {
    const w = await world(1)
    w.forms = [form('Card', { when_new: 'Start' })]
    w.macros = [macro('Start', [setTitle('"Untitled"')])]
    useNavigationStore().openTable('books', 'Card')
    await startNewRecord()
    expect(w.grid.drafts.map((d) => d.values.title)).toEqual([text('Untitled')])
  })
})

describe('what a button reaches', () => {
  const macros: Record<string, Step[]> = {
    Outer: [{ step: 'run_macro', name: 'Inner' }, { step: 'run_macro', name: 'Outer' }],
    Inner: [{ step: 'delete_record' }],
  }
  const reached = stepsReached([{ step: 'run_macro', name: 'Outer' }], (name) => macros[name] ?? null)

  it('follows every macro once, depth first', () => {
    expect(reached.map((s) => s.step)).toEqual(['run_macro', 'run_macro', 'delete_record', 'run_macro'])
    expect(fitForEveryRecord(reached)).toBe(false)
  })

  it.each([
    [{ pressing: true, editable: true, closed: false, rights: null }, true],
    [{ pressing: false, editable: false, closed: false, rights: null }, true],
    [{ pressing: false, editable: true, closed: true, rights: null }, true],
    [{ pressing: false, editable: true, closed: false, rights: { create: true, update: true, delete: false } }, true],
    [{ pressing: false, editable: true, closed: false, rights: { create: false, update: false, delete: true } }, false],
  ])('a button reaching a deletion with %j is disabled: %s', (state, disabled) => {
    expect(buttonDisabled(reached, { ...state, readOnly: new Set() })).toBe(disabled)
  })

  it.each([
    [[{ step: 'go_to_record', which: 'new' }], true],
    [[{ step: 'go_to_record', which: 'next' }], false],
    [[{ step: 'save_record' }], true],
    [[{ step: 'print_report', name: 'Sales' }, { step: 'run_find', name: 'Late' }], false],
    [[{ step: 'for_each_record', name: 'Tidy' }], true],
  ] as [Step[], boolean][])('while the database is closed for maintenance, %j is disabled: %s', (steps, disabled) => {
    expect(buttonDisabled(steps, { pressing: false, editable: true, closed: true, rights: null, readOnly: new Set() })).toBe(disabled)
  })
})
