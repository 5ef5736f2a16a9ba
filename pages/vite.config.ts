import { availableParallelism, freemem } from 'node:os'
import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import vueI18n from '@intlify/unplugin-vue-i18n/vite'
import type { Plugin } from 'vite'

// Vitest words its failures with Map.groupBy, which Node.js 20 lacks: without it a run with
// a failing test ends in a TypeError of the reporter instead of the failures.
if (!('groupBy' in Map)) {
  Object.defineProperty(Map, 'groupBy', {
    value<K, V>(items: Iterable<V>, key: (item: V, index: number) => K): Map<K, V[]> {
      const groups = new Map<K, V[]>()
      let index = 0
      for (const item of items) {
        const k = key(item, index++)
        const group = groups.get(k)
        if (group) group.push(item)
        else groups.set(k, [item])
      }
      return groups
    },
  })
}

const catalogues = /[\\/]src[\\/](i18n|values)[\\/][^\\/]+\.json$/
const compiledHead = 'const resource = '
const compiledTail = '\nexport default resource'

// A compiled catalogue is plain data (each message a syntax tree). Written as an object in
// code, the script engine parses and runs it as code when the page starts; as JSON text it
// reads it in a fraction of that. Anything else than the compiler's usual output stops the
// build rather than ship a catalogue read some other way.
function cataloguesAsJson(): Plugin {
  return {
    name: 'orvan-catalogues-as-json',
    enforce: 'post',
    transform(code, id) {
      if (!catalogues.test(id)) return null
      if (!code.startsWith(compiledHead) || !code.endsWith(compiledTail)) {
        this.error(`the compiled catalogue ${id} is not in the form this build reads`)
      }
      const data: unknown = JSON.parse(code.slice(compiledHead.length, -compiledTail.length))
      return { code: `export default JSON.parse(${JSON.stringify(JSON.stringify(data))})`, map: null }
    },
  }
}

// The entry is small: it sends the start's questions and fetches the rest of the page. What
// the page needs to start goes into one chunk beside it, as it went into the entry before,
// and not into as many pieces as there are screens sharing it.
const pageStart = fileURLToPath(new URL('./src/page.ts', import.meta.url))
const entry = fileURLToPath(new URL('./src/main.ts', import.meta.url))

function staticClosure(from: string, info: (id: string) => { importedIds: readonly string[] } | null): Set<string> {
  const seen = new Set<string>()
  const todo = [from]
  for (let id = todo.pop(); id !== undefined; id = todo.pop()) {
    if (seen.has(id)) continue
    seen.add(id)
    todo.push(...(info(id)?.importedIds ?? []))
  }
  return seen
}

let startChunk: Set<string> | null = null
function pageChunk(id: string, ctx: { getModuleInfo(id: string): { importedIds: readonly string[] } | null }): string | null {
  if (startChunk === null) {
    const withEntry = staticClosure(entry, (m) => ctx.getModuleInfo(m))
    startChunk = new Set([...staticClosure(pageStart, (m) => ctx.getModuleInfo(m))].filter((m) => !withEntry.has(m)))
  }
  return startChunk.has(id) ? 'page' : null
}

// The start-up benchmark's mark of the page's code having arrived and been read: the first
// line of its chunk, before any of its modules has run (a module of its own would run
// after those the bundler placed before it).
const pageCodeMark = "performance.mark('orvan-page-code');"

// Each build works the chunk out afresh from its own module graph.
function pageChunkPerBuild(): Plugin {
  return { name: 'orvan-page-chunk', buildStart: () => void (startChunk = null) }
}

// The pages are served from the program's own scheme and, in tests, from the bridge under a
// window path, so every asset reference stays relative. The policy they run under forbids
// eval: Vue is the runtime-only build and the catalogues are compiled here, so the page
// ships without the message compiler (component tests keep it: they write raw messages).
// Test workers for this machine: one a core, as many as the free memory holds at about
// 512 MiB a worker (a worker's page environment and modules), at least one. One more than
// the cores was no faster from a fresh clone on two cores (94 s against 84).
function testWorkers(): number {
  const byMemory = Math.floor(freemem() / (512 * 1024 * 1024))
  return Math.max(1, Math.min(availableParallelism(), byMemory))
}

export default defineConfig(({ mode }) => ({
  base: './',
  plugins: [
    // Every component is written with <script setup>: the options API's code need not ship.
    vue({ features: { optionsAPI: false } }),
    tailwindcss(),
    vueI18n({
      include: [
        fileURLToPath(new URL('./src/i18n/*.json', import.meta.url)),
        fileURLToPath(new URL('./src/values/*.json', import.meta.url)),
      ],
      runtimeOnly: true,
      compositionOnly: true,
      fullInstall: false,
      dropMessageCompiler: mode === 'production',
    }),
    cataloguesAsJson(),
    pageChunkPerBuild(),
  ],
  build: {
    outDir: process.env.ORVAN_PAGES_OUT ?? 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rolldownOptions: {
      output: {
        intro: (chunk: { name: string }) => (chunk.name === 'page' ? pageCodeMark : ''),
        codeSplitting: { groups: [{ name: pageChunk, includeDependenciesRecursively: false }] },
      },
    },
  },
  test: {
    // A test file that touches no page starts with `// @vitest-environment node` and is
    // spared the page environment's setup, about a third of a file's start.
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    // A hang bound, not a speed check: on a loaded two-core machine the first import of a
    // catalogue alone can pass vitest's 5 s default.
    testTimeout: 30_000,
    // Worker threads rather than forked processes: a thread starts in a fraction of a
    // process's time, where a fork on a busy machine could miss the pool's fixed 60 s to
    // answer and fail a run whose tests all passed. Each test file keeps its own modules.
    pool: 'threads',
    maxWorkers: testWorkers(),
  },
}))
