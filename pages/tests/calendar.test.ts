import { describe, expect, it } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { createI18n } from 'vue-i18n'
import CalendarButton from '../src/values/CalendarButton.vue'
import DateCalendar from '../src/values/DateCalendar.vue'
import { addMonths, firstDayOfWeek, monthWeeks, moveCursor, weekdayOf, type Weekday } from '../src/values/calendar'
import { isoDay, dayOf } from '../src/values/dates'
import { valuesMessages } from './values_words'

const en = valuesMessages('en')

const i18n = () => createI18n({ legacy: false, locale: 'en', messages: { en } })

describe('first day of the week', () => {
  it.each<[string, string, Weekday]>([
    ['en', 'en-US', 7],
    ['en', 'en-CA', 7],
    ['en', 'de-DE', 1],
    ['en', 'en-GB', 1],
    ['en', 'en-AU', 1],
    ['de', 'en-US', 1],
    ['fr', 'fr-CA', 1],
    ['pl', 'pl-PL', 1],
    ['ja', 'de-DE', 7],
    ['pt-BR', 'en-GB', 7],
  ])('words in %s, formats in %s: weekday %d', (words, formats, first) => {
    expect(firstDayOfWeek(words, formats)).toBe(first)
  })
})

describe('month and cursor', () => {
  it('shows six weeks from the first day of the week on or before the 1st', () => {
    const monday = monthWeeks(2024, 2, 1)
    expect(monday).toHaveLength(6)
    expect(monday.every((week) => week.length === 7)).toBe(true)
    expect(isoDay(monday[0]![0]!)).toBe('2024-01-29')
    expect(isoDay(monday[5]![6]!)).toBe('2024-03-10')
    const sunday = monthWeeks(2024, 9, 7)
    expect(isoDay(sunday[0]![0]!)).toBe('2024-09-01')
    expect(weekdayOf(sunday[0]![0]!)).toBe(7)
  })

  const day = (iso: string) => dayOf(iso)!
  it.each<[string, string, boolean, Weekday, string]>([
    ['2024-01-31', 'PageDown', false, 1, '2024-02-29'],
    ['2023-01-31', 'PageDown', false, 1, '2023-02-28'],
    ['2024-03-31', 'PageUp', false, 1, '2024-02-29'],
    ['2024-02-29', 'PageDown', true, 1, '2025-02-28'],
    ['2024-12-15', 'PageDown', false, 1, '2025-01-15'],
    ['2024-01-15', 'PageUp', true, 1, '2023-01-15'],
    ['2024-03-01', 'ArrowLeft', false, 1, '2024-02-29'],
    ['2024-12-31', 'ArrowRight', false, 1, '2025-01-01'],
    ['2024-03-03', 'ArrowUp', false, 1, '2024-02-25'],
    ['2024-02-26', 'ArrowDown', false, 1, '2024-03-04'],
    // 2024-03-06 is a Wednesday
    ['2024-03-06', 'Home', false, 1, '2024-03-04'],
    ['2024-03-06', 'End', false, 1, '2024-03-10'],
    ['2024-03-06', 'Home', false, 7, '2024-03-03'],
    ['2024-03-06', 'End', false, 7, '2024-03-09'],
  ])('from %s, %s (shift %s, week from %d) gives %s', (from, key, shiftKey, first, to) => {
    expect(isoDay(moveCursor(day(from), { key, shiftKey }, first)!)).toBe(to)
  })

  it('leaves other keys alone and keeps months across years', () => {
    expect(moveCursor(day('2024-03-06'), { key: 'a' }, 1)).toBeNull()
    expect(addMonths(day('2024-01-31'), -13)).toEqual(day('2022-12-31'))
  })
})

function mountCalendar(value: string | null, formats = 'de-DE') {
  return mount(DateCalendar, {
    props: { value, label: 'Due', anchor: null, today: '2024-03-06', interfaceLanguage: 'en', formattingLanguage: formats },
    global: { plugins: [i18n()] },
    attachTo: document.body,
  })
}

