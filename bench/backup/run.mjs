// The backup of 50,000 rows in Debian's Chromium: export and import against a raw read and a raw
// write of the same rows, the key derivation apart (a fixed cost), and the heap the work takes.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { ms, openBenchPage } from '../lib/benchPage.mjs'

const ROWS = 50_000
const bench = await openBenchPage(path.dirname(fileURLToPath(import.meta.url)), 'backupBench', {
  chromiumArgs: ['--enable-precise-memory-info'],
})
const lines = []
let failed = false
for (const [label, password] of [
  ['plain', ''],
  ['encrypted', 'bench-password-1'],
]) {
  const r = await bench.inFreshPage('roundTrip', ROWS, password)
  // The key derivation runs once per export and once per import, whatever the size.
  const fixed = password ? r.key : 0
  const exportRatio = (r.exported.elapsed - fixed) / r.raw
  const importRatio = (r.imported.elapsed - fixed) / r.rawWritten
  lines.push(
    `${label} export of ${ROWS.toLocaleString('en')} rows (${r.megabytes.toFixed(1)} MB): ${ms(r.exported.elapsed)}; raw read ${ms(r.raw)}; ratio without the key ${exportRatio.toFixed(2)}x (goal <= 2x); heap peak +${r.exported.peakMb.toFixed(0)} MB`,
    `${label} import: ${ms(r.imported.elapsed)}; raw write ${ms(r.rawWritten)}; ratio without the key ${importRatio.toFixed(2)}x (goal <= 2x); heap peak +${r.imported.peakMb.toFixed(0)} MB`,
  )
  if (password) lines.push(`key derivation (210,000 iterations): ${ms(r.key)}`)
  if (exportRatio > 2 || importRatio > 2) failed = true
}
await bench.close()
console.log(lines.join('\n'))
process.exit(failed ? 1 : 0)
