// Week plans over plain rows: which plan a week shows, the checks of a week save, the rows of a
// roll-forward and the lessons of a date range. The store operations in weeks.ts feed these rows.
import { MINUTES_A_DAY, addDays, hhmmToMinutes, toNumber } from '@/core/dates'
import { copiedLessonIdOf, weekPlanIdOf } from './rowIds'
import { fitToLimits } from '@/core/formLimits'

export interface WeekPlanRow {
  id: string
  child_id: string
  week_start_date: string
  status: string
  [field: string]: unknown
}

export interface LessonRow {
  id: string
  week_plan_id: string
  child_id: string
  lesson_date: string
  week_day: number
  course_id: string | null
  course_name: string
  start_time: string
  end_time: string
  duration_minutes: number
  points: number
  [field: string]: unknown
}

export interface CompletionRow {
  id: string
  lesson_id: string
  completed_at: string
  source: string
  [field: string]: unknown
}

export interface LessonView {
  id: string | null
  course_id: string | null
  course_name: string
  week_day: number
  lesson_date: string
  start_time: string
  end_time: string
  duration_minutes: number
  points: number
  completed: boolean
  completed_at: string | null
  inherited: boolean
}

export interface WeekPlanView {
  child_id: string
  child_name: string
  week_start_date: string
  week_end_date: string
  week_label: string
  plan_id: string | null
  lessons: LessonView[]
}

/** What a lesson of a week says, wherever it is written down: a save, a kept snapshot, a file. */
export interface LessonFields {
  course_name: string
  week_day: number
  start_time: string
  end_time: string
  duration_minutes: number
  points: number
}

export interface LessonInput extends LessonFields {
  id?: string | null
  course_id?: string | null
}

export interface WeekPlanInput {
  lessons?: LessonInput[]
}

export interface ScheduleConflict {
  date: string
  start_time: string
  end_time: string
}

export interface ToggleResult {
  completed: boolean
  completed_at: string | null
  lesson_id?: string
}

export interface LessonKey {
  week_day: number
  start_time: string
  end_time: string
  course_name: string
}

/** A refusal as plain data, with the code the server answers for the same rule; the repository raises it as a RepoError. */
export interface Refusal {
  code: number | string
  status: number
  message: string
  data?: unknown
}

export const MIN_GAP_MINUTES = 5

const text = (value: unknown) => (value == null ? '' : String(value))

export function activePlansOf(plans: readonly WeekPlanRow[], childId: string): WeekPlanRow[] {
  return plans.filter((p) => p.child_id === childId && p.status === 'active')
}

const byId = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)

/** The week's own plan, else the latest earlier one (inherited), else null. */
export function findPlanForWeek(plans: readonly WeekPlanRow[], childId: string, monday: string): WeekPlanRow | null {
  const active = activePlansOf(plans, childId).sort(byId)
  const own = active.find((p) => p.week_start_date === monday)
  if (own) return own
  return latestEarlierPlan(active, monday)
}

export function latestEarlierPlan(activeSorted: readonly WeekPlanRow[], monday: string): WeekPlanRow | null {
  let best: WeekPlanRow | null = null
  for (const p of activeSorted) {
    if (p.week_start_date < monday && (best == null || p.week_start_date > best.week_start_date)) best = p
  }
  return best
}

/** The plan a roll-forward copies into `monday`: none for a week after the current one. */
export function rollForwardSource(activeSorted: readonly WeekPlanRow[], monday: string, currentMonday: string): WeekPlanRow | null {
  return monday <= currentMonday ? latestEarlierPlan(activeSorted, monday) : null
}

/**
 * The active plans that another active plan of the same child and week hides: every reader takes the
 * first by id (as `findPlanForWeek` does), so a week two devices made twice counts once.
 */
export function shadowedPlanIds(plans: readonly WeekPlanRow[], childId: string): Set<string> {
  const shown = new Map<string, WeekPlanRow>()
  const shadowed = new Set<string>()
  for (const plan of activePlansOf(plans, childId)) {
    const other = shown.get(plan.week_start_date)
    if (!other) shown.set(plan.week_start_date, plan)
    else if (plan.id < other.id) {
      shadowed.add(other.id)
      shown.set(plan.week_start_date, plan)
    } else shadowed.add(plan.id)
  }
  return shadowed
}

