// The schedule page's rules over plain data: the shown week's names, automatic placement, the
// lesson dialog's checks, the differs-check, the save input and its refusal text, deep links, the
// banners of a week applied elsewhere and when a save leaves a competition.
import { ApiError } from '@/core/apiError'
import { addDays, isoWeekday, localDateString, weekdayNames } from '@/core/dates'
import { LESSON_MINUTES, tooLong } from '@/core/formLimits'
import type { CourseView, LessonInput, LessonView, ScheduleConflict, WeekPlanInput } from '@/core/data/repo'
import { autoGapMinutes, byStartThenEnd, lessonKey, minutesToTime, timeToMinutes } from '@/core/week/lessons'
import { adoptStoredLessonIds } from '@/core/data/repo/weeksRules'
import type { PlanMarketStatus } from '@/core/endpoints/market'

/** A lesson of the edit copy: a stored or inherited lesson, or one added in the editor (no id, no date). */
export interface EditLesson {
  id?: string | null
  course_id: string | null
  course_name: string
  week_day: number
  lesson_date?: string
  start_time: string
  end_time: string
  duration_minutes: number
  points: number
  completed?: boolean
  completed_at?: string | null
  inherited?: boolean
}

export interface DayDescriptor {
  day: number
  iso: string
  weekday: string
  dnum: string
}

const DAY_MS = 86_400_000

function localDate(iso: string): Date {
  const [y, m, d] = iso.split('-').map(Number)
  return new Date(y!, m! - 1, d!)
}

/** The Monday (local date) of the week that holds the date. */
export function mondayOf(iso: string): string {
  return addDays(iso, 1 - isoWeekday(localDate(iso)))
}

/** Whole days from one local date to another (summer time does not bend it). */
export function daysBetween(from: string, to: string): number {
  const a = localDate(from)
  const b = localDate(to)
  return Math.round((Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) - Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / DAY_MS)
}

const monthDay = (iso: string) => `${Number(iso.slice(5, 7))}月${Number(iso.slice(8, 10))}日`

/** "12月14日 - 12月20日" for the week of a Monday. */
export function weekRangeLabel(monday: string): string {
  return `${monthDay(monday)} - ${monthDay(addDays(monday, 6))}`
}

export function dayDescriptors(monday: string): DayDescriptor[] {
  return Array.from({ length: 7 }, (_, i) => {
    const iso = addDays(monday, i)
    return { day: i + 1, iso, weekday: weekdayNames[i + 1]!, dnum: iso.slice(8, 10) }
  })
}

export function groupByDay<T extends { week_day: number }>(lessons: readonly T[]): Record<number, T[]> {
  const byDay: Record<number, T[]> = { 1: [], 2: [], 3: [], 4: [], 5: [], 6: [], 7: [] }
  for (const lesson of lessons) (byDay[lesson.week_day] ??= []).push(lesson)
  return byDay
}

/**
 * Groups like groupByDay, but keeps the previous list of a day whose lessons are the same objects in
 * the same order, so a change to one day redraws only that day's column.
 */
export function regroupByDay<T extends { week_day: number }>(previous: Record<number, T[]> | null, lessons: readonly T[]): Record<number, T[]> {
  const next = groupByDay(lessons)
  if (!previous) return next
  for (const day of Object.keys(next).map(Number)) {
    const before = previous[day]
    const now = next[day]!
    if (before && before.length === now.length && before.every((l, i) => l === now[i])) next[day] = before
  }
  return next
}

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

export function lessonMinutes(lesson: { duration_minutes: number; start_time: string; end_time: string }): number {
  return lesson.duration_minutes || timeToMinutes(lesson.end_time) - timeToMinutes(lesson.start_time)
}

export const crownCount = (lessons: readonly { week_day: number }[]) => new Set(lessons.map((l) => l.week_day)).size

/**
 * The next reminder of the shown week, of every lead: the earliest still ahead of a lesson not
 * completed. Its time, with its day when that is not today ("明天 07:45", "12月18日 07:45"); null when
 * none is left.
 */
