// Times two things of the schedule page in a real browser: dropping a library course into the editor
// (automatic placement and the redrawn editor) with an empty week and with one of 60 lessons, and the
// week load (the week from the local store, the library, and the drawn week view) with one week of
// history and with three years.
import { createApp, h, nextTick, reactive } from 'vue'
import { addDays, isoWeek, mondayOfWeekParam } from '@/core/dates'
import { getWeekPlan, listCategories, listCourses, type CourseView } from '@/core/data/repo'
import { DB_NAME, openLocalDb, transactionDone } from '@/core/data/store'
import { minutesToTime } from '@/core/week/lessons'
import EditorView from '@/pages/schedule/editor/EditorView.vue'
import WeekView from '@/pages/schedule/WeekView.vue'
import { dayDescriptors, groupByDay, placeCourse, regroupByDay, type EditLesson } from '@/pages/schedule/scheduleRules'

const CHILD = 'bench-child'
const clean = { base_revision: 1, server_seq: 1, deleted_at: null, dirty: 0 }
const monday = mondayOfWeekParam(isoWeek(new Date()))
const days = dayDescriptors(monday)
const course: CourseView = {
  id: 'course-0',
  name: '数学',
  category_id: null,
  category_name: '数学',
  default_duration_minutes: 40,
  default_points: 2,
  remark: null,
  source: 'user',
  status: 'active',
}

/** A week of `count` lessons spread over the seven days, 40 minutes each with rests between. */
function weekLessons(count: number): EditLesson[] {
  return Array.from({ length: count }, (_, i) => {
    const day = (i % 7) + 1
    const start = 7 * 60 + Math.floor(i / 7) * 50
    return {
      id: `l-${i}`,
      course_id: course.id,
      course_name: `课程${i}`,
      week_day: day,
      start_time: minutesToTime(start),
      end_time: minutesToTime(start + 40),
      duration_minutes: 40,
      points: 2,
    }
  })
}

async function median(rounds: number, work: () => Promise<unknown>, before: () => void | Promise<void> = () => {}) {
  await before()
  await work() // warm-up
  const times: number[] = []
  for (let i = 0; i < rounds; i++) {
    await before()
    const start = performance.now()
    await work()
    times.push(performance.now() - start)
  }
  times.sort((a, b) => a - b)
  return times[Math.floor(times.length / 2)]!
}

function mount(component: object, props: Record<string, unknown>) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(component, props) })
  app.mount(host)
  return () => {
    app.unmount()
    host.remove()
  }
}

/** One drop as the page handles it: place the course on Wednesday, then draw the editor again. */
async function dropInto(lessons: number) {
  const state = reactive({ copy: [] as EditLesson[] })
  const props = reactive({
    courses: [course],
    categories: [],
    days,
    lessonsByDay: {},
    todayIso: monday,
    saving: false,
    wide: true,
    savedPlans: [],
    defaultPlanName: '',
  }) as Record<string, unknown>
  const unmount = mount(EditorView, props)
  const ms = await median(
    41,
    async () => {
      const placed = placeCourse(
        course,
        3,
        state.copy.filter((l) => l.week_day === 3),
      )
      if ('lesson' in placed) state.copy = [...state.copy, placed.lesson]
      props.lessonsByDay = regroupByDay(props.lessonsByDay as Record<number, EditLesson[]>, state.copy)
      await nextTick()
    },
    async () => {
      state.copy = weekLessons(lessons)
      props.lessonsByDay = groupByDay(state.copy)
      await nextTick()
    },
  )
  unmount()
  return ms
}

async function seedHistory(weeks: number) {
  const database = (await openLocalDb())!
  const transaction = database.transaction(['child', 'course', 'week_plan', 'lesson', 'lesson_completion'], 'readwrite')
  transaction.objectStore('course').put({ id: course.id, name: course.name, category_id: null, status: 'active', ...clean })
  transaction.objectStore('child').put({ id: CHILD, name: '小米', sort_no: 0, status: 'active', ...clean })
  for (let w = weeks - 1; w >= 0; w--) {
    const start = addDays(monday, -7 * w)
    const planId = `plan-${start}`
    transaction.objectStore('week_plan').put({ id: planId, child_id: CHILD, week_start_date: start, status: 'active', ...clean })
    for (const lesson of weekLessons(28)) {
      const id = `${planId}-${lesson.id}`
      const lessonDate = addDays(start, lesson.week_day - 1)
      transaction.objectStore('lesson').put({ ...lesson, id, week_plan_id: planId, child_id: CHILD, lesson_date: lessonDate, ...clean })
      if (w > 0)
        transaction
          .objectStore('lesson_completion')
          .put({ id: `done-${id}`, lesson_id: id, completed_at: `${lessonDate}T02:00:00.000Z`, source: 'manual', ...clean })
    }
  }
  await transactionDone(transaction)
}

/** The page's week load: the shown week and the library from the store, then the drawn week view. */
async function weekLoad(weeks: number) {
  await seedHistory(weeks)
  return median(31, async () => {
    const [week] = await Promise.all([getWeekPlan(CHILD, isoWeek(new Date())), listCourses(), listCategories()])
    const unmount = mount(WeekView, {
      days,
      lessonsByDay: groupByDay(week.lessons),
      todayIso: monday,
      highlightKey: '',
      targetDate: '',
      crownCount: 7,
      categoryOf: () => null,
    })
    await nextTick()
    unmount()
  })
}

// Each case runs on a page of its own and a fresh database (the store keeps its connection for the page's life).
async function freshDatabase() {
  await new Promise((resolve) => {
    const request = indexedDB.deleteDatabase(DB_NAME)
    request.onsuccess = request.onerror = request.onblocked = resolve
  })
}

async function drop() {
  await freshDatabase()
  return { empty: await dropInto(0), full: await dropInto(60) }
}

async function loadWeeks(weeks: number) {
  await freshDatabase()
  return weekLoad(weeks)
}

declare global {
  interface Window {
    scheduleBench: { drop: typeof drop; loadWeeks: typeof loadWeeks }
  }
}

window.scheduleBench = { drop, loadWeeks }
