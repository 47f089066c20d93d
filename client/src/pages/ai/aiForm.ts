// The AI form's starting values, the entries its lists grow by and the messages its steps show.
import { isoWeek } from '@/core/dates'
import { addDaysUtc, isoWeekMonday, parseIsoWeek, windowValid, type AiForm, type CourseEntry } from './aiScheduleRules'

export type AiWindow = AiForm['windows'][number]

export const STEP_LABELS: readonly string[] = ['宝贝周次', '时间窗', '就寝', '课程', '约束', '结果']
export const RESULT_STEP = 6
export const COURSES_STEP = 4
export const CONSTRAINTS_STEP = 5

export const newWindow = (weekday: number): AiWindow => ({ weekday, start: '18:30', end: '20:30' })

export function newForm(today: Date, childId: string): AiForm {
  return {
    child_id: childId,
    week_input: isoWeek(today),
    windows: [1, 2, 3, 4, 5, 6, 7].map(newWindow),
    bedtime: '21:30',
    courses: [],
    unavailable_dates: [],
    min_gap_minutes: 5,
    max_consecutive_minutes: 120,
    note: '',
  }
}

// Entry keys only tell the list's rows apart; they count up while the page runs.
let lastKey = 0

/** A library course as an entry; a course without a default duration takes 45 minutes. */
export function libraryEntry(course: { id: string; name: string; default_duration_minutes?: number | null }): CourseEntry {
  const minutes = Number(course.default_duration_minutes)
  return {
    key: ++lastKey,
    course_id: course.id,
    name: course.name,
    weekly_count: 3,
    duration_minutes: Number.isFinite(minutes) && minutes > 0 ? minutes : 45,
    priority: 3,
  }
}

export const customEntry = (): CourseEntry => ({ key: ++lastKey, name: '', weekly_count: 3, duration_minutes: 45, priority: 3 })

export function windowsMessage(windows: readonly AiWindow[]): string {
  if (windows.length === 0) return '至少需要一个可用时间窗'
  return windows.every(windowValid) ? '' : '结束时间必须晚于开始时间，且不能跨午夜'
}

export const weekMessage = (text: string): string => (text.trim() !== '' && !parseIsoWeek(text) ? '请按 2026-W45 格式选择或输入周' : '')

/** Monday and Sunday of the form's week as YYYY-MM-DD, or null when the text does not parse. */
export function weekBounds(text: string): { monday: string; sunday: string } | null {
  const week = parseIsoWeek(text)
  if (!week) return null
  const monday = isoWeekMonday(week.iso_year, week.iso_week)
  return { monday, sunday: addDaysUtc(monday, 6) }
}

/** Where an applied draft leads: the schedule page on the child and the week that changed. */
export const appliedRoute = (childId: string, monday: string) => ({ path: '/schedule', query: { ai_applied: '1', child: childId, week: monday } })
