// Builds the bench page, serves it on a free loopback port and times the store in Debian's Chromium.
// Every figure is reported against a baseline measured in the same run.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { ms, openBenchPage, ratio } from '../lib/benchPage.mjs'

const bench = await openBenchPage(path.dirname(fileURLToPath(import.meta.url)), 'clientStoreBench')
const inFreshPage = bench.inFreshPage
const lines = []
let failed = false

const download = await inFreshPage('firstDownload', 50_000)
lines.push(
  `first download of 50,000 rows: ${ms(download.store)}; raw bulk write ${ms(download.raw)}; ratio ${ratio(download.store, download.raw)} (goal <= 2x)`,
)
if (download.store / download.raw > 2) failed = true

const pulled = await inFreshPage('pull', 25_000)
lines.push(
  `pull of 25,000 changes (${pulled.applied} applied): ${ms(pulled.store)}; raw bulk write ${ms(pulled.raw)}; ratio ${ratio(pulled.store, pulled.raw)}`,
)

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

await bench.close()
console.log(lines.join('\n'))
process.exit(failed ? 1 : 0)
