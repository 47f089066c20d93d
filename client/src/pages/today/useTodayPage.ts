// State and actions of the Today page: loading the children's lessons of today, ticking them off one
// at a time per child and the crown; the current child's points (useTodayPoints) and the focus on a
// lesson (useLessonFocus) stand apart.
import { computed, onBeforeUnmount, ref } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { messageOf } from '@/core/apiError'
import { droppedAs, reportDropped } from '@/core/dropped'
import { isoWeek, isoWeekday, localDateString } from '@/core/dates'
import { childGreeting, pageGreeting } from '@/core/day/greetings'
import { crownWinner } from '@/core/day/crown'
import { useCompareMode } from '@/core/day/useCompareMode'
import { getPrefs, listCourses } from '@/core/data/repo'
import { useChildren } from '@/core/data/repo/useChildren'
import { useToast } from '@/core/frame/useToast'
import { useWindowWidth } from '@/core/frame/useWindowWidth'
import { getWeekPlan, toggleLesson, toggleLessonByKey } from '@/core/data/repo/weeks'
import { syncEngine } from '@/core/data/sync'
import { lessonKey } from '@/core/week/lessons'
import { DEFAULT_LEAD_MINUTES, heroSubtitle, recount, reminderLead, todayLessons, type TodayChild, type TodayChildRow, type TodayLesson } from './todayRows'
import { useLessonFocus } from './useLessonFocus'
import { useTodayPoints } from './useTodayPoints'

export const WIDE_FROM_PX = 1024
/** How often the page looks whether the day has turned. */
const DAY_CHECK_MS = 60_000
/** The stores the Today page's rows and points are read from. */
const TODAY_STORES: ReadonlySet<string> = new Set(['child', 'course_category', 'course', 'week_plan', 'lesson', 'lesson_completion', 'points_ledger'])

export type TodayViewState = 'loading' | 'error' | 'compare' | 'single' | 'empty'

