import { defineConfig } from 'vitest/config'

// The differential test of the page's formula evaluator against the built program; it needs
// ORVAN_EXEC, so it runs after the build (as a CTest test), not with the page tests.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['differential/**/*.test.ts'],
    testTimeout: 120000,
  },
})