export function nextReminderTime(
  lessons: readonly EditLesson[],
  todayIso: string,
  nowMinutes: number,
  leads: readonly number[],
  monday: string,
): string | null {
  let next: number | null = null // minutes from the start of today; a lead may reach into the day before
  for (const lesson of lessons) {
    if (lesson.completed) continue
    const day = Math.round((localDate(lesson.lesson_date || addDays(monday, lesson.week_day - 1)).getTime() - localDate(todayIso).getTime()) / DAY_MS)
    for (const lead of leads) {
      const at = day * 1440 + timeToMinutes(lesson.start_time) - lead
      if (at > nowMinutes && (next === null || at < next)) next = at
    }
  }
  if (next === null) return null
  const day = Math.floor(next / 1440)
  const time = minutesToTime(next - day * 1440)
  if (day === 0) return time
  return `${day === 1 ? '明天' : monthDay(addDays(todayIso, day))} ${time}`
}

export type Placement = { lesson: EditLesson; notice: string } | { refused: string }

export const NO_ROOM_TEXT = '当天剩余时间不足，无法自动排入这节课'

/** Places a dropped course after the day's latest lesson with its rest gap, or at 09:00 on an empty day. */
export function placeCourse(course: CourseView, day: number, dayLessons: readonly EditLesson[]): Placement {
  const duration = Math.max(5, course.default_duration_minutes || 45)
  const before = [...dayLessons].sort((a, b) => byText(b.end_time, a.end_time))[0]
  const gap = before ? autoGapMinutes(before.duration_minutes) : 0
  const start = before ? timeToMinutes(before.end_time) + gap : 540
  if (start + duration > 1440) return { refused: NO_ROOM_TEXT }
  const startTime = minutesToTime(start)
  return {
    lesson: {
      id: null,
      course_id: course.id,
      course_name: course.name,
      week_day: day,
      start_time: startTime,
      end_time: minutesToTime(start + duration),
      duration_minutes: duration,
      points: course.default_points,
    },
    notice: before ? `已排在 ${startTime}，与上一节课间隔 ${gap} 分钟` : `已排在 ${startTime}`,
  }
}

export interface QuickAddForm {
  courseId: string
  name: string
  start: string
  end: string
  points: number
}

/** The lesson a day's quick-add form adds, or null while it lacks a start, an end or a course or name. */
export function quickAddLesson(day: number, form: QuickAddForm, courses: readonly CourseView[]): EditLesson | null {
  if (!form.start || !form.end || (!form.courseId && !form.name.trim())) return null
  const course = form.courseId ? courses.find((c) => c.id === form.courseId) : undefined
  return {
    id: null,
    course_id: form.courseId || null,
    course_name: course ? course.name : form.name.trim(),
    week_day: day,
    start_time: form.start,
    end_time: form.end,
    duration_minutes: timeToMinutes(form.end) - timeToMinutes(form.start),
    points: Number(form.points) || 0,
  }
}

export interface LessonEditForm {
  name: string
  start: string
  end: string
}

/** The lesson dialog's checks in their order; the first that fails gives the dialog error. */
export function lessonEditError(form: LessonEditForm, lesson: EditLesson | null, dayLessons: readonly EditLesson[]): string | null {
  if (!form.name.trim()) return '课程名称不能为空'
  const nameError = tooLong(form.name, 'lesson.course_name', '课程名称')
  if (nameError) return nameError
  if (!form.start || !form.end) return '请填写开始和结束时间'
  const start = timeToMinutes(form.start)
  const end = timeToMinutes(form.end)
  if (end - start < LESSON_MINUTES.min) return `课程时长至少 ${LESSON_MINUTES.min} 分钟`
  if (end - start > LESSON_MINUTES.max) return `课程时长不能超过 ${LESSON_MINUTES.max} 分钟`
  if (!lesson) return '没有选中的课程'
  const key = lessonKey(lesson)
  const other = dayLessons.find((l) => lessonKey(l) !== key && start < timeToMinutes(l.end_time) && end > timeToMinutes(l.start_time))
  if (other) return `与「${other.course_name}」${other.start_time.slice(0, 5)}-${other.end_time.slice(0, 5)} 重叠`
  return null
}

