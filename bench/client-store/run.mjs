// Builds the bench page, serves it on a free loopback port and times the store in Debian's Chromium.
// Every figure is reported against a baseline measured in the same run.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const clientDir = path.resolve(here, '../../client')
const { chromium } = createRequire(path.join(clientDir, 'package.json'))('playwright-core')

const outDir = mkdtempSync(path.join(tmpdir(), 'client-store-bench-'))
execFileSync('npx', ['--offline', 'vite', 'build', '--config', path.join(here, 'vite.config.mjs')], {
  cwd: clientDir,
  env: { ...process.env, BENCH_OUT_DIR: outDir },
  stdio: ['ignore', 'ignore', 'inherit'],
})

const types = { '.html': 'text/html', '.js': 'text/javascript' }
const server = createServer((request, response) => {
  const file = path.join(outDir, path.normalize(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html')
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

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
})

/** Each scenario runs in a fresh browser context: its own empty database and fresh modules. */
async function inFreshPage(call, ...args) {
  const context = await browser.newContext()
  const page = await context.newPage()
  await page.goto(url)
  await page.waitForFunction(() => window.clientStoreBench)
  const result = await page.evaluate(({ call, args }) => window.clientStoreBench[call](...args), { call, args })
  await context.close()
  return result
}

const ms = (value) => `${value.toFixed(value < 10 ? 2 : 0)} ms`
const ratio = (value, baseline) => `${(value / baseline).toFixed(2)}x`
const lines = []
let failed = false

const download = await inFreshPage('firstDownload', 50_000)
lines.push(`first download of 50,000 rows: ${ms(download.store)}; raw bulk write ${ms(download.raw)}; ratio ${ratio(download.store, download.raw)} (goal <= 2x)`)
if (download.store / download.raw > 2) failed = true

const pulled = await inFreshPage('pull', 25_000)
lines.push(`pull of 25,000 changes (${pulled.applied} applied): ${ms(pulled.store)}; raw bulk write ${ms(pulled.raw)}; ratio ${ratio(pulled.store, pulled.raw)}`)

const writeRuns = {}
for (const pending of [0, 1_000, 10_000]) {
  const result = await inFreshPage('writes', pending, 200)
  writeRuns[pending] = result
  lines.push(
    `write with ${pending.toLocaleString('en')} pending: ${ms(result.store)} per row; raw bulk write ${ms(result.raw)} per row; ratio ${ratio(result.store, result.raw)}; first write of the page ${ms(result.firstWrite)}`,
  )
}
const slowdown = writeRuns[10_000].store / writeRuns[0].store
lines.push(`write with 10,000 pending against none: ${ratio(writeRuns[10_000].store, writeRuns[0].store)} (goal <= 2x)`)
if (slowdown > 2) failed = true

await browser.close()
server.close()
rmSync(outDir, { recursive: true, force: true })
console.log(lines.join('\n'))
process.exit(failed ? 1 : 0)
