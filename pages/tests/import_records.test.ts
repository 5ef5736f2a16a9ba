// @vitest-environment node
// The import answers are read member by member against the generated records: what the
// program always writes (a sentence's Said, what an update check read) must be there, or the
// answer is not taken for one.
import { describe, expect, it } from 'vitest'
import { readCheck } from '../src/import/import_records'

const said = { key: 'import.widen', params: { field: 'Name' } }
const text = { kind: 'text', max_len: 10 }
const memo = { kind: 'memo' }
const reading = { file: 'ab12', token: 't1', choice: null, later: true }
const update = { updated: 1, unchanged: 0, added: 0, unmatched: 0, blank: 0, stops: [], stops_more: 0, stopping_rows: 0, reading }
const widening = { field: 'name', display_name: 'Name', from: text, to: memo, saves: 2, message: 'Name becomes longer text.', said }
const check = (more: object) => ({ emptied: [0], widenings: [], remarks: [], update: null, stops: [], sample: null, ...more })

describe('an import check as the program answers it', () => {
  it('reads a widening with its sentence inline, and keeps what the check read as it came', () => {
    const read = readCheck(check({ widenings: [widening], update }))
    expect(read.widenings).toEqual([widening])
    expect(read.update?.reading).toEqual(reading)
  })

  it.each([
    ['a remark without its Said', check({ remarks: [{ message: 'A remark.' }] })],
    ['a widening whose Said is no Said', check({ widenings: [{ ...widening, said: 'import.widen' }] })],
  ])('is refused whole for %s', (_label, answer) => {
    expect(() => readCheck(answer)).toThrow("the program's answer is not a readable sentence")
  })

  it.each([
    ['a widening without the type the field has now', check({ widenings: [{ ...widening, from: undefined }] }), (c: ReturnType<typeof readCheck>) => c.widenings, []],
    ['an update check without what it read', check({ update: { ...update, reading: { file: 'ab12' } } }), (c: ReturnType<typeof readCheck>) => c.update, null],
  ])('leaves out %s', (_label, answer, part, left) => {
    expect(part(readCheck(answer))).toEqual(left)
  })
})