export function useTodayPage() {
  const route = useRoute()
  const router = useRouter()
  const { children, currentId, select, load } = useChildren()

  const day = ref(new Date())
  const loading = ref(false)
  const error = ref('')
  const { toast, show: showToast } = useToast()
  const rows = ref<TodayChildRow[]>([])
  const leadMinutes = ref(DEFAULT_LEAD_MINUTES)
  const width = useWindowWidth(WIDE_FROM_PX)
  const isWide = computed(() => width.value >= WIDE_FROM_PX)
  const compareMode = useCompareMode({ childCount: () => children.value.length, isWide, pageKey: 'today' })

  const currentRow = computed(() => rows.value.find((r) => r.child.id === currentId.value) ?? rows.value[0] ?? null)
  const viewState = computed<TodayViewState>(() => {
    if (loading.value) return 'loading'
    if (error.value) return 'error'
    if (children.value.length > 0 && compareMode.showCompare.value) return 'compare'
    if (children.value.length > 0) return 'single'
    return 'empty'
  })
  const crownId = computed(() => crownWinner(rows.value.map((r) => ({ id: r.child.id, planned: r.lessons.length, done: r.done }))))
  const title = computed(() => pageGreeting(children.value as TodayChild[], day.value))
  const subtitle = computed(() => heroSubtitle(currentRow.value, day.value, rows.value.length > 1))
  const { points, loadPoints } = useTodayPoints(currentRow)
  const { highlighted, focusFromRoute, startLearning } = useLessonFocus({ rows, currentRow, compared: () => viewState.value === 'compare', select })

  /** Reads the rows from the store; `quiet` keeps the rows on screen meanwhile (a refresh after a sync turn). */
  async function loadRows(quiet = false) {
    const kids = children.value as TodayChild[]
    if (kids.length === 0) return
    if (!quiet) loading.value = true
    error.value = ''
    day.value = new Date()
    const week = isoWeek(day.value)
    const weekday = isoWeekday(day.value)
    const ticksBefore = ticks
    try {
      const [views, courses] = await Promise.all([Promise.all(kids.map((c) => getWeekPlan(c.id, week))), listCourses().catch(droppedAs('today: courses', []))])
      if (ticks !== ticksBefore) {
        // a tap came while reading: this read may predate its tick, so read again once it is stored
        await Promise.all(toggleChains.values())
        return await loadRows(quiet)
      }
      const categories = new Map(courses.map((c) => [c.id, c.category_name ?? null]))
      rows.value = kids.map((child, i) => {
        const row: TodayChildRow = {
          child,
          greeting: childGreeting(child, day.value),
          lessons: todayLessons(views[i]!.lessons, weekday, categories),
          done: 0,
          pct: 0,
        }
        recount(row)
        return row
      })
      // The balance is rebuilt from the child's whole history, so the lessons do not wait for it.
      void loadPoints()
    } catch (e) {
      rows.value = []
      error.value = messageOf(e, '加载失败')
    } finally {
      loading.value = false
    }
  }

  // Ticks of one child run one after another: two quick ticks of inherited lessons would otherwise
  // both roll the week forward and leave duplicate plans.
  const toggleChains = new Map<string, Promise<void>>()
  let ticks = 0

  function toggle(childId: string, lesson: TodayLesson): Promise<void> {
    // A card left on screen past midnight is yesterday's: the tap brings the new day instead.
    if (dayTurned()) return loadRows(true)
    // The tap asks for the opposite of what the card showed when it was tapped, not of what the
    // store holds by the time the tap runs.
    const shownDone = lesson.completed
    ticks += 1
    const run = (toggleChains.get(childId) ?? Promise.resolve()).then(() => runToggle(childId, lesson, shownDone))
    toggleChains.set(childId, run)
    return run
  }

  async function runToggle(childId: string, tapped: TodayLesson, shownDone: boolean) {
    // the rows may have been read again since the tap: the lesson is then found by what it is
    const row = rows.value.find((r) => r.child.id === childId)
    const lesson = row?.lessons.includes(tapped) ? tapped : row?.lessons.find((l) => lessonKey(l) === lessonKey(tapped))
    if (!row || !lesson) return
    try {
      const result = lesson.id
        ? await toggleLesson(lesson.id, shownDone)
        : await toggleLessonByKey(
            childId,
            isoWeek(day.value),
            {
              week_day: lesson.week_day,
              start_time: lesson.start_time,
              end_time: lesson.end_time,
              course_name: lesson.course_name,
            },
            shownDone,
          )
      lesson.completed = result.completed
      lesson.completed_at = result.completed_at
      if (result.lesson_id) {
        lesson.id = result.lesson_id
        lesson.inherited = false
      }
      recount(row)
      // the balance includes the tick just stored
      if (row.child.id === currentRow.value?.child.id) void loadPoints()
    } catch (e) {
      error.value = messageOf(e, '操作失败')
    }
  }

  function viewLesson(row: TodayChildRow, lesson: TodayLesson) {
    const query: Record<string, string> = { date: lesson.lesson_date, child: row.child.id }
    if (lesson.id) query.lesson = lesson.id
    void router.push({ path: '/schedule', query })
  }

  // Another device's ticks arrive with a sync turn; ticks of this page that are still running land first.
  async function refreshAfterPull(entityTypes: ReadonlySet<string>) {
    if (![...entityTypes].some((type) => TODAY_STORES.has(type))) return
    await Promise.all(toggleChains.values())
    if (entityTypes.has('child')) await load(true)
    await loadRows(true)
  }
  const stopListening = syncEngine.onPulledChanges((types) => void refreshAfterPull(types))

  // The page shows today: left open overnight, or shown again on a later day, it moves to the new day.
  const dayTurned = () => localDateString(new Date()) !== localDateString(day.value)
  const followDay = () => {
    if (dayTurned() && !loading.value && rows.value.length > 0) void loadRows(true)
  }
  const onVisible = () => {
    if (document.visibilityState === 'visible') followDay()
  }
  const dayTimer = setInterval(followDay, DAY_CHECK_MS)
  document.addEventListener('visibilitychange', onVisible)

  async function open() {
    if (route.query.hint === 'lesson-gone') {
      showToast('该课次已删除或不可读，已回到今日页面')
      const { hint: _hint, ...rest } = route.query
      void router.replace({ query: rest })
    }
    try {
      leadMinutes.value = reminderLead(await getPrefs())
    } catch (error) {
      reportDropped('today: reminder lead', error)
      leadMinutes.value = DEFAULT_LEAD_MINUTES
    }
    try {
      await load()
    } catch (e) {
      // the children could not be read: that is an error, not a family without children
      error.value = messageOf(e, '加载失败')
      return
    }
    await loadRows()
    await focusFromRoute()
  }

  onBeforeUnmount(() => {
    stopListening()
    clearInterval(dayTimer)
    document.removeEventListener('visibilitychange', onVisible)
  })

  return {
    children,
    day,
    error,
    toast,
    rows,
    points,
    leadMinutes,
    isWide,
    highlighted,
    compareMode,
    currentRow,
    viewState,
    crownId,
    title,
    subtitle,
    open,
    select,
    toggle,
    startLearning,
    viewLesson,
  }
}
