import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ReportPages from '../src/reports/ReportPages.vue'
import { makeI18nSpeaking } from '../src/i18n'
import type { Language } from '../src/i18n/languages'
import type { RunReport, Value } from '../src/generated/protocol'
import { canvasTests } from './canvas_setup'
import { fieldDef } from './records'

const text = (value: string): Value => ({ type: 'text', value })
const whole = (value: number): Value => ({ type: 'integer', value })

describe('the totals of a list', () => {
  const held = canvasTests()
  const fields = [fieldDef('area', 'Area', { kind: 'text', max_len: null }), fieldDef('balance', 'Balance', { kind: 'integer' })]
  const ran: RunReport = {
    report: {
      name: 'Balances', table: 'accounts', title: null, page: { paper: 'a4', orientation: 'portrait', margin_mm: 15 },
      layout: {
        layout: 'list',
        columns: [{ via: null, field: 'area', heading: null, width: 1 }, { via: null, field: 'balance', heading: null, width: 1 }],
        group_by: 'area',
        totals: [{ field: 'balance', summary: 'sum', label: null }, { field: 'balance', summary: 'count', label: 'Accounts' }],
      },
      records: { records: 'all' }, sort: [], parameters: [], text_pt: null, web_template: null,
    },
    columns: ['area', 'balance'], column_fields: fields,
    groups: [{ key: text('North'), rows: [[text('North'), whole(1200)]], count: 1, totals: [{ field: 'balance', summary: 'sum', value: whole(1200) }], ids: [1] }],
    total_rows: 1, listed_rows: 1,
    totals: [{ field: 'balance', summary: 'sum', value: whole(1200) }, { field: 'balance', summary: 'count', value: whole(1) }],
    crosstab: null, chart: null, answers: [],
  }

  // Each line is the language's own sentence: label and value with the language's
  // punctuation between them (French puts a narrow no-break space before the colon).
  it.each([
    ['en', 'Total of Balance: ', 'Accounts: '],
    ['pl', 'Suma pola Balance: ', 'Accounts: '],
    ['fr', 'Total de Balance\u202f: ', 'Accounts\u202f: '],
    ['ja', 'Balance の合計：', 'Accounts：'],
  ] as [Language, string, string][])('reads as one sentence in %s', async (language, sum, labelled) => {
    const i18n = await makeI18nSpeaking(language)
    held.mounted = mount(ReportPages, { props: { ran, fields }, global: { plugins: [held.pinia, i18n] }, attachTo: document.body })
    await flushPromises()
    const lines = (where: string) =>
      held.mounted!.findAll(`[data-test=${where}] .report-figure`).map((line) => [line.text(), line.find('b').text()] as const)
    const [group] = lines('report-group-totals')
    const [total, count] = lines('report-totals')
    expect(group![0]).toBe(`${sum}${group![1]}`)
    expect(total![0]).toBe(`${sum}${total![1]}`)
    expect(count).toEqual([`${labelled}1`, '1'])
  })
})
