import { describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { useGridStore } from '../src/grid/grid_store'
import { FakeHost, amount, sheets, text } from './grid_fake_host'

const sheetOver = sheets()

/** A sheet of three books whose first save comes back stale after `meanwhile` ran. */
async function staleSave(host: FakeHost, mine: () => void, meanwhile: () => void) {
  const { grid, sheet } = await sheetOver(host)
  mine()
  meanwhile()
  await flushPromises()
  await sheet.get('[data-test=save]').trigger('click')
  await flushPromises()
  return { grid, sheet }
}

describe('merging a stale edit', () => {
  it('shows both answers field by field, and after settling the save keeps both persons’ unrelated fields', async () => {
    const host = new FakeHost(3)
    const { sheet } = await staleSave(
      host,
      () => {
        grid().edit(1, 'title', text('My title'))
        grid().edit(1, 'price', amount('12.00'))
      },
      () => host.theirEdit(1, { title: text('Their title'), year: { type: 'integer', value: 1999 } }, null),
    )
    expect(host.commits).toHaveLength(1)
    expect(sheet.get('[data-test=conflicts]').text()).toContain('1 record was changed by someone else')
    const block = sheet.get('[data-test=conflict][data-row="1"]')
    expect(block.get('[data-test=conflict-sentence]').text()).toBe(
      'Somebody else saved this record while you were editing it. Both versions are shown here — nothing is chosen for you.',
    )
    const rows = block.findAll('[data-test=conflict-fields] tbody tr')
    expect(rows.map((r) => [r.get('th').text(), r.get('[data-test=mine]').text(), r.get('[data-test=theirs]').text()])).toEqual([
      ['Title', 'My title', 'Their title'],
      ['Price', '12.00', '10.00'],
    ])
    expect(sheet.get('[data-row="1"][data-test=row]').classes()).toContain('bg-amber-100')
    await block.get('[data-test=keep-mine]').trigger('click')
    expect(sheet.find('[data-test=conflicts]').exists()).toBe(false)
    await sheet.get('[data-test=save]').trigger('click')
    await flushPromises()
    expect(host.commits[1]).toEqual([
      { edit: 'update', id: 1, version: 2, values: { title: text('My title'), price: amount('12.00') } },
    ])
    expect(host.records[0]!.values).toEqual([text('My title'), amount('12.00'), { type: 'integer', value: 1999 }])
    expect(grid().dirty).toBe(false)
  })

  it('taking theirs on one field keeps the other edit; on the only field it drops the edit and its lease', async () => {
    const host = new FakeHost(3)
    const { sheet } = await staleSave(
      host,
      () => {
        grid().edit(1, 'title', text('Mine'))
        grid().edit(1, 'price', amount('12.00'))
      },
      () => host.theirEdit(1, { title: text('Theirs') }, 'Ann'),
    )
    expect(sheet.get('[data-test=conflict-sentence]').text()).toBe(
      'Ann saved this record while you were editing it. Both versions are shown here — nothing is chosen for you.',
    )
    await sheet.get('[data-field=title] [data-test=take-field]').trigger('click')
    expect(grid().pending[1]?.values).toEqual({ price: amount('12.00') })
    expect(host.calls).not.toContain('unlock 1')
    await sheet.get('[data-field=price] [data-test=take-field]').trigger('click')
    await flushPromises()
    expect(grid().pending[1]).toBeUndefined()
    expect(host.calls).toContain('unlock 1')
    expect(sheet.find('[data-test=conflicts]').exists()).toBe(false)
    expect(grid().saveError).toBeNull()
  })

  it.each([
    ['deleted by somebody else', 'gone', ['let-go'], 'This record is not here to compare — it may have been deleted by somebody else.'],
    ['marked for deletion here and changed by Ann', 'deleting', ['keep-record', 'delete-anyway'], 'You are deleting this record, but Ann changed it after you last read it.'],
  ] as const)('a record %s offers only its own answers', async (_name, how, buttons, sentence) => {
    const host = new FakeHost(3)
    const { sheet } = await staleSave(
      host,
      () => (how === 'gone' ? grid().edit(2, 'title', text('Mine')) : grid().toggleDelete(2)),
      () =>
        how === 'gone'
          ? (host.records = host.records.filter((r) => r.id !== 2))
          : host.theirEdit(2, { title: text('Theirs') }, 'Ann'),
    )
    const block = sheet.get('[data-test=conflict][data-row="2"]')
    expect(block.get('[data-test=conflict-sentence]').text()).toBe(sentence)
    expect(block.findAll('button').map((b) => b.attributes('data-test'))).toEqual(buttons)
  })

  it('“Delete it anyway” deletes the newer version; “Discard this change” sends nothing for the record', async () => {
    const host = new FakeHost(3)
    const { sheet } = await staleSave(
      host,
      () => {
        grid().toggleDelete(2)
        grid().edit(3, 'title', text('Mine'))
      },
      () => {
        host.theirEdit(2, { title: text('Theirs') }, 'Ann')
        host.records = host.records.filter((r) => r.id !== 3)
      },
    )
    await sheet.get('[data-row="2"] [data-test=delete-anyway]').trigger('click')
    await sheet.get('[data-row="3"] [data-test=let-go]').trigger('click')
    await sheet.get('[data-test=save]').trigger('click')
    await flushPromises()
    expect(host.commits[1]).toEqual([{ edit: 'delete', id: 2, version: 2 }])
    expect(host.records.map((r) => r.id)).toEqual([1])
  })
})

function grid() {
  return useGridStore()
}