/** The edit copy with the opened lesson (same day and key) changed to the dialog's values. */
export function applyLessonEdit(copy: readonly EditLesson[], lesson: EditLesson, form: LessonEditForm, courseId?: string): EditLesson[] {
  const key = lessonKey(lesson)
  return copy.map((l) =>
    l.week_day === lesson.week_day && lessonKey(l) === key
      ? {
          ...l,
          course_name: form.name.trim(),
          start_time: form.start,
          end_time: form.end,
          duration_minutes: timeToMinutes(form.end) - timeToMinutes(form.start),
          ...(courseId ? { course_id: courseId } : {}),
        }
      : l,
  )
}

/** Removes every lesson of the day that has the lesson's key. */
export function removeLesson(copy: readonly EditLesson[], day: number, lesson: EditLesson): EditLesson[] {
  const key = lessonKey(lesson)
  return copy.filter((l) => !(l.week_day === day && lessonKey(l) === key))
}

const contentKey = (l: EditLesson) => [l.week_day, l.course_name, l.start_time.slice(0, 5), l.end_time.slice(0, 5), l.points].join('\u0001')

/** Whether the edit copy changes the week's content; course ids, durations and ids do not count. */
export function weekDiffers(shown: readonly EditLesson[], copy: readonly EditLesson[]): boolean {
  if (shown.length !== copy.length) return true
  const counts = new Map<string, number>()
  for (const l of shown) counts.set(contentKey(l), (counts.get(contentKey(l)) ?? 0) + 1)
  for (const l of copy) {
    const left = counts.get(contentKey(l)) ?? 0
    if (left === 0) return true
    counts.set(contentKey(l), left - 1)
  }
  return false
}

export function weekInput(copy: readonly EditLesson[]): WeekPlanInput {
  const ordered = [...copy].sort((a, b) => a.week_day - b.week_day || byStartThenEnd(a, b))
  const lessons: LessonInput[] = ordered.map((l) => ({
    id: l.id || null,
    course_id: l.course_id,
    course_name: l.course_name,
    week_day: l.week_day,
    start_time: l.start_time,
    end_time: l.end_time,
    duration_minutes: l.duration_minutes,
    points: l.points,
  }))
  return { lessons }
}

/**
 * Lessons of a loaded plan or an imported file as edit copy: one with the day, times and course of a
 * lesson of the shown week is that lesson again, with its id and tick (the save keeps both); the
 * others are new and not done, whatever the plan or file says.
 */
export function rebuiltEditCopy(lessons: readonly Omit<EditLesson, 'id'>[], shown: readonly LessonView[]): EditLesson[] {
  const own = shown.filter((l): l is LessonView & { id: string } => !!l.id)
  const fresh = lessons.map((l) => ({ ...l, id: null, completed: false, completed_at: null }))
  return adoptStoredLessonIds(fresh, own).map((l) => {
    const stored = l.id ? own.find((s) => s.id === l.id) : undefined
    return stored ? { ...l, completed: stored.completed, completed_at: stored.completed_at } : l
  })
}

export function editCopyOf(lessons: readonly LessonView[]): EditLesson[] {
  return lessons.map((l) => ({ ...l }))
}

const REST_MINUTES = 5

/** Every lesson of the copy that overlaps another of its day or leaves it less than the rest gap: all of them, not only the later of each pair. */
export function clashingLessons(copy: readonly EditLesson[]): EditLesson[] {
  return copy.filter((a) =>
    copy.some(
      (b) =>
        b !== a &&
        b.week_day === a.week_day &&
        timeToMinutes(a.start_time) < timeToMinutes(b.end_time) + REST_MINUTES &&
        timeToMinutes(b.start_time) < timeToMinutes(a.end_time) + REST_MINUTES,
    ),
  )
}

