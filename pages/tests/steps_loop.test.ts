// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { Step } from '../src/generated/protocol'
import { pressButton } from '../src/steps/runner'
import { text } from './grid_fake_host'
import { numbered } from './records'
import { macro, settle, world, type World } from './steps_fixture'

const bump: Step = { step: 'set_field', field: 'year', formula: 'Year + 1' }
const everyRecord: Step = { step: 'for_each_record', name: 'Bump' }

/** Presses a button that runs "Bump" on every record, answering the question with `answer`. */
async function run(w: World, answer: boolean | 'again' = true, steps: Step[] = [everyRecord]) {
  const pressed = pressButton(steps)
  await settle()
  const asked = w.pressing.asking
  if (asked) w.pressing.answerLoop(answer)
  await pressed
  return { asked, problem: w.pressing.problem, held: w.pressing.held, ran: w.pressing.ran }
}

const years = (w: World) => w.table.records.map((r) => { const year = r.values[2]!; return year.type === 'integer' ? Number(year.value) : null })

describe('a run over every record found', () => {
  it('asks, then sets and saves each record, and says what changed', async () => {
    const w = await world(10)
    w.macros = [macro('Bump', [bump, { step: 'save_record' }])]
    await w.grid.nextRecord()
    const done = await run(w)
    expect(done.asked).toMatchObject({ name: 'Bump', count: 10, resume: null })
    expect(done).toMatchObject({ problem: null, held: null, ran: 'Ran “Bump” on all 10 records found: 10 changed.' })
    expect(years(w)).toEqual(Array(10).fill(2001))
    // One commit per record, and the user is back where they were.
    expect(w.table.commits.length).toBe(10)
    expect([w.grid.formIndex, w.grid.total, w.grid.dirty, w.pressing.loop]).toEqual([1, 10, false, null])
  })

  it('stopped on the third of ten keeps the three saved and the rest untouched, and carries on later', async () => {
    const w = await world(10)
    w.macros = [macro('Bump', [bump])]
    const commit = w.table.commit.bind(w.table)
    w.table.commit = async (table, edits) => {
      const done = await commit(table, edits)
      if (w.table.commits.length === 3) w.pressing.stopLoop()
      return done
    }
    const stopped = await run(w)
    expect(stopped.held).toBe('You stopped “Bump” after 3 of 10 records: 3 changed. The rest were left unchanged.')
    expect(years(w)).toEqual([2001, 2001, 2001, ...Array(7).fill(2000)])

    w.table.commit = commit
    const carried = await run(w, true)
    expect(carried.asked?.resume).toEqual({ done: 3, remaining: 7, total: 10 })
    expect(carried.ran).toBe('Carried on with “Bump” on the 7 records not done yet: 7 changed.')
    expect(years(w)).toEqual(Array(10).fill(2001))
    // Done: the next run asks afresh.
    expect((await run(w, false)).asked?.resume).toBeNull()
  })

  it('carrying on offers only the records still found; starting again runs them all', async () => {
    const w = await world(6)
    w.macros = [macro('Bump', [bump])]
    w.pressing.rememberRun(JSON.stringify(['books', 'Bump', null, []]), { remaining: [5, 6, 99], done: 4, total: 7 })
    const again = await run(w, 'again')
    expect(again.asked?.resume).toEqual({ done: 4, remaining: 2, total: 7 })
    expect(again.ran).toBe('Ran “Bump” on all 6 records found: 6 changed.')
  })

  it('a run under a find that stopped part way is carried on, though the records it saved stay in the found set', async () => {
    const w = await world(6)
    w.macros = [macro('Bump', [bump])]
    await w.grid.show('books', numbered([1, 2, 3, 4, 5, 6]), 'All six')
    w.table.holders.set(4, 'Ana Silva')
    await run(w)
    w.grid.letGoOf(4)
    w.table.holders.clear()
    expect((await run(w)).asked?.resume).toEqual({ done: 3, remaining: 3, total: 6 })
  })

  it('counts records passed over by a test and records gone meanwhile, and a run that changes nothing', async () => {
    const w = await world(5)
    w.table.records[1]!.values[2] = { type: 'integer', value: 1990 }
    w.macros = [macro('Bump', [bump, { step: 'only_if', when: 'Year > 1995' }, { step: 'set_field', field: 'title', formula: '"kept"' }])]
    const found = w.table.foundIds.bind(w.table)
    w.table.foundIds = async () => [...(await found()), 77]
    const done = await run(w)
    expect(done.ran).toBe('Ran “Bump” on all 6 records found: 4 changed, 1 skipped because a test did not pass, 1 skipped because it had gone.')
    // The passed-over record lost what the steps before the test staged on it.
    expect(w.table.row(2).values).toEqual([text('Book 2'), w.table.row(2).values[1], { type: 'integer', value: 1990 }])

    w.macros = [macro('Bump', [{ step: 'set_field', field: 'title', formula: 'Title' }])]
    w.table.foundIds = found
    expect((await run(w)).ran).toBe('Ran “Bump” on all 5 records found: none changed.')
  })

  it('a record another person edits stops the run with their name, the records before it saved', async () => {
    const w = await world(6)
    w.macros = [macro('Bump', [bump])]
    w.table.holders.set(4, 'Ana Silva')
    const done = await run(w)
    expect(done.problem).toBe(
      'Ran “Bump” on 3 of 6 records and stopped at “4”. The 3 before it are saved; the rest were left unchanged. “4” would not take the change: This record is being edited by Ana Silva — try again when they have finished.',
    )
    expect(years(w)).toEqual([2001, 2001, 2001, 2000, 2000, 2000])
    // The record it stopped at is shown with what the steps staged on it, unsaved.
    expect([w.grid.rows[w.grid.formIndex]?.id, w.grid.pending[4]?.values.year]).toEqual([4, { type: 'integer', value: 2001 }])
    // Once that is let go, the next run can carry on from that record.
    w.grid.letGoOf(4)
    w.table.holders.clear()
    const carried = await run(w)
    expect(carried.asked?.resume).toEqual({ done: 3, remaining: 3, total: 6 })
    expect(years(w)).toEqual(Array(6).fill(2001))
  })

  it('a run stopped at a record its find no longer holds shows that record alone, with what was staged', async () => {
    const w = await world(6)
    w.macros = [macro('Bump', [bump])]
    const all = { requests: [1, 2, 3, 4, 5, 6].map((id) => ({ criteria: [{ field: '_id', test: 'is' as const, value: { type: 'integer' as const, value: id } }], omit: false })) }
    await w.grid.show('books', all, 'Everything', null)
    w.table.holders.set(4, 'Ana Silva')
    w.table.unlocated.add(4)
    expect((await run(w)).problem).toMatch(/stopped at “4”/)
    expect([w.grid.rows.map((r) => r.id), w.grid.total, w.grid.findName, w.grid.pending[4]?.values.year]).toEqual([[4], 1, null, { type: 'integer', value: 2001 }])
  })

  it('a step that fails on a record ends the run there with the step\'s own words', async () => {
    const w = await world(3)
    w.macros = [macro('Bump', [{ step: 'set_field', field: 'year', formula: 'Gone + 1' }])]
    expect((await run(w)).problem).toBe(
      '“Bump” stopped at the first record, “1”, so nothing was saved and the rest were left unchanged. “Year” cannot be set: the formula “Gone + 1” cannot be worked out any more; a field it uses may have gone.',
    )
    expect(w.table.commits).toEqual([])
  })

  it.each([
    ['a step that asks once per record', [macro('Bump', [bump, { step: 'run_macro', name: 'Ask' }]), macro('Ask', [{ step: 'show_message', formula: '"?"' }])], 'problem', '“Bump” holds a step that cannot run on every record — one that leaves the record, asks something once per record or deletes it — so it was not run.'],
    ['no macro', [], 'problem', 'There is no macro called “Bump” any more.'],
  ] as const)('is refused before any question for %s', async (_case, macros, kind, note) => {
    const w = await world(3)
    w.macros = [...macros]
    const done = await run(w)
    expect([done.asked, done[kind]]).toEqual([null, note])
  })

  it.each([
    [0, true, 'held', 'No records are found, so “Bump” had nothing to run on, and the rest of the steps did not run.'],
    [3, false, 'held', '“Bump” was not run, and the rest of the steps did not run.'],
  ] as const)('with %i records and the answer %s holds the press', async (count, answer, kind, note) => {
    const w = await world(count)
    w.macros = [macro('Bump', [bump])]
    expect((await run(w, answer, [everyRecord, { step: 'set_field', field: 'title', formula: '"after"' }]))[kind]).toBe(note)
    expect(w.grid.dirty).toBe(false)
  })

  it('is refused with unsaved edits, and when the role may not change records', async () => {
    const w = await world(2)
    w.macros = [macro('Bump', [bump])]
    expect((await run(w, true, [{ step: 'set_field', field: 'title', formula: '"x"' }, everyRecord])).problem).toBe(
      'Save or discard your changes before running a macro on every record.',
    )
    w.grid.discard()
    w.table.def.rights = { create: true, update: false, delete: true }
    await w.grid.reload()
    expect((await run(w)).problem).toBe('You are not allowed to change records in “Books”.')
  })

  it('leaving the table stops the run after the current record, and its note survives the change', async () => {
    const w = await world(5)
    w.macros = [macro('Bump', [bump])]
    const commit = w.table.commit.bind(w.table)
    let opening: Promise<void> | null = null
    w.table.commit = async (table, edits) => {
      const done = await commit(table, edits)
      if (w.table.commits.length === 2) opening = w.grid.open('books')
      return done
    }
    const done = await run(w)
    await opening
    expect(done.held).toBe('You stopped “Bump” after 2 of 5 records: 2 changed. The rest were left unchanged.')
    w.pressing.left('books')
    expect(w.pressing.held).toBe(done.held)
  })
})
