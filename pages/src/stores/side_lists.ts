// The saved designs the side panel lists for the current table (finds, forms) and
// every report and saved query: read for the table the panel names, and again when the news
// says the designs changed or another database is opened.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { noLists, readSideLists, type ListSource, type SideLists } from './side_list_reading'
import { host } from '../host/services'
import { followNews, rank } from './news'

// Reached on each call, so that a page without its host lists nothing instead of failing.
const source: ListSource = {
  finds: (table) => host().finds(table),
  forms: (table) => host().forms(table),
  reports: () => host().reports(),
  queries: () => host().queries(),
}

export const useSideListsStore = defineStore('sideLists', () => {
  const table = ref<string | null>(null)
  const lists = ref<SideLists>(noLists())
  let reading = 0

  /** Reads the lists for `table` (none: only the reports and queries). */
  async function readFor(wanted: string | null) {
    table.value = wanted
    const mine = ++reading
    const read = await readSideLists(source, wanted)
    if (mine === reading) lists.value = read
  }

  followNews(
    'side-lists',
    {
      caughtUp: (batch) => (batch.startOver || batch.schemaChanged ? readFor(table.value) : undefined),
      forget() {
        reading += 1
        lists.value = noLists()
      },
      reopen: () => readFor(table.value),
    },
    rank.lists,
  )

  return { table, lists, readFor }
})
