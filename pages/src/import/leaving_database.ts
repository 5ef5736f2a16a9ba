// Before the window turns to another database: a folder import under way ends after its
// current file, then the folder import, the join offers and the last import report are dropped.

import { useStructureStore } from '../structure/structure_store'
import { useImportFolderStore } from './folder_store'
import { useJoinOfferStore } from './join_offer_store'

export async function leaveImports(): Promise<void> {
  const folder = useImportFolderStore()
  await folder.runEnded()
  folder.reset()
  useJoinOfferStore().clear()
  useStructureStore().keepImport(null)
}
