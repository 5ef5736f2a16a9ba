import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import vueI18n from '@intlify/unplugin-vue-i18n/vite'

// The pages are served from the program's own scheme and, in tests, from the bridge under a
// window path, so every asset reference stays relative. The policy they run under forbids
// eval: Vue is the runtime-only build and the catalogues are compiled here.
export default defineConfig({
  base: './',
  plugins: [
    vue(),
    tailwindcss(),
    vueI18n({
      include: [
        fileURLToPath(new URL('./src/i18n/*.json', import.meta.url)),
        fileURLToPath(new URL('./src/values/*.json', import.meta.url)),
      ],
      runtimeOnly: true,
      compositionOnly: true,
      fullInstall: false,
    }),
  ],
  build: {
    outDir: process.env.ORVAN_PAGES_OUT ?? 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    // A hang bound, not a speed check: on a loaded two-core machine the first import of a
    // catalogue alone can pass vitest's 5 s default.
    testTimeout: 30_000,
  },
})
