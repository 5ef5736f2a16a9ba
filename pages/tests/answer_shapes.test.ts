// @vitest-environment node
// What the pages read from the command channel and send over it is declared once: generated
// from the program's own record descriptions into src/generated/ (a CTest keeps the copies
// there current). Every type a command's arguments or answer reach is declared there, and no
// page module declares such a shape again: a page type under a generated name that shares
// half its members (or words) or more is a copy, unless it is made from the generated one
// (a Pick, an Omit). A page's own shape that only shares the name is not.
import { readdirSync } from 'node:fs'
import { join, relative, sep } from 'node:path'
import ts from 'typescript'
import { describe, expect, it } from 'vitest'

const pages = join(__dirname, '..')

const options: ts.CompilerOptions = {
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  strict: true,
  noEmit: true,
  skipLibCheck: true,
  types: [],
}

/** What a command fails with when not with a plain text or a `CommandError`. */
const failures = ['WebPageRefusal']

const generatedFile = (file: string) => file.split(sep).join('/').includes('/src/generated/')

interface Findings {
  /** The named types the commands reach, each once, by name. */
  reached: string[]
  /** Those declared outside src/generated/: "name (file)". */
  handMade: string[]
  /** Page declarations under a generated name that are not made from it: "name (file)". */
  copies: string[]
}

function examine(program: ts.Program, commandsFile: string, root: string): Findings {
  const checker = program.getTypeChecker()
  const source = program.getSourceFile(commandsFile)
  if (!source) throw new Error(`${commandsFile} is not in the program`)
  const table = source.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === 'ShellCommands')
  if (!table) throw new Error('no ShellCommands in the command table')

  // From the table's lines through every type they name, by the names as written.
  const reached = new Map<string, ts.InterfaceDeclaration | ts.TypeAliasDeclaration>()
  const walk = (node: ts.Node): void => {
    if (ts.isTypeReferenceNode(node)) {
      const symbol = checker.getSymbolAtLocation(node.typeName)
      const target = symbol && symbol.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(symbol) : symbol
      const declaration = target?.declarations?.[0]
      const ours = declaration !== undefined && (!declaration.getSourceFile().isDeclarationFile || generatedFile(declaration.getSourceFile().fileName))
      if (target && declaration && ours && (ts.isInterfaceDeclaration(declaration) || ts.isTypeAliasDeclaration(declaration)) && !reached.has(target.name)) {
        reached.set(target.name, declaration)
        walk(declaration)
      }
    }
    ts.forEachChild(node, walk)
  }
  walk(table)
  // The failures a command answers with besides plain text (the table names answers only).
  for (const file of program.getSourceFiles().filter((f) => generatedFile(f.fileName)))
    for (const statement of file.statements)
      if (ts.isInterfaceDeclaration(statement) && failures.includes(statement.name.text) && !reached.has(statement.name.text)) {
        reached.set(statement.name.text, statement)
        walk(statement)
      }

  const handMade = [...reached]
    .filter(([, d]) => !generatedFile(d.getSourceFile().fileName))
    .map(([name, d]) => `${name} (${relative(root, d.getSourceFile().fileName)})`)

  // A page declaration under a generated name is a copy unless its type names the generated one.
  const madeFromGenerated = (node: ts.Node, name: string): boolean => {
    let found = false
    const walk = (n: ts.Node) => {
      if (ts.isTypeReferenceNode(n)) {
        const symbol = checker.getSymbolAtLocation(n.typeName)
        const target = symbol && symbol.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(symbol) : symbol
        const at = target?.declarations?.[0]
        if (target?.name === name && at && generatedFile(at.getSourceFile().fileName)) found = true
      }
      ts.forEachChild(n, walk)
    }
    walk(node)
    return found
  }
  // The member names of an object type, the words of a union of texts.
  const words = (type: ts.Type): Set<string> => {
    const out = new Set<string>()
    for (const part of type.isUnion() ? type.types : [type]) {
      if (part.isStringLiteral()) out.add(JSON.stringify(part.value))
      else for (const property of part.getProperties()) out.add(property.name)
    }
    return out
  }
  const typeOf = (declaration: ts.InterfaceDeclaration | ts.TypeAliasDeclaration) => checker.getTypeAtLocation(declaration.name)
  const declarations = (file: ts.SourceFile) =>
    file.statements.filter((s): s is ts.InterfaceDeclaration | ts.TypeAliasDeclaration => ts.isInterfaceDeclaration(s) || ts.isTypeAliasDeclaration(s))
  const generatedShapes = new Map(
    program.getSourceFiles().filter((f) => generatedFile(f.fileName)).flatMap((f) => declarations(f).map((d) => [d.name.text, d] as const)),
  )
  const copies: string[] = []
  for (const file of program.getSourceFiles()) {
    if (file.isDeclarationFile || generatedFile(file.fileName) || !file.fileName.startsWith(root)) continue
    for (const statement of declarations(file)) {
      const name = statement.name.text
      const original = generatedShapes.get(name)
      if (!original) continue
      if (ts.isTypeAliasDeclaration(statement) && madeFromGenerated(statement.type, name)) continue
      const theirs = words(typeOf(original))
      const shared = [...words(typeOf(statement))].filter((w) => theirs.has(w)).length
      if (theirs.size > 0 && shared * 2 >= theirs.size) copies.push(`${name} (${relative(root, file.fileName)})`)
    }
  }
  return { reached: [...reached.keys()].sort(), handMade: handMade.sort(), copies: copies.sort() }
}

