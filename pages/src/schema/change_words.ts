// What the designer says about a change before it is made: the uses of a field in the
// confirmation of a delete, and the summary and the uses in the preview of a new type.
// Pure: the words come in, the lines go out.

import type { FieldType, FieldUsage, TypeChange, UnreadableDesign } from '../generated/protocol'
import { joinList, renderSaid, type Words } from '../i18n/render'

/** The rule fields as one "a, b and c" list of the language. */
export function conjunction(language: string, names: readonly string[]): string {
  return new Intl.ListFormat(language, { type: 'conjunction', style: 'long' }).format(names)
}

const designKinds = new Set(['find', 'form', 'macro', 'report', 'worksheet'])

/** What the designer says after a change that left saved designs it could not read. */
export function unreadableLine(designs: readonly UnreadableDesign[], words: Words, language: string): string {
  const named = designs.map((d) => (designKinds.has(d.kind) ? words.t(`engine.change.unreadable.${d.kind}`, { name: d.name }) : `“${d.name}”`))
  return words.t('designer.unreadable', { designs: conjunction(language, named) })
}

export interface DropConfirmation {
  /** The tests that read the field; while there are any, the field cannot be deleted. */
  tests: string[]
  testsHeading: string | null
  heading: string | null
  lines: string[]
}

/** The delete confirmation's lines for a field's usage. Lists a host left out read as empty.
 *  `along`: how many fields of the table go with it, which are said on their own. */
export function dropConfirmation(usage: FieldUsage, words: Words, language: string, along = 0): DropConfirmation {
  const tests = (usage.tests ?? []).map((test) =>
    test.form === null
      ? words.t('designer.confirm.testInMacro', { name: test.name })
      : words.t('designer.confirm.testOnButton', { label: test.name, form: test.form }),
  )
  // A macro already named for its test is said once, as the test.
  const testMacros = new Set((usage.tests ?? []).filter((test) => test.form === null).map((test) => test.name))
  const lines = [
    ...usage.unique_together.map((rule) => words.t('designer.together.reads', { fields: conjunction(language, rule) })),
    ...usage.checks.map((field) => words.t('designer.checks.reads', { field })),
    ...usage.summaries.map((use) => words.t('designer.confirm.summary', { field: use.field, table: use.table })),
    ...usage.highlights.map((field) => words.t('designer.confirm.highlight', { field })),
    ...usage.roles.map((role) => words.t('designer.confirm.role', { role })),
    ...usage.relationships,
    ...usage.saved_finds,
    ...usage.forms,
    ...(usage.macros ?? []).filter((name) => !testMacros.has(name)).map((name) => words.t('designer.confirm.macro', { name })),
    ...usage.reports,
    ...usage.worksheets.map((name) => words.t('designer.confirm.worksheet', { name })),
  ]
  let heading: string | null = null
  if (lines.length > 0) heading = words.t('designer.confirm.used', { count: lines.length })
  else if (tests.length === 0 && along === 0) heading = words.t('designer.confirm.nothingUses')
  const testsHeading = tests.length > 0 ? words.t('designer.confirm.blockedByTests', { count: tests.length }) : null
  return { tests, testsHeading, heading, lines }
}

/** A summary field of the table, and the joins its formula summarises across. */
export interface SummaryReach {
  name: string
  across: readonly string[]
}

/** The other fields of the table that a delete takes along: those worked out from the field,
 *  then the summaries across a join that matches on it (the join goes with the field). */
export function takenAlong(usage: FieldUsage, summaries: readonly SummaryReach[]): string[] {
  const out = [...usage.calculations]
  for (const summary of summaries) {
    if (out.includes(summary.name)) continue
    if (summary.across.some((join) => usage.relationships.includes(join))) out.push(summary.name)
  }
  return out
}

/** The preview's lines for the uses of a field that changes type. */
export function retypeUsageLines(usage: FieldUsage, words: Words): string[] {
  return [
    ...usage.calculations.map((name) => words.t('designer.retype.readByFormula', { name })),
    ...usage.checks.map((name) => words.t('designer.retype.readByRule', { name })),
    ...usage.relationships.map((name) => words.t('designer.retype.readByJoin', { name })),
    ...usage.summaries.map((use) => words.t('designer.retype.readBySummary', { field: use.field, table: use.table })),
    ...usage.highlights.map((field) => words.t('designer.retype.readByHighlight', { field })),
    ...usage.reports.map((name) => words.t('designer.retype.readByReport', { name })),
    ...usage.saved_finds.map((name) => words.t('designer.retype.readByFind', { name })),
    ...usage.worksheets.map((name) => words.t('designer.retype.readByWorksheet', { name })),
    ...usage.roles.map((role) => words.t('designer.retype.readByRole', { role })),
  ]
}

/** The preview's lines for the roles a field keeping what it showed starts hidden from: those
 *  that could not see what it was worked out from. */
export function keptHiddenLines(change: TypeChange, field: string, words: Words): string[] {
  return change.hidden_from.map((role) => words.t('designer.retype.keptHiddenFrom', { field, role }))
}

export function sameType(a: FieldType, b: FieldType): boolean {
  if (a.kind === 'text' && b.kind === 'text') return (a.max_len ?? null) === (b.max_len ?? null)
  if (a.kind === 'decimal' && b.kind === 'decimal') return a.scale === b.scale
  return a.kind === b.kind
}

export interface PreviewSummary {
  text: string
  /** Something would be lost: said as a warning. */
  warning: boolean
  /** The change cannot be made; the text says why. */
  blocked: boolean
}

/** A type's name inside a sentence: in lower case, but German keeps its nouns capitalised. */
export function typeInSentence(name: string, language: string): string {
  return language.startsWith('de') ? name : name.toLocaleLowerCase(language)
}

/** The summary line of a preview of a new type. `keeps`: a worked-out field is to keep the
 *  values it shows now as stored ones, which is a change even in the type it has. */
export function previewSummary(change: TypeChange, words: Words, language: string, keeps = false): PreviewSummary {
  if (change.blocked !== null || change.blocked_said !== null) {
    const text = renderSaid(words, change.blocked_said) ?? change.blocked ?? ''
    return { text, warning: true, blocked: true }
  }
  if (!keeps && sameType(change.from, change.to)) return { text: words.t('designer.retype.same'), warning: false, blocked: false }
  const said = (text: string, warning: boolean): PreviewSummary => ({
    text: keeps ? `${words.t('designer.retype.keeps')} ${text}` : text,
    warning,
    blocked: false,
  })
  const total = change.kept + change.lost
  if (total === 0) return said(words.t('designer.retype.nothing'), false)
  if (change.lost === 0) return said(words.t('designer.retype.allKept', { count: total }), false)
  const type = typeInSentence(words.t(`designer.kinds.${change.to.kind}`), language)
  const lost = words.t('designer.retype.someLost', { kept: change.kept, total, lost: change.lost, type, count: change.lost })
  const examples = words.t('designer.retype.examples', {
    examples: joinList(words, change.examples.map((example) => `“${example}”`)),
  })
  return said(`${lost} ${examples}`, true)
}
