// Reminders: the plan sent to the notices, the shared list of the frame's panel, the chime, and
// the permission steps that load the bridge on demand.
import { reportDropped } from '@/core/dropped'
import { loadNotifyModule } from './loadNotify'
import { askBrowserPermission } from '@/core/shell/notify/permission'
import type { PermissionState } from '@/core/shell/notify/types'

export { rebuildNotificationPlan, cancelNotificationPlan, leadMinutes, planItemOf, planRefused } from './plan'
export { useReminders, markWeekPlanSaved, useExplainerWorthy } from './useReminders'
export { reminderSoundEnabled, chimeBlocked, chimeDueReminders, playReminderChime } from './chime'
export type { Reminder } from '@/core/endpoints/reminders'

export async function requestNotifyPermission(): Promise<PermissionState> {
  try {
    const bridge = await loadNotifyModule()
    if (bridge) return await bridge.requestPermission()
  } catch (error) {
    // fall back to the browser's own question
    reportDropped('reminders: permission from the shell', error)
  }
  try {
    return await askBrowserPermission()
  } catch (error) {
    reportDropped('reminders: permission from the browser', error)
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
    // not a drop: false has the panel tell the family to open the settings by hand
    return false
  }
}
