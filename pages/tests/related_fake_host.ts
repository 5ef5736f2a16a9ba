// The books of the grid's fake host with a second table, loans, whose records name the book
// they belong to by its title: one book has any number of loans. The far table answers as the
// program would: versions rise on every update, an old version is refused as stale, a lease
// held by somebody else is refused with their name. A commit can be held back until released.

import type { FieldDef, Lock, Related, RelatedTo, Row, RowEdit, RowPage, SortKey, TableDef } from '../src/generated/protocol'
import type { RelatedCommands } from '../src/related/related_commands'
import type { FieldLike, Value } from '../src/values/value'
import { FakeHost, text } from './grid_fake_host'
import { audit, fieldDef, tableDef } from './records'

export const loanFields: FieldDef[] = [
  fieldDef('book', 'Book', { kind: 'text', max_len: null }),
  fieldDef('borrower', 'Borrower', { kind: 'text', max_len: null }),
  fieldDef('weeks', 'Weeks', { kind: 'integer' }),
]

export const bookLoans: Related = {
  name: 'Loans of a book',
  from: { table: 'books', fields: ['title'] },
  to: { table: 'loans', fields: ['book'] },
  from_table_name: 'Books',
  to_table_name: 'Loans',
  from_field_names: ['Title'],
  to_field_names: ['Book'],
  from_many: 'one',
  to_many: 'several',
}

export const weeks = (value: number): Value => ({ type: 'integer', value })

export class FakeRelatedHost extends FakeHost implements RelatedCommands {
  loansDef: TableDef = tableDef('loans', 'Loans', loanFields)
  loans: Row[] = []
  related: Related[] = [bookLoans]
  /** Every commit in order, by table, with the record the records it adds belong to. */
  sent: { table: string; edits: RowEdit[]; under?: RelatedTo }[] = []
  loanHolders = new Map<number, string>()
  relatedFailure: unknown = null
  /** What each read of the related loans asked for. */
  asked: { sort: SortKey[]; offset: number; limit: number }[] = []
  /** Loan fields the caller may not see: left out of the related pages, as the program's sight does. */
  hiddenLoanFields = new Set<string>()
  private held: (() => void) | null = null
  private holding = false

  /** Each of `borrowers` becomes a loan of the book with that id. */
  lend(bookId: number, ...borrowers: string[]) {
    const title = this.records.find((r) => r.id === bookId)!.values[0]!
    for (const borrower of borrowers) {
      const id = Math.max(0, ...this.loans.map((l) => l.id)) + 1
      this.loans.push({ id, version: 1, values: [structuredClone(title), text(borrower), weeks(2)], audit: audit() })
    }
  }

  /** Somebody else saves a loan. */
  theirLoanEdit(id: number, values: Record<string, Value>, by: string | null) {
    const row = this.loans.find((r) => r.id === id)!
    row.values = row.values.map((value, i) => values[loanFields[i]!.ident] ?? value)
    row.version += 1
    row.audit = audit({ updated_by: by })
  }

  /** The next commits wait until `release` is called. */
  holdCommits() {
    this.holding = true
  }

  release() {
    this.holding = false
    const go = this.held
    this.held = null
    go?.()
  }

  async table(name?: string) {
    return name === 'loans' ? structuredClone(this.loansDef) : super.table()
  }

  async relationships() {
    this.calls.push('relationships')
    return structuredClone(this.related)
  }

  async relatedRows(relationship: string, table: string, id: number, sort: SortKey[], offset: number, limit: number): Promise<RowPage> {
    this.calls.push(`related ${relationship} ${table} ${id}`)
    this.asked.push({ sort: structuredClone(sort), offset, limit })
    if (this.relatedFailure !== null) throw this.relatedFailure
    const title = this.records.find((r) => r.id === id)?.values[0]
    const matching = this.loans.filter((l) => title !== undefined && l.values[0]?.type === 'text' && title.type === 'text' && l.values[0].value === title.value)
    const key = sort[0]
    if (key !== undefined) {
      const at = loanFields.findIndex((f) => f.ident === key.field)
      const of = (row: Row) => JSON.stringify(row.values[at] ?? null)
      matching.sort((a, b) => (of(a) < of(b) ? -1 : of(a) > of(b) ? 1 : 0) * (key.descending ? -1 : 1) || a.id - b.id)
    }
    // Fields added to the loans' definition after the first three hold nothing.
    const fields = this.loansDef.fields
    const seen = fields.flatMap((f, i) => (this.hiddenLoanFields.has(f.ident) ? [] : [i]))
    return {
      columns: seen.map((i) => fields[i]!.ident),
      rows: matching.slice(offset, offset + limit).map((r) => ({ ...structuredClone(r), values: seen.map((i): Value => structuredClone(r.values[i] ?? { type: 'null' })) })),
      offset,
      total: matching.length,
      table_total: this.loans.length,
    }
  }

  async commit(table: string, sentEdits: RowEdit[], under?: RelatedTo) {
    // What the program receives is a copy, as the channel sends it.
    const edits = JSON.parse(JSON.stringify(sentEdits)) as RowEdit[]
    this.calls.push(`commit ${table}`)
    this.sent.push({ table, edits: structuredClone(edits), ...(under ? { under: structuredClone(under) } : {}) })
    if (this.holding) await new Promise<void>((resolve) => (this.held = resolve))
    if (table !== 'loans') return super.commit(table, edits)
    if (this.commitFailure !== null) throw this.commitFailure
    // A loan added under a book takes its title, and none is added under a book without one.
    const title = under ? this.records.find((r) => r.id === under.id)?.values[0] : undefined
    if (under && (title === undefined || title.type !== 'text' || title.value.trim() === '')) {
      throw { error: 'invalid', data: { message: 'no title', said: { key: 'related.emptyKey', params: { table: 'Loans', 'fields.1': 'Title', count: '1' } }, at: 0 } }
    }
    for (const change of edits) if (change.edit === 'insert' && title !== undefined) change.values.book = title
    const moved = edits.flatMap((change) =>
      change.edit !== 'insert' && this.loans.find((row) => row.id === change.id)?.version !== change.version ? [change.id] : [],
    )
    if (moved.length > 0) throw { error: 'stale', data: { table: 'loans', rows: moved } }
    const inserted: number[] = []
    for (const change of edits) {
      if (change.edit === 'delete') this.loans = this.loans.filter((row) => row.id !== change.id)
      if (change.edit === 'update') this.theirLoanEdit(change.id, change.values, 'me')
      if (change.edit === 'insert') {
        const id = Math.max(0, ...this.loans.map((r) => r.id)) + 1
        this.loans.push({ id, version: 1, values: loanFields.map((f) => change.values[f.ident] ?? { type: 'null' }), audit: audit() })
        inserted.push(id)
      }
    }
    return { inserted, updated: 0, deleted: 0 }
  }

  async restoreDeleted(table: string, ids: number[]) {
    this.calls.push(`restore ${table} ${ids.join(',')}`)
  }

  async lockRecord(table: string, id: number): Promise<Lock> {
    if (table !== 'loans') return super.lockRecord(table, id)
    this.calls.push(`lock loans ${id}`)
    const holder = this.loanHolders.get(id)
    return holder === undefined ? { yours: true, holder: '' } : { yours: false, holder }
  }

  async unlockRecord(table: string, id: number) {
    if (table !== 'loans') return super.unlockRecord(table, id)
    this.calls.push(`unlock loans ${id}`)
  }
}
