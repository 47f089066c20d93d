// Prints the Today load in Chromium with one week of data and with three years, and their ratio.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { ms, openBenchPage, ratio } from '../lib/benchPage.mjs'

const bench = await openBenchPage(path.dirname(fileURLToPath(import.meta.url)), 'clientDayBench')
try {
  const cases = [
    ['1 week', await bench.inFreshPage('load', 1)],
    ['3 years', await bench.inFreshPage('load', 156)],
  ]
  const oneYear = await bench.inFreshPage('load', 52)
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
  console.log(
    `report of one year: three years of history ${ms(years.yearMs)}, only that year ${ms(oneYear.yearMs)}, ratio ${ratio(years.yearMs, oneYear.yearMs)} (goal within 1.5)`,
  )
} finally {
  await bench.close()
}
