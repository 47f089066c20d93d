// What a row of the reminder panel and the bell's badge show: pure, from the reminder alone.
import { lessonStartMs } from '@/core/shell/notify/plan'
import type { Reminder } from '@/core/endpoints/reminders'
import { notificationRouteLocation } from '@/core/frame/extensions'

export function badgeText(count: number): string | null {
  if (count <= 0) return null
  return count > 99 ? '99+' : String(count)
}

/** The reminder fires at the lesson start (less than a minute apart). */
export function isStartReminder(reminder: Reminder): boolean {
  const start = lessonStartMs(reminder)
  const at = Date.parse(reminder.remind_at)
  return Number.isFinite(start) && Number.isFinite(at) && Math.abs(start - at) < 60_000
}

/**
 * One row per lesson, where it first appears in the list: of its reminders the latest that fell due
 * (the list is in time order), else the first still to come.
 */
export function lessonRows(reminders: readonly Reminder[]): Reminder[] {
  const byLesson = new Map<string, Reminder>()
  for (const reminder of reminders) {
    const lesson = reminder.lesson_id || `${reminder.child_id}|${reminder.lesson_date}|${reminder.start_time}|${reminder.course_name}`
    if (!byLesson.has(lesson) || reminder.state !== 'pending') byLesson.set(lesson, reminder)
  }
  return [...byLesson.values()]
}

export function stateLabel(reminder: Reminder): string {
  if (reminder.state === 'missed') return '已错过'
  if (reminder.state === 'due') return isStartReminder(reminder) ? '开始' : '提醒'
  return '待开始'
}

export function timeLabel(reminder: Reminder): string {
  return reminder.start_time ? reminder.start_time.slice(0, 5) : ''
}

/** The Today page on the reminder's lesson, as a tapped notice opens it. */
export function lessonLocation(reminder: Reminder) {
  return notificationRouteLocation({ date: reminder.lesson_date, lesson: reminder.lesson_id, child: reminder.child_id })
}

export interface ExplainerConditions {
  onScreen: boolean
  prompted: boolean
  permission: string
  weekPlanSaved: boolean
  loaded: boolean
  reminderCount: number
}

export function explainerWorthShowing(c: ExplainerConditions): boolean {
  if (c.onScreen || c.prompted) return false
  if (c.permission === 'granted' || c.permission === 'denied') return false
  return c.weekPlanSaved || (c.loaded && c.reminderCount > 0)
}
