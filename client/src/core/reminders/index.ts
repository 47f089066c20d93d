// Reminders: the plan sent to the notices, the shared list of the frame's panel, the chime, and
// the permission steps that load the bridge on demand.
import { loadNotifyModule } from './loadNotify'
import type { PermissionState } from '@/core/shell/notify/types'

export { rebuildNotificationPlan, cancelNotificationPlan, leadMinutes, planItemOf, planRefused } from './plan'
export { useReminders, markWeekPlanSaved, useExplainerWorthy } from './useReminders'
export { reminderSoundEnabled, chimeBlocked, chimeDueReminders, playReminderChime } from './chime'
export type { Reminder } from '@/core/endpoints/reminders'

function browserPermission(): Promise<PermissionState> | null {
  if (typeof window === 'undefined' || !('Notification' in window)) return null
  return window.Notification.requestPermission().then((p) => p as PermissionState)
}

export async function requestNotifyPermission(): Promise<PermissionState> {
  try {
    const bridge = await loadNotifyModule()
    if (bridge) return await bridge.requestPermission()
  } catch {
    // fall back to the browser's own question
  }
  try {
    return (await browserPermission()) ?? 'default'
  } catch {
    return 'default'
  }
}

export async function openNotifySystemSettings(): Promise<boolean> {
  try {
    const bridge = await loadNotifyModule()
    if (!bridge) return false
    await bridge.openSystemSettings()
    return true
  } catch {
    return false
  }
}
