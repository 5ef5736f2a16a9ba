// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  boxDate,
  formattingLanguage,
  languageLayout,
  localIso,
  putDate,
  readDate,
  readTimestamp,
  sampleDate,
  writeDate,
  writeTimestamp,
  type DateShape,
} from '../src/values/dates'
import { auditTime, displayValue, formatInteger, type Showing } from '../src/values/display'
import { dateTimeFormat } from '../src/values/formatters'
import { checkTyping, entryText, inputHints, problemWording, readEntry, type Typing } from '../src/values/entry'
import { openableLink } from '../src/values/links'
import { whenWording } from '../src/records/history'
import { normalDecimal, sameValue, type FieldType, type Value } from '../src/values/value'

const text: FieldType = { kind: 'text', max_len: null }
const memo: FieldType = { kind: 'memo' }
const integer: FieldType = { kind: 'integer' }
const number: FieldType = { kind: 'number' }
const money: FieldType = { kind: 'decimal', scale: 2 }
const scale4: FieldType = { kind: 'decimal', scale: 4 }
const yesNo: FieldType = { kind: 'boolean' }
const date: FieldType = { kind: 'date' }
const time: FieldType = { kind: 'time' }
const stamp: FieldType = { kind: 'timestamp' }

function typing(shape: DateShape = 'iso', language = 'en-GB', yes = 'Yes', no = 'No'): Typing {
  return { shape, language, yes, no }
}

function showing(language = 'en-US', shape: DateShape = 'iso', timeZone = 'UTC'): Showing {
  return { language, shape, yes: 'Yes', no: 'No', timeZone }
}

describe('formatting language', () => {
  it.each([
    ['de_DE.UTF-8', 'en', 'de-DE'],
    ['pt_BR@euro', 'de', 'pt-BR'],
    ['en-us', 'ja', 'en-US'],
    ['fr', 'en', 'fr'],
    // a system that names no region: the interface language's own
    ['', 'en', 'en-GB'],
    [null, 'ja', 'ja-JP'],
    ['C.UTF-8', 'de', 'de-DE'],
    ['POSIX', 'pt-BR', 'pt-BR'],
    ['c', 'el', 'el-GR'],
    ['not a language!', 'fr', 'fr-FR'],
  ])('%s under a %s interface gives %s', (system, language, expected) => {
    expect(formattingLanguage(system, language)).toBe(expected)
  })

  it('makes each date formatter once, apart for each language, option and time zone', () => {
    const berlin = dateTimeFormat('en-GB', { hour: '2-digit', timeZone: 'Europe/Berlin' })
    expect(dateTimeFormat('en-GB', { hour: '2-digit', timeZone: 'Europe/Berlin' })).toBe(berlin)
    const noon = new Date(Date.UTC(2024, 6, 1, 12))
    expect(berlin.format(noon)).toBe('14')
    expect(dateTimeFormat('en-GB', { hour: '2-digit', timeZone: 'America/New_York' }).format(noon)).toBe('08')
    expect(dateTimeFormat('de-DE', { month: 'long', timeZone: 'UTC' }).format(noon)).toBe('Juli')
    expect(dateTimeFormat('en-GB', { month: 'long', timeZone: 'UTC' }).format(noon)).toBe('July')
    // A zone the date services refuse is refused every time, never kept as a formatter.
    expect(() => dateTimeFormat('en-GB', { timeZone: 'Nowhere/Atlantis' })).toThrow(RangeError)
    expect(() => dateTimeFormat('en-GB', { timeZone: 'Nowhere/Atlantis' })).toThrow(RangeError)
  })

  it.each([
    ['de-DE', ['d', 'm', 'y'], '.'],
    ['en-US', ['m', 'd', 'y'], '/'],
    ['en-GB', ['d', 'm', 'y'], '/'],
    ['ja', ['y', 'm', 'd'], '/'],
    ['sv-SE', ['y', 'm', 'd'], '-'],
    ['nl-NL', ['d', 'm', 'y'], '-'],
  ])('%s writes dates in the order %j with %s', (language, order, separator) => {
    expect(languageLayout(language)).toEqual({ order, separator })
  })
})