/** The key a refused save marks a lesson's card by. */
export const clashKey = (lesson: EditLesson) => `${lesson.week_day}|${lessonKey(lesson)}`

/** The error line of a failed save; a refused overlap names every lesson involved, in day and time order. */
export function saveErrorText(error: unknown, clashing: readonly EditLesson[] = [], monday = ''): string {
  if (!(error instanceof ApiError)) return '保存失败'
  if (error.code === 'SCHEDULE_CONFLICT' && error.data && typeof error.data === 'object') {
    const conflicts = (error.data as { conflicts?: unknown }).conflicts
    const named = [...clashing]
      .sort((a, b) => a.week_day - b.week_day || byStartThenEnd(a, b))
      .map((l) => ({ date: addDays(monday, l.week_day - 1), start_time: l.start_time, end_time: l.end_time }))
    const shown = monday && named.length > 0 ? named : Array.isArray(conflicts) ? (conflicts as ScheduleConflict[]) : []
    const list = shown.map((c) => `${c.date} ${c.start_time}-${c.end_time}`).join('、')
    return list ? `${error.message}（${list}）` : error.message
  }
  return error.message
}

export interface DeepLink {
  lesson: string
  date: string
  child: string
}

const validDate = (text: string) => /^\d{4}-\d{2}-\d{2}$/.test(text) && localDateString(localDate(text)) === text

/** The deep-link keys of a route query; null when none is given. */
export function deepLinkOf(query: Record<string, unknown>): DeepLink | null {
  const textOf = (value: unknown) => (typeof value === 'string' ? value : '')
  const date = textOf(query.date)
  const link = { lesson: textOf(query.lesson), date: validDate(date) ? date : '', child: textOf(query.child) }
  return link.lesson || link.date || link.child ? link : null
}

export type DeepLinkPlan = { gone: true } | { gone: false; childId: string; offset: number | null }

/**
 * Where a deep link leads: away with "lesson-gone" when its child is unknown (or there are no children),
 * else to the found child (empty: keep the current one) and the week offset (null: keep it).
 */
export function deepLinkPlan(link: DeepLink, childIds: readonly string[], todayIso: string): DeepLinkPlan {
  const found = link.child !== '' && childIds.includes(link.child)
  if (!found && (link.child !== '' || childIds.length === 0)) return { gone: true }
  const offset = link.date ? daysBetween(mondayOf(todayIso), mondayOf(link.date)) : link.lesson ? 0 : null
  return { gone: false, childId: found ? link.child : '', offset }
}

export const deepLinkMissText = (withDate: boolean) => (withDate ? '该课次已删除或不可读，已定位到当天课表' : '该课次已删除或不可读，已回到本周课表')

/** What an apply on another page left in the query: its banners and the Monday of the week it changed. */
export interface AppliedWeek {
  ai: boolean
  market: boolean
  monday: string | null
}

export function appliedWeekOf(query: Record<string, unknown>): AppliedWeek {
  const week = typeof query.week === 'string' && validDate(query.week) ? query.week : ''
  return { ai: query.ai_applied === '1', market: query.market_applied === '1', monday: week ? mondayOf(week) : null }
}

/** The banner of an applied week; a week other than this one is named by its dates. */
export function appliedBannerText(kind: 'ai' | 'market', monday: string, todayMonday: string): string {
  const thisWeek = monday === todayMonday
  if (kind === 'ai') return thisWeek ? 'AI 排课草稿已应用到本周课表' : `AI 排课草稿已应用到${weekRangeLabel(monday)}的课表`
  return thisWeek ? '已应用课表市场方案' : `已应用课表市场方案 · ${weekRangeLabel(monday)}`
}

/** Whether saving changed content takes the week out of its share's competition (the user is asked first). */
export function saveLeavesCompetition(status: PlanMarketStatus | null, differs: boolean): boolean {
  return !!status && status.status !== 'local' && status.in_competition === true && differs
}
