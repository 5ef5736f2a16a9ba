// The saved forms of one table as Browse shows them: read when a table is shown on a form,
// and again after the designer saves or deletes one of its forms.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { Form } from '../generated/protocol'
import { host } from '../host/services'
import { toHostError, type HostError } from '../host/host_error'
import { followNews } from './news'

export const useFormsListStore = defineStore('formsList', () => {
  const table = ref<string | null>(null)
  const forms = ref<Form[]>([])
  const error = ref<HostError | null>(null)
  let reading = 0

  async function load(wanted: string) {
    const mine = ++reading
    try {
      const listed = await host().forms(wanted)
      if (mine !== reading) return
      forms.value = listed.filter((s) => !s.refused).map((s) => s.form)
      error.value = null
    } catch (failure) {
      if (mine !== reading) return
      forms.value = []
      error.value = toHostError(failure)
    }
    table.value = wanted
  }

  function named(wanted: string, name: string): Form | null {
    return table.value === wanted ? (forms.value.find((f) => f.name === name) ?? null) : null
  }

  followNews('forms-list', {
    caughtUp: (batch) => (batch.startOver || batch.schemaChanged) && table.value ? load(table.value) : undefined,
    forget() {
      reading += 1
      table.value = null
      forms.value = []
    },
  })

  return { table, forms, error, load, named }
})