describe('reading typed dates', () => {
  it.each<[string, DateShape, string, string | null]>([
    ['5.3.2024', 'dmy-dot', 'en-GB', '2024-03-05'],
    ['2024-03-05', 'dmy-dot', 'en-GB', '2024-03-05'],
    ['3/5/2024', 'dmy-slash', 'en-US', '2024-05-03'],
    ['3/5/2024', 'mdy-slash', 'en-GB', '2024-03-05'],
    ['3/5/2024', 'language', 'en-US', '2024-03-05'],
    ['3/5/2024', 'language', 'en-GB', '2024-05-03'],
    // the language's shape is tried after a fixed one when its separator differs
    ['5.3.2024', 'dmy-slash', 'de-DE', '2024-03-05'],
    ['5.3.2024', 'iso', 'en-GB', null],
    ['2023-02-29', 'iso', 'en-GB', null],
    ['2024-02-29', 'iso', 'en-GB', '2024-02-29'],
    ['1900-02-29', 'iso', 'en-GB', null],
    ['2000-02-29', 'iso', 'en-GB', '2000-02-29'],
    ['0099-12-31', 'iso', 'en-GB', '0099-12-31'],
    ['0000-01-01', 'iso', 'en-GB', null],
    ['2024-13-01', 'iso', 'en-GB', null],
    ['2024-04-31', 'iso', 'en-GB', null],
    ['24-03-05', 'iso', 'en-GB', null],
    ['2024-003-05', 'iso', 'en-GB', null],
    ['2024-3-5', 'iso', 'en-GB', '2024-03-05'],
    ['2024-03-05-01', 'iso', 'en-GB', null],
    ['2024-0x3-05', 'iso', 'en-GB', null],
    ['  2024-03-05 ', 'iso', 'en-GB', '2024-03-05'],
    ['', 'iso', 'en-GB', null],
  ])('%j in %s (%s) reads %s', (typed, shape, language, expected) => {
    expect(readDate(typed, shape, language)).toBe(expected)
  })

  it.each<[string, DateShape, string | null]>([
    ['2024-03-05 9:30', 'iso', '2024-03-05 09:30:00'],
    ['2024-03-05T09:30:15', 'iso', '2024-03-05 09:30:15'],
    ['5.3.2024   23:59:59', 'dmy-dot', '2024-03-05 23:59:59'],
    ['2024-03-05 9:3', 'iso', null],
    ['2024-03-05 24:00', 'iso', null],
    ['2024-03-05 12:60', 'iso', null],
    ['2024-03-05 12:00:60', 'iso', null],
    ['2024-03-05', 'iso', null],
    ['2023-02-29 10:00', 'iso', null],
  ])('timestamp %j in %s reads %s', (typed, shape, expected) => {
    expect(readTimestamp(typed, shape, 'en-GB')).toBe(expected)
  })

  it.each<[DateShape, string, string, string]>([
    ['iso', 'en-GB', '2024-03-05', '2024-03-05'],
    ['dmy-dot', 'en-GB', '2024-03-05', '05.03.2024'],
    ['dmy-slash', 'en-US', '2024-03-05', '05/03/2024'],
    ['mdy-slash', 'en-GB', '2024-03-05', '03/05/2024'],
    ['language', 'de-DE', '2024-03-05', '05.03.2024'],
    ['language', 'en-US', '2024-03-05', '03/05/2024'],
    ['language', 'de-DE', 'soon', 'soon'],
  ])('writes in %s (%s) %s as %s', (shape, language, iso, written) => {
    expect(writeDate(iso, shape, language)).toBe(written)
    if (written !== iso && iso !== 'soon') expect(readDate(written, shape, language)).toBe(iso)
  })

  it('writes a timestamp without zero seconds and keeps other seconds', () => {
    expect(writeTimestamp('2024-03-05 09:30:00', 'dmy-dot', 'en-GB')).toBe('05.03.2024 09:30')
    expect(writeTimestamp('2024-03-05 09:30:15', 'dmy-dot', 'en-GB')).toBe('05.03.2024 09:30:15')
  })

  it('names the local day of a moment', () => {
    expect(localIso(new Date(2024, 1, 29, 23, 59))).toBe('2024-02-29')
    expect(localIso(new Date(2025, 0, 1, 0, 0))).toBe('2025-01-01')
  })

  it('samples 25 March of the year in the shape in force', () => {
    expect(sampleDate('dmy-dot', 'en-GB', 2026)).toBe('25.03.2026')
    expect(sampleDate('language', 'en-US', 2027)).toBe('03/25/2027')
  })

  it('reads the date a box holds and puts a picked date into it', () => {
    expect(boxDate('5.3.2024', 'date', 'dmy-dot', 'en-GB')).toBe('2024-03-05')
    expect(boxDate('5.3.2024 10:15', 'timestamp', 'dmy-dot', 'en-GB')).toBe('2024-03-05')
    expect(boxDate('soon', 'date', 'dmy-dot', 'en-GB')).toBeNull()
    expect(putDate('5.3.2024 10:15', '2024-02-29', 'timestamp', 'dmy-dot', 'en-GB')).toBe('29.02.2024 10:15')
    expect(putDate('5.3.2024', '2024-02-29', 'timestamp', 'dmy-dot', 'en-GB')).toBe('29.02.2024 00:00')
    expect(putDate('', '2024-02-29', 'timestamp', 'iso', 'en-GB')).toBe('2024-02-29 00:00')
    expect(putDate('whatever', '2024-02-29', 'date', 'iso', 'en-GB')).toBe('2024-02-29')
  })
})

