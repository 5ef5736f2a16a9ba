// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { FieldType, FieldUsage, TableSummary, TypeChange } from '../src/generated/protocol'
import { makeI18n, wordsOf } from '../src/i18n'
import { Latest } from '../src/host/latest'
import { dropConfirmation, previewSummary, retypeUsageLines, sameType, typeInSentence } from '../src/schema/change_words'
import { draftOfRule, emptyRule, readRules, type RuleDraft } from '../src/schema/rule_draft'
import { folderGroups } from '../src/schema/table_folders'
import type { Typing } from '../src/values/entry'
import { usage } from './schema_fake_host'

const words = wordsOf(makeI18n('en').global)

describe('the delete confirmation of a field', () => {
  it.each<[string, Partial<FieldUsage>, { tests: string[]; testsHeading: string | null; heading: string | null; lines: string[] }]>([
    ['nothing reads it', {}, { tests: [], testsHeading: null, heading: 'Nothing else refers to this field.', lines: [] }],
    // Calculations go with the field unasked: they are not listed.
    ['only calculations read it', { calculations: ['Total'] }, { tests: [], testsHeading: null, heading: 'Nothing else refers to this field.', lines: [] }],
    [
      'tests read it and nothing else',
      { tests: [{ form: 'Orders', name: 'Ship' }, { form: null, name: 'Close month' }], macros: ['Close month'] },
      {
        tests: ['The test on the button Ship on the form Orders', 'The test in the macro Close month'],
        testsHeading: 'It cannot be deleted while tests use it — change these tests first:',
        heading: null,
        lines: [],
      },
    ],
    [
      'a macro with a test and another macro',
      { tests: [{ form: null, name: 'Tidy' }], macros: ['Tidy', 'Export'] },
      {
        tests: ['The test in the macro Tidy'],
        testsHeading: 'It cannot be deleted while a test uses it — change the test first:',
        heading: '1 saved find or report uses this field:',
        lines: ['A step in the macro Export uses this field, and is deleted with it; the macro stays.'],
      },
    ],
  ])('when %s', (_case, report, expected) => {
    expect(dropConfirmation(usage(report), words, 'en')).toEqual(expected)
  })

  it('lists every kind of use once, in the order the confirmation gives them', () => {
    const said = dropConfirmation(
      usage({
        relationships: ['Buyer'],
        calculations: ['Twice'],
        checks: ['Ends'],
        unique_together: [['Name', 'Born', 'Town']],
        saved_finds: ['Locals'],
        forms: ['Card', 'Card'],
        reports: ['Yearly'],
        worksheets: ['By town'],
        highlights: ['Balance'],
        roles: ['Clerk'],
        summaries: [{ table: 'Orders', field: 'Spent' }],
        macros: ['Mail'],
      }),
      words,
      'en',
    )
    expect(said.heading).toBe('12 saved finds and reports use this field:')
    expect(said.lines).toEqual([
      'No two records may have the same Name, Born, and Town.',
      'A rule on Ends uses this field, and is deleted with it',
      'Spent on Orders uses this field through a join, and is deleted with it.',
      'A highlight on Balance uses this field, and is deleted with it.',
      'The role Clerk filters records or field access by this field. A filter that used it shows nothing until it is mended on the People screen.',
      'Buyer',
      'Locals',
      'Card',
      'Card',
      'A step in the macro Mail uses this field, and is deleted with it; the macro stays.',
      'Yearly',
      'The summary By town groups by or totals this field, and is deleted with it.',
    ])
  })

  it('words the fields of a rule as a list of the interface language', () => {
    const said = dropConfirmation(usage({ unique_together: [['Name', 'Ort', 'Jahr']] }), words, 'de')
    expect(said.lines).toEqual(['No two records may have the same Name, Ort und Jahr.'])
  })

  it('takes a report from a host that leaves out the macros and tests as empty', () => {
    const { macros: _m, tests: _t, ...older } = usage({ saved_finds: ['Locals'] })
    expect(dropConfirmation(older as FieldUsage, words, 'en')).toEqual({
      tests: [], testsHeading: null, heading: '1 saved find or report uses this field:', lines: ['Locals'],
    })
  })
})

