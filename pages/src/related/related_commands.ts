// What the related panels and the stranding check ask of the open database: the records a
// relationship links to one record, the relationships themselves, and the commits and leases
// of the far table's records. Bound to the page's host client, and in tests to a small fake.

import type { Related } from '../generated/protocol'
import type { HostClient } from '../host/host_client'
import { host } from '../host/services'
import { pageGridCommands } from '../records/grid_host'
import { useRelationshipsStore } from '../schema/relationships'
import { readRowPage } from '../records/reading'
import type { GridCommands } from '../records/grid_commands'
import type { RowPage, SortKey } from '../generated/protocol'

/** Every call may reject; the stores turn each failure into a `HostError`. */
export interface RelatedCommands extends Pick<GridCommands, 'table' | 'commit' | 'lockRecord' | 'unlockRecord'> {
  relationships(): Promise<Related[]>
  relatedRows(relationship: string, table: string, id: number, sort: SortKey[], offset: number, limit: number): Promise<RowPage>
}

/** The panels' calls: the far table's descriptions, commits and leases go the grid's way (the
 *  same reading and plain copies); relationships come from the shared relationships store,
 *  loaded on first use. */
export function relatedCommandsOver(client: HostClient, grid: GridCommands): RelatedCommands {
  return {
    table: (table) => grid.table(table),
    commit: (table, edits, relatedTo) => grid.commit(table, edits, relatedTo),
    lockRecord: (table, id) => grid.lockRecord(table, id),
    unlockRecord: (table, id) => grid.unlockRecord(table, id),
    async relationships() {
      const store = useRelationshipsStore()
      if (!store.loaded) await store.load()
      return store.all
    },
    relatedRows: async (relationship, table, id, sort, offset, limit) =>
      readRowPage(
        await client.relatedRows(relationship, table, id, sort.map(({ field, descending }) => ({ field, descending })), offset, limit),
      ),
  }
}

/** The related panels' calls over the page's own host. */
export function pageRelatedCommands(): RelatedCommands {
  return relatedCommandsOver(host(), pageGridCommands())
}
