// How the items of a form look on a canvas: the lettering of a named style, the text of a
// field's label and the name a width stop gives an item. Plain functions, so that the
// designer, Browse on a form, the find screen and printed pages draw alike.

import type { CSSProperties } from 'vue'
import type { Item, Style } from '../generated/protocol'
import type { FieldLike } from '../values/value'
import { valueLines } from './layout'

/** The lettering of a named style, as the element's style takes it. */
export type Look = CSSProperties

type FieldItem = Extract<Item, { item: 'field' }>

/** The style an item wears, or none when it names none or one that is not held. */
export function worn(name: string | null, styles: ReadonlyMap<string, Style>): Style | null {
  return name === null ? null : (styles.get(name) ?? null)
}

/** A text item's lettering in a named style. */
export function textLook(style: Style): Look {
  return {
    fontSize: `${style.size_pt}pt`,
    fontWeight: style.bold ? '600' : '400',
    fontStyle: style.italic ? 'italic' : 'normal',
    textAlign: style.align,
    color: style.color,
  }
}

/** A field value's lettering in a named style: what is at its default is left out. */
export function valueLook(style: Style): Look {
  const look: Look = { fontSize: `${style.size_pt}pt` }
  if (style.bold) look.fontWeight = '600'
  if (style.italic) look.fontStyle = 'italic'
  if (style.align !== 'left') look.textAlign = style.align
  if (style.color.toLowerCase() !== '#000000') look.color = style.color
  return look
}

/** A field label's lettering in a named style: its size, in proportion. */
export function labelLook(style: Style): Look {
  return { fontSize: `${Math.round(((style.size_pt * 12) / 14) * 100) / 100}pt` }
}

export interface FieldShape {
  missing: boolean
  long: boolean
  tall: boolean
}

/** Whether a field item's field is gone, is a memo, or shows two lines or more of text. */
export function fieldShape(item: FieldItem, field: FieldLike | null, styles: ReadonlyMap<string, Style>): FieldShape {
  const kind = field?.field_type.kind
  return { missing: field === null, long: kind === 'memo', tall: kind === 'text' && valueLines(item, styles) >= 2 }
}

/** The name of an item as a width stop tells it; empty for a box. */
export function itemName(item: Item, fields: readonly FieldLike[]): string {
  const raw =
    item.item === 'field'
      ? (item.label ?? fields.find((f) => f.ident === item.field)?.display_name ?? item.field)
      : item.item === 'text'
        ? item.text
        : item.item === 'button'
          ? item.label
          : item.item === 'related'
            ? item.relationship
            : ''
  const plain = raw.trim().replace(/\s+/g, ' ')
  return [...plain].length > 40 ? `${[...plain].slice(0, 39).join('')}…` : plain
}