describe('the uses a type-change preview lists', () => {
  it('gives one line per use in its order, and leaves out forms, macros, tests and rules over several fields', () => {
    const lines = retypeUsageLines(
      usage({
        roles: ['Clerk'], worksheets: ['By town'], saved_finds: ['Locals'], reports: ['Yearly'], highlights: ['Balance'],
        summaries: [{ table: 'Orders', field: 'Spent' }], relationships: ['Buyer'], checks: ['Ends'], calculations: ['Twice'],
        forms: ['Card'], macros: ['Mail'], tests: [{ form: null, name: 'Mail' }], unique_together: [['A', 'B']],
      }),
      words,
    )
    expect(lines.map((line) => line.split(' ').slice(0, 3).join(' '))).toEqual([
      'Twice is worked',
      'A rule on',
      'Buyer joins on',
      'Spent on Orders',
      'A highlight on',
      'The report Yearly',
      'The saved find',
      'The summary By',
      'The role Clerk',
    ])
  })
})

describe('the summary of a type-change preview', () => {
  const text: FieldType = { kind: 'text', max_len: null }
  const whole: FieldType = { kind: 'integer' }
  const change = (more: Partial<TypeChange>): TypeChange => ({
    field: 'Age', from: text, to: whole, records: 5, kept: 0, lost: 0, examples: [], blocked: null, blocked_said: null,
    usage: usage(), formula: null, differ: 0, filled: 0, differences: [], hidden_from: [], ...more,
  })

  it.each<[string, Partial<TypeChange>, string, boolean, boolean]>([
    ['the same type', { to: text }, 'This is the type it has now.', false, false],
    ['no values to convert', { records: 3 }, 'No records yet, so there is nothing to convert.', false, false],
    ['one value, kept', { kept: 1 }, 'Its one value is kept.', false, false],
    ['every value kept', { kept: 4 }, 'All 4 of its values are kept.', false, false],
    [
      'some values lost',
      { kept: 2, lost: 2, examples: ['12.5', 'x'] },
      '2 of 4 values can be held as whole number; 2 cannot, and are left empty. For example: “12.5”, “x”.',
      true,
      false,
    ],
    ['one value lost', { kept: 3, lost: 1, examples: ['x'] }, '3 of 4 values can be held as whole number; 1 cannot, and is left empty. For example: “x”.', true, false],
    [
      'a refusal the catalogue words',
      {
        kept: 1, lost: 1, blocked: "1 value in 'Age' cannot be held as a whole number …",
        blocked_said: { key: 'change.hasRules', params: { field: 'Age' } },
      },
      '“Age” has rules written for its current type. Remove them first, change the type, then put them back in the new one.',
      true,
      true,
    ],
    ['a refusal the catalogue does not know', { blocked: 'cannot do that', blocked_said: { key: 'change.neverHeardOf', params: {} } }, 'cannot do that', true, true],
  ])('for %s', (_case, more, sentence, warning, blocked) => {
    expect(previewSummary(change(more), words, 'en')).toEqual({ text: sentence, warning, blocked })
  })

  it.each<[FieldType, FieldType, boolean]>([
    [{ kind: 'text', max_len: null }, { kind: 'text', max_len: null }, true],
    [{ kind: 'text', max_len: 20 }, { kind: 'text', max_len: null }, false],
    [{ kind: 'decimal', scale: 2 }, { kind: 'decimal', scale: 3 }, false],
    [{ kind: 'integer' }, { kind: 'number' }, false],
    [{ kind: 'date' }, { kind: 'date' }, true],
  ])('takes %j and %j as the same type: %s', (a, b, same) => {
    expect(sameType(a, b)).toBe(same)
  })

  it.each([
    ['Whole number', 'en', 'whole number'],
    ['Ganze Zahl', 'de', 'Ganze Zahl'],
    ['Número entero', 'es', 'número entero'],
  ])('puts %s into a %s sentence as %s', (name, language, shown) => {
    expect(typeInSentence(name, language)).toBe(shown)
  })
})

describe('the latest request', () => {
  it('holds only the newest ticket, and none once forgotten', () => {
    const latest = new Latest()
    const first = latest.next()
    const second = latest.next()
    expect([latest.holds(first), latest.holds(second)]).toEqual([false, true])
    latest.forget()
    expect(latest.holds(second)).toBe(false)
  })
})

