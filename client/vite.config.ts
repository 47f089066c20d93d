import { defineConfig, type TestProjectInlineConfiguration } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'
import { availableParallelism } from 'node:os'

const alias = { '@': fileURLToPath(new URL('./src', import.meta.url)) }

// Each test file runs alone with its own modules, in a VM worker: it gives each file a fresh context
// and loads the test environment (jsdom takes some 1.4 s of processor time) once per worker, where a
// process or thread of its own for each file loaded it each time. Exceptions, with why:
const allFiles = ['src/**/*.test.ts', 'tests/**/*.test.ts']
// these set process.env.TZ, which only a process's main thread passes on to the clock
const ownProcess = ['tests/core/dates.test.ts', 'tests/reminders/familyZone.test.ts', 'tests/core/familyRules.test.ts']
// in a VM context, jsdom's window lacks Web Crypto's `subtle` (backup) and Vite's bundler refuses the
// plugin objects the test hands it (storeInChromium)
const ownThread = ['tests/backup/backup.test.ts', 'tests/core/storeInChromium.test.ts']
const project = (name: string, pool: 'forks' | 'threads' | 'vmThreads', include: string[], exclude: string[] = []) =>
  ({
    plugins: [vue()],
    resolve: { alias },
    test: {
      name,
      pool,
      include,
      exclude,
      setupFiles: ['tests/dropped.ts'],
      // Ceilings, not waits: a page's modules load afresh in many tests, and the first load of a page's
      // module graph in a file has taken over 30 s while other builds and suites shared the processor.
      testTimeout: 90_000,
      hookTimeout: 90_000,
    },
  }) satisfies TestProjectInlineConfiguration

// Relative asset paths so that one build works at the site root, under /app/ and inside the shell.
export default defineConfig({
  base: './',
  plugins: [vue()],
  resolve: { alias },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  test: {
    projects: [
      project('process', 'forks', ownProcess),
      project('thread', 'threads', ownThread),
      project('vm', 'vmThreads', allFiles, [...ownProcess, ...ownThread]),
    ],
    // Vitest keeps one processor free by default, so two cores ran one file at a time with a processor
    // mostly idle: two files at once took 176 s instead of 270 s there, for the same processor time.
    maxWorkers: Math.max(2, availableParallelism() - 1),
  },
})
