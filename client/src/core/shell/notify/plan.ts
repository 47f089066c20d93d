// Reminder plan items to the notices the shell (or the browser's timers) keep: pure, so the
// mapping is testable without a clock.
import type { ReminderPlanItem, ScheduledNotice } from './types'

export const HORIZON_MS = 336 * 3600 * 1000

/** Milliseconds of the date-time on this device, or NaN when either part is not valid. */
function localDateTimeMs(date: string, time: string): number {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date ?? '')
  const t = /^(\d{2}):(\d{2})/.exec(time ?? '')
  if (!d || !t) return Number.NaN
  const value = new Date(+d[1], +d[2] - 1, +d[3], +t[1], +t[2], 0, 0)
  return value.getMonth() === +d[2] - 1 ? value.getTime() : Number.NaN
}

/**
 * The lesson's start: the instant the server gives in the family's zone, else the lesson's date and
 * time read on this device (an older server), which is right only where the family lives.
 */
export function lessonStartMs(lesson: { lesson_date: string; start_time: string; start_at?: string }): number {
  const given = lesson.start_at ? Date.parse(lesson.start_at) : Number.NaN
  return Number.isFinite(given) ? given : localDateTimeMs(lesson.lesson_date, lesson.start_time)
}

export function leadToastBody(lead: number | undefined, course: string): string {
  const n = lead ?? 0
  return n > 0 ? `还有 ${n} 分钟开始 · ${course}` : `现在开始 · ${course}`
}

export function noticeOf(item: ReminderPlanItem): ScheduledNotice {
  const lead = item.lead_minutes
  const fireAtMs = lessonStartMs(item) - Math.max(0, lead ?? 0) * 60_000
  const notice: ScheduledNotice = {
    notificationKey: item.notification_key,
    title: `${item.child_name} · ${item.course_name}`,
    body: leadToastBody(lead, item.course_name),
    fireAtMs,
    fp: [String(fireAtMs), item.child_name, item.course_name, item.lesson_id, item.child_id].map((part) => part ?? '').join('|'),
  }
  if (item.lesson_id) notice.lessonId = item.lesson_id
  if (item.child_id) notice.childId = item.child_id
  if (item.lesson_date) notice.lessonDate = item.lesson_date
  return notice
}

/** The first notice of each key, due after now and at most 336 hours ahead. */
export function planNotices(items: ReminderPlanItem[], now: number): ScheduledNotice[] {
  const seen = new Set<string>()
  const notices: ScheduledNotice[] = []
  for (const item of items) {
    const notice = noticeOf(item)
    if (seen.has(notice.notificationKey)) continue
    seen.add(notice.notificationKey)
    if (now < notice.fireAtMs && notice.fireAtMs <= now + HORIZON_MS) notices.push(notice)
  }
  return notices
}
