// The week editor's small rules: the drag data of a library course, the drag-pan threshold and the
// quick-add form's end time.
import type { CourseView } from '@/core/repo'
import { minutesToTime, timeToMinutes } from '@/core/week/lessons'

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
