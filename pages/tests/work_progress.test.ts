import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import WorkProgress from '../src/controls/WorkProgress.vue'

afterEach(() => {
  document.body.innerHTML = ''
})

const shown = (percent: number | null) =>
  mount(WorkProgress, { props: { label: 'Opening the backup…', percent, percentWords: `${percent ?? 0}% done`, stopLabel: 'Stop' }, attachTo: document.body })

describe('the progress of long work', () => {
  it.each([
    [0, '0', '0% done', '0%'],
    [42, '42', '42% done', '42%'],
    [100, '100', '100% done', '100%'],
  ])('at %d%% tells assistive technology its value and its words', (percent, now, words, width) => {
    const v = shown(percent)
    const bar = v.get('[role=progressbar]')
    expect([bar.attributes('aria-valuemin'), bar.attributes('aria-valuemax'), bar.attributes('aria-valuenow'), bar.attributes('aria-valuetext')]).toEqual(['0', '100', now, words])
    // Named by its label.
    expect(document.getElementById(bar.attributes('aria-labelledby')!)?.textContent).toBe('Opening the backup…')
    expect(v.get<HTMLElement>('[role=progressbar] > div').element.style.width).toBe(width)
    expect(v.get('[data-test=work-percent]').text()).toBe(words)
    v.unmount()
  })

  it('has no value before the work has said how far it is, and is stopped from its button', async () => {
    const v = shown(null)
    const bar = v.get('[role=progressbar]')
    expect([bar.attributes('aria-valuenow'), bar.attributes('aria-valuetext')]).toEqual([undefined, undefined])
    expect(v.find('[data-test=work-percent]').exists()).toBe(false)
    const stop = v.get<HTMLButtonElement>('[data-test=work-stop]')
    expect([stop.element.type, stop.text()]).toEqual(['button', 'Stop'])
    await stop.trigger('click')
    expect(v.emitted('stop')).toHaveLength(1)
    ;(v.vm as unknown as { focusStop: () => void }).focusStop()
    expect(document.activeElement).toBe(stop.element)
    v.unmount()
  })
})
