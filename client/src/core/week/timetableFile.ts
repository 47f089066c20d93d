// The ".tv" timetable file: one JSON document of a week's lessons, written and read by the week editor.
import { snapshotLessons, type LessonSnapshot, type SnapshotSource } from './savedPlans'
import { byStartThenEnd, timeToMinutes } from './lessons'
import { rowRefusal } from '../formLimits'

export interface ScheduleExportFile {
  app: 'tarnoveli'
  kind: 'schedule-export'
  version: 1
  exportedAt: string
  weekStart: string
  lessons: LessonSnapshot[]
}

/** A lesson read from a file, ready for the edit copy; a completion is never taken over. */
export type ImportedLesson = Omit<LessonSnapshot, 'completed'>

export function exportFile(weekStart: string, lessonsByDay: Record<number, readonly SnapshotSource[]>, now = new Date()): ScheduleExportFile {
  const ordered: SnapshotSource[] = []
  for (let day = 1; day <= 7; day++) ordered.push(...[...(lessonsByDay[day] ?? [])].sort(byStartThenEnd))
  return { app: 'tarnoveli', kind: 'schedule-export', version: 1, exportedAt: now.toISOString(), weekStart, lessons: snapshotLessons(ordered) }
}

export function exportFileName(weekStart: string): string {
  return `课表-${weekStart ? weekStart.replaceAll('-', '') : 'schedule'}.tv`
}

export const exportText = (file: ScheduleExportFile) => JSON.stringify(file, null, 2)

export type ImportResult = { lessons: ImportedLesson[]; skipped: number } | { error: string }

const HHMM = /^([01]\d|2[0-3]):[0-5]\d$|^24:00$/

interface LibraryCourse {
  id: string
  name: string
}

/**
 * Reads a timetable file. The file is outside input, possibly from another family: a course id this
 * library does not hold is mapped to the library course of the same name or dropped, the duration is
 * worked out from the times, and lessons whose times are not HH:MM (end after start), whose points are
 * not a number >= 0, or that are past a lesson's limits (the name, whole points, the length) are
 * skipped and counted: saved, the server would refuse them.
 */
export function readImportFile(text: string, courses: readonly LibraryCourse[]): ImportResult {
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    // not a drop: the family is told the file is no JSON
    return { error: '导入失败：文件不是有效的 JSON' }
  }
  const file = parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : null
  if (!file || file.kind !== 'schedule-export' || !Array.isArray(file.lessons)) return { error: '不是有效的 .tv 课表文件' }

  const known = new Set(courses.map((c) => c.id))
  const byName = new Map(courses.map((c) => [c.name, c.id]))
  const lessons: ImportedLesson[] = []
  let skipped = 0
  for (const entry of file.lessons as unknown[]) {
    if (!entry || typeof entry !== 'object') continue
    const e = entry as Record<string, unknown>
    const day = e.week_day
    if (typeof e.course_name !== 'string' || typeof day !== 'number' || !Number.isInteger(day) || day < 1 || day > 7) continue
    if (typeof e.start_time !== 'string' || typeof e.end_time !== 'string') continue
    const start = e.start_time.slice(0, 5)
    const end = e.end_time.slice(0, 5)
    const points = e.points === undefined ? 10 : e.points
    const name = e.course_name.trim()
    if (
      !name ||
      !HHMM.test(start) ||
      !HHMM.test(end) ||
      timeToMinutes(end) <= timeToMinutes(start) ||
      typeof points !== 'number' ||
      !Number.isFinite(points) ||
      points < 0
    ) {
      skipped++
      continue
    }
    const givenId = typeof e.course_id === 'string' && known.has(e.course_id) ? e.course_id : null
    const lesson: ImportedLesson = {
      course_id: givenId ?? byName.get(name) ?? null,
      course_name: name,
      week_day: day,
      start_time: start,
      end_time: end,
      duration_minutes: timeToMinutes(end) - timeToMinutes(start),
      points,
    }
    if (rowRefusal('lesson', lesson)) skipped++
    else lessons.push(lesson)
  }
  if (lessons.length === 0) return { error: skipped > 0 ? `文件里没有可导入的课程（${skipped} 节课的名称、时间或积分无效）` : '文件里没有可导入的课程' }
  return { lessons, skipped }
}
