// Seeds the local database the way a synced device holds it (clean rows, empty outbox) and times the
// Today page's data load: every child's week, the course list, the current child's points and the crown.
import { addDays, isoWeek, mondayOfWeekParam, nowIso } from '@/core/dates'
import { crownWinner } from '@/core/day/crown'
import { listCourses } from '@/core/data/repo'
import { getPoints, getRangeStats } from '@/core/data/repo/points'
import { getWeekPlan, toggleLesson } from '@/core/data/repo/weeks'
import { DB_NAME, openLocalDb, transactionDone } from '@/core/data/store'

const CHILDREN = ['c1', 'c2', 'c3']
const LESSONS_PER_DAY = 4
const SLOTS = ['08:00', '09:00', '10:00', '16:00']

function lessonRows(childId: string, planId: string, monday: string, days: number) {
  const rows = []
  for (let day = 1; day <= days; day++) {
    for (let slot = 0; slot < LESSONS_PER_DAY; slot++) {
      const start = SLOTS[slot]!
      rows.push({
        id: `${planId}-${day}-${slot}`,
        week_plan_id: planId,
        child_id: childId,
        lesson_date: addDays(monday, day - 1),
        week_day: day,
        course_id: `course-${slot}`,
        course_name: `课程${slot}`,
        start_time: start,
        end_time: `${start.slice(0, 2)}:45`,
        duration_minutes: 45,
        points: 2,
      })
    }
  }
  return rows
}

const clean = { base_revision: 1, server_seq: 1, deleted_at: null, dirty: 0 }

/** `weeks` weeks of plans ending with the current one; every lesson before today is done. */
async function seed(weeks: number) {
  const database = (await openLocalDb())!
  const thisMonday = mondayOfWeekParam(isoWeek(new Date()))
  const today = new Date().toISOString().slice(0, 10)
  const transaction = database.transaction(['child', 'course', 'week_plan', 'lesson', 'lesson_completion'], 'readwrite')
  SLOTS.forEach((_, slot) =>
    transaction.objectStore('course').put({ id: `course-${slot}`, name: `课程${slot}`, category_id: null, status: 'active', ...clean }),
  )
  let lessons = 0
  for (const childId of CHILDREN) {
    transaction.objectStore('child').put({ id: childId, name: childId, sort_no: 0, status: 'active', ...clean })
    for (let w = weeks - 1; w >= 0; w--) {
      const monday = addDays(thisMonday, -7 * w)
      const planId = `${childId}-${monday}`
      transaction.objectStore('week_plan').put({ id: planId, child_id: childId, week_start_date: monday, status: 'active', ...clean })
      for (const lesson of lessonRows(childId, planId, monday, 7)) {
        transaction.objectStore('lesson').put({ ...lesson, ...clean })
        lessons++
        if (lesson.lesson_date < today) {
          transaction
            .objectStore('lesson_completion')
            .put({ id: `done-${lesson.id}`, lesson_id: lesson.id, completed_at: `${lesson.lesson_date}T02:00:00.000Z`, source: 'manual', ...clean })
        }
      }
    }
  }
  await transactionDone(transaction)
  return lessons
}

/** The rows of the page: every child's week and the crown of today. */
async function lessonsAndCrown() {
  const week = isoWeek(new Date())
  const weekday = ((new Date().getDay() + 6) % 7) + 1
  const [views] = await Promise.all([Promise.all(CHILDREN.map((c) => getWeekPlan(c, week))), listCourses()])
  return crownWinner(
    views.map((v) => {
      const today = v.lessons.filter((l) => l.week_day === weekday)
      return { id: v.child_id, planned: today.length, done: today.filter((l) => l.completed).length }
    }),
  )
}

const currentChildPoints = () => getPoints(CHILDREN[0]!)

async function median(rounds: number, work: () => Promise<unknown>) {
  await work() // warm-up
  const times: number[] = []
  for (let i = 0; i < rounds; i++) {
    const start = performance.now()
    await work()
    times.push(performance.now() - start)
  }
  times.sort((a, b) => a - b)
  return times[Math.floor(times.length / 2)]!
}

async function load(weeks: number) {
  await new Promise((resolve) => {
    const request = indexedDB.deleteDatabase(DB_NAME)
    request.onsuccess = request.onerror = request.onblocked = resolve
  })
  const lessons = await seed(weeks)
  const rounds = 9
  const rowsMs = await median(rounds, lessonsAndCrown)
  const pointsMs = await median(rounds, currentChildPoints)
  const loadMs = await median(rounds, () => Promise.all([lessonsAndCrown(), currentChildPoints()]))
  // A tick invalidates the kept points summary: the next read rebuilds from the whole history.
  const tickId = `${CHILDREN[0]}-${mondayOfWeekParam(isoWeek(new Date()))}-1-0`
  const afterTickMs = await median(rounds, async () => {
    await toggleLesson(tickId)
    await currentChildPoints()
  })
  return { lessons, rowsMs, pointsMs, loadMs, afterTickMs, at: nowIso() }
}

/** One timing of the statistics page's report of the last 52 weeks, over what `seed` stored. */
async function yearReport() {
  const today = new Date().toISOString().slice(0, 10)
  const start = performance.now()
  await getRangeStats(CHILDREN[0]!, addDays(today, -364), today)
  return performance.now() - start
}

declare global {
  interface Window {
    clientDayBench: { load: typeof load; seed: typeof seed; yearReport: typeof yearReport }
  }
}

window.clientDayBench = { load, seed, yearReport }
