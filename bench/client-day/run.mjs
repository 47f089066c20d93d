// Builds the bench page with Vite, serves it on a free loopback port and reads its timings in
// Debian's Chromium. Prints the Today load with one week of data and with three years, and their ratio.
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const client = path.resolve(here, '../../client')
const requireFromClient = createRequire(path.join(client, 'package.json'))
const { build } = await import(requireFromClient.resolve('vite'))
const { chromium } = requireFromClient('playwright-core')

const outDir = mkdtempSync(path.join(tmpdir(), 'client-day-bench-'))
await build({
  root: here,
  base: './',
  logLevel: 'warn',
  resolve: { alias: { '@': path.join(client, 'src') } },
  build: { outDir, emptyOutDir: true },
})

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' }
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
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
})
/** One fresh page per case: the store opens its database once per page. */
async function measure(weeks) {
  const context = await browser.newContext()
  try {
    const page = await context.newPage()
    await page.goto(`${origin}/index.html?weeks=${weeks}`)
    return await page.evaluate(() => window.benchResult)
  } finally {
    await context.close()
  }
}

const fmt = (ms) => `${ms.toFixed(1)} ms`
try {
  const cases = [
    ['1 week', await measure(1)],
    ['3 years', await measure(156)],
  ]
  const oneYear = await measure(52)
  console.log('Today page data load for 3 children (median of 9), in Chromium:')
  for (const [name, r] of cases) {
    console.log(`  ${name.padEnd(8)} ${String(r.lessons).padStart(6)} lessons  lessons+crown ${fmt(r.rowsMs)}  points ${fmt(r.pointsMs)}  whole load ${fmt(r.loadMs)}  tick + points ${fmt(r.afterTickMs)}`)
  }
  const [base, years] = cases.map(([, r]) => r)
  const ratio = (a, b) => (a / b).toFixed(2)
  console.log('ratio 3 years / 1 week, goal within 2:')
  console.log(`  lessons+crown ${ratio(years.rowsMs, base.rowsMs)}  points ${ratio(years.pointsMs, base.pointsMs)}  whole load ${ratio(years.loadMs, base.loadMs)}  tick + points ${ratio(years.afterTickMs, base.afterTickMs)}`)
  console.log(`report of one year: three years of history ${fmt(years.yearMs)}, only that year ${fmt(oneYear.yearMs)}, ratio ${ratio(years.yearMs, oneYear.yearMs)} (goal within 1.5)`)
} finally {
  await browser.close()
  server.close()
  rmSync(outDir, { recursive: true, force: true })
}
