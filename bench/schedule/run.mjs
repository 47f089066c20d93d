// Prints the schedule page's drop and week-load timings and their ratios against their baselines.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { withBenchPage } from '../lib/pageBench.mjs'

const fmt = (ms) => `${ms.toFixed(2)} ms`
const ratio = (a, b) => (a / b).toFixed(2)
await withBenchPage(path.dirname(fileURLToPath(import.meta.url)), async (measure) => {
  const drop = await measure()
  const r = { dropEmpty: drop.empty, dropFull: drop.full, loadWeek: await measure('weeks=1'), loadYears: await measure('weeks=156') }
  console.log('Schedule page, in Chromium (medians):')
  console.log(`  drop a course: empty week ${fmt(r.dropEmpty)}  week of 60 lessons ${fmt(r.dropFull)}`)
  console.log(`  week load:     one week ${fmt(r.loadWeek)}  three years of history ${fmt(r.loadYears)}`)
  console.log('ratios, goal within 2:')
  console.log(`  drop 60 lessons / empty ${ratio(r.dropFull, r.dropEmpty)}  week load 3 years / 1 week ${ratio(r.loadYears, r.loadWeek)}`)
})
