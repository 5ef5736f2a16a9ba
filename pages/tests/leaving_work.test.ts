// @vitest-environment node
// What leaving a database waits for and drops, of the parts above the stores: with none of
// them loaded nothing is asked or awaited, and once they register each is asked, awaited
// and dropped in turn. This file loads neither the grid nor the imports.
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { dropImports, importWork, leaveImports, leaveRecordsThen, recordRunEnded, recordWork } from '../src/stores/leaving_work'
import { reportOfOneFile } from '../src/stores/import_report'
import { useStructureStore } from '../src/stores/structure'

const outcome = { table: 'Orders', rows_imported: 3, emptied: [], updated: 0, unchanged: 0, left_out: 0 }
const keptReport = reportOfOneFile({ name: 'ord.csv', outcome, added: false, updating: false, notes: [], widened: [] })

describe('leaving a database', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('goes on at once while no part has registered, and still drops the last import report', async () => {
    const went: string[] = []
    leaveRecordsThen(() => went.push('going'), () => went.push('stayed'))
    expect(went).toEqual(['going'])
    await expect(recordRunEnded()).resolves.toBeUndefined()
    const structure = useStructureStore()
    structure.keepImport(keptReport)
    await leaveImports()
    expect(structure.lastImport).toBeNull()
  })

  it('asks the grid, waits for its run, and ends and drops every import part before the report', async () => {
    const said: string[] = []
    recordWork({
      leaveThen: (_going, stayed) => (said.push('asked'), stayed()),
      runEnded: async () => void said.push('run ended'),
    })
    leaveRecordsThen(() => said.push('going'), () => said.push('stayed'))
    await recordRunEnded()
    expect(said).toEqual(['asked', 'stayed', 'run ended'])

    said.length = 0
    let finish = () => {}
    importWork('folder', { runEnded: () => new Promise<void>((done) => (finish = () => (said.push('folder ended'), done()))), drop: () => said.push('folder dropped') })
    importWork('wizard', { drop: () => said.push('wizard dropped') })
    importWork('wizard', { drop: () => said.push('wizard dropped again') })
    const structure = useStructureStore()
    structure.keepImport(keptReport)
    const leaving = leaveImports()
    await Promise.resolve()
    expect(said).toEqual([])
    finish()
    await leaving
    expect(said).toEqual(['folder ended', 'folder dropped', 'wizard dropped again'])
    expect(structure.lastImport).toBeNull()

    said.length = 0
    dropImports()
    expect(said).toEqual(['folder dropped', 'wizard dropped again'])
  })
})
