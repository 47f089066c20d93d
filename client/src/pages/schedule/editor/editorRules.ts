// The week editor's small rules: the drag data of a library course, the drag-pan threshold, the
// quick-add form's end time and the checks the editor's two forms make in Chinese.
import type { CourseView } from '@/core/repo'
import { minutesToTime, timeToMinutes } from '@/core/week/lessons'
import { isWebAddress } from '@/core/week/links'
import type { QuickAddForm } from '../scheduleRules'
import type { CustomCourseForm } from '../useSchedulePage'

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

// An emptied number field holds '' rather than a number.
const filledNumber = (value: unknown): number | null => (value === '' || value == null || !Number.isFinite(Number(value)) ? null : Number(value))

/** The custom course form's first broken rule, or null when it may be sent. */
export function customCourseError(form: CustomCourseForm): string | null {
  if (!form.name.trim()) return '请填写课程名称'
  const minutes = filledNumber(form.duration)
  if (minutes == null || minutes < 5) return '课程时长至少 5 分钟'
  const points = filledNumber(form.points)
  if (points == null || points < 0) return '请填写课程积分，不能小于 0'
  const link = form.link.trim()
  if (link && !isWebAddress(link)) return '课程链接需以 http:// 或 https:// 开头'
  return null
}

/** The quick-add form's first broken rule, or null when it may be sent. */
export function quickAddError(form: QuickAddForm): string | null {
  if (!form.courseId && !form.name.trim()) return '请选择课程或填写课程名称'
  if (!form.start || !form.end) return '请填写开始和结束时间'
  const points = filledNumber(form.points)
  if (points != null && points < 0) return '积分不能小于 0'
  return null
}
