import { defineConfig, type TestProjectInlineConfiguration } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { readdirSync, readFileSync } from 'node:fs'
import { fileURLToPath, URL } from 'node:url'
import { availableParallelism } from 'node:os'

const here = (name: string) => fileURLToPath(new URL(name, import.meta.url))
const alias = { '@': here('./src') }

// Each test file runs alone in a worker of its own kind. jsdom takes some 1.4 s of processor time to
// load: a VM worker loads it once and gives each file a fresh context (its own modules and window),
// so the files that ask for jsdom run there. The others run in worker threads, cheaper to start than
// processes. Exceptions, with why:
const testFiles = ['src', 'tests'].flatMap((folder) =>
  readdirSync(here(folder), { recursive: true, encoding: 'utf8' })
    .filter((name) => name.endsWith('.test.ts'))
    .map((name) => `${folder}/${name}`),
)
// these set process.env.TZ, which only a process's main thread passes on to the clock
const ownProcess = ['tests/core/dates.test.ts', 'tests/reminders/familyZone.test.ts']
// encrypts with Web Crypto, whose `subtle` jsdom's window lacks in a VM context
const noVmContext = ['tests/backup/backup.test.ts']
const inVmContext = testFiles.filter((name) => !noVmContext.includes(name) && readFileSync(here(name), 'utf8').startsWith('// @vitest-environment jsdom\n'))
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
      project('vm', 'vmThreads', inVmContext),
      project('threads', 'threads', ['src/**/*.test.ts', 'tests/**/*.test.ts'], [...ownProcess, ...inVmContext]),
    ],
    // Vitest keeps one processor free by default, so two cores ran one file at a time with a processor
    // mostly idle: two files at once took 176 s instead of 270 s there, for the same processor time.
    maxWorkers: Math.max(2, availableParallelism() - 1),
  },
})
