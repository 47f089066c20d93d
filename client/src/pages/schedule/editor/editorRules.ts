// The week editor's small rules: the drag data of a library course, the drag-pan threshold, the
// quick-add form's end time and the checks the editor's two forms make in Chinese.
import type { CourseView } from '@/core/data/repo'
import { MINUTES_A_DAY } from '@/core/dates'
import { minutesToTime, timeToMinutes } from '@/core/week/lessons'
import { isWebAddress } from '@/core/week/links'
import { LESSON_MINUTES, durationError, filledNumber, lessonPointsError, tooLong } from '@/core/formLimits'
import type { QuickAddForm } from '../scheduleRules'
import type { CustomCourseForm } from '../useWeekEditor'

export const DRAG_TYPE = 'text/plain'
export const PAN_THRESHOLD_PX = 4
export const SCROLL_STEP_PX = 380

export const courseDragData = (courseId: string) => JSON.stringify({ kind: 'course', id: courseId })

/** The course id of dropped drag data, or null for anything that is not a library course. */
export function droppedCourseId(data: string): string | null {
  try {
    const parsed: unknown = JSON.parse(data)
    if (!parsed || typeof parsed !== 'object') return null
    const { kind, id } = parsed as { kind?: unknown; id?: unknown }
    return kind === 'course' && typeof id === 'string' && id !== '' ? id : null
  } catch {
    // not a drop: drag data from outside the page is no course
    return null
  }
}

/** A pointer movement pans the strip only beyond the threshold. */
export const pans = (dx: number) => Math.abs(dx) > PAN_THRESHOLD_PX

/** The quick-add end: start plus the chosen course's default duration, or 45 minutes. */
export function endAfter(start: string, course: CourseView | undefined): string {
  return minutesToTime(timeToMinutes(start) + (course ? course.default_duration_minutes : 45))
}

export function courseCardTitle(categoryName: string | null | undefined, name: string): string {
  return categoryName ? `${categoryName} · ${name}` : name
}

/** The custom course form's first broken rule, or null when it may be sent. */
export function customCourseError(form: CustomCourseForm): string | null {
  if (!form.name.trim()) return '请填写课程名称'
  const refusal = tooLong(form.name, 'course.name', '课程名称') ?? durationError(form.duration) ?? lessonPointsError(form.points)
  if (refusal) return refusal
  const link = form.link.trim()
  if (link && !isWebAddress(link)) return '课程链接需以 http:// 或 https:// 开头'
  return null
}

/** What is wrong with a lesson's two times, refused at once rather than by the week's save later. */
export function quickAddTimesError(start: string, end: string): string | null {
  const minutes = timeToMinutes(end) - timeToMinutes(start)
  // a late start plus the course's length can run past midnight ("23:30" and 45 minutes: "24:15")
  if (minutes <= 0 || timeToMinutes(end) >= MINUTES_A_DAY) return '结束时间必须晚于开始时间（不支持跨午夜）'
  if (minutes < LESSON_MINUTES.min) return `课程时长至少 ${LESSON_MINUTES.min} 分钟`
  if (minutes > LESSON_MINUTES.max) return `课程时长不能超过 ${LESSON_MINUTES.max} 分钟`
  return null
}

/** The quick-add form's first broken rule, or null when it may be sent. */
export function quickAddError(form: QuickAddForm): string | null {
  if (!form.courseId && !form.name.trim()) return '请选择课程或填写课程名称'
  const nameError = form.courseId ? null : tooLong(form.name, 'lesson.course_name', '课程名称')
  if (nameError) return nameError
  if (!form.start || !form.end) return '请填写开始和结束时间'
  const timesError = quickAddTimesError(form.start, form.end)
  if (timesError) return timesError
  // an emptied points box takes the course's own points
  return filledNumber(form.points) == null ? null : lessonPointsError(form.points)
}
