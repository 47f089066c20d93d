// Prints the Today load in Chromium with one week of data and with three years, and their ratio; then
// the report of one year with three years of history against that year alone.
import { loadavg } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { ms, openBenchPage, ratio } from '../lib/benchPage.mjs'

const REPORT_ROUNDS = 15

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

/** The two pages' reports timed in turns, a round of each after the other, so both see the same load. */
async function yearReports(bench) {
  const pages = [await bench.openPage(), await bench.openPage()]
  try {
    await pages[0].call('seed', 156)
    await pages[1].call('seed', 52)
    const times = [[], []]
    for (let round = -1; round < REPORT_ROUNDS; round++) {
      for (const [i, page] of pages.entries()) {
        const elapsed = await page.call('yearReport')
        if (round >= 0) times[i].push(elapsed) // the first round warms up
      }
    }
    return times.map(median)
  } finally {
    for (const page of pages) await page.close()
  }
}

const bench = await openBenchPage(path.dirname(fileURLToPath(import.meta.url)), 'clientDayBench')
try {
  const cases = [
    ['1 week', await bench.inFreshPage('load', 1)],
    ['3 years', await bench.inFreshPage('load', 156)],
  ]
  console.log('Today page data load for 3 children (median of 9), in Chromium:')
  for (const [name, r] of cases) {
    console.log(
      `  ${name.padEnd(8)} ${String(r.lessons).padStart(6)} lessons  lessons+crown ${ms(r.rowsMs)}  points ${ms(r.pointsMs)}  whole load ${ms(r.loadMs)}  tick + points ${ms(r.afterTickMs)}`,
    )
  }
  const [base, years] = cases.map(([, r]) => r)
  console.log('ratio 3 years / 1 week, goal within 2:')
  console.log(
    `  lessons+crown ${ratio(years.rowsMs, base.rowsMs)}  points ${ratio(years.pointsMs, base.pointsMs)}  whole load ${ratio(years.loadMs, base.loadMs)}  tick + points ${ratio(years.afterTickMs, base.afterTickMs)}`,
  )
  const [threeYears, oneYear] = await yearReports(bench)
  console.log(
    `report of one year (median of ${REPORT_ROUNDS} in turns): three years of history ${ms(threeYears)}, only that year ${ms(oneYear)}, ratio ${ratio(threeYears, oneYear)} (goal within 1.5); load ${loadavg()[0].toFixed(1)}`,
  )
} finally {
  await bench.close()
}