describe('display text', () => {
  it.each<[string, Value, FieldType | null, string, boolean, boolean]>([
    ['null in a text field', { type: 'null' }, text, '—', true, false],
    ['null in an integer field', { type: 'null' }, integer, '—', true, true],
    ['null in a decimal field', { type: 'null' }, money, '—', true, true],
    ['empty text', { type: 'text', value: '' }, text, '', true, false],
    ['text kept as it is', { type: 'text', value: '<b>x</b>' }, text, '<b>x</b>', false, false],
    ['integer grouped', { type: 'integer', value: 1234567 }, integer, '1,234,567', false, true],
    ['largest integer exactly', { type: 'integer', value: '9223372036854775807' }, integer, '9,223,372,036,854,775,807', false, true],
    ['smallest integer exactly', { type: 'integer', value: '-9223372036854775808' }, integer, '-9,223,372,036,854,775,808', false, true],
    ['number with six decimals at most', { type: 'number', value: 3.14159265 }, number, '3.141593', false, true],
    ['whole number', { type: 'number', value: 2 }, number, '2', false, true],
    ['decimal of scale 4 holding 12.5', { type: 'decimal', value: '12.5' }, scale4, '12.50', false, true],
    ['decimal of scale 4 holding 12.3456', { type: 'decimal', value: '12.3456' }, scale4, '12.3456', false, true],
    ['decimal of scale 0', { type: 'decimal', value: '7' }, { kind: 'decimal', scale: 0 }, '7', false, true],
    ['decimal of scale 1', { type: 'decimal', value: '7' }, { kind: 'decimal', scale: 1 }, '7.0', false, true],
    ['decimal grouped exactly', { type: 'decimal', value: '12345678901234567890.10' }, money, '12,345,678,901,234,567,890.10', false, true],
    ['negative decimal', { type: 'decimal', value: '-0.5' }, money, '-0.50', false, true],
    ['negative zero decimal', { type: 'decimal', value: '-0.00' }, money, '0.00', false, true],
    ['decimal outside a decimal field', { type: 'decimal', value: '1.500' }, text, '1.50', false, true],
    ['decimal that is no decimal', { type: 'decimal', value: 'abc' }, money, 'abc', false, true],
    ['yes', { type: 'boolean', value: true }, yesNo, 'Yes', false, false],
    ['no', { type: 'boolean', value: false }, yesNo, 'No', false, false],
    ['date in iso', { type: 'date', value: '2024-03-05' }, date, '2024-03-05', false, false],
    ['time with zero seconds', { type: 'time', value: '09:05:00' }, time, '9:05 AM', false, false],
    ['time with seconds', { type: 'time', value: '09:05:07' }, time, '9:05:07 AM', false, false],
    ['time past the day', { type: 'time', value: '25:10:00' }, time, '25:10', false, false],
    ['timestamp in iso', { type: 'timestamp', value: '2024-03-05 09:05:07' }, stamp, '2024-03-05 9:05 AM', false, false],
  ])('%s', (_, value, fieldType, shown, empty, numeric) => {
    expect(displayValue(value, showing(), fieldType)).toEqual({ text: shown, empty, numeric })
  })

  it.each<[string, Value, string]>([
    ['de-DE', { type: 'integer', value: '-9223372036854775808' }, '-9.223.372.036.854.775.808'],
    ['de-DE', { type: 'decimal', value: '1234.5' }, '1.234,50'],
    ['fr-FR', { type: 'decimal', value: '1234.5' }, '1\u202f234,50'],
    // Four digits stay together where the language groups only from five.
    ['pl-PL', { type: 'decimal', value: '1234.5' }, '1234,50'],
    ['pl-PL', { type: 'integer', value: '12345' }, '12\u00a0345'],
    ['es-ES', { type: 'integer', value: '4582' }, '4582'],
    ['it-IT', { type: 'decimal', value: '1234.5' }, '1234,50'],
    ['es-ES', { type: 'decimal', value: '12345.5' }, '12.345,50'],
    ['de-DE', { type: 'integer', value: '4582' }, '4.582'],
    ['de-DE', { type: 'number', value: 0.5 }, '0,5'],
    ['en-US', { type: 'date', value: '2024-03-05' }, 'Mar 5, 2024'],
    ['de-DE', { type: 'date', value: '2024-03-05' }, '5. März 2024'],
    ['en-GB', { type: 'date', value: '0099-12-31' }, '31 Dec 99'],
  ])('in %s shows %j as %s', (language, value, shown) => {
    const fieldType: FieldType =
      value.type === 'decimal' ? money : value.type === 'date' ? date : value.type === 'number' ? number : integer
    expect(displayValue(value, showing(language, 'language'), fieldType).text).toBe(shown)
  })

  it('shows a timestamp in the language shape with a short month and the clock', () => {
    const shown = displayValue({ type: 'timestamp', value: '2024-03-05 14:30:00' }, showing('en-GB', 'language'), stamp)
    expect(shown.text).toBe('5 Mar 2024, 14:30')
  })

  it('shows a fixed-shape timestamp in that shape', () => {
    const shown = displayValue({ type: 'timestamp', value: '2024-03-05T14:30:59' }, showing('en-GB', 'mdy-slash'), stamp)
    expect(shown.text).toBe('03/05/2024 14:30')
  })

  it('groups integers exactly in every case', () => {
    expect(formatInteger('9007199254740993', 'en-US')).toBe('9,007,199,254,740,993')
    expect(formatInteger(-42, 'en-US')).toBe('-42')
    expect(formatInteger('+0042', 'en-US')).toBe('42')
  })

  it('shows audit times in local time', () => {
    expect(auditTime('2024-03-05 23:30:00', showing('en-GB', 'iso', 'Europe/Berlin'))).toBe('2024-03-06 00:30')
    expect(auditTime('2024-07-01 12:00:00', showing('en-GB', 'dmy-dot', 'America/New_York'))).toBe('01.07.2024 08:00')
    expect(auditTime('2024-03-05 23:30:00', showing('en-GB', 'language', 'Europe/Berlin'))).toBe('6 Mar 2024, 00:30')
    expect(auditTime('never', showing())).toBe('never')
  })
})

