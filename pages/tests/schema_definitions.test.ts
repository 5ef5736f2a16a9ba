import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { makeI18n } from '../src/i18n'
import { install, uninstallAll } from '../src/host/services'
import { moved, readTable, typeOf } from '../src/schema/definitions'
import { emptyDraft, readDraft } from '../src/schema/field_draft'
import FormulaHelp from '../src/schema/FormulaHelp.vue'
import { formulaParts } from '../src/schema/formula_parts'
import type { Typing } from '../src/values/entry'

const typing: Typing = { shape: 'iso', language: 'en-GB', yes: 'Yes', no: 'No' }
const fieldJson = {
  ident: 'due', display_name: 'Due', field_type: { kind: 'date' }, required: true, unique: false, display_order: 3,
  calculated: false, formula: null, summarises: false, default_value: { default: 'today' },
  rules: [], formatting: [{ when: 'Due < Today()', style: 'Late' }], read_only: false,
}

describe('reading a table description', () => {
  it('reads every member the designer shows', () => {
    const table = readTable({ ident: 'tasks', display_name: 'Tasks', fields: [fieldJson], unique_together: [['a', 'b']], rights: {} })
    expect(table).toEqual({
      ident: 'tasks', display_name: 'Tasks', unique_together: [['a', 'b']], rights: { create: true, update: true, delete: true },
      fields: [{
        ident: 'due', display_name: 'Due', field_type: { kind: 'date' }, required: true, unique: false, display_order: 3,
        calculated: false, formula: null, summarises: false, default_value: { default: 'today' }, rules: [],
        formatting: [{ when: 'Due < Today()', style: 'Late' }], read_only: false,
      }],
    })
  })

  it.each([
    ['a string', 'tasks'],
    ['no fields member', { ident: 'tasks', display_name: 'Tasks' }],
    ['a field without its type', { ident: 't', display_name: 'T', fields: [{ ...fieldJson, field_type: undefined }] }],
    ['a field of an unknown kind', { ident: 't', display_name: 'T', fields: [{ ...fieldJson, field_type: { kind: 'Text' } }] }],
    ['a decimal without a scale', { ident: 't', display_name: 'T', fields: [{ ...fieldJson, field_type: { kind: 'decimal' } }] }],
  ])('refuses %s', (_case, data) => {
    expect(readTable(data)).toBeNull()
  })
})

describe('field kinds, sizes and order', () => {
  it.each([
    ['text', '', { kind: 'text', max_len: null }],
    ['text', ' 40 ', { kind: 'text', max_len: 40 }],
    ['text', '4294967295', { kind: 'text', max_len: 4294967295 }],
    ['text', '4294967296', null],
    ['text', '-1', null],
    ['decimal', '', { kind: 'decimal', scale: 2 }],
    ['decimal', '0', { kind: 'decimal', scale: 0 }],
    ['decimal', '256', null],
    ['memo', 'ignored', { kind: 'memo' }],
  ] as const)('%s with size "%s"', (kind, size, expected) => {
    expect(typeOf(kind, size)).toEqual(expected)
  })

  it.each([
    ['b', -1, ['b', 'a', 'c']],
    ['b', 1, ['a', 'c', 'b']],
    ['a', -1, null],
    ['c', 1, null],
    ['x', 1, null],
  ] as const)('moving %s by %d', (ident, step, expected) => {
    expect(moved(['a', 'b', 'c'], ident, step)).toEqual(expected)
  })

  it('leaves a field incomplete until its calculated formula works', () => {
    const draft = { ...emptyDraft(), name: 'Total', calculated: true, formula: 'Price * 2' }
    expect(readDraft(draft, typing, 2026, null)).toEqual({ incomplete: true })
    expect(readDraft(draft, typing, 2026, { kind: 'number' })).toEqual({
      field: { display_name: 'Total', field_type: { kind: 'number' }, required: false, unique: false, formula: 'Price * 2', default_value: null },
    })
  })

  it('reads a default date in the shape in force and names a bad one with an example', () => {
    const draft = { ...emptyDraft('date'), name: 'Due', start: { choice: 'value' as const, text: '2026-03-11' } }
    expect(readDraft(draft, typing, 2026)).toMatchObject({ field: { default_value: { default: 'value', value: { type: 'date', value: '2026-03-11' } } } })
    const bad = readDraft({ ...draft, start: { choice: 'value', text: '31.31.2026' } }, typing, 2026)
    expect(bad).toMatchObject({ box: 'default', problem: { key: 'dates.notDate' } })
  })
})

describe('formula help', () => {
  afterEach(() => uninstallAll())

  it.each(formulaParts)('opens the guide at %s', async (part) => {
    const opened: string[] = []
    install({ opener: { open: async (url) => void opened.push(url), openLink: async () => undefined } })
    const button = mount(FormulaHelp, { props: { part }, global: { plugins: [makeI18n('en'), createPinia()] } })
    expect(button.attributes('data-test')).toBe(`formula-help-${part}`)
    expect(button.text()).toBe('Formula help')
    expect(button.attributes('title')).toBe('Open the guide to formulas in your browser')
    await button.trigger('click')
    expect(opened).toEqual([`https://orvanta.example/help/#${part}`])
  })
})
