// The AI scheduling form's rules: the ISO week, the validity of each step, the request it sends and
// the draft lessons it shows.
import type { AiScheduleJob, AiScheduleRequest } from '@/core/endpoints/ai'
import { mostOf, TEXT_LIMITS, textLength, wholeRange, type LimitedField } from '@/core/formLimits'

export interface CourseEntry {
  key: number
  course_id?: string
  name: string
  weekly_count: number
  duration_minutes: number
  priority: number
}

export interface AiForm {
  child_id: string
  week_input: string
  windows: { weekday: number; start: string; end: string }[]
  bedtime: string
  courses: CourseEntry[]
  unavailable_dates: string[]
  min_gap_minutes: number
  max_consecutive_minutes: number
  note: string
}

export interface DraftLesson {
  day: number
  course_name: string
  start_time: string
  end_time: string
}

const DAY_MS = 86_400_000

export function parseIsoWeek(text: string): { iso_year: number; iso_week: number } | null {
  const match = /^(\d{4})-W(\d{2})$/.exec(text.trim())
  if (!match) return null
  const week = Number(match[2])
  if (week < 1 || week > 53) return null
  return { iso_year: Number(match[1]), iso_week: week }
}

/** The Monday of 4 January's week, plus (week - 1) weeks, as YYYY-MM-DD. */
export function isoWeekMonday(year: number, week: number): string {
  const fourth = Date.UTC(year, 0, 4)
  const day = (new Date(fourth).getUTCDay() + 6) % 7
  return new Date(fourth - day * DAY_MS + (week - 1) * 7 * DAY_MS).toISOString().slice(0, 10)
}

export function addDaysUtc(date: string, days: number): string {
  return new Date(Date.parse(`${date}T00:00:00Z`) + days * DAY_MS).toISOString().slice(0, 10)
}

const monthDay = (date: string) => `${Number(date.slice(5, 7))}月${Number(date.slice(8, 10))}日`

/** "11月2日 - 11月8日" for 2026-W45; empty when the text does not parse. */
export function weekRangeLabel(text: string): string {
  const week = parseIsoWeek(text)
  if (!week) return ''
  const monday = isoWeekMonday(week.iso_year, week.iso_week)
  return `${monthDay(monday)} - ${monthDay(addDaysUtc(monday, 6))}`
}

const minutes = (time: string) => {
  const match = /^(\d{1,2}):(\d{2})/.exec(time)
  return match ? Number(match[1]) * 60 + Number(match[2]) : NaN
}

/** A window has a start and an end, the end after the start on the same day. */
export const windowValid = (w: { start: string; end: string }) => w.start !== '' && w.end !== '' && minutes(w.start) < minutes(w.end)

/** A box's number within the server's bounds for the field (fixtures/field-limits.json). */
const within = (value: number, field: LimitedField) => {
  const { min, max } = wholeRange(field)
  return Number.isInteger(value) && value >= min && value <= max
}

export function stepValid(step: number, form: AiForm): boolean {
  switch (step) {
    case 1:
      return form.child_id !== '' && parseIsoWeek(form.week_input) != null
    case 2:
      return form.windows.length > 0 && form.windows.every(windowValid)
    case 3:
      return form.bedtime !== ''
    case 4:
      return (
        form.courses.length > 0 &&
        form.courses.every(
          (c) =>
            c.name.trim() !== '' &&
            textLength(c.name.trim()) <= TEXT_LIMITS['lesson.course_name'] &&
            within(c.weekly_count, 'ai_course.weekly_count') &&
            within(c.duration_minutes, 'ai_course.duration_minutes') &&
            within(c.priority, 'ai_course.priority'),
        ) &&
        form.courses.reduce((sum, c) => sum + c.weekly_count, 0) <= mostOf('ai_job.lessons')
      )
    case 5:
      return within(form.min_gap_minutes, 'ai_job.min_gap_minutes') && within(form.max_consecutive_minutes, 'ai_job.max_consecutive_minutes')
    default:
      return false
  }
}

export function buildRequest(form: AiForm): AiScheduleRequest | null {
  const week = parseIsoWeek(form.week_input)
  if (!week) return null
  const dates: string[] = []
  for (const date of form.unavailable_dates) if (date !== '' && !dates.includes(date)) dates.push(date)
  return {
    child_id: form.child_id,
    iso_year: week.iso_year,
    iso_week: week.iso_week,
    day_windows: form.windows.map((w) => ({ weekday: w.weekday, start: w.start, end: w.end })),
    bedtime: form.bedtime,
    courses: form.courses.map((c) => ({
      ...(c.course_id ? { course_id: c.course_id } : {}),
      name: c.name.trim(),
      weekly_count: c.weekly_count,
      duration_minutes: c.duration_minutes,
      priority: c.priority,
    })),
    unavailable_dates: dates,
    min_gap_minutes: form.min_gap_minutes,
    max_consecutive_minutes: form.max_consecutive_minutes,
    note: form.note.trim(),
  }
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')

function dayOf(lesson: Record<string, unknown>): number {
  for (const key of ['week_day', 'weekday']) {
    const value = Number(lesson[key])
    if (lesson[key] != null && Number.isFinite(value) && value !== 0) return value
  }
  const date = text(lesson.lesson_date) || text(lesson.date)
  if (/^\d{4}-\d{2}-\d{2}/.test(date)) return ((new Date(`${date.slice(0, 10)}T00:00:00Z`).getUTCDay() + 6) % 7) + 1
  return 0
}

/** The draft's lessons by day, then start; days outside 1 to 7 are left out. */
export function draftLessons(job: AiScheduleJob | null): DraftLesson[] {
  const list = job?.explain?.lessons ?? job?.explain?.draft
  if (!Array.isArray(list)) return []
  return list
    .filter((l): l is Record<string, unknown> => l != null && typeof l === 'object')
    .map((l) => ({
      day: dayOf(l),
      course_name: text(l.course_name) || text(l.name) || '课程',
      start_time: text(l.start_time).slice(0, 5),
      end_time: text(l.end_time).slice(0, 5),
    }))
    .filter((l) => Number.isInteger(l.day) && l.day >= 1 && l.day <= 7)
    .sort((a, b) => a.day - b.day || (a.start_time < b.start_time ? -1 : a.start_time > b.start_time ? 1 : 0))
}

export const POLL_INTERVAL_MS = 2000
export const MOST_POLLS = 30

export const isWorking = (job: AiScheduleJob | null) => job == null || job.status === 'pending' || job.status === 'solving'

/**
 * Polls a job every 2 seconds, at most 30 times: each answer replaces the job; a failure is retried
 * silently until the 30th, which reports it. Answers a function that cancels a due poll.
 */
export function pollJob(
  id: string,
  fetchJob: (id: string) => Promise<AiScheduleJob>,
  on: { job: (job: AiScheduleJob) => void; timedOut: () => void; failed: (error: unknown) => void },
): () => void {
  let count = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  let cancelled = false
  const schedule = () => {
    // a tick answers its own failures through `on`, so nothing is left to await
    timer = setTimeout(() => void tick(), POLL_INTERVAL_MS)
  }
  const tick = async () => {
    timer = null
    count += 1
    try {
      const job = await fetchJob(id)
      if (cancelled) return
      on.job(job)
      if (!isWorking(job)) return
      if (count >= MOST_POLLS) on.timedOut()
      else schedule()
    } catch (error) {
      if (cancelled) return
      if (count >= MOST_POLLS) {
        on.timedOut()
        on.failed(error)
      } else schedule()
    }
  }
  schedule()
  return () => {
    cancelled = true
    if (timer) clearTimeout(timer)
  }
}