/** The completion that stands for each lesson: the last by id when several rows name one lesson. */
export function completionsByLesson(completions: readonly CompletionRow[]): Map<string, CompletionRow> {
  const map = new Map<string, CompletionRow>()
  for (const c of completions) map.set(c.lesson_id, c)
  return map
}

export function sortLessonsForView<T extends { week_day: number; start_time: string }>(lessons: T[]): T[] {
  // Array sort is stable, so equal keys keep the store's order.
  return lessons.sort((a, b) => a.week_day - b.week_day || (a.start_time < b.start_time ? -1 : a.start_time > b.start_time ? 1 : 0))
}

export function buildWeekPlanView(args: {
  childId: string
  childName: string
  monday: string
  weekLabel: string
  plan: WeekPlanRow | null
  planLessons: readonly LessonRow[]
  completions: Map<string, CompletionRow>
}): WeekPlanView {
  const { monday, plan } = args
  const view: WeekPlanView = {
    child_id: args.childId,
    child_name: args.childName,
    week_start_date: monday,
    week_end_date: addDays(monday, 6),
    week_label: args.weekLabel,
    plan_id: null,
    lessons: [],
  }
  if (!plan) return view
  const inherited = plan.week_start_date !== monday
  if (!inherited) view.plan_id = plan.id
  view.lessons = sortLessonsForView(
    args.planLessons.map((row) => {
      const weekDay = toNumber(row.week_day)
      const done = inherited ? undefined : args.completions.get(row.id)
      return {
        id: inherited ? null : row.id,
        course_id: row.course_id ?? null,
        course_name: text(row.course_name),
        week_day: weekDay,
        lesson_date: inherited ? addDays(monday, weekDay - 1) : text(row.lesson_date),
        start_time: text(row.start_time),
        end_time: text(row.end_time),
        duration_minutes: toNumber(row.duration_minutes),
        points: toNumber(row.points),
        completed: done != null,
        completed_at: done ? text(done.completed_at) || null : null,
        inherited,
      }
    }),
  )
  return view
}

/**
 * The checks of a week save, lesson by lesson in input order, then the 5-minute rule per day.
 * Answers the first refusal, or null when the save may go ahead.
 */
export function checkWeekInput(
  lessons: readonly LessonInput[],
  storedLessonIds: ReadonlySet<string>,
  courseIds: ReadonlySet<string>,
  monday: string,
): Refusal | null {
  const seen = new Set<string>()
  for (const lesson of lessons) {
    const id = lesson.id
    if (id != null && id !== '') {
      if (seen.has(id)) return { code: 42200, status: 422, message: `课次 id 重复：${id}` }
      seen.add(id)
      if (!storedLessonIds.has(id)) return { code: 42200, status: 422, message: `该课次不在本周课表中：${id}` }
    }
    if (lesson.course_id != null && lesson.course_id !== '' && !courseIds.has(lesson.course_id)) {
      return { code: 42200, status: 422, message: '课程不存在或已删除' }
    }
    const start = hhmmToMinutes(lesson.start_time)
    const end = hhmmToMinutes(lesson.end_time)
    // "24:15" is past midnight as surely as "00:15" is
    if (end <= start || end >= MINUTES_A_DAY) {
      return { code: 42210, status: 422, message: `${text(lesson.course_name)}：结束时间必须晚于开始时间（不支持跨午夜）` }
    }
    const duration = toNumber(lesson.duration_minutes)
    if (duration !== end - start) {
      return { code: 42210, status: 422, message: `${text(lesson.course_name)}：时长 ${duration} 分钟与起止时间不符` }
    }
  }
  const conflicts = scheduleConflicts(lessons, monday)
  if (conflicts.length > 0) {
    return {
      code: 'SCHEDULE_CONFLICT',
      status: 422,
      message: `课程时间冲突或与相邻课程间隔不足 ${MIN_GAP_MINUTES} 分钟`,
      data: { conflicts },
    }
  }
  return null
}

