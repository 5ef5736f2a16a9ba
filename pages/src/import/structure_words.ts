// The structure summary in words: a field's type and rules, a join, and the lines of what an
// import did. Each function takes the words of the interface language.

import type { FieldDef, Related, Rule } from '../generated/protocol'
import { joinList, type Words } from '../i18n/render'
import { entryText, type Typing } from '../values/entry'
import { leftOutSentences } from './folder_rows'
import type { ImportReport, ReportFile } from '../stores/import_report'

export function typeWords(words: Words, field: FieldDef): string {
  const type = field.field_type
  const kind = words.t(`designer.kinds.${type.kind}`)
  if (type.kind === 'text' && typeof type.max_len === 'number') return words.t('designer.fields.sized', { kind, size: type.max_len })
  if (type.kind === 'decimal') return words.t('designer.fields.sized', { kind, size: type.scale })
  return kind
}

function ruleWords(words: Words, rule: Rule, typing: Typing): string {
  const kind = words.t(`designer.rules.kinds.${rule.rule}`)
  if (rule.rule === 'must_be_true') return words.t('structure.rule.says', { kind, detail: rule.formula })
  if (rule.rule === 'one_of') return words.t('structure.rule.says', { kind, detail: joinList(words, rule.values.map((v) => entryText(v, typing))) })
  const from = rule.from === null ? '' : entryText(rule.from, typing)
  const to = rule.to === null ? '' : entryText(rule.to, typing)
  const detail = from && to ? words.t('structure.rule.range', { from, to }) : from ? words.t('structure.rule.atLeast', { value: from }) : words.t('structure.rule.atMost', { value: to })
  return words.t('structure.rule.says', { kind, detail })
}

/** Every rule a field carries, one line each. */
export function ruleLines(words: Words, field: FieldDef, typing: Typing): string[] {
  const lines: string[] = []
  if (field.required) lines.push(words.t('designer.fields.required'))
  if (field.unique) lines.push(words.t('designer.fields.unique'))
  if (field.formula !== null && field.summarises) lines.push(words.t('structure.rule.acrossJoin', { formula: field.formula }))
  else if (field.formula !== null && field.calculated) lines.push(words.t('structure.rule.formula', { formula: field.formula }))
  const start = field.default_value
  if (start !== null) {
    const what =
      start.default === 'today'
        ? words.t('designer.default.todayWord')
        : start.default === 'now'
          ? words.t('designer.default.nowWord')
          : start.default === 'expression'
            ? start.sql
            : entryText(start.value, typing)
    lines.push(words.t('designer.fields.default', { what }))
  }
  for (const rule of field.rules) lines.push(ruleWords(words, rule, typing))
  return lines
}

/** How a join runs, in one sentence. */
export function joinWords(words: Words, r: Related): string {
  const pairs = r.from_field_names.map((from, i) => words.t('structure.join.pair', { from, to: r.to_field_names[i] ?? '' }))
  const fields = joinList(words, pairs)
  if (r.from_many === 'several' && r.to_many === 'several') {
    return words.t('structure.join.manyToMany', { from: r.from_table_name, to: r.to_table_name, fields })
  }
  if (r.to_many === 'several') return words.t('structure.join.hasMany', { from: r.from_table_name, to: r.to_table_name, fields })
  if (r.from_many === 'several') {
    const swapped = r.to_field_names.map((from, i) => words.t('structure.join.pair', { from, to: r.from_field_names[i] ?? '' }))
    return words.t('structure.join.hasMany', { from: r.to_table_name, to: r.from_table_name, fields: joinList(words, swapped) })
  }
  return words.t('structure.join.hasOne', { from: r.from_table_name, to: r.to_table_name, fields })
}

const n = (words: Words, key: string, count: number, more: Record<string, unknown> = {}) => words.t(key, { ...more, count }, count)

/** What one file of an import did, its first line then the lines under it. */
export function fileLines(words: Words, f: ReportFile): string[] {
  const file = f.name
  const table = f.table ?? ''
  switch (f.state) {
    case 'failed':
      return [words.t('structure.import.failed', { file, why: f.reason ?? '' })]
    case 'notReached':
      return [words.t('structure.import.notReached', { file })]
    case 'importing':
      return [words.t('structure.import.importing', { file })]
    case 'unticked':
      return [f.reason ? words.t('structure.import.unreadable', { file, why: f.reason }) : words.t('structure.import.unticked', { file })]
  }
  const lines: string[] = []
  if (f.updated !== null) {
    lines.push(n(words, 'structure.import.updated', f.updated, { file, table }))
    if (f.records > 0) lines.push(n(words, 'structure.import.addedToo', f.records))
    if ((f.unchanged ?? 0) > 0) lines.push(n(words, 'structure.import.sameToo', f.unchanged ?? 0))
    if ((f.leftOut ?? 0) > 0) lines.push(n(words, 'structure.import.leftOutToo', f.leftOut ?? 0))
  } else if (f.added) {
    lines.push(n(words, 'structure.import.added', f.records, { file, table }))
  } else {
    lines.push(n(words, 'structure.import.became', f.records, { file, table }))
  }
  if (f.emptied > 0) lines.push(n(words, 'structure.import.emptied', f.emptied))
  if (f.widened.length > 0) lines.push(n(words, 'structure.import.widened', f.widened.length, { fields: joinList(words, f.widened) }))
  return [...lines, ...f.notes]
}

/** The lines of the files a folder listing did not offer, one per reason as the folder step
 *  words them, and of the folders not looked in. */
export function leftOutLines(words: Words, report: ImportReport): string[] {
  return leftOutSentences(words, report.leftOut, report.folders)
}
