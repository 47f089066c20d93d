// Small lesson functions shared by the week view, the week editor, the schedule page and AI scheduling.
import { hhmmToMinutes } from '@/core/dates'

export type Accent = 'coral' | 'sun' | 'mint' | 'sky'

// Searched in this order, so a name holding two subject words takes the earlier one's colour.
const SUBJECT_ACCENTS: readonly (readonly [string, Accent])[] = [
  ['语文', 'coral'],
  ['数学', 'sun'],
  ['英语', 'mint'],
]

/** The accent word of a lesson card from its category or course name and its completion. */
export function subjectAccent(name: string | null | undefined, completed: boolean): Accent {
  if (completed) return 'mint'
  if (!name) return 'sky'
  return SUBJECT_ACCENTS.find(([subject]) => name.includes(subject))?.[1] ?? 'sky'
}

export interface KeyedLesson {
  id?: string | null
  lesson_date?: string | null
  start_time: string
  course_name: string
}

/**
 * A lesson's identity: its id when stored; otherwise date, start and name. Lessons added in the editor
 * have no date, so the key alone does not tell two days apart: callers pair it with the week day.
 */
export function lessonKey(lesson: KeyedLesson): string {
  if (lesson.id) return `id:${lesson.id}`
  return `t:${lesson.lesson_date ?? ''}|${lesson.start_time}|${lesson.course_name}`
}

/**
 * Render keys for a list of lessons: each lesson's `lessonKey`, and for a second lesson of the same key
 * (two identical lessons not yet stored) that key with its running number, so that no two keys match.
 */
export function distinctLessonKeys(lessons: readonly KeyedLesson[]): string[] {
  const seen = new Map<string, number>()
  return lessons.map((lesson) => {
    const key = lessonKey(lesson)
    const count = seen.get(key) ?? 0
    seen.set(key, count + 1)
    return count === 0 ? key : `${key}#${count}`
  })
}

/** Rest minutes an automatically placed lesson leaves after a lesson of the given duration. */
export function autoGapMinutes(duration: unknown): number {
  const raw = typeof duration === 'number' && Number.isFinite(duration) ? duration : 0
  const t = Math.max(0, Math.floor(raw + 0.5))
  if (t <= 20) return 5
  if (t >= 45) return 10
  return Math.floor(5 + ((t - 20) * 5) / 25 + 0.5)
}

/** Minutes since midnight of an HH:MM time. */
export function timeToMinutes(time: string): number {
  return hhmmToMinutes(time)
}

/** HH:MM of minutes since midnight; no wrap at 24 hours, so 1,440 gives 24:00. */
export function minutesToTime(minutes: number): string {
  const hours = Math.floor(minutes / 60)
  const rest = minutes - hours * 60
  return `${String(hours).padStart(2, '0')}:${String(rest).padStart(2, '0')}`
}

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

/** The order of a day's lessons: by start time, then by end time, both as text. */
export function byStartThenEnd<T extends { start_time: string; end_time: string }>(a: T, b: T): number {
  return byText(a.start_time, b.start_time) || byText(a.end_time, b.end_time)
}
