import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { makeI18n, wordsOf } from '../src/i18n'
import type { FieldDef, FormulaMeaning, TypeChange } from '../src/generated/protocol'
import { takenAlong } from '../src/schema/change_words'
import { formulaLines, formulaPreview, formulaSummary, previewPause, type Timers } from '../src/schema/formula_preview'
import { designer, field, SchemaHost, usage } from './schema_fake_host'

const words = wordsOf(makeI18n('en').global)
const showing = { language: 'en', shape: 'iso' as const, yes: 'Yes', no: 'No' }
const text = (v: string) => ({ type: 'text' as const, value: v })
const int = (v: number) => ({ type: 'integer' as const, value: v })
const nothing = { type: 'null' as const }

const stored = field('total', 'Total', { field_type: { kind: 'integer' } })
const worked = field('total', 'Total', { field_type: { kind: 'integer' }, calculated: true, formula: 'Price * 2' })

function change(more: Partial<TypeChange> = {}): TypeChange {
  return {
    field: 'Total', from: { kind: 'integer' }, to: { kind: 'integer' }, records: 0, kept: 0, lost: 0, examples: [],
    blocked: null, blocked_said: null, usage: usage(), formula: 'Price * Count', differ: 0, filled: 0, differences: [],
    hidden_from: [], ...more,
  }
}

describe('the words of a formula preview', () => {
  const cases: [string, FieldDef, Partial<TypeChange>, string, boolean][] = [
    ['a stored field on an empty table', stored, {}, 'No records yet, so there is nothing to convert.', false],
    ['a stored field that already holds it all', stored, { records: 4 }, 'Every record already holds what the formula works out.', false],
    ['a stored field with empty records only', stored, { records: 4, differ: 1, filled: 1 }, '1 empty record will be filled in.', false],
    [
      'a stored field with values replaced and empty ones filled', stored, { records: 9, differ: 5, filled: 2 },
      '3 of 9 records hold something else now, and will hold what the formula works out. 2 empty records will be filled in.', true,
    ],
    ['a worked-out field given its own formula back', worked, { formula: 'Price * 2' }, 'This is the formula it has now.', false],
    ['a worked-out field whose records all stay', worked, { records: 3 }, 'Every record works out the same with the new formula.', false],
    ['a worked-out field whose records change', worked, { records: 3, differ: 1 }, '1 of 3 records works out differently with the new formula.', false],
  ]
  it.each(cases)('%s', (_name, f, more, sentence, warning) => {
    expect(formulaSummary(change(more), f, words, 'en')).toEqual({ text: sentence, warning, blocked: false })
  })

  it('says a refusal in the user’s words and nothing else', () => {
    const refused = change({
      records: 4, differ: 2, differences: [{ id: 1, held: int(3), works_out: int(4) }], hidden_from: ['Clerks'],
      blocked: "'Total' is used by the formula of 'Tax'…", blocked_said: {
        key: 'change.usedBy', params: { field: 'Total', 'uses.0': 'the formula of ‘Tax’', 'uses.0Key': 'change.use.formula', 'uses.0.field': 'Tax' },
      },
    })
    const said = formulaSummary(refused, stored, words, 'en')
    expect(said.blocked).toBe(true)
    expect(said.text).toContain('Tax')
    expect(formulaLines(refused, stored, words, showing)).toEqual({ examples: [], consequences: [], uses: [] })
  })

  it('lists the records that change, what goes from a stored field, the roles it is hidden from, and uses only for a new type', () => {
    const made = change({
      records: 3, differ: 2, filled: 1, to: { kind: 'text', max_len: null }, hidden_from: ['Clerks'],
      differences: [{ id: 7, held: int(1200), works_out: text('big') }, { id: 9, held: nothing, works_out: text('small') }],
      usage: usage({ saved_finds: ['Large'] }),
    })
    const f: FieldDef = {
      ...stored, required: true, default_value: { default: 'value', value: int(0) }, rules: [{ rule: 'between', from: int(0), to: null }],
    }
    expect(formulaLines(made, f, words, showing)).toEqual({
      examples: ['Record 7 holds 1,200; the formula says big', 'Record 9 holds nothing; the formula says small'],
      consequences: [
        'What Total holds now is replaced by what the formula works out, and it can no longer be typed in.',
        'Total no longer has to be filled in: the formula fills it.',
        'The rule on Total goes: a worked-out field holds what its formula says.',
        'Total no longer starts with a value of its own in new records.',
        'Total is hidden from the role Clerks, which does not see every record it adds up.',
      ],
      uses: ['The saved find Large looks in this field; it is deleted if the new type cannot hold what it looks for.'],
    })
    const again = formulaLines(change({ records: 3, differ: 1, differences: [{ id: 2, held: int(5), works_out: int(6) }] }), worked, words, showing)
    expect(again).toEqual({ examples: ['Record 2 is 5 now; the new formula says 6'], consequences: [], uses: [] })
  })
})

