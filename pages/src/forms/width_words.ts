// The sentence that says why a form cannot take the width asked for.

import type { FieldDef, Item } from '../generated/protocol'
import { leastWidth, mostWidth, type WidthStop } from './layout'
import { itemName } from './looks'

type Translate = (key: string, params: Record<string, unknown>) => string

export function stopWording(t: Translate, stop: WidthStop, items: readonly Item[], fields: readonly FieldDef[]): string {
  if (stop.why !== 'item') return t('forms.width.limits', { least: leastWidth, most: mostWidth })
  const item = items[stop.index]
  const name = item ? itemName(item, fields) : ''
  return name === '' ? t('forms.width.pastUnnamed', { edge: stop.edge }) : t('forms.width.pastItem', { item: name, edge: stop.edge })
}
