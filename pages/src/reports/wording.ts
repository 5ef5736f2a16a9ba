// How values read on report pages: a record's value for its field, a group's key, a figure
// with its summary, and the label of a summary. Every text made here is drawn as text.

import { computed, type ComputedRef } from 'vue'
import { useI18n } from 'vue-i18n'
import { dateShape } from '../settings/settings'
import { pageFormattingLanguage } from '../values/dates'
import type { Criterion, Figure, Find, Summary, Total, Value } from '../generated/protocol'
import type { FieldLike } from '../values/value'
import { allowsSeveral, joinChoices } from '../values/choices'
import { formatInteger, renderValue, type Showing } from '../values/display'

export type Say = (key: string, params?: Record<string, unknown>) => string

export interface Wording {
  display(value: Value, field: FieldLike | undefined): string
  key(value: Value, field: FieldLike | undefined): string
  figure(value: Value | undefined, summary: Summary, field: FieldLike | undefined): string
  summaryLabel(total: Pick<Total, 'field' | 'summary'> & { label?: string | null }, fields: readonly FieldLike[]): string
  blankNull(value: Value, field: FieldLike | undefined): string
  name(ident: string, fields: readonly FieldLike[]): string
}

export function wording(say: Say, showing: Showing): Wording {
  const display = (value: Value, field: FieldLike | undefined) =>
    value.type === 'text' && field && allowsSeveral(field)
      ? joinChoices(value.value, say('host.listSeparator'))
      : renderValue(value, showing, field?.field_type ?? null)
  const name = (ident: string, fields: readonly FieldLike[]) => fields.find((f) => f.ident === ident)?.display_name ?? ident
  return {
    display,
    name,
    key: (value, field) => (value.type === 'integer' ? String(value.value) : display(value, field)),
    figure(value, summary, field) {
      if (value === undefined || value.type === 'null') return ''
      if (summary === 'count') return value.type === 'integer' ? formatInteger(value.value, showing.language) : ''
      return field ? display(value, field) : ''
    },
    summaryLabel(total, fields) {
      if (total.label) return total.label
      return say(`reports.summaryOf.${total.summary}`, { field: name(total.field, fields) })
    },
    blankNull: (value, field) => (value.type === 'null' ? '' : display(value, field)),
  }
}

/** A find's criteria as a sentence: the requests joined by "or", each request's criteria by
 *  "and", the omitted ones after "except"; "Every record" when nothing narrows. */
export function criteriaInWords(find: Find, fields: readonly FieldLike[], say: Say, show: (value: Value, field: FieldLike | undefined) => string): string {
  const and = ` ${say('find.and')} `
  const or = ` ${say('find.or')} `
  const criterion = (c: Criterion) => {
    const field = fields.find((f) => f.ident === c.field)
    const head = `${field?.display_name ?? c.field} ${say(`find.tests.${c.test}`)}`
    if (c.test === 'empty' || c.test === 'not_empty') return head
    if (c.test === 'between') return `${head} ${show(c.value.from, field)}${and}${show(c.value.to, field)}`
    return `${head} ${typeof c.value === 'string' ? c.value : show(c.value, field)}`
  }
  const joined = (omit: boolean) =>
    find.requests
      .filter((r) => r.omit === omit && r.criteria.length > 0)
      .map((r) => r.criteria.map(criterion).join(and))
      .join(or)
  const kept = joined(false)
  const omitted = joined(true)
  const text = kept === '' ? say('reports.everyRecord') : kept
  return omitted === '' ? text : `${text}, ${say('reports.except')} ${omitted}`
}

/** A figure's field among the table's fields. */
export const figureField = (figure: Pick<Figure, 'field'>, fields: readonly FieldLike[]) => fields.find((f) => f.ident === figure.field)

/** The wording of the pages in the interface language and the formatting in force. */
export function usePageWording(): ComputedRef<Wording> {
  const { t } = useI18n()
  return computed(() =>
    wording((key, params = {}) => t(key, params), { language: pageFormattingLanguage(), shape: dateShape.value, yes: t('grid.yes'), no: t('grid.no') }),
  )
}
