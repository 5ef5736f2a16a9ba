// Before the window turns to another database: a folder import under way ends after its
// current file, then the wizard, the folder import, the join offers and the last import report
// are dropped.

import { useStructureStore } from '../stores/structure'
import { useImportFolderStore } from './folder_store'
import { useImportStore } from './import_store'
import { useJoinOfferStore } from './join_offer_store'

/** Waits until a folder import under way has stopped after its current file. */
export function importsEnded(): Promise<void> {
  return useImportFolderStore().runEnded()
}

/** Drops what the imports knew of the database the window leaves. */
export function dropImports(): void {
  useImportStore().reset()
  useImportFolderStore().reset()
  useJoinOfferStore().clear()
  useStructureStore().keepImport(null)
}

export async function leaveImports(): Promise<void> {
  await importsEnded()
  dropImports()
}
