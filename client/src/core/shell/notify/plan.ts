// Reminder plan items to the notices the shell (or the browser's timers) keep: pure, so the
// mapping is testable without a clock.
import type { ReminderPlanItem, ScheduledNotice } from './types'

export const HORIZON_MS = 336 * 3600 * 1000

/** Milliseconds of the local date-time, or NaN when either part is not valid. */
export function localDateTimeMs(date: string, time: string): number {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date ?? '')
  const t = /^(\d{2}):(\d{2})/.exec(time ?? '')
  if (!d || !t) return Number.NaN
  const value = new Date(+d[1], +d[2] - 1, +d[3], +t[1], +t[2], 0, 0)
  return value.getMonth() === +d[2] - 1 ? value.getTime() : Number.NaN
}

export function leadToastBody(lead: number | undefined, course: string): string {
  const n = lead ?? 0
  return n > 0 ? `还有 ${n} 分钟开始 · ${course}` : `现在开始 · ${course}`
}

export function noticeOf(item: ReminderPlanItem): ScheduledNotice {
  const lead = item.lead_minutes
  const fireAtMs = localDateTimeMs(item.lesson_date, item.start_time) - Math.max(0, lead ?? 0) * 60_000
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