// A time of day reads one way wherever it shows: two-digit hours on a 24-hour clock, the
// hour as it is on a 12-hour one.
describe('one clock', () => {
  const now = new Date(Date.UTC(2024, 2, 5, 20, 0))
  it.each([
    ['el-GR', '5:05 μ.μ.'],
    ['en-US', '5:05 PM'],
    ['de-DE', '17:05'],
    ['en-GB', '17:05'],
  ])('in %s a time of day reads %s in a time, a timestamp, an audit time and the history', (language, clock) => {
    const seen = (shape: DateShape) => showing(language, shape)
    const texts = [
      displayValue({ type: 'time', value: '17:05:00' }, seen('iso'), time).text,
      displayValue({ type: 'timestamp', value: '2024-03-05 17:05:00' }, seen('iso'), stamp).text,
      displayValue({ type: 'timestamp', value: '2024-03-05 17:05:00' }, seen('language'), stamp).text,
      auditTime('2024-03-05 17:05:00', seen('dmy-slash')),
      auditTime('2024-03-01 17:05:00', seen('language')),
      JSON.stringify(whenWording('2024-03-05 17:05:00', now, seen('iso'))),
    ]
    for (const text of texts) expect(text.replace(/\u202f/g, ' ')).toContain(clock)
  })
})

