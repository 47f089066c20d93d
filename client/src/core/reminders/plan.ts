// The server's reminder list to the plan the bridge schedules.
import { ref } from 'vue'
import { session } from '@/core/data/session'
import { droppedAs, reportDropped, reportUnlessOffline } from '@/core/dropped'
import { ServerUnreachable } from '@/core/data/deadline'
import { lessonStartMs } from '@/core/shell/notify/plan'
import type { ReminderPlanItem } from '@/core/shell/notify/types'
import { loadNotifyModule } from './loadNotify'
import { fetchReminders, type Reminder } from '@/core/endpoints/reminders'
import { keepReminderList, lastReminderList } from './lastList'

/** The lead in whole minutes (halves upward), absent when either time is invalid. */
export function leadMinutes(reminder: Reminder): number | undefined {
  const start = lessonStartMs(reminder)
  const at = Date.parse(reminder.remind_at)
  if (!Number.isFinite(start) || !Number.isFinite(at)) return undefined
  return Math.round((start - at) / 60_000)
}

export function planItemOf(reminder: Reminder): ReminderPlanItem {
  const item: ReminderPlanItem = {
    notification_key: reminder.notification_key,
    child_name: reminder.child_name,
    course_name: reminder.course_name,
    lesson_id: reminder.lesson_id,
    child_id: reminder.child_id,
    lesson_date: reminder.lesson_date,
    start_time: reminder.start_time,
  }
  if (reminder.start_at) item.start_at = reminder.start_at
  const lead = leadMinutes(reminder)
  if (lead !== undefined) item.lead_minutes = lead
  return item
}

/**
 * Whether the last plan was refused by the notices (the shell): its earlier plan then stays, so new
 * lessons go unreminded and deleted ones keep reminding. The reminder panel says so.
 */
export const planRefused = ref(false)

/**
 * The server's list, kept for the times it cannot be reached; then the list kept last, so that the
 * lessons on this device still remind.
 */
async function remindersToPlan(userId: string): Promise<Reminder[]> {
  try {
    const reminders = await fetchReminders()
    await keepReminderList(userId, reminders).catch(droppedAs('reminders: keep the list', undefined))
    return reminders
  } catch (error) {
    if (!(error instanceof ServerUnreachable)) throw error
    return lastReminderList(userId)
  }
}

/** Never rejects: a failed step ends the rebuild, and the next caller rebuilds again. */
export async function rebuildNotificationPlan(): Promise<void> {
  let reminders: Reminder[]
  let bridge: Awaited<ReturnType<typeof loadNotifyModule>>
  if (!session.isLoggedIn) return
  const owner = session.user?.id ?? ''
  try {
    reminders = await remindersToPlan(owner)
    bridge = await loadNotifyModule()
  } catch (error) {
    // signed out meanwhile, or the server refused: the next sync turn rebuilds
    reportUnlessOffline('reminders: plan list', error)
    return
  }
  // A list that arrives for a session that has gone (signed out, or another user) is not scheduled:
  // its notices were cancelled with it.
  if (!bridge || !session.isLoggedIn || (session.user?.id ?? '') !== owner) return
  try {
    await bridge.scheduleNotifications(reminders.map(planItemOf))
    planRefused.value = false
  } catch (error) {
    console.error('[reminders] the notices refused the plan', error)
    planRefused.value = true
  }
}

/** A session that ends takes its notices with it: the next user must not get them. */
export async function cancelNotificationPlan(): Promise<void> {
  try {
    const bridge = await loadNotifyModule()
    await bridge?.cancelAll()
  } catch (error) {
    // nothing more can be done
    reportDropped('reminders: cancel notices', error)
  }
}
