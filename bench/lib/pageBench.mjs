// A bench page in Debian's Chromium: builds the folder's index.html with Vite (the web UI's sources
// under "@"), serves it on a free loopback port, and answers `window.benchResult` of one fresh page.
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const client = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../client')
const requireFromClient = createRequire(path.join(client, 'package.json'))
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' }

/** Runs `work(measure)`; measure(query) opens index.html?query in a fresh context and answers its result. */
export async function withBenchPage(folder, work) {
  const { build } = await import(requireFromClient.resolve('vite'))
  const { chromium } = requireFromClient('playwright-core')
  const vue = (await import(requireFromClient.resolve('@vitejs/plugin-vue'))).default
  const outDir = mkdtempSync(path.join(tmpdir(), `${path.basename(folder)}-bench-`))
  await build({
    root: folder,
    base: './',
    logLevel: 'warn',
    plugins: [vue()],
    // the page's own imports of Vue come from the web UI's packages, as one copy with the UI's
    resolve: {
      alias: [
        { find: '@', replacement: path.join(client, 'src') },
        { find: /^vue$/, replacement: path.join(client, 'node_modules/vue/dist/vue.runtime.esm-bundler.js') },
      ],
    },
    define: { __VUE_OPTIONS_API__: 'true', __VUE_PROD_DEVTOOLS__: 'false', __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false' },
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0 },
  })
  const server = createServer((req, res) => {
    const file = path.join(outDir, path.normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '') || 'index.html')
    try {
      const body = readFileSync(file.endsWith(path.sep) ? path.join(file, 'index.html') : file)
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' })
      res.end(body)
    } catch {
      res.writeHead(404)
      res.end()
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const origin = `http://127.0.0.1:${server.address().port}`
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
  // One fresh page per case: the store opens its database once per page.
  async function measure(query = '') {
    const context = await browser.newContext()
    try {
      const page = await context.newPage()
      await page.goto(`${origin}/index.html${query ? `?${query}` : ''}`)
      return await page.evaluate(() => window.benchResult)
    } finally {
      await context.close()
    }
  }
  try {
    return await work(measure)
  } finally {
    await browser.close()
    server.close()
    rmSync(outDir, { recursive: true, force: true })
  }
}
