import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import HistoryPanel from '../src/grid/HistoryPanel.vue'
import { csvValue, historyCsv, historyLines, whenWording, type History, type HistoryEntry } from '../src/records/history'
import type { Value } from '../src/values/value'
import { bookFields, context, wordsPlugin } from './grid_fake_host'

const berlin = { language: 'en-GB', shape: 'iso' as const, yes: 'Yes', no: 'No', timeZone: 'Europe/Berlin' }
const entry = (kind: HistoryEntry['kind'], at: string, by = 'Ann', more: Partial<HistoryEntry> = {}): HistoryEntry => ({
  table: 'books',
  row_id: 1,
  field: null,
  field_name: null,
  at,
  by,
  by_user_id: null,
  old: { type: 'null' },
  new: { type: 'null' },
  kind,
  ...more,
})

describe('history lines', () => {
  it('shows a run of the same kind, time and person once, but every change', () => {
    const at = '2024-05-01 10:00:00'
    const changes = ['title', 'price', 'year'].map((field) => entry('changed', at, 'Ann', { field }))
    expect(historyLines(changes)).toHaveLength(3)
    expect(historyLines([entry('added', at), entry('added', at), entry('added', at)])).toHaveLength(1)
    expect(historyLines([entry('added', at), entry('added', at, 'Bob'), entry('added', '2024-05-01 10:00:01')])).toHaveLength(3)
  })

  it.each([
    ['the same local day', '2024-05-10 08:05:00', '2024-05-10 20:00:00', { key: 'history.when.today', params: { time: '10:05' } }],
    // 21:50 UTC is 23:50 in Berlin; seen at 00:10 the next local day.
    ['yesterday at 23:50 seen at 00:10', '2024-05-09 21:50:00', '2024-05-09 22:10:00', { key: 'history.when.yesterday', params: { time: '23:50' } }],
    ['four days ago', '2024-05-06 08:00:00', '2024-05-10 08:00:00', { key: 'history.when.weekday', params: { day: 'Monday', time: '10:00' } }],
    ['a week ago', '2024-05-03 08:00:00', '2024-05-10 08:00:00', '2024-05-03 10:00'],
  ])('tells %s', (_name, at, now, expected) => {
    expect(whenWording(at, new Date(`${now.replace(' ', 'T')}Z`), berlin)).toEqual(expected)
  })
})

describe('history as CSV', () => {
  it.each<[string, Value | null, string]>([
    ['a formula', { type: 'text', value: '=SUM(A1)' }, "'=SUM(A1)"],
    ['an at sign', { type: 'text', value: '@me' }, "'@me"],
    ['a minus sign and digits', { type: 'text', value: '-12.5' }, '-12.5'],
    ['a minus sign and a letter', { type: 'text', value: '-x' }, "'-x"],
    ['a plus sign and a formula', { type: 'text', value: '+1+2' }, "'+1+2"],
    ['a tab in front', { type: 'text', value: '\tx' }, "'\tx"],
    ['plain text', { type: 'text', value: 'Dune' }, 'Dune'],
    ['null', { type: 'null' }, ''],
    ['an integer beyond doubles', { type: 'integer', value: '9007199254740993' }, '9007199254740993'],
    ['a number', { type: 'number', value: 0.1 }, '0.1'],
    ['a tiny number', { type: 'number', value: 1.5e-7 }, '0.00000015'],
    ['a huge number', { type: 'number', value: 1e21 }, '1000000000000000000000'],
    ['a boolean', { type: 'boolean', value: false }, 'false'],
    ['a decimal', { type: 'decimal', value: '12.50' }, '12.50'],
  ])('writes %s', (_name, value, expected) => {
    expect(csvValue(value)).toBe(expected)
  })

  it('writes a byte order mark, the heading and one quoted row per entry, each ended by CR LF', () => {
    const entries = [
      entry('added', '2024-05-01 10:00:00'),
      entry('added', '2024-05-01 10:00:00'),
      entry('changed', '2024-05-02 11:00:00', 'Bob, Jr.', { field: 'title', old: { type: 'text', value: 'say "hi"' }, new: { type: 'text', value: 'a\nb' } }),
    ]
    const csv = historyCsv(entries, bookFields, ['When', 'Who', 'What', 'Field', 'From', 'To'], (k) => k)
    expect(csv).toBe(
      '\uFEFFWhen,Who,What,Field,From,To\r\n' +
        '2024-05-01 10:00:00,Ann,added,,,\r\n' +
        '2024-05-01 10:00:00,Ann,added,,,\r\n' +
        '2024-05-02 11:00:00,"Bob, Jr.",changed,Title,"say ""hi""","a\nb"\r\n',
    )
  })
})

