// The vite build of a bench page beside `pageUrl` with the web UI's real modules under "@" (run from
// client/, where vite lives).
import { fileURLToPath } from 'node:url'

export function benchViteConfig(pageUrl) {
  const here = (path) => fileURLToPath(new URL(path, pageUrl))
  return {
    root: here('.'),
    base: './',
    logLevel: 'warn',
    resolve: { alias: { '@': here('../../client/src') } },
    build: { outDir: process.env.BENCH_OUT_DIR, emptyOutDir: true, minify: false },
  }
}
