// Choice lists: a field whose rule lists its values is typed with the list's help. A field
// holding one value gets suggestions under its box; a text field that may hold several gets
// ticks and keeps the ticked values one per line. The two controllers here hold the state and
// the keys; `ChoicePopup` draws the list.

import { displayValue, type Showing, type Shown } from './display'
import { entryText, type Typing } from './entry'
import type { FieldLike, Rule, Value } from './value'

export interface Listed {
  /** The listed values as entry text. */
  values: string[]
  /** Whether several of them may be chosen (text and memo fields only). */
  several: boolean
}

/** The list of a field: the values of its first list rule that has any, for fields that are
 *  neither worked out nor summaries; null when there is none. */
function listRule(field: FieldLike): Extract<Rule, { rule: 'one_of' }> | null {
  if (field.calculated || field.summarises) return null
  for (const rule of field.rules ?? []) if (rule.rule === 'one_of' && rule.values.length > 0) return rule
  return null
}

export function listedValues(field: FieldLike, typing: Typing): Listed | null {
  const rule = listRule(field)
  if (!rule) return null
  return { values: rule.values.map((value) => entryText(value, typing)), several: allowsSeveral(field) }
}

/** Whether a field's value holds several chosen values, one per line. */
export function allowsSeveral(field: FieldLike): boolean {
  const kind = field.field_type.kind
  return listRule(field)?.several === true && (kind === 'text' || kind === 'memo')
}

/** The non-blank lines of a several-values text (CR LF, CR and LF all end a line). */
export function choiceLines(text: string): string[] {
  return text.split(/\r\n|\r|\n/).filter((line) => line.trim() !== '')
}

/** A several-values text shown on one line: its lines joined with the separator. */
export function joinChoices(text: string, separator: string): string {
  return choiceLines(text).join(separator)
}

/** The display text of a value of a field: a several-values text shows its lines joined
 *  with the list separator, anything else its ordinary display text. */
export function shownValue(value: Value, field: FieldLike, showing: Showing, separator: string): Shown {
  if (value.type === 'text' && allowsSeveral(field)) {
    const text = joinChoices(value.value, separator)
    return { text, empty: text === '', numeric: false }
  }
  return displayValue(value, showing, field.field_type)
}

let lists = 0

/** A new identity for a list of a field's values, unique on this page. */
export function listIdentity(field: string): string {
  lists += 1
  return `choices-${field}-${lists}`
}

export function optionIdentity(list: string, index: number): string {
  return `${list}-${index}`
}

/** The keys the controllers read. */
export interface KeyLike {
  key: string
}

export type SuggestionAnswer = 'moved' | 'picked' | 'closed' | null

/** Suggestions under a box: which values are shown and which is marked. `text` is the box's
 *  text, read and written through the two functions given. */
export class Suggestions {
  open = false
  active = -1
  private filtered = false

  constructor(
    readonly values: readonly string[],
    private readonly text: () => string,
    private readonly put: (text: string) => void,
    private readonly markFirst = false,
  ) {}

  /** All values until the user types; then those containing the trimmed text. */
  get shown(): string[] {
    if (!this.filtered) return [...this.values]
    const typed = this.text().trim().toLowerCase()
    return this.values.filter((value) => value.toLowerCase().includes(typed))
  }

  get marked(): string | null {
    return this.open ? (this.shown[this.active] ?? null) : null
  }

  show(): void {
    if (this.values.length === 0) return
    this.open = true
    this.filtered = false
    this.active = this.shown.indexOf(this.text())
  }

  typing(): void {
    if (this.values.length === 0) return
    this.open = true
    this.filtered = true
    const typed = this.text().trim()
    const shown = this.shown
    const same = shown.findIndex((value) => value.toLowerCase() === typed.toLowerCase())
    if (same >= 0) this.active = same
    else this.active = this.markFirst && typed !== '' && shown.length > 0 ? 0 : -1
  }

  key(event: KeyLike): SuggestionAnswer {
    const shown = this.shown
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        if (!this.open) {
          this.show()
          return this.open ? 'moved' : null
        }
        if (shown.length === 0) return 'moved'
        const step = event.key === 'ArrowDown' ? 1 : -1
        this.active = this.active < 0 && step < 0 ? shown.length - 1 : (this.active + step + shown.length) % shown.length
        return 'moved'
      }
      case 'Enter': {
        const marked = this.marked
        if (marked === null) return null
        this.put(marked)
        this.close()
        return 'picked'
      }
      case 'Escape':
        if (!this.open) return null
        this.close()
        return 'closed'
      default:
        return null
    }
  }

  pick(index: number): void {
    const value = this.shown[index]
    if (value !== undefined) this.put(value)
    this.close()
  }

  close(): void {
    this.open = false
    this.active = -1
  }
}

/** Ticks for a field that may hold several listed values. */
export class Ticks {
  chosen = new Set<string>()
  active = 0
  private found: string[] = []

  constructor(readonly values: readonly string[]) {}

  /** The list's values, then chosen values that are not on it, in the order they were found. */
  get shown(): string[] {
    return [...this.values, ...this.found.filter((value) => !this.values.includes(value))]
  }

  start(text: string): void {
    const lines = choiceLines(text)
    this.chosen = new Set(lines)
    this.found = lines.filter((line) => !this.values.includes(line))
    const first = this.shown.findIndex((value) => this.chosen.has(value))
    this.active = Math.max(first, 0)
  }

  toggle(index: number): void {
    const value = this.shown[index]
    if (value === undefined) return
    if (this.chosen.has(value)) this.chosen.delete(value)
    else this.chosen.add(value)
    this.active = index
  }

  key(event: KeyLike): boolean {
    const count = this.shown.length
    if (count === 0) return false
    switch (event.key) {
      case 'ArrowDown':
        this.active = (this.active + 1) % count
        return true
      case 'ArrowUp':
        this.active = (this.active - 1 + count) % count
        return true
      case 'Home':
        this.active = 0
        return true
      case 'End':
        this.active = count - 1
        return true
      case ' ':
      case 'Spacebar':
        this.toggle(this.active)
        return true
      default:
        return false
    }
  }

  /** The ticked values in the list's order, then the ticked values not on it. */
  get text(): string {
    return this.shown.filter((value) => this.chosen.has(value)).join('\n')
  }

  /** Whether the ticked set is the set of lines the text started with. */
  same(text: string): boolean {
    const lines = new Set(choiceLines(text))
    return lines.size === this.chosen.size && [...lines].every((line) => this.chosen.has(line))
  }
}
