// The text of a link of the program's own scheme, written and read:
//
//   orvan://table/<database id>/<table>[?query]
//   orvan://record/<database id>/<table>/<record id>[?query]
//
// The query holds, in this order and only when present, form, db (the database's name),
// table (the table's name) and, for a record, made (the record's creation stamp). A link
// made by a newer version with a kind this one does not know is told apart from text that
// is no link at all, so the user hears "a newer version may open it" rather than "malformed".

export const scheme = 'orvan://'

export interface TableLink {
  kind: 'table'
  database: string
  table: string
  form: string | null
  databaseName: string | null
  tableName: string | null
}

export interface RecordLink extends Omit<TableLink, 'kind'> {
  kind: 'record'
  record: number
  made: string | null
}

export type Link = TableLink | RecordLink

/** What a link is written from: the names are left out when absent. */
export interface LinkParts {
  database: string
  table: string
  record?: number
  made?: string | null
  form?: string | null
  databaseName?: string | null
  tableName?: string | null
}

/** A database id as 32 lower-case hexadecimal digits, hyphens dropped; null when it is none. */
export function normaliseId(id: string | null | undefined): string | null {
  if (typeof id !== 'string') return null
  const plain = id.replace(/-/g, '').toLowerCase()
  return /^[0-9a-f]{32}$/.test(plain) ? plain : null
}

/** The standard component encoding, with the characters it leaves alone that a link may not hold. */
export function encodePart(text: string): string {
  return encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`)
}

function decoded(text: string): string | null {
  try {
    return decodeURIComponent(text)
  } catch {
    return null
  }
}

export function writeLink(parts: LinkParts): string {
  const path = [parts.record === undefined ? 'table' : 'record', encodePart(parts.database), encodePart(parts.table)]
  if (parts.record !== undefined) path.push(String(parts.record))
  const query: [string, string | null | undefined][] = [
    ['form', parts.form],
    ['db', parts.databaseName],
    ['table', parts.tableName],
  ]
  if (parts.record !== undefined) query.push(['made', parts.made])
  const pairs = query.filter((pair): pair is [string, string] => typeof pair[1] === 'string' && pair[1] !== '')
  const tail = pairs.length === 0 ? '' : `?${pairs.map(([key, value]) => `${key}=${encodePart(value)}`).join('&')}`
  return `${scheme}${path.join('/')}${tail}`
}

export function startsWithScheme(text: string): boolean {
  return text.slice(0, scheme.length).toLowerCase() === scheme
}

const tableIdent = /^[\p{L}\p{Nd}_]+$/u
const recordId = /^[1-9]\d{0,15}$/

function readQuery(query: string): Map<string, string> | null {
  const members = new Map<string, string>()
  for (const piece of query.split('&')) {
    if (piece === '') continue
    const at = piece.indexOf('=')
    const key = decoded((at < 0 ? piece : piece.slice(0, at)).replace(/\+/g, ' '))
    const value = decoded((at < 0 ? '' : piece.slice(at + 1)).replace(/\+/g, ' '))
    if (key === null || value === null) return null
    if (value !== '') members.set(key, value)
  }
  return members
}

/** The link a text holds, or null when it is no link of this program (or not one this version knows). */
export function readLink(input: string): Link | null {
  const text = input.trim()
  if (!startsWithScheme(text) || /\s/.test(text)) return null
  const rest = text.slice(scheme.length).split('#')[0]!
  const mark = rest.indexOf('?')
  const path = (mark < 0 ? rest : rest.slice(0, mark)).replace(/\/$/, '')
  const segments = path.split('/').map(decoded)
  if (segments.some((s) => s === null) || segments.length < 3 || segments.length > 4) return null
  const [kind, id, table, record] = segments as string[]
  const database = normaliseId(id)
  if (database === null || !tableIdent.test(table!)) return null
  const query = readQuery(mark < 0 ? '' : rest.slice(mark + 1))
  if (query === null) return null
  const common = {
    database,
    table: table!,
    form: query.get('form') ?? null,
    databaseName: query.get('db') ?? null,
    tableName: query.get('table') ?? null,
  }
  const lower = kind!.toLowerCase()
  if (lower === 'table' && record === undefined) return { kind: 'table', ...common }
  if (lower === 'record' && record !== undefined && recordId.test(record) && Number(record) <= Number.MAX_SAFE_INTEGER) {
    return { kind: 'record', ...common, record: Number(record), made: query.get('made') ?? null }
  }
  return null
}

/** Whether a text that is no link looks like one of a kind a newer version makes. */
export function isNewerLink(input: string): boolean {
  const text = input.trim()
  if (!startsWithScheme(text) || /\s/.test(text)) return false
  const path = text.slice(scheme.length).split(/[?#]/)[0]!
  const [kind, id] = path.split('/')
  const word = (kind ?? '').toLowerCase()
  if (!/^[a-z][a-z0-9-]*$/.test(word) || word === 'record' || word === 'table') return false
  const plain = decoded(id ?? '')
  return plain !== null && normaliseId(plain) !== null
}

/** A name taken from a link, fit to show: no control or format characters, at most 80 long. */
export function cleanName(name: string): string {
  const kept = Array.from(name.replace(/[\p{Cc}\p{Cf}]/gu, '').trim())
  return kept.length > 80 ? `${kept.slice(0, 79).join('')}…` : kept.join('')
}