describe('the calendar dialog', () => {
  it('is labelled, starts on the box date and heads the weeks in order', () => {
    const wrapper = mountCalendar('2024-01-31', 'en-US')
    expect(wrapper.get('[role="dialog"]').attributes('aria-label')).toBe('Choose a date for Due')
    expect(wrapper.get('[data-test="month"]').text()).toBe('January 2024')
    expect(wrapper.findAll('[data-test="weekday"]').map((w) => w.attributes('title'))[0]).toBe('Sunday')
    const cursor = wrapper.get('[data-cursor="true"]')
    expect(cursor.attributes('data-day')).toBe('2024-01-31')
    expect(cursor.attributes('aria-pressed')).toBe('true')
    expect(wrapper.findAll('[data-day]').filter((d) => d.attributes('tabindex') === '0')).toHaveLength(1)
    wrapper.unmount()
  })

  it('moves by keys: 31 January, Page Down, is 29 February in a leap year', async () => {
    const wrapper = mountCalendar('2024-01-31')
    await wrapper.get('[data-cursor="true"]').trigger('keydown', { key: 'PageDown' })
    expect(wrapper.get('[data-test="month"]').text()).toBe('February 2024')
    const cursor = wrapper.get('[data-cursor="true"]')
    expect(cursor.attributes('data-day')).toBe('2024-02-29')
    await cursor.trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('pick')).toEqual([['2024-02-29']])
    expect(wrapper.emitted('close')).toEqual([[true]])
    wrapper.unmount()
  })

  it('starts on today without a date; Today picks it, Cancel and Esc close unaccepted', async () => {
    const wrapper = mountCalendar(null)
    expect(wrapper.get('[data-cursor="true"]').attributes('data-day')).toBe('2024-03-06')
    expect(wrapper.get('[data-day="2024-03-06"]').attributes('aria-current')).toBe('date')
    await wrapper.get('[data-test="next-month"]').trigger('click')
    await wrapper.get('[data-test="today"]').trigger('click')
    expect(wrapper.emitted('pick')).toEqual([['2024-03-06']])
    await wrapper.get('[data-test="cancel"]').trigger('click')
    await wrapper.get('[role="dialog"]').trigger('keydown', { key: 'Escape' })
    expect(wrapper.emitted('close')).toEqual([[false], [false]])
    wrapper.unmount()
  })

  it('picks on a click, accepts on a double-click and on OK', async () => {
    const wrapper = mountCalendar('2024-03-06')
    await wrapper.get('[data-day="2024-03-12"]').trigger('click')
    expect(wrapper.emitted('pick')).toEqual([['2024-03-12']])
    expect(wrapper.emitted('close')).toBeUndefined()
    await wrapper.get('[data-day="2024-03-14"]').trigger('dblclick')
    expect(wrapper.emitted('close')).toEqual([[true]])
    await wrapper.get('[data-test="ok"]').trigger('click')
    expect(wrapper.emitted('pick')!.at(-1)).toEqual(['2024-03-12'])
    wrapper.unmount()
  })

  it('keeps Tab among its own buttons', async () => {
    const wrapper = mountCalendar('2024-03-06')
    await flushPromises()
    expect(document.activeElement).toBe(wrapper.get('[data-day="2024-03-06"]').element)
    const ok = wrapper.get('[data-test="ok"]').element as HTMLButtonElement
    ok.focus()
    await wrapper.get('[role="dialog"]').trigger('keydown', { key: 'Tab' })
    expect(document.activeElement).toBe(wrapper.get('[data-test="previous-month"]').element)
    await wrapper.get('[role="dialog"]').trigger('keydown', { key: 'Tab', shiftKey: true })
    expect(document.activeElement).toBe(ok)
    wrapper.unmount()
  })

  it('closes accepted on a press outside', async () => {
    const wrapper = mountCalendar('2024-03-06')
    document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    wrapper.get('[data-day="2024-03-07"]').element.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    expect(wrapper.emitted('close')).toEqual([[true]])
    wrapper.unmount()
  })
})

describe('the calendar button', () => {
  function mountButton(start: string, kind: 'date' | 'timestamp') {
    const Host = defineComponent({
      setup() {
        const text = ref(start)
        return () =>
          h('div', [
            h('input', { 'data-test': 'box', value: text.value }),
            h(CalendarButton, {
              text: text.value,
              kind,
              label: 'Due',
              shape: 'dmy-dot',
              interfaceLanguage: 'en',
              formattingLanguage: 'de-DE',
              today: '2024-03-06',
              onUpdate: (next: string) => (text.value = next),
            }),
          ])
      },
    })
    return mount(Host, { global: { plugins: [i18n()] }, attachTo: document.body })
  }

  it('puts back the text it had when a cancel follows two picks', async () => {
    const wrapper = mountButton('05.03.2024', 'date')
    const button = wrapper.get('[data-test="calendar-button"]')
    expect(button.attributes('aria-label')).toBe('Calendar for Due (Alt+Down)')
    await button.trigger('click')
    expect(wrapper.get('[data-cursor="true"]').attributes('data-day')).toBe('2024-03-05')
    await wrapper.get('[data-day="2024-03-12"]').trigger('click')
    await wrapper.get('[data-day="2024-03-20"]').trigger('click')
    expect(wrapper.get<HTMLInputElement>('[data-test="box"]').element.value).toBe('20.03.2024')
    await wrapper.get('[data-test="cancel"]').trigger('click')
    expect(wrapper.get<HTMLInputElement>('[data-test="box"]').element.value).toBe('05.03.2024')
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('replaces only the date of a timestamp, adding 00:00 when it had no time', async () => {
    const wrapper = mountButton('05.03.2024 14:30', 'timestamp')
    await wrapper.get('[data-test="calendar-button"]').trigger('click')
    await wrapper.get('[data-day="2024-03-12"]').trigger('click')
    expect(wrapper.get<HTMLInputElement>('[data-test="box"]').element.value).toBe('12.03.2024 14:30')
    wrapper.unmount()
    const empty = mountButton('', 'timestamp')
    await empty.get('[data-test="calendar-button"]').trigger('click')
    await empty.get('[data-day="2024-03-12"]').trigger('click')
    expect(empty.get<HTMLInputElement>('[data-test="box"]').element.value).toBe('12.03.2024 00:00')
    empty.unmount()
  })
})