/** Each lesson is compared with its immediate predecessor of the day; a gap of exactly 5 minutes passes. */
export function scheduleConflicts(lessons: readonly LessonInput[], monday: string): ScheduleConflict[] {
  const days = new Map<number, LessonInput[]>()
  for (const lesson of lessons) {
    const day = toNumber(lesson.week_day)
    const list = days.get(day) ?? []
    list.push(lesson)
    days.set(day, list)
  }
  const conflicts: ScheduleConflict[] = []
  for (const [day, list] of days) {
    const ordered = [...list].sort((a, b) => hhmmToMinutes(a.start_time) - hhmmToMinutes(b.start_time))
    for (let i = 1; i < ordered.length; i++) {
      const before = ordered[i - 1]!
      const lesson = ordered[i]!
      if (hhmmToMinutes(before.end_time) + MIN_GAP_MINUTES > hhmmToMinutes(lesson.start_time)) {
        conflicts.push({ date: addDays(monday, day - 1), start_time: lesson.start_time, end_time: lesson.end_time })
      }
    }
  }
  return conflicts
}

/** The lesson row a save writes for one input lesson. */
export function lessonRowFromInput(input: LessonInput, id: string, planId: string, childId: string, monday: string): LessonRow {
  const weekDay = toNumber(input.week_day)
  return {
    id,
    week_plan_id: planId,
    child_id: childId,
    lesson_date: addDays(monday, weekDay - 1),
    week_day: weekDay,
    duration_minutes: toNumber(input.duration_minutes),
    points: toNumber(input.points),
    course_id: input.course_id == null || input.course_id === '' ? null : input.course_id,
    course_name: input.course_name,
    start_time: input.start_time,
    end_time: input.end_time,
  }
}

export interface RollForwardCopy {
  plan: WeekPlanRow
  lessons: LessonRow[]
}

/**
 * The plans and lessons that give every week after `source` up to `monday` its own copy, each a copy
 * of the week before it; completions are never copied. Ids come from the child and the week, and from
 * the plan and the lesson copied, so two devices rolling the same weeks forward write the same rows.
 */
export function rollForwardCopies(args: { source: WeekPlanRow; sourceLessons: readonly LessonRow[]; childId: string; monday: string }): RollForwardCopy[] {
  const { childId } = args
  const copies: RollForwardCopy[] = []
  let previous = args.sourceLessons
  for (let week = addDays(args.source.week_start_date, 7); week <= args.monday; week = addDays(week, 7)) {
    const plan: WeekPlanRow = { id: weekPlanIdOf(childId, week), child_id: childId, week_start_date: week, status: 'active' }
    const lessons = previous.map((l) => {
      const weekDay = toNumber(l.week_day)
      return fitToLimits('lesson', {
        id: copiedLessonIdOf(plan.id, l.id),
        week_plan_id: plan.id,
        child_id: childId,
        week_day: weekDay,
        course_id: l.course_id ?? null,
        course_name: text(l.course_name),
        start_time: text(l.start_time),
        end_time: text(l.end_time),
        duration_minutes: toNumber(l.duration_minutes),
        points: toNumber(l.points),
        lesson_date: addDays(week, weekDay - 1),
      })
    })
    copies.push({ plan, lessons })
    previous = lessons
  }
  return copies
}

export function matchesKey(lesson: LessonKey, key: LessonKey): boolean {
  return (
    toNumber(lesson.week_day) === toNumber(key.week_day) &&
    text(lesson.start_time) === text(key.start_time) &&
    text(lesson.end_time) === text(key.end_time) &&
    text(lesson.course_name) === text(key.course_name)
  )
}

/**
 * The save input with every lesson that has no id but the day, times and course of a stored lesson
 * taking that lesson's id, so that a week rebuilt in the editor (a loaded plan, an import, a course
 * placed again) keeps the lesson and its tick; a stored lesson is taken once and never when the
 * input names it itself.
 */
export function adoptStoredLessonIds<T extends LessonInput>(lessons: readonly T[], stored: readonly (LessonKey & { id: string })[]): T[] {
  const taken = new Set(lessons.map((l) => l.id).filter((id): id is string => id != null && id !== ''))
  return lessons.map((lesson) => {
    if (lesson.id != null && lesson.id !== '') return lesson
    const match = stored.find((row) => !taken.has(row.id) && matchesKey(row, lesson))
    if (!match) return lesson
    taken.add(match.id)
    return { ...lesson, id: match.id }
  })
}