describe('the fields a delete takes along', () => {
  it('names the worked-out fields, then the summaries across a join that matches on the field, each once', () => {
    const used = usage({ calculations: ['Label'], relationships: ['Orders of customer'] })
    expect(
      takenAlong(used, [
        { name: 'Spent', across: ['Orders of customer'] },
        { name: 'Label', across: ['Orders of customer'] },
        { name: 'Visits', across: ['Visits of customer'] },
      ]),
    ).toEqual(['Label', 'Spent'])
    expect(takenAlong(usage(), [{ name: 'Spent', across: ['Orders of customer'] }])).toEqual([])
  })
})

/** Timers the test moves itself. */
class Clock implements Timers {
  now = 0
  private waiting: { at: number; run: () => void; handle: number }[] = []
  private handles = 0
  set(run: () => void, ms: number) {
    this.handles += 1
    this.waiting.push({ at: this.now + ms, run, handle: this.handles })
    return this.handles
  }
  clear(handle: unknown) {
    this.waiting = this.waiting.filter((w) => w.handle !== handle)
  }
  /** Lets what is under way set its timers, then moves the time on. */
  async pass(ms: number) {
    await flushPromises()
    this.now += ms
    const due = this.waiting.filter((w) => w.at <= this.now)
    this.waiting = this.waiting.filter((w) => w.at > this.now)
    for (const w of due) w.run()
    await flushPromises()
  }
}

const works: FormulaMeaning = { field_type: { kind: 'integer' }, describes: 'a whole number', uses: [], summarises: [] }

describe('asking for a formula preview', () => {
  function setUp(f: FieldDef = stored) {
    const clock = new Clock()
    const asked: { formula: string; answer(c: TypeChange): void }[] = []
    const check = vi.fn(async (formula: string) => {
      if (formula.includes('?')) throw { error: 'invalid', data: { message: 'no field named ?' } }
      return works
    })
    const live = formulaPreview(
      () => f,
      check,
      (formula) => new Promise<TypeChange>((resolve) => asked.push({ formula, answer: resolve })),
      clock,
    )
    return { clock, asked, check, live }
  }

  it('waits for the text to rest before it asks, and asks nothing for text that changed meanwhile', async () => {
    const { clock, asked, live } = setUp()
    void live.update('Price')
    await flushPromises()
    expect(live.preview.value).toEqual({ state: 'working' })
    await clock.pass(previewPause - 1)
    void live.update('Price * 2 ')
    await flushPromises()
    await clock.pass(previewPause - 1)
    expect(asked).toEqual([])
    await clock.pass(1)
    expect(asked.map((a) => a.formula)).toEqual(['Price * 2'])
  })

  it('keeps only the answer to the newest text, whatever order the answers come in', async () => {
    const { clock, asked, live } = setUp()
    void live.update('Price')
    await clock.pass(previewPause)
    void live.update('Price * 3')
    await clock.pass(previewPause)
    asked[1]!.answer(change({ formula: 'Price * 3', records: 2 }))
    await flushPromises()
    asked[0]!.answer(change({ formula: 'Price', records: 1 }))
    await flushPromises()
    expect(live.preview.value).toMatchObject({ state: 'ready', formula: 'Price * 3', change: { records: 2 } })
  })

  const states: [string, FieldDef, string, string][] = [
    ['a blank text', stored, '   ', 'idle'],
    ['a formula that does not work', stored, 'Price + ?', 'refused'],
    ['the formula the field has now, blanks aside', worked, '  Price * 2 ', 'same'],
  ]
  it.each(states)('asks for no preview for %s', async (_name, f, typed, state) => {
    const { clock, asked, live } = setUp(f)
    await live.update(typed)
    await clock.pass(previewPause)
    expect(live.preview.value.state).toBe(state)
    expect(asked).toEqual([])
  })

  it('says a failed request, drops one still waiting when stopped, and asks again on retry', async () => {
    const { clock, live } = setUp()
    let fail = true
    const failing = formulaPreview(
      () => stored,
      async () => works,
      async (formula) => {
        if (fail) throw { error: 'internal', data: { message: 'the host failed' } }
        return change({ formula })
      },
      clock,
    )
    void failing.update('Price')
    await clock.pass(previewPause)
    expect(failing.preview.value.state).toBe('failed')
    fail = false
    void failing.retry()
    await clock.pass(previewPause)
    expect(failing.preview.value).toMatchObject({ state: 'ready', formula: 'Price' })
    void live.update('Price')
    await flushPromises()
    live.stop()
    await clock.pass(previewPause)
    expect(live.preview.value.state).toBe('working')
  })
})

