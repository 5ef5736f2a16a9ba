// The words of panel lines: the name a line goes by in messages, what a record holds now
// where it differs from what was typed, and the line that was not saved, shared by the
// panel, the unsaved bar and the leaving question.

import { wordsOf, type Translator } from '../i18n'
import { renderFailure } from '../i18n/render'
import { shownValue } from '../values/choices'
import type { Showing } from '../values/display'
import { sameValue, type Value } from '../values/value'
import type { PanelField } from './offers'
import type { HeldRow } from './panels_store'

export function notSavedLine(composer: Translator, row: HeldRow, tableName: string): string {
  const record = row.name === '' ? composer.t('panel.newMark', {}) : row.name
  const reason = row.refusal ? renderFailure(wordsOf(composer), row.refusal) : ''
  return composer.t('panel.notSaved', { record, table: tableName, reason })
}

/** A line's name: the shown text of its first value that is not empty, the join fields
 *  (`joined`) last, since every line of a panel shares theirs; empty when all are. */
export function lineName(values: Readonly<Record<string, Value>>, fields: readonly PanelField[], joined: readonly string[], showing: Showing, separator: string): string {
  const own = (f: PanelField) => !joined.includes(f.ident)
  for (const f of [...fields.filter(own), ...fields.filter((f) => !own(f))]) {
    const value = values[f.ident]
    if (value === undefined || value.type === 'null') continue
    const text = shownValue(value, f, showing, separator).text
    if (text.trim() !== '') return text
  }
  return ''
}

/** What the record holds now in the fields that were typed, where that differs from the typing. */
export function changedSince(
  typed: Readonly<Record<string, Value>>,
  now: Readonly<Record<string, Value>>,
  fields: readonly PanelField[],
  showing: Showing,
  separator: string,
): { field: string; name: string; text: string }[] {
  return fields.flatMap((f) => {
    const mine = typed[f.ident]
    const theirs = now[f.ident] ?? { type: 'null' }
    if (mine === undefined || sameValue(mine, theirs)) return []
    return [{ field: f.ident, name: f.display_name, text: shownValue(theirs, f, showing, separator).text }]
  })
}
