// A field's rules as the user types them, and their reading into the list the program
// takes. Values are read as the field's type reads them, so a value the field could never
// hold is flagged in its box before anything is sent; the program checks the records.

import type { FieldType, Rule } from '../generated/protocol'
import { entryText, problemWording, readEntry, type Typing, type Wording } from '../values/entry'
import type { Value } from '../values/value'

/** The most rules one field may carry. */
export const ruleLimit = 8

export type RuleKind = Rule['rule']
export const ruleKinds: readonly RuleKind[] = ['one_of', 'between', 'must_be_true']

export interface RuleDraft {
  rule: RuleKind
  /** Allowed values, one a line. */
  values: string
  several: boolean
  from: string
  to: string
  formula: string
}

export function emptyRule(rule: RuleKind = 'one_of'): RuleDraft {
  return { rule, values: '', several: false, from: '', to: '', formula: '' }
}

export function draftOfRule(rule: Rule, typing: Typing): RuleDraft {
  const shown = (value: Value | null) => (value === null ? '' : entryText(value, typing))
  switch (rule.rule) {
    case 'one_of':
      return { ...emptyRule('one_of'), values: rule.values.map((v) => entryText(v, typing)).join('\n'), several: rule.several === true }
    case 'between':
      return { ...emptyRule('between'), from: shown(rule.from), to: shown(rule.to) }
    case 'must_be_true':
      return { ...emptyRule('must_be_true'), formula: rule.formula }
  }
}

/** Only text can hold several of its allowed values, one a line. */
export const canHoldSeveral = (type: FieldType) => type.kind === 'text' || type.kind === 'memo'

export type RuleBox = 'values' | 'from' | 'to' | 'formula'
export type RulesReading = { rules: Rule[] } | { incomplete: number } | { problem: Wording; rule: number; box: RuleBox }

type One = { rule: Rule } | { incomplete: true } | { problem: Wording; box: RuleBox }

function readOne(draft: RuleDraft, type: FieldType, typing: Typing, year: number): One {
  const read = (text: string, box: RuleBox): { value: Value } | { problem: Wording; box: RuleBox } => {
    const reading = readEntry(text.trim(), type, typing)
    return 'problem' in reading ? { problem: problemWording(reading.problem, type, typing, year), box } : reading
  }
  switch (draft.rule) {
    case 'one_of': {
      const lines = draft.values.split('\n').map((line) => line.trim()).filter((line) => line !== '')
      if (lines.length === 0) return { incomplete: true }
      const values: Value[] = []
      for (const line of lines) {
        const value = read(line, 'values')
        if ('problem' in value) return value
        values.push(value.value)
      }
      return { rule: draft.several && canHoldSeveral(type) ? { rule: 'one_of', values, several: true } : { rule: 'one_of', values } }
    }
    case 'between': {
      if (draft.from.trim() === '' && draft.to.trim() === '') return { incomplete: true }
      const ends: (Value | null)[] = []
      for (const [text, box] of [[draft.from, 'from'], [draft.to, 'to']] as const) {
        if (text.trim() === '') {
          ends.push(null)
          continue
        }
        const value = read(text, box)
        if ('problem' in value) return value
        ends.push(value.value)
      }
      return { rule: { rule: 'between', from: ends[0] ?? null, to: ends[1] ?? null } }
    }
    case 'must_be_true':
      return draft.formula.trim() === '' ? { incomplete: true } : { rule: { rule: 'must_be_true', formula: draft.formula.trim() } }
  }
}

/** Reads every draft in order; the first one that is not ready is named by its place. */
export function readRules(drafts: readonly RuleDraft[], type: FieldType, typing: Typing, year: number): RulesReading {
  const rules: Rule[] = []
  for (const [index, draft] of drafts.entries()) {
    const one = readOne(draft, type, typing, year)
    if ('problem' in one) return { problem: one.problem, rule: index, box: one.box }
    if ('incomplete' in one) return { incomplete: index }
    rules.push(one.rule)
  }
  return { rules }
}