let mounted: VueWrapper | null = null
afterEach(() => {
  mounted?.unmount()
  mounted = null
})

function panel(history: History | Error, files: string[] = [], chosen: string | null = '/tmp/h.csv') {
  const asked: string[] = []
  mounted = mount(HistoryPanel, {
    props: {
      table: 'books',
      id: 7,
      fields: bookFields,
      context,
      now: new Date('2024-05-10T12:00:00Z'),
      commands: {
        recordHistory: async () => {
          if (history instanceof Error) throw history
          return history
        },
        chooseFile: async (suggested: string) => {
          asked.push(suggested)
          return chosen
        },
        writeFile: async (path: string, written: string) => {
          files.push(path, written)
        },
      },
    },
    global: { plugins: [wordsPlugin()] },
  })
  return { wrapper: mounted, asked }
}

describe('the history panel', () => {
  it('words each kind of line, naming a dropped field by its old name and a nameless one as removed', async () => {
    const at = '2024-04-01 09:30:00'
    const { wrapper } = panel({
      entries: [
        entry('changed', at, 'Ann', { field: 'price', old: { type: 'null' }, new: { type: 'decimal', value: '5.00' } }),
        entry('changed', at, 'Ann', { field: 'gone', field_name: 'Colour', old: { type: 'text', value: 'red' }, new: { type: 'null' } }),
        entry('changed', at, 'Ann', { field: null, old: { type: 'text', value: 'a' }, new: { type: 'text', value: 'b' } }),
        entry('restored', at, 'Bob'),
      ],
      more: true,
      recorded_since: '2024-01-15',
      nothing_before: null,
    })
    await flushPromises()
    const lines = wrapper.findAll('[data-test=history-line]').map((l) => l.text())
    expect(lines).toEqual([
      'Ann filled in Price with 5.00, 2024-04-01 09:30',
      'Ann cleared Colour — it was red — 2024-04-01 09:30',
      'Ann changed a field since removed from a to b, 2024-04-01 09:30',
      'Bob put this record back, 2024-04-01 09:30',
    ])
    expect(wrapper.get('[data-test=history-more]').text()).toBe('Only the latest 4 changes are shown.')
    expect(wrapper.get('[data-test=history-before]').text()).toBe('No history before 15 January 2024.')
  })

  it('says when there is no history, and shows a reading failure', async () => {
    const empty = panel({ entries: [], more: false, recorded_since: null, nothing_before: null })
    await flushPromises()
    expect(empty.wrapper.get('[data-test=history-none]').text()).toBe('No history for this record yet.')
    expect(empty.wrapper.find('[data-test=history-save]').exists()).toBe(false)
    mounted?.unmount()
    const failing = panel(new Error('gone'))
    await flushPromises()
    expect(failing.wrapper.find('[data-test=host-failure]').exists()).toBe(true)
  })

  it('saves the entries as CSV under the suggested name, and nothing without a chosen file', async () => {
    const files: string[] = []
    const history: History = { entries: [entry('added', '2024-05-01 10:00:00')], more: false, recorded_since: null, nothing_before: null }
    const { wrapper, asked } = panel(history, files)
    await flushPromises()
    await wrapper.get('[data-test=history-save]').trigger('click')
    await flushPromises()
    expect(asked).toEqual(['history-books-7.csv'])
    expect(files).toEqual(['/tmp/h.csv', '\uFEFFWhen,Who,What,Field,From,To\r\n2024-05-01 10:00:00,Ann,added,,,\r\n'])
    expect(wrapper.get('[data-test=history-saved]').text()).toBe('The history was saved.')
    mounted?.unmount()
    const none: string[] = []
    const declined = panel(history, none, null)
    await flushPromises()
    await declined.wrapper.get('[data-test=history-save]').trigger('click')
    await flushPromises()
    expect(none).toEqual([])
    expect(declined.wrapper.find('[data-test=history-saved]').exists()).toBe(false)
  })
})
