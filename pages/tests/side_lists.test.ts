// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { uninstallAll } from '../src/host/services'
import { useNewsStore } from '../src/stores/news'
import { useSideListsStore } from '../src/stores/side_lists'
import { answer, FakeChannel } from './page_fake_host'

// A database whose saved finds of "books" are whatever `finds` holds when asked.
function channel(finds: string[][], notices: { notice: 'schema_changed' }[][]) {
  return new FakeChannel({
    list_finds: () => answer('finds', (finds.shift() ?? []).map((name) => ({ name, find: { requests: [] }, created_at: '' }))),
    list_forms: () => answer('forms', []),
    list_macros: () => answer('macros', []),
    list_reports: () => answer('reports', []),
    list_queries: () => answer('queries', []),
    catch_up: () => answer('news', { high: 1, start_over: false, notices: notices.shift() ?? [] }),
  }).install()
}

describe('the side lists', () => {
  beforeEach(() => setActivePinia(createPinia()))
  afterEach(() => uninstallAll())

  it('are read again on news of a change, not on news without one, and emptied when another database opens', async () => {
    const fake = channel([['Cheap'], ['Cheap', 'Dear'], ['Other']], [[], [{ notice: 'schema_changed' }]])
    const lists = useSideListsStore()
    await lists.readFor('books')
    expect(lists.lists.finds.map((f) => f.name)).toEqual(['Cheap'])
    const news = useNewsStore()
    await news.check()
    expect(fake.count('list_finds')).toBe(1)
    await news.check()
    expect(lists.lists.finds.map((f) => f.name)).toEqual(['Cheap', 'Dear'])

    let during: string[] | null = null
    const switching = news.switched()
    during = lists.lists.finds.map((f) => f.name)
    await switching
    expect(during).toEqual([])
    expect(lists.lists.finds.map((f) => f.name)).toEqual(['Other'])
  })
})
