// The words of a panel line that was not saved, shared by the panel, the unsaved bar and the
// leaving question.

import { wordsOf, type Translator } from '../i18n'
import { renderFailure } from '../i18n/render'
import type { HeldRow } from './panels_store'

export function notSavedLine(composer: Translator, row: HeldRow, tableName: string): string {
  const record = row.name === '' ? composer.t('panel.newMark', {}) : row.name
  const reason = row.refusal ? renderFailure(wordsOf(composer), row.refusal) : ''
  return composer.t('panel.notSaved', { record, table: tableName, reason })
}
