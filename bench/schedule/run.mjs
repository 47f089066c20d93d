// Prints the schedule page's drop and week-load timings and their ratios against their baselines.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { ms, openBenchPage, ratio } from '../lib/benchPage.mjs'

const bench = await openBenchPage(path.dirname(fileURLToPath(import.meta.url)), 'scheduleBench')
try {
  const drop = await bench.inFreshPage('drop')
  const loadWeek = await bench.inFreshPage('loadWeeks', 1)
  const loadYears = await bench.inFreshPage('loadWeeks', 156)
  console.log('Schedule page, in Chromium (medians):')
  console.log(`  drop a course: empty week ${ms(drop.empty)}  week of 60 lessons ${ms(drop.full)}`)
  console.log(`  week load:     one week ${ms(loadWeek)}  three years of history ${ms(loadYears)}`)
  console.log('ratios, goal within 2:')
  console.log(`  drop 60 lessons / empty ${ratio(drop.full, drop.empty)}  week load 3 years / 1 week ${ratio(loadYears, loadWeek)}`)
} finally {
  await bench.close()
}
