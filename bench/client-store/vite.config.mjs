// Builds the bench page with the web UI's real store and sync modules (run from client/, where vite lives).
import { fileURLToPath } from 'node:url'

const here = (path) => fileURLToPath(new URL(path, import.meta.url))

export default {
  root: here('.'),
  base: './',
  logLevel: 'warn',
  resolve: { alias: { '@': here('../../client/src') } },
  build: { outDir: process.env.BENCH_OUT_DIR, emptyOutDir: true, minify: false },
}
