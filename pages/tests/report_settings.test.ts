// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { Criterion, FieldDef, Find, Report, Value } from '../src/generated/protocol'
import { lostFieldStyles, startingReport } from '../src/reports/designs'
import { criteriaInWords } from '../src/reports/wording'
import { describedField } from './page_fake_host'

const fields = [describedField('name', 'text', 0), describedField('area', 'text', 1), describedField('balance', 'integer', 2), describedField('paid', 'boolean', 3)] as unknown as FieldDef[]
const english: Record<string, string> = {
  'find.and': 'and',
  'find.or': 'or',
  'reports.everyRecord': 'Every record',
  'reports.except': 'except',
  'find.tests.is': 'is',
  'find.tests.contains': 'contains',
  'find.tests.between': 'is between',
  'find.tests.empty': 'is empty',
  'find.tests.at_least': 'is at least',
}
const say = (key: string) => english[key] ?? key
const show = (value: Value) => (value.type === 'boolean' ? (value.value ? 'Yes' : 'No') : 'value' in value ? String(value.value) : '')
const request = (omit: boolean, ...criteria: Criterion[]) => ({ omit, criteria })
const int = (value: number): Value => ({ type: 'integer', value })

describe('criteria in words', () => {
  it.each<[string, Find, string]>([
    ['no requests', { requests: [] }, 'Every record'],
    ['a request without criteria', { requests: [request(false)] }, 'Every record'],
    ['one criterion', { requests: [request(false, { field: 'area', test: 'contains', value: 'North' })] }, 'Area contains North'],
    [
      'criteria joined by and, requests by or',
      {
        requests: [
          request(false, { field: 'area', test: 'is', value: { type: 'text', value: 'North' } }, { field: 'paid', test: 'is', value: { type: 'boolean', value: true } }),
          request(false, { field: 'balance', test: 'between', value: { from: int(10), to: int(20) } }),
        ],
      },
      'Area is North and Paid is Yes or Balance is between 10 and 20',
    ],
    [
      'omitted requests after except',
      { requests: [request(false, { field: 'name', test: 'empty' }), request(true, { field: 'balance', test: 'at_least', value: int(5) })] },
      'Name is empty, except Balance is at least 5',
    ],
    ['only omitted requests', { requests: [request(true, { field: 'gone', test: 'empty' })] }, 'Every record, except gone is empty'],
  ])('%s', (_, find, want) => {
    expect(criteriaInWords(find, fields, say, show)).toBe(want)
  })
})

describe('a host that drops field styles', () => {
  const words = { certify: () => 'c', dear: () => 'd', sincerely: 's' }
  function certificate(styleName: string | null): Report {
    const report = startingReport('C', 'certificate', 'people', fields, words)
    if (report.layout.layout === 'certificate') {
      report.layout.form.items.push({ item: 'field', field: 'name', at: { x: 1, y: 1, w: 10, h: 2 }, label: null, label_at: 'left', style_name: styleName } as never)
    }
    return report
  }
  it.each([
    ['a named style came back without it', certificate('Bold'), certificate(null), true],
    ['it came back as sent', certificate('Bold'), certificate('Bold'), false],
    ['there was none to lose', certificate(null), certificate(null), false],
    ['a list is no certificate', startingReport('L', 'list', 'people', fields, words), startingReport('L', 'list', 'people', fields, words), false],
  ])('%s', (_, sent, kept, lost) => {
    expect(lostFieldStyles(sent, kept)).toBe(lost)
  })
})