describe('entry text', () => {
  it.each<[Value, DateShape, string]>([
    [{ type: 'null' }, 'iso', ''],
    [{ type: 'boolean', value: true }, 'iso', 'Ja'],
    [{ type: 'boolean', value: false }, 'iso', 'Nein'],
    [{ type: 'integer', value: '-9223372036854775808' }, 'iso', '-9223372036854775808'],
    [{ type: 'integer', value: 1234567 }, 'iso', '1234567'],
    [{ type: 'number', value: 0.1 }, 'iso', '0.1'],
    [{ type: 'decimal', value: '12.50' }, 'iso', '12.50'],
    [{ type: 'date', value: '2024-03-05' }, 'dmy-dot', '05.03.2024'],
    [{ type: 'timestamp', value: '2024-03-05 14:30:00' }, 'dmy-dot', '05.03.2024 14:30'],
    [{ type: 'time', value: '14:30:00' }, 'iso', '14:30:00'],
    [{ type: 'text', value: 'a\nb' }, 'iso', 'a\nb'],
  ])('of %j in %s is %j', (value, shape, expected) => {
    expect(entryText(value, typing(shape, 'en-GB', 'Ja', 'Nein'))).toBe(expected)
  })
})

describe('reading typed text', () => {
  const read = (typed: string, fieldType: FieldType, t: Typing = typing()) => readEntry(typed, fieldType, t)

  it.each<[string, string, FieldType, Value | string]>([
    ['empty text is null', '   ', text, { type: 'null' }],
    ['empty integer is null', '', integer, { type: 'null' }],
    ['text is not trimmed', ' a b ', text, { type: 'text', value: ' a b ' }],
    ['memo keeps lines', 'a\nb', memo, { type: 'text', value: 'a\nb' }],
    ['integer', ' -42 ', integer, { type: 'integer', value: -42 }],
    ['integer with a plus', '+42', integer, { type: 'integer', value: 42 }],
    ['largest exact integer stays a number', '9007199254740991', integer, { type: 'integer', value: 9007199254740991 }],
    ['beyond exact integers is text', '9007199254740992', integer, { type: 'integer', value: '9007199254740992' }],
    ['largest 64-bit integer', '9223372036854775807', integer, { type: 'integer', value: '9223372036854775807' }],
    ['smallest 64-bit integer', '-9223372036854775808', integer, { type: 'integer', value: '-9223372036854775808' }],
    ['one past the largest', '9223372036854775808', integer, 'tooBigWhole'],
    ['one past the smallest', '-9223372036854775809', integer, 'tooBigWhole'],
    ['integer with a point', '4.2', integer, 'notWhole'],
    ['integer with inner blank', '4 2', integer, 'notWhole'],
    ['number', '3.5', number, { type: 'number', value: 3.5 }],
    ['number with exponent', '-1.5e3', number, { type: 'number', value: -1500 }],
    ['hexadecimal number', '0x1F', number, { type: 'number', value: 31 }],
    ['octal number', '0o17', number, { type: 'number', value: 15 }],
    ['binary number', '0b101', number, { type: 'number', value: 5 }],
    ['infinite number', '1e999', number, 'notNumber'],
    ['word for a number', 'Infinity', number, 'notNumber'],
    ['letters for a number', 'abc', number, 'notNumber'],
    ['decimal as typed', ' 12.5 ', money, { type: 'decimal', value: '12.5' }],
    ['decimal from a point', '.25', money, { type: 'decimal', value: '.25' }],
    ['negative decimal', '-3', money, { type: 'decimal', value: '-3' }],
    ['decimal beyond the page numbers', '123456789012345678901234.01', money, { type: 'decimal', value: '123456789012345678901234.01' }],
    ['three decimals at scale 2', '1.234', money, 'tooManyPlaces'],
    ['decimal with a comma', '1,5', money, 'notDecimal'],
    ['decimal with two points', '1.2.3', money, 'notDecimal'],
    ['capital Y', 'Y', yesNo, { type: 'boolean', value: true }],
    ['TRUE', 'TRUE', yesNo, { type: 'boolean', value: true }],
    ['1', '1', yesNo, { type: 'boolean', value: true }],
    ['n', 'n', yesNo, { type: 'boolean', value: false }],
    ['first letters of yes', 'ye', yesNo, 'notYesNo'],
    ['time without seconds', '14:30', time, { type: 'time', value: '14:30:00' }],
    ['time with seconds', '14:30:15', time, { type: 'time', value: '14:30:15' }],
    ['time with a one-digit hour', '9:30', time, 'notTime'],
    ['date', '2024-02-29', date, { type: 'date', value: '2024-02-29' }],
    ['no such date', '2023-02-29', date, 'notDate'],
    ['timestamp with a one-digit hour', '2024-03-05 9:05', stamp, { type: 'timestamp', value: '2024-03-05 09:05:00' }],
    ['timestamp with a one-digit minute', '2024-03-05 09:5', stamp, 'notTimestamp'],
  ])('%s', (_, typed, fieldType, expected) => {
    const answer = read(typed, fieldType)
    expect(answer).toEqual(typeof expected === 'string' ? { problem: expected } : { value: expected })
  })

  it('takes the yes and no words of the interface language', () => {
    const german = typing('iso', 'de-DE', ' Ja ', 'Nein')
    expect(read('ja', yesNo, german)).toEqual({ value: { type: 'boolean', value: true } })
    expect(read('NEIN', yesNo, german)).toEqual({ value: { type: 'boolean', value: false } })
    expect(read('vielleicht', yesNo, german)).toEqual({ problem: 'notYesNo' })
  })

  it('reads dates in the shape in force', () => {
    expect(read('5.3.2024', date, typing('dmy-dot'))).toEqual({ value: { type: 'date', value: '2024-03-05' } })
    expect(read('3/5/2024', date, typing('dmy-slash', 'en-US'))).toEqual({ value: { type: 'date', value: '2024-05-03' } })
  })

  it('reads back every entry text it writes', () => {
    const values: [Value, FieldType][] = [
      [{ type: 'integer', value: '-9223372036854775808' }, integer],
      [{ type: 'number', value: 1e-7 }, number],
      [{ type: 'boolean', value: false }, yesNo],
      [{ type: 'date', value: '2024-02-29' }, date],
      [{ type: 'timestamp', value: '2024-02-29 07:08:09' }, stamp],
      [{ type: 'timestamp', value: '2024-02-29 07:08:00' }, stamp],
      [{ type: 'decimal', value: '-12.34' }, money],
    ]
    for (const shape of ['language', 'iso', 'dmy-dot', 'dmy-slash', 'mdy-slash'] as const) {
      for (const language of ['en-US', 'de-DE', 'ja']) {
        const t = typing(shape, language, 'Oui', 'Non')
        for (const [value, fieldType] of values) {
          expect(readEntry(entryText(value, t), fieldType, t), `${shape} ${language} ${JSON.stringify(value)}`).toEqual({
            value,
          })
        }
      }
    }
  })
})

