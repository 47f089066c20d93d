// A bench page in Debian's Chromium: builds bench/<name>/index.html with the web UI's real modules,
// serves it on a free loopback port, and runs one scenario per fresh browser context.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromiumArgs as sharedChromiumArgs, launchBrowser } from '../../e2e/lib/harness.mjs'

const clientDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../client')

/** `benchDir` holds index.html and vite.config.mjs; the page sets window[globalName] to its scenarios. */
export async function openBenchPage(benchDir, globalName, { chromiumArgs = [] } = {}) {
  const outDir = mkdtempSync(path.join(tmpdir(), `${path.basename(benchDir)}-bench-`))
  execFileSync('npx', ['--offline', 'vite', 'build', '--config', path.join(benchDir, 'vite.config.mjs')], {
    cwd: clientDir,
    env: { ...process.env, BENCH_OUT_DIR: outDir },
    stdio: ['ignore', 'ignore', 'inherit'],
  })
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' }
  const server = createServer((request, response) => {
    const file = path.join(outDir, path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^\/+/, '') || 'index.html')
    try {
      const body = readFileSync(file.startsWith(outDir) ? file : path.join(outDir, 'index.html'))
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' })
      response.end(body)
    } catch {
      response.writeHead(404)
      response.end()
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const url = `http://127.0.0.1:${server.address().port}/index.html`
  const browser = await launchBrowser({ args: [...sharedChromiumArgs, ...chromiumArgs] })
  /** A page in a fresh browser context: its own empty database and fresh modules. */
  async function openPage() {
    const context = await browser.newContext()
    const page = await context.newPage()
    await page.goto(url)
    await page.waitForFunction((name) => window[name], globalName)
    return {
      call: (call, ...args) => page.evaluate(({ name, call, args }) => window[name][call](...args), { name: globalName, call, args }),
      close: () => context.close(),
    }
  }
  return {
    openPage,
    /** Each scenario runs in a page of its own. */
    async inFreshPage(call, ...args) {
      const page = await openPage()
      const result = await page.call(call, ...args)
      await page.close()
      return result
    },
    async close() {
      await browser.close()
      server.close()
      rmSync(outDir, { recursive: true, force: true })
    },
  }
}

export const ms = (value) => `${value.toFixed(value < 10 ? 2 : 0)} ms`
export const ratio = (value, baseline) => `${(value / baseline).toFixed(2)}x`
