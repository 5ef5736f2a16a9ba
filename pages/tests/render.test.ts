// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest'
import { makeI18nSpeaking, wordsOf } from '../src/i18n'
import { frenchRule, polishRule, defaultRule } from '../src/i18n/plural'
import { prepareParams, renderFailure, renderSaid, PageMessage, type Words } from '../src/i18n/render'
import { HostError, toHostError } from '../src/host/host_error'
import { IpcRefusal, type Json } from '../src/shell/invoke'
import { languages, type Language } from '../src/i18n/languages'

let words: Words
async function speak(language: Language) {
  words = wordsOf((await makeI18nSpeaking(language)).global)
}
beforeEach(() => speak('en'))

describe('plural rules', () => {
  it.each([
    // count, forms, polish
    [1, 3, 0], [2, 3, 1], [4, 3, 1], [5, 3, 2], [12, 3, 2], [13, 3, 2], [14, 3, 2], [21, 3, 2], [22, 3, 1], [24, 3, 1],
    [112, 3, 2], [0, 3, 2], [1, 2, 0], [3, 2, 1], [0, 4, 0], [1, 4, 1], [22, 4, 2], [12, 4, 3], [2.5, 3, 2],
  ])('Polish %d of %d forms chooses %d', (count, forms, index) => {
    expect(polishRule(count, forms)).toBe(index)
  })

  it.each([
    [0, 2, 0], [1, 2, 0], [-1, 2, 0], [0.5, 2, 0], [2, 2, 1], [-2, 2, 1], [0, 3, 0], [1, 3, 1], [2, 3, 2],
  ])('French %d of %d forms chooses %d', (count, forms, index) => {
    expect(frenchRule(count, forms)).toBe(index)
  })

  it.each([
    [0, 2, 1], [1, 2, 0], [2, 2, 1], [0, 3, 0], [1, 3, 1], [7, 3, 2],
  ])('default %d of %d forms chooses %d', (count, forms, index) => {
    expect(defaultRule(count, forms)).toBe(index)
  })

  it('Polish catalogue words 22 and 12 records with their own forms', async () => {
    await speak('pl')
    expect(words.t('host.stale', { count: 22 })).toBe('22 rekordy zmieniły się, odkąd je odczytano.')
    expect(words.t('host.stale', { count: 12 })).toBe('12 rekordów zmieniło się, odkąd je odczytano.')
    expect(words.t('host.stale', { count: 1 })).toBe('1 rekord zmienił się, odkąd go odczytano.')
  })

  it('chooses by a number given apart from the count, and still shows a count of 0', () => {
    expect(words.t('engine.rules.tooMany', { max: 1, count: 0 }, 1)).toBe('A field can have at most 1 rule, and this one has 0.')
    expect(renderSaid(words, { key: 'rules.tooMany', params: { max: '3', count: '4' } })).toBe('A field can have at most 3 rules, and this one has 4.')
    expect(renderSaid(words, { key: 'rules.tooMany', params: { max: '1', count: '2' } })).toBe('A field can have at most 1 rule, and this one has 2.')
  })

  it('French catalogue words 0 and 1 in the singular', async () => {
    await speak('fr')
    expect(words.t('host.stale', { count: 0 })).toBe('0 fiche a changé depuis que vous l’avez lue.')
    expect(words.t('host.stale', { count: 2 })).toBe('2 fiches ont changé depuis que vous les avez lues.')
  })
})

