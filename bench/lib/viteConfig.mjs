// The vite build of a bench page beside `pageUrl` with the web UI's real modules under "@" (run from
// client/, where vite lives). The page's own imports of Vue come from the web UI's packages, as one
// copy with the UI's, and its components are compiled as the UI's are.
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'

const requireFromClient = createRequire(fileURLToPath(new URL('../../client/package.json', import.meta.url)))
const vue = requireFromClient('@vitejs/plugin-vue').default

export function benchViteConfig(pageUrl) {
  const here = (path) => fileURLToPath(new URL(path, pageUrl))
  return {
    root: here('.'),
    base: './',
    logLevel: 'warn',
    plugins: [vue()],
    resolve: {
      alias: [
        { find: '@', replacement: here('../../client/src') },
        { find: /^vue$/, replacement: here('../../client/node_modules/vue/dist/vue.runtime.esm-bundler.js') },
      ],
    },
    define: { __VUE_OPTIONS_API__: 'true', __VUE_PROD_DEVTOOLS__: 'false', __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false' },
    build: { outDir: process.env.BENCH_OUT_DIR, emptyOutDir: true, minify: false, assetsInlineLimit: 0 },
  }
}