const designerOn = designer()

function shop(): SchemaHost {
  const host = new SchemaHost()
  host.addTable('items', 'Items', [
    field('price', 'Price', { field_type: { kind: 'integer' } }),
    field('total', 'Total', { field_type: { kind: 'integer' }, required: true }),
    field('label', 'Label', { calculated: true, formula: 'Price & "!"' }),
  ])
  host.meaning = () => works
  return host
}

async function openEditor(page: VueWrapper, f: string, editor: 'formula' | 'type' | 'change') {
  await page.get(`[data-field=${f}] [data-test=field-${editor}]`).trigger('click')
  await flushPromises()
}

describe('the formula editor', () => {
  afterEach(() => vi.useRealTimers())

  it('previews a stored field worked out from a formula, and applies exactly the formula previewed', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const host = shop()
    host.conversion = (_f, _to, asked) => ({
      to: { kind: 'integer' }, records: 3, differ: 2, filled: 1,
      differences: [{ id: 1, held: int(5), works_out: int(10) }, { id: 3, held: nothing, works_out: int(4) }],
      formula: asked.formula ?? null,
    })
    const page = await designerOn(host, { screen: 'schema', table: 'items' })
    await openEditor(page, 'total', 'formula')
    expect(document.activeElement?.getAttribute('data-test')).toBe('formula-text')
    await page.get('[data-test=formula-text]').setValue('Price * 2')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(previewPause - 1)
    expect(host.of('check_field_type')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await flushPromises()
    expect(host.of('check_field_type')).toEqual([
      { command: 'check_field_type', args: { table: 'items', field: 'total', field_type: { kind: 'integer' }, formula: 'Price * 2' } },
    ])
    expect(page.get('[data-test=formula-summary]').text()).toBe(
      '1 of 3 records holds something else now, and will hold what the formula works out. 1 empty record will be filled in.',
    )
    expect(page.findAll('[data-test=formula-examples] li').map((li) => li.text())).toEqual([
      'Record 1 holds 5; the formula says 10',
      'Record 3 holds nothing; the formula says 4',
    ])
    expect(page.get('[data-test=formula-consequences]').text()).toContain('Total no longer has to be filled in')
    await page.get('[data-test=formula-text]').trigger('keydown', { key: 'Enter', ctrlKey: true })
    await flushPromises()
    expect(host.of('change_field_type')).toEqual([
      { command: 'change_field_type', args: { table: 'items', field: 'total', field_type: { kind: 'integer' }, formula: 'Price * 2' } },
    ])
    expect(page.find('[data-test=formula-editor]').exists()).toBe(false)
    expect(page.get('[data-field=total]').text()).toContain('= Price * 2')
    expect(document.activeElement?.getAttribute('data-test')).toBe('field-formula')
  })

  it('offers no change until the newest text is previewed, and says a refusal beside the box, keeping the focus', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const host = shop()
    host.conversion = (_f, _to, asked) => ({ records: 3, formula: asked.formula ?? null })
    const page = await designerOn(host, { screen: 'schema', table: 'items' })
    await openEditor(page, 'label', 'formula')
    expect(page.get<HTMLTextAreaElement>('[data-test=formula-text]').element.value).toBe('Price & "!"')
    expect(page.get('[data-test=formula-same]').text()).toBe('This is the formula it has now.')
    expect(page.get('[data-test=formula-go]').attributes('disabled')).toBeDefined()
    await page.get('[data-test=formula-text]').setValue('Price & "?"')
    await flushPromises()
    expect(page.get('[data-test=formula-go]').attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(previewPause)
    await flushPromises()
    expect(page.get('[data-test=formula-summary]').text()).toBe('Every record works out the same with the new formula.')
    host.refusals.set('change_field_type', {
      error: 'invalid', data: { message: "'Label' is used by…", said: { key: 'change.usedBy', params: { field: 'Label', 'uses.0': 'the record filter of the role ‘Clerks’', 'uses.0Key': 'change.use.filter', 'uses.0.role': 'Clerks' } } },
    })
    const go = page.get<HTMLButtonElement>('[data-test=formula-go]')
    go.element.focus()
    await page.get('[data-test=formula-editor]').trigger('submit')
    await flushPromises()
    expect(page.findAll('[data-test=host-failure]')).toHaveLength(1)
    expect(page.get('[data-test=formula-editor] [data-test=host-failure]').text()).toContain('Clerks')
    expect(document.activeElement).toBe(go.element)
    expect(host.tables[0]!.fields[2]!.formula).toBe('Price & "!"')
  })

  it('stores what a worked-out field shows now, previewed at once in the type it has', async () => {
    const host = shop()
    host.conversion = () => ({ records: 3, kept: 3 })
    const page = await designerOn(host, { screen: 'schema', table: 'items' })
    await openEditor(page, 'label', 'type')
    expect(host.of('check_field_type')).toEqual([
      { command: 'check_field_type', args: { table: 'items', field: 'label', field_type: { kind: 'text', max_len: null }, keep_values: true } },
    ])
    expect(page.get('[data-test=retype-summary]').text()).toBe(
      'It stops being worked out and keeps what it shows now. All 3 of its values are kept.',
    )
    host.refusals.set('change_field_type', {
      error: 'invalid', data: { message: "'Label' has rules…", said: { key: 'change.hasRules', params: { field: 'Label' } } },
    })
    const go = page.get<HTMLButtonElement>('[data-test=retype-go]')
    go.element.focus()
    await page.get('[data-test=retype-editor]').trigger('submit')
    await flushPromises()
    expect(page.get('[data-test=retype-editor] [data-test=host-failure]').text()).toContain('“Label” has rules')
    expect(document.activeElement).toBe(go.element)
    await page.get('[data-test=retype-editor]').trigger('submit')
    await flushPromises()
    const sent = { command: 'change_field_type', args: { table: 'items', field: 'label', field_type: { kind: 'text', max_len: null }, keep_values: true } }
    expect(host.of('change_field_type')).toEqual([sent, sent])
    expect(page.find('[data-field=label] [data-test=field-rules]').exists()).toBe(true)
  })
})