/** A program over fixture files in memory, with TypeScript's own libraries from disk. */
function fixtureProgram(files: Record<string, string>): ts.Program {
  const host = ts.createCompilerHost(options)
  const read = host.readFile.bind(host)
  const has = (name: string) => Object.prototype.hasOwnProperty.call(files, name)
  host.readFile = (name) => (has(name) ? files[name] : read(name))
  host.fileExists = (name) => has(name) || ts.sys.fileExists(name)
  const directoryExists = host.directoryExists?.bind(host)
  host.directoryExists = (name) => Object.keys(files).some((f) => f.startsWith(`${name}/`)) || (directoryExists?.(name) ?? false)
  const getSourceFile = host.getSourceFile.bind(host)
  host.getSourceFile = (name, language) => (has(name) ? ts.createSourceFile(name, files[name]!, language) : getSourceFile(name, language))
  return ts.createProgram(Object.keys(files), options, host)
}

const generated = `export interface FolderTable { path: string; name: string; memo: string | null; size: number; }
export interface FolderListing { folder: string; tables: Array<FolderTable>; }
export type Stream = "parts" | "records";
`
const commands = (answer: string, extra = '') => `import type { FolderListing, FolderTable, Stream } from '../generated/shell_records'
import type { Sent, Used } from '../import/rows'
${extra}
export interface ShellCommands {
  choose_import_folder: { args: void; answer: ${answer} }
}
`

function fixture(answer: string, pageModule = '', extra = ''): Findings {
  const root = '/fixture/src'
  return examine(
    fixtureProgram({
      [`${root}/generated/shell_records.d.ts`]: generated,
      [`${root}/host/shell_commands.ts`]: commands(answer, extra),
      [`${root}/import/rows.ts`]: `import type { FolderTable } from '../generated/shell_records'\nexport type Used = FolderTable\n${pageModule}`,
    }),
    `${root}/host/shell_commands.ts`,
    root,
  )
}

describe('what crosses the command channel', () => {
  it('follows an answer to every record it holds', () => {
    expect(fixture('FolderListing | null')).toEqual({ reached: ['FolderListing', 'FolderTable'], handMade: [], copies: [] })
  })

  it.each([
    ['an interface declared again by hand', 'export interface FolderTable { path: string; name: string }', ['FolderTable (import/rows.ts)']],
    ['an alias written out again', 'export type FolderTable = { path: string; name: string }', ['FolderTable (import/rows.ts)']],
    ['a type made from the generated one', "import type { FolderTable as Sent } from '../generated/shell_records'\nexport type FolderTable = Omit<Sent, 'memo'> & { memo: string }", []],
    ['a shape of the page of another name', 'export interface FolderRow { file: FolderTable; ticked: boolean }', []],
    ['words written out again, one renamed', "export type Stream = 'parts' | 'record'", ['Stream (import/rows.ts)']],
    ['a shape of the page that only shares the name', "export type Stream = 'up' | 'down'\nexport interface FolderListing { rows: number }", []],
  ])('finds %s', (_label, pageModule, copies) => {
    expect(fixture('FolderListing', pageModule).copies).toEqual(copies)
  })

  it('finds an answer that names a shape declared by hand', () => {
    const found = fixture('FolderListing | Own', '', 'interface Own { stream: Stream; at: number }')
    expect(found.handMade).toEqual(['Own (host/shell_commands.ts)'])
    expect(found.reached).toEqual(['FolderListing', 'FolderTable', 'Own', 'Stream'])
  })

  it('finds a union declared by hand, named beside null', () => {
    const found = fixture('Used | Sent | null', "export type Sent = { sent: 'once' } | { sent: 'twice'; table: FolderTable }")
    expect(found.handMade).toEqual(['Sent (import/rows.ts)', 'Used (import/rows.ts)'])
    expect(found.reached).toEqual(['FolderTable', 'Sent', 'Used'])
  })

  it('is declared once for the real pages: every shape the commands reach is generated', () => {
    const root = join(pages, 'src')
    const files = (folder: string): string[] =>
      readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
        const path = join(folder, entry.name)
        return entry.isDirectory() ? files(path) : /\.ts$/.test(entry.name) ? [path] : []
      })
    const program = ts.createProgram(files(root), options)
    const found = examine(program, join(root, 'host/shell_commands.ts'), root)
    expect(found.handMade).toEqual([])
    expect(found.copies).toEqual([])
    // every record the shell's commands read or answer with is reached, and through "execute"
    // the protocol's
    const records = program.getSourceFile(join(root, 'generated/shell_records.d.ts'))!
    const declaredThere = records.statements.flatMap((s) => (ts.isInterfaceDeclaration(s) || ts.isTypeAliasDeclaration(s) ? [s.name.text] : []))
    expect(declaredThere.filter((name) => !found.reached.includes(name))).toEqual([])
    expect(found.reached).toEqual(expect.arrayContaining(['Command', 'CommandError', 'Response', 'Value', 'Said']))
    console.log(`${found.reached.length} shapes reached, ${declaredThere.length} of them the shell's records`)
  })
})