describe('check while typing', () => {
  it.each<[string, string, FieldType, string | null]>([
    ['text never', '%$#', text, null],
    ['a lone sign', '-', integer, null],
    ['digits', '123', integer, null],
    ['a letter in a whole number', '12a', integer, 'notWhole'],
    ['too many digits', '99999999999999999999', integer, 'tooBigWhole'],
    ['the smallest whole number', '-9223372036854775808', integer, null],
    ['a point on its way', '3.', number, null],
    ['an exponent on its way', '3e-', number, null],
    ['a comma in a number', '3,5', number, 'notNumber'],
    ['a decimal on its way', '-.', money, null],
    ['one decimal too many', '1.234', money, 'tooManyPlaces'],
    ['letters in an amount', '1x', money, 'notDecimal'],
    ['first letters of yes', 'ye', yesNo, null],
    ['first letters of the no word', 'NEI', yesNo, null],
    ['not yes or no', 'maybe', yesNo, 'notYesNo'],
    ['date separators', '5.3/2024-', date, null],
    ['a letter in a date', '5 March', date, 'notDate'],
    ['a time on its way', '14:3', time, null],
    ['a time with seconds', '14:30:1', time, null],
    ['three digits of hours', '143', time, 'notTime'],
    ['a timestamp on its way', '2024-03-05 14:', stamp, null],
    ['a timestamp with a T', '2024-03-05T1', stamp, null],
    ['a letter in a timestamp', '2024-03-05 x', stamp, 'notTimestamp'],
  ])('%s', (_, typed, fieldType, problem) => {
    expect(checkTyping(typed, fieldType, typing('iso', 'de-DE', 'Ja', 'Nein'))).toBe(problem)
  })
})

