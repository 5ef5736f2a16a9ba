// What a press leaves to say keeps its keys and parameters: a change of language words it anew.

import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { toHostError } from '../src/host/host_error'
import { makeI18n, setLanguage } from '../src/i18n'
import { PageList } from '../src/i18n/render'
import { usePressingStore } from '../src/steps/pressing'
import { note, problem } from '../src/steps/stops'

type Pressing = ReturnType<typeof usePressingStore>

describe('the notes of a press', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    makeI18n('en')
  })
  afterEach(() => makeI18n('en'))

  it.each<[string, (p: Pressing) => void, () => string | null, string, string]>([
    [
      'a held note',
      (p) => p.hold(note('formView.triggers.openedGone', { name: 'Gone' })),
      () => usePressingStore().held,
      'This form runs “Gone” when it opens, and there is no macro called that any more.',
      'Dieses Formular führt beim Öffnen „Gone“ aus, aber ein Makro dieses Namens gibt es nicht mehr.',
    ],
    [
      'a step that could not do its work',
      (p) => p.fail(problem('formView.steps.noMacro', { name: 'Tidy' })),
      () => usePressingStore().problem,
      'There is no macro called “Tidy” any more.',
      'Es gibt kein Makro namens „Tidy“ mehr.',
    ],
    [
      'a refusal of the program',
      (p) => p.fail(toHostError({ error: 'not_found', data: { what: 'table pets', said: { key: 'schema.noSuchTable', params: { table: 'Pets' } } } })),
      () => usePressingStore().problem,
      'There is no table “Pets”.',
      'Tabelle „Pets“',
    ],
    [
      'the outcome of a run, with its parts',
      (p) => p.sayRan(note('formView.loop.done', { count: 1, total: '1', name: 'Tidy', outcome: new PageList([note('formView.loop.changed', { count: 1, n: '1' })]) })),
      () => usePressingStore().ran,
      'Ran “Tidy” on the 1 record found: 1 changed.',
      '„Tidy“ wurde für den 1 gefundenen Datensatz ausgeführt: 1 geändert.',
    ],
  ])('%s shown in English reads in German once German is chosen', async (_name, show, shown, english, german) => {
    show(usePressingStore())
    expect(shown()).toBe(english)
    await setLanguage('de')
    expect(shown()).toContain(german)
  })
})
