import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'
import { availableParallelism } from 'node:os'

// Relative asset paths so that one build works at the site root, under /app/ and inside the shell.
export default defineConfig({
  base: './',
  plugins: [vue()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  test: {
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
    setupFiles: ['tests/dropped.ts'],
    // Ceilings, not waits: a page's modules load afresh in many tests, and the first load of a page's
    // module graph in a file has taken over 30 s while other builds and suites shared the processor.
    testTimeout: 90_000,
    hookTimeout: 90_000,
    // Vitest keeps one processor free by default, so two cores ran one file at a time with a processor
    // mostly idle: two files at once took 176 s instead of 270 s there, for the same processor time.
    maxWorkers: Math.max(2, availableParallelism() - 1),
  },
})