describe('problem wording and hints', () => {
  it('words the date problems with the sample date and the others with scale and max', () => {
    expect(problemWording('notDate', date, typing('dmy-dot'), 2026)).toEqual({
      key: 'dates.notDate',
      params: { example: '25.03.2026' },
    })
    expect(problemWording('notTimestamp', stamp, typing('iso'), 2025)).toEqual({
      key: 'dates.notTimestamp',
      params: { example: '2025-03-25' },
    })
    expect(problemWording('tooManyPlaces', money, typing('iso', 'en-US'), 2026)).toEqual({
      key: 'grid.problem.tooManyPlaces',
      params: { scale: 2, max: '9,223,372,036,854,775,807', count: 2 },
    })
  })

  it.each<[FieldType, string, string]>([
    [integer, 'numeric', 'text'],
    [number, 'decimal', 'text'],
    [money, 'decimal', 'text'],
    [time, 'text', 'time'],
    [date, 'text', 'text'],
  ])('%j asks for the %s keypad in a %s box', (fieldType, inputmode, type) => {
    expect(inputHints(fieldType)).toEqual({ inputmode, type })
  })
})

describe('value comparison', () => {
  it.each<[Value, Value, boolean]>([
    [{ type: 'null' }, { type: 'null' }, true],
    [{ type: 'null' }, { type: 'text', value: '' }, false],
    [{ type: 'decimal', value: '12.50' }, { type: 'decimal', value: ' 012.5' }, true],
    [{ type: 'decimal', value: '-0.0' }, { type: 'decimal', value: '0' }, true],
    [{ type: 'decimal', value: '.5' }, { type: 'decimal', value: '0.50' }, true],
    [{ type: 'decimal', value: '-1' }, { type: 'decimal', value: '1' }, false],
    [{ type: 'decimal', value: 'x' }, { type: 'decimal', value: 'x' }, true],
    [{ type: 'integer', value: 5 }, { type: 'number', value: 5 }, false],
    [{ type: 'integer', value: '9223372036854775807' }, { type: 'integer', value: '9223372036854775807' }, true],
    [{ type: 'text', value: 'a' }, { type: 'text', value: 'a ' }, false],
  ])('%j and %j: %s', (a, b, same) => {
    expect(sameValue(a, b)).toBe(same)
    expect(sameValue(b, a)).toBe(same)
  })

  it('spells decimals one way', () => {
    expect(normalDecimal('-007.1200')).toBe('-7.12')
    expect(normalDecimal('+3.')).toBe('3')
    expect(normalDecimal('.')).toBeNull()
  })
})

describe('openable links', () => {
  it.each<[Value | string, string | null]>([
    ['https://example.org/a?b', 'https://example.org/a?b'],
    ['  HTTP://x  ', 'HTTP://x'],
    ['mailto:ann@example.org', 'mailto:ann@example.org'],
    ['file:///home/ann/a.pdf', 'file:///home/ann/a.pdf'],
    ['https://', null],
    ['tel: +49 (30) 123-45 67', 'tel:+49(30)123-4567'],
    ['tel:', null],
    ['tel: ++49', null],
    ['https://example.org/a b', null],
    ['', null],
    ['zoommtg:join', 'zoommtg:join'],
    ['ZoomMtg:join', 'ZoomMtg:join'],
    ['slack:open', null],
    ['orvan://x', null],
    [{ type: 'text', value: 'https://example.org' }, 'https://example.org'],
    [{ type: 'integer', value: 5 }, null],
  ])('%j opens %s', (value, link) => {
    expect(openableLink(value, ['zoommtg'])).toBe(link)
  })
})