describe('Said parameters', () => {
  it('joins list items in order, skipping missing ones, and makes count a number', () => {
    expect(prepareParams(words, { 'fields.1': 'Name', 'fields.3': 'Town', count: '2' })).toEqual({ fields: 'Name, Town', count: 2 })
  })

  it('renders a nested message by its key and parameters', () => {
    const params = prepareParams(words, { holds: 'text', holdsKey: 'holds.decimal', 'holds.scale': '2', 'holds.count': '2', field: 'Price' })
    expect(params).toEqual({ field: 'Price', holds: 'numbers with 2 decimals' })
  })

  it('keeps the English part when the nested key is not known', () => {
    expect(prepareParams(words, { kind: 'a tape drive', kindKey: 'fs.tape', path: '/x' })).toEqual({ kind: 'a tape drive', path: '/x' })
  })

  it.each([
    [{ date: '2024-03-05' }, { date: '2024-03-05' }],
    [{ lastDate: '2024-03-05' }, { lastDate: '2024-03-05' }],
    [{ date: '2024-3-05' }, { date: '2024-3-05' }],
    [{ update: '2024-03-05' }, { update: '2024-03-05' }],
  ])('writes a date parameter through the date format: %j', (flatParams, expected) => {
    expect(prepareParams(words, flatParams)).toEqual(expected)
  })

  it('writes dates in the language order', async () => {
    await speak('de')
    expect(prepareParams(words, { lastDate: '2024-03-05', date: '2024-3-05' })).toEqual({ lastDate: '05.03.2024', date: '2024-3-05' })
  })

  it('renders a nested list inside a Said and joins lists in Japanese', async () => {
    await speak('ja')
    const said = { key: 'unique.clash', params: { table: '顧客', count: '2', 'fields.1': '名', 'fields.2': '町' } }
    expect(renderSaid(words, said)).toBe('「顧客」のほかのレコードが、すでにその名、町を持っています。')
  })

  it('words the rows an adding check names, with their held values, fields and row list', async () => {
    // As the engine flattens import.adding.sameInFile for rows 2 and 4 where Code is B1.
    const said = {
      key: 'import.adding.sameInFile',
      params: {
        table: 'U', count: '2', 'held.1': 'Code is B1', 'held.1Key': 'import.holds', 'held.1.field': 'Code', 'held.1.value': 'B1',
        'fields.1': "'Code'", 'fields.1Key': 'import.named', 'fields.1.name': 'Code', 'rows.1': '2', 'rows.2': '4',
      },
    }
    expect(renderSaid(words, said)).toBe('Rows 2, 4 of the file, where Code is B1, hold the same “Code”, which no two records of “U” may share.')
    await speak('pl')
    expect(renderSaid(words, said)).toBe('Wiersze 2, 4 pliku (Code: B1) mają te same wartości w „Code”, a w tabeli „U” te wartości nie mogą się powtarzać.')
    // A second number beside the count reads right whatever it is.
    const claims = (claimed: string, count: string) =>
      renderSaid(words, { key: 'import.recordsMissingDeleted', params: { file: 'a.dbf', claimed, whole: '3', count } })
    expect(claims('2', '5')).toBe('Plik a.dbf deklaruje liczbę rekordów: 2, ale kończy się po rekordzie 3; po pominięciu usuniętych zostanie zaimportowanych 5 rekordów.')
    expect(claims('22', '1')).toBe('Plik a.dbf deklaruje liczbę rekordów: 22, ale kończy się po rekordzie 3; po pominięciu usuniętych zostanie zaimportowany 1 rekord.')
  })

  it('has no words for a missing or unknown Said', () => {
    expect(renderSaid(words, null)).toBeNull()
    expect(renderSaid(words, { key: 'nowhere.toBeFound', params: {} })).toBeNull()
  })
})

