import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { activeI18n } from '../src/i18n'
import LoopQuestion from '../src/steps/LoopQuestion.vue'
import StepMessage from '../src/steps/StepMessage.vue'
import StepNotes from '../src/steps/StepNotes.vue'
import { usePressingStore } from '../src/steps/pressing'
import { FakeHost, sheets, text } from './grid_fake_host'
import { world } from './steps_fixture'

async function shown(component: typeof LoopQuestion) {
  const w = await world(1)
  const wrapper = mount(component, { global: { plugins: [activeI18n()] }, attachTo: document.body })
  return { w, wrapper }
}

describe('the run question, the step message and the notes', () => {
  it.each([
    [null, 'Run “Mark” on all 1,200 records found?', ['Cancel', 'Run it'], 'loop-go'],
    [{ done: 1, remaining: 1199, total: 1200 }, 'Carry on with “Mark”?', ['Cancel', 'Start again on all 1,200', 'Carry on with the 1,199 not done yet'], 'loop-carry-on'],
  ])('asks with a remembered run %j', async (resume, title, buttons, focused) => {
    const { w, wrapper } = await shown(LoopQuestion)
    const answer = w.pressing.askLoop('Mark', 1200, resume)
    await flushPromises()
    expect(wrapper.find('[data-test=loop-question-title]').text()).toBe(title)
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual(buttons)
    expect(document.activeElement?.getAttribute('data-test')).toBe(focused)
    if (resume) expect(wrapper.find('[data-test=loop-question-body]').text()).toMatch(/^The last run stopped after 1 of 1,200 records\./)
    await wrapper.find(`[data-test=${focused}]`).trigger('click')
    expect(await answer).toBe(true)
    wrapper.unmount()
  })

  it('the message keeps its lines, and Escape closes it as OK does', async () => {
    const { w, wrapper } = await shown(StepMessage)
    const said = w.pressing.say('one\ntwo')
    await flushPromises()
    expect(wrapper.find('[data-test=step-message-text]').element.textContent).toBe('one\ntwo')
    expect(document.activeElement?.getAttribute('data-test')).toBe('step-message-ok')
    await wrapper.find('[role=dialog]').trigger('keydown', { key: 'Escape' })
    await said
    expect(w.pressing.message).toBeNull()
    wrapper.unmount()
  })

  it('shows the progress with a Cancel that asks the run to stop after the record', async () => {
    const { w, wrapper } = await shown(StepNotes)
    w.pressing.loop = { name: 'Mark', at: 3, count: 1200, stopping: false }
    await flushPromises()
    expect(wrapper.find('[data-test=loop-progress]').text()).toBe('Running “Mark”: 3 of 1,200 records')
    await wrapper.find('[data-test=loop-stop]').trigger('click')
    expect(wrapper.find('[data-test=loop-stop]').text()).toBe('Stopping after this record…')
    expect(wrapper.find('[data-test=loop-stop]').attributes('disabled')).toBeDefined()
    wrapper.unmount()
  })
})

describe('the sheet during a run over every record', () => {
  const sheetOver = sheets()
  it('keeps the unsaved bar away while the run saves record after record, and shows it after', async () => {
    const { grid, sheet } = await sheetOver(new FakeHost(3))
    const pressing = usePressingStore()
    grid.edit(1, 'title', text('Staged'))
    await flushPromises()
    expect(sheet.find('[data-test=unsaved-bar]').exists()).toBe(true)
    pressing.loop = { name: 'Mark', at: 1, count: 3, stopping: false }
    await flushPromises()
    expect(sheet.find('[data-test=unsaved-bar]').exists()).toBe(false)
    pressing.loop = null
    await flushPromises()
    expect(sheet.find('[data-test=unsaved-bar]').exists()).toBe(true)
  })
})