export interface LessonInRange {
  row: LessonRow
  done: boolean
}

/**
 * Real lessons of the child's active plans dated from..to (inclusive, as text); inherited weeks add
 * nothing, and a week's hidden second plan neither.
 */
export function lessonsInRange(
  plans: readonly WeekPlanRow[],
  lessons: readonly LessonRow[],
  completions: readonly CompletionRow[],
  childId: string,
  from: string,
  to: string,
): LessonInRange[] {
  const shadowed = shadowedPlanIds(plans, childId)
  const planIds = new Set(activePlansOf(plans, childId).flatMap((p) => (shadowed.has(p.id) ? [] : [p.id])))
  const done = new Set(completions.map((c) => c.lesson_id))
  return lessons
    .filter((l) => l.child_id === childId && planIds.has(l.week_plan_id) && l.lesson_date >= from && l.lesson_date <= to)
    .map((row) => ({ row, done: done.has(row.id) }))
}

export interface CompareLesson {
  lesson_id: string | null
  course_name: string
  start_time: string
  end_time: string
  minutes: number
  points: number
  completed: boolean
}

export interface CompareChild {
  id: string
  name: string
  color: string | null
}

export interface CompareTotals {
  planned: number
  minutes: number
  completed: number
}

export interface CompareWeekView {
  week_start: string
  children: [CompareChild, CompareChild]
  days: { date: string; week_day: number; a: CompareLesson[]; b: CompareLesson[] }[]
  totals: { a: CompareTotals; b: CompareTotals }
  common_slots: number
}

export interface CompareSide {
  child: { id: string; name?: unknown; color?: unknown } | null
  plan: WeekPlanRow | null
  planLessons: readonly LessonRow[]
  completions: Map<string, CompletionRow>
}

function compareDays(side: CompareSide, monday: string): CompareLesson[][] {
  const days: CompareLesson[][] = Array.from({ length: 7 }, () => [])
  if (!side.child || !side.plan) return days
  const inherited = side.plan.week_start_date !== monday
  for (const l of side.planLessons) {
    const day = toNumber(l.week_day)
    if (!(day >= 1 && day <= 7 && Number.isInteger(day))) continue
    days[day - 1]!.push({
      lesson_id: inherited ? null : l.id,
      course_name: text(l.course_name),
      start_time: text(l.start_time),
      end_time: text(l.end_time),
      minutes: toNumber(l.duration_minutes),
      points: toNumber(l.points),
      completed: !inherited && side.completions.has(l.id),
    })
  }
  for (const list of days) list.sort((x, y) => (x.start_time < y.start_time ? -1 : x.start_time > y.start_time ? 1 : 0))
  return days
}

function totalsOf(days: CompareLesson[][]): CompareTotals {
  const all = days.flat()
  return { planned: all.length, minutes: all.reduce((s, l) => s + l.minutes, 0), completed: all.filter((l) => l.completed).length }
}

export function compareWeekView(monday: string, a: CompareSide, b: CompareSide): CompareWeekView {
  const daysA = compareDays(a, monday)
  const daysB = compareDays(b, monday)
  let common = 0
  for (let d = 0; d < 7; d++) {
    for (const x of daysA[d]!) {
      for (const y of daysB[d]!) {
        if (hhmmToMinutes(x.start_time) < hhmmToMinutes(y.end_time) && hhmmToMinutes(y.start_time) < hhmmToMinutes(x.end_time)) common++
      }
    }
  }
  const childOf = (side: CompareSide): CompareChild => ({
    id: side.child ? text(side.child.id) : '',
    name: side.child ? text(side.child.name) : '',
    color: side.child?.color == null ? null : String(side.child.color),
  })
  return {
    week_start: monday,
    children: [childOf(a), childOf(b)],
    days: daysA.map((list, d) => ({ date: addDays(monday, d), week_day: d + 1, a: list, b: daysB[d]! })),
    totals: { a: totalsOf(daysA), b: totalsOf(daysB) },
    common_slots: common,
  }
}