describe('deleting a field that others are worked out from', () => {
  it('says nothing else refers to it only when no field goes along either', async () => {
    const host = shop()
    host.usages.set('price', { calculations: ['Label'] })
    const page = await designerOn(host, { screen: 'schema', table: 'items' })
    await openEditor(page, 'price', 'change')
    await page.get('[data-test=field-drop]').trigger('click')
    await flushPromises()
    expect(page.get('[data-test=field-drop-along]').text()).toContain('Label')
    expect(page.find('[data-test=field-drop-heading]').exists()).toBe(false)
  })

  it('names what goes with it and deletes only once the user has said so', async () => {
    const host = shop()
    host.addTable('orders', 'Orders', [field('item', 'Item', { field_type: { kind: 'integer' } })])
    host.tables[0]!.fields.push(field('sold', 'Sold', { calculated: true, summarises: true, formula: 'Count(Orders of item)' }))
    host.meaning = (formula) => ({ ...works, summarises: formula.startsWith('Count') ? ['Orders of item'] : [] })
    host.usages.set('price', { calculations: ['Label'], relationships: ['Orders of item'] })
    const page = await designerOn(host, { screen: 'schema', table: 'items' })
    await openEditor(page, 'price', 'change')
    await page.get('[data-test=field-drop]').trigger('click')
    await flushPromises()
    expect(page.get('[data-test=field-drop-along]').text()).toContain(
      '2 fields of this table are worked out from it, and are deleted with it:',
    )
    expect(page.findAll('[data-test=field-drop-along] li').map((li) => li.text())).toEqual(['Label', 'Sold'])
    // Not "Nothing else refers to this field": two fields do.
    expect(page.get('[data-test=field-drop-dialog]').text()).not.toContain('Nothing else')
    const go = page.get('[data-test=field-drop-go]')
    expect(go.attributes('disabled')).toBeDefined()
    await go.trigger('click')
    await flushPromises()
    expect(host.of('drop_field')).toEqual([])
    await page.get('[data-test=field-drop-along-too]').setValue(true)
    await page.get('[data-test=field-drop-go]').trigger('click')
    await flushPromises()
    expect(host.of('drop_field')).toEqual([{ command: 'drop_field', args: { table: 'items', field: 'price' } }])
    expect(document.activeElement?.getAttribute('data-test')).toBe('field-list-title')
  })
})
