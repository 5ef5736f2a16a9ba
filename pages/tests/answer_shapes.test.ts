// @vitest-environment node
// The shapes of the shell's answers are written by hand in TypeScript; the C++ describes
// each record once (its members, required or not), and reads and writes it from that. Each
// hand-written interface named as a described record has that record's members, no more and
// no fewer, so a member added, dropped or renamed on either side fails here.
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import ts from 'typescript'
import { describe, expect, it } from 'vitest'

const root = join(__dirname, '../..')
const shapeFiles = ['src/host/shell_records.ts', 'src/host/shell_answers.ts', 'src/import/import_records.ts', 'src/import/folder_rows.ts', 'src/restore/restore_records.ts']

// Written by the shell in a shape of its own rather than from the record's description:
// pairing answers the host's name, database and fingerprint, never the stored device token.
const ownShapes = new Set(['PairedHost'])

type Shapes = Map<string, string[][]>

const describeBlock = /struct\s+Describe<\s*([\w:]+)\s*>\s*\{([\s\S]*?)\n\};/g
const memberCall = /\b(?:required|optional|defaulted|omitted|read_only|defaulted_omitted)(?:<[^<>()]*>)?\(\s*"([^"]+)"/g

/** The members of each record a C++ text describes, by the record's own name. */
function describedRecords(text: string, into: Shapes = new Map()): Shapes {
  for (const [, type = '', body = ''] of text.matchAll(describeBlock)) {
    const name = type.split('::').pop()!
    into.set(name, [...(into.get(name) ?? []), [...body.matchAll(memberCall)].map((m) => m[1]!)])
  }
  return into
}

/** The members of each interface a TypeScript text declares. */
function declaredShapes(text: string, into: Shapes = new Map()): Shapes {
  const file = ts.createSourceFile('shapes.ts', text, ts.ScriptTarget.ES2022)
  for (const node of file.statements) {
    if (!ts.isInterfaceDeclaration(node)) continue
    const members = node.members.flatMap((m) => (m.name && (ts.isIdentifier(m.name) || ts.isStringLiteral(m.name)) ? [m.name.text] : []))
    into.set(node.name.text, [...(into.get(node.name.text) ?? []), members])
  }
  return into
}

const sameMembers = (a: readonly string[], b: readonly string[]) => a.length === b.length && [...a].sort().join() === [...b].sort().join()

/** Each declared shape of a described record whose members differ from every description of it. */
function drifts(described: Shapes, declared: Shapes): string[] {
  const found: string[] = []
  for (const [name, shapes] of [...declared].sort(([a], [b]) => a.localeCompare(b))) {
    const records = described.get(name)
    if (!records) continue
    for (const members of shapes) {
      if (records.some((record) => sameMembers(record, members))) continue
      const nearest = records[0]!
      const extra = members.filter((m) => !nearest.includes(m))
      const missing = nearest.filter((m) => !members.includes(m))
      found.push(`${name}: ${[...extra.map((m) => `+${m}`), ...missing.map((m) => `-${m}`)].join(' ')}`)
    }
  }
  return found
}

function sources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name)
    if (entry.isDirectory()) return entry.name === 'tests' || entry.name.startsWith('build') ? [] : sources(path)
    return /\.(cpp|hpp)$/.test(entry.name) ? [path] : []
  })
}

const cpp = `
template <>
struct Describe<app::import::FolderTable> {
  static constexpr std::string_view expecting = "struct FolderTable";
  static constexpr auto members =
      std::make_tuple(required<PathText>("path", &FolderTable::path), required("name", &FolderTable::name),
                      optional("memo", &FolderTable::memo), defaulted("size", &FolderTable::size));
};
`
const folderTable = (members: string) => `export interface FolderTable {\n${members}\n}\n`

describe("the hand-written shapes of the shell's answers", () => {
  it.each([
    ['the same members in another order', folderTable('  name: string\n  path: string\n  size: number\n  memo: string | null'), []],
    ['an optional member written with ?', folderTable('  path: string\n  name: string\n  memo?: string\n  size: number'), []],
    ['a member added', folderTable('  path: string\n  name: string\n  memo: string | null\n  size: number\n  kind: string'), ['FolderTable: +kind']],
    ['a member dropped', folderTable('  path: string\n  name: string\n  size: number'), ['FolderTable: -memo']],
    ['a member renamed', folderTable('  path: string\n  title: string\n  memo: string | null\n  size: number'), ['FolderTable: +title -name']],
    ['an inner object whose members are not the record\'s', folderTable('  path: string\n  name: string\n  memo: { text: string } | null\n  size: number'), []],
    ['an interface no record is described as', 'export interface FolderRow {\n  state: string\n}\n', []],
  ])('%s', (_label, declared, expected) => {
    expect(drifts(describedRecords(cpp), declaredShapes(declared))).toEqual(expected)
  })

  it('reads a record described in two places as either', () => {
    const twice = describedRecords(cpp.replace('required("name"', 'required("title"'), describedRecords(cpp))
    expect(drifts(twice, declaredShapes(folderTable('  path: string\n  title: string\n  memo: string | null\n  size: number')))).toEqual([])
  })

  it('agree with the records the C++ describes', () => {
    const described: Shapes = new Map()
    const folders = readdirSync(root).filter((name) => name.startsWith('orvan-'))
    for (const path of folders.flatMap((name) => sources(join(root, name)))) describedRecords(readFileSync(path, 'utf8'), described)
    const declared: Shapes = new Map()
    for (const file of shapeFiles) declaredShapes(readFileSync(join(root, 'pages', file), 'utf8'), declared)
    const compared = [...declared.keys()].filter((name) => described.has(name) && !ownShapes.has(name))
    // the check compares what it should: most of the hand-written shapes are described records
    expect(compared.length).toBeGreaterThan(40)
    expect(drifts(described, new Map([...declared].filter(([name]) => !ownShapes.has(name))))).toEqual([])
    for (const name of ownShapes) expect(described.has(name), `${name} is described in the C++`).toBe(true)
  })
})