describe('rules as typed', () => {
  const typing: Typing = { shape: 'iso', language: 'en', yes: 'Yes', no: 'No' }
  const text: FieldType = { kind: 'text', max_len: null }
  const whole: FieldType = { kind: 'integer' }
  const draft = (more: Partial<RuleDraft>): RuleDraft => ({ ...emptyRule(more.rule), ...more })

  it.each<[string, RuleDraft[], FieldType, unknown]>([
    ['no rules', [], text, { rules: [] }],
    [
      'a list of values, blank lines left out and each line trimmed',
      [draft({ values: ' Oslo \n\n Rome\n' })],
      text,
      { rules: [{ rule: 'one_of', values: [{ type: 'text', value: 'Oslo' }, { type: 'text', value: 'Rome' }] }] },
    ],
    [
      'a list that may hold several values',
      [draft({ values: 'a\nb', several: true })],
      text,
      { rules: [{ rule: 'one_of', values: [{ type: 'text', value: 'a' }, { type: 'text', value: 'b' }], several: true }] },
    ],
    // Only text holds several values: the box is not offered, and a stale tick is not sent.
    ['several on a number', [draft({ values: '1', several: true })], whole, { rules: [{ rule: 'one_of', values: [{ type: 'integer', value: 1 }] }] }],
    ['an empty list', [draft({ values: ' \n ' })], text, { incomplete: 0 }],
    [
      'a range open at the top',
      [draft({ rule: 'between', from: '5', to: ' ' })],
      whole,
      { rules: [{ rule: 'between', from: { type: 'integer', value: 5 }, to: null }] },
    ],
    ['a range with neither end', [draft({ rule: 'between' })], whole, { incomplete: 0 }],
    ['a test, trimmed', [draft({ rule: 'must_be_true', formula: '  Age > 3 ' })], whole, { rules: [{ rule: 'must_be_true', formula: 'Age > 3' }] }],
    ['a blank test after a good rule', [draft({ values: '1' }), draft({ rule: 'must_be_true', formula: ' ' })], whole, { incomplete: 1 }],
  ])('reads %s', (_case, drafts, type, expected) => {
    expect(readRules(drafts, type, typing, 2026)).toEqual(expected)
  })

  it.each<[string, RuleDraft[], number, string]>([
    ['a word in a list of whole numbers', [draft({ values: '1\nmany' })], 0, 'values'],
    ['a bad upper end in the second rule', [draft({ values: '1' }), draft({ rule: 'between', from: '1', to: '2.5' })], 1, 'to'],
  ])('names the box of %s', (_case, drafts, rule, box) => {
    const read = readRules(drafts, whole, typing, 2026)
    expect(read).toMatchObject({ rule, box })
    expect('problem' in read && read.problem.key).toMatch(/^grid\.problem\./)
  })

  it('shows each stored rule as it reads back', () => {
    const rules = [
      { rule: 'one_of' as const, values: [{ type: 'integer' as const, value: 1 }, { type: 'integer' as const, value: 20 }] },
      { rule: 'between' as const, from: null, to: { type: 'integer' as const, value: 9 } },
      { rule: 'must_be_true' as const, formula: 'Age > 0' },
    ]
    const drafts = rules.map((rule) => draftOfRule(rule, typing))
    expect(drafts.map((d) => [d.rule, d.values, d.from, d.to, d.formula])).toEqual([
      ['one_of', '1\n20', '', '', ''],
      ['between', '', '', '9', ''],
      ['must_be_true', '', '', '', 'Age > 0'],
    ])
    expect(readRules(drafts, whole, typing, 2026)).toEqual({ rules })
  })
})

describe('the table list by folder', () => {
  const table = (ident: string, folder: string | null): TableSummary => ({ ident, display_name: ident, field_count: 1, folder })

  it('puts the tables in no folder first, then each folder in name order, keeping the given order within', () => {
    const groups = folderGroups([table('a', 'Zoo'), table('b', null), table('c', 'archive'), table('d', 'Zoo'), table('e', '  ')], 'en')
    expect(groups.map((g) => [g.folder, g.tables.map((t) => t.ident)])).toEqual([
      [null, ['b', 'e']],
      ['archive', ['c']],
      ['Zoo', ['a', 'd']],
    ])
  })

  it('orders folders as table names are ordered: numbers by value, ignoring case', () => {
    const groups = folderGroups([table('a', 'Year 10'), table('b', 'year 9'), table('c', 'Year 2')], 'en')
    expect(groups.map((g) => g.folder)).toEqual(['Year 2', 'year 9', 'Year 10'])
  })

  it('has no group of loose tables when every table is in a folder', () => {
    expect(folderGroups([table('a', 'Zoo')], 'en').map((g) => g.folder)).toEqual(['Zoo'])
  })
})