describe('failures', () => {
  const denied = { error: 'denied', data: { action: 'read Pets', said: { key: 'denied.read', params: { table: 'Pets' } } } }
  it.each([
    ['a denied error with a known said', denied, 'You are not allowed to read “Pets”.'],
    ['a not found error with a known said', { error: 'not_found', data: { what: 'x', said: { key: 'schema.noSuchTable', params: { table: 'Pets' } } } }, 'There is no table “Pets”.'],
    ['an invalid error with a known said', { error: 'invalid', data: { message: 'x', said: { key: 'schema.tableNeedsName', params: {} }, at: 0 } }, 'A table needs a name.'],
    ['an unknown said', { error: 'denied', data: { action: 'fly', said: { key: 'sky.high', params: {} } } }, 'You are not allowed to do this.'],
    ['a stale error, never its said', { error: 'stale', data: { table: 'T', rows: [1, 2, 3], said: { key: 'schema.tableNeedsName', params: {} } } }, '3 records changed since you read them.'],
    ['an internal error', { error: 'internal', data: { message: 'disk full' } }, 'Something went wrong, so this was not done.'],
    ['a conflict without said, in its own words', { error: 'conflict', data: { what: 'name taken', said: null } }, 'name taken'],
    ['a refused formula without said', { error: 'invalid', data: { message: 'a formula cannot end after *', said: null, at: 7 } }, 'a formula cannot end after *'],
    ['a refused formula without said or place', { error: 'invalid', data: { message: "a calculation cannot use today's date", said: null } }, "a calculation cannot use today's date"],
    ['a refusal whose said is not known, in its own words', { error: 'invalid', data: { message: 'a field needs a name', said: { key: 'sky.high', params: {} } } }, 'a field needs a name'],
    ['a not found error without said', { error: 'not_found', data: { what: "table 'pets'", said: null } }, "There is no table 'pets'."],
    ['a refusal without said or words', { error: 'invalid', data: { message: ' ', said: null } }, 'Something went wrong, so this was not done.'],
  ])('words %s', (_label, record, text) => {
    expect(renderFailure(words, toHostError(record))).toBe(text)
    expect(renderFailure(words, new IpcRefusal(record))).toBe(text)
  })

  it('words a page message with a list of page messages', () => {
    const inner = [new PageMessage('schema.tableNeedsName'), new PageMessage('schema.tableNeedsField')]
    const list = new PageMessage('panel.notSaved', { record: 'Ann', table: 'Loans', reason: [new PageMessage('sidebar.noMatch', { search: 'a' }), new PageMessage('sidebar.noTables')] })
    expect(renderFailure(words, list)).toBe('The line “Ann” in Loans was not saved: Nothing matches “a”.; No tables yet.')
    void inner
    expect(renderFailure(words, new PageMessage('sidebar.noMatch', { search: 'inv' }))).toBe('Nothing matches “inv”.')
  })

  it('words a plain error, a plain refusal and anything else as the general sentence', () => {
    expect(renderFailure(words, new Error('asked for table and the host answered done'))).toBe('Something went wrong, so this was not done.')
    expect(renderFailure(words, new IpcRefusal('this window has closed'))).toBe('Something went wrong, so this was not done.')
    expect(renderFailure(words, 42)).toBe('Something went wrong, so this was not done.')
    expect(toHostError(42)).toBeInstanceOf(HostError)
  })

  it('words the same failure in another language', async () => {
    await speak('fr')
    expect(renderFailure(words, toHostError(denied))).toBe('Vous n’êtes pas autorisé à lire «\u202fPets\u202f».')
  })
})

// The message of an internal failure and the English beside a Said are for the journal; a
// leak of one shows up as the marker in what a user of any language would read.
describe('no internal text reaches the user', () => {
  const raw = 'RAW internal text'
  const failures: [string, Json][] = [
    ['not found with a said', { error: 'not_found', data: { what: raw, said: { key: 'schema.noSuchTable', params: { table: 'Pets' } } } }],
    ['invalid with a said', { error: 'invalid', data: { message: raw, said: { key: 'schema.tableNeedsName', params: {} } } }],
    ['denied', { error: 'denied', data: { action: raw, said: null } }],
    ['internal', { error: 'internal', data: { message: raw } }],
    ['stale', { error: 'stale', data: { table: raw, rows: [4] } }],
  ]
  const wrapped: [string, unknown][] = [
    ...failures.flatMap(([name, record]): [string, unknown][] => [
      [`${name} as a host error`, toHostError(record)],
      [`${name} refused by the shell`, new IpcRefusal(record)],
      [`${name} as it came`, record],
    ]),
    ['a plain error', new Error(raw)],
    ['a plain refusal', new IpcRefusal(raw)],
    ['a text', raw],
    ['an unreadable answer', toHostError(new Error(raw), 'describe_table')],
  ]

  it.each(languages)('in %s', async (language) => {
    await speak(language)
    for (const [name, failure] of wrapped) {
      const shown = renderFailure(words, failure)
      expect(shown, name).not.toContain(raw)
      expect(shown, name).not.toMatch(/\{\w+\}/)
      expect(shown.trim(), name).not.toBe('')
    }
  })
})
