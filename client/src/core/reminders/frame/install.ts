// Plugs reminders into the frame and the start-up: the bell and panel slots, the frame's mount
// steps, the tap router, the plan rebuild at session start and after sync turns, and the
// cancellation at session end.
import { onSessionGone } from '@/core/data/session'
import { cancelNotificationPlan, rebuildNotificationPlan } from '@/core/reminders'
import { onLocalSessionOpened } from '@/core/data/repo/localSession'
import { syncEngine } from '@/core/data/sync'
import { setNotificationPlanRebuilder, startNotificationPlanRebuild } from '@/core/reminders/rebuild'
import { initNotificationRouter } from '@/core/shell/notify'
import { frameSlots, registerFrameExtension, startupHooks } from '@/core/frame/extensions'
import ReminderBell from './ReminderBell.vue'
import ReminderPanel from './ReminderPanel.vue'
import { applySoundPreference, mountReminderFrame, reminderRouteChanged, teardownReminderFrame } from './reminderFrame'

let installed = false

export function installReminders(): void {
  if (installed) return
  installed = true
  frameSlots.bell = ReminderBell
  frameSlots.panel = ReminderPanel
  registerFrameExtension({
    mount: mountReminderFrame,
    teardown: teardownReminderFrame,
    routeChanged: reminderRouteChanged,
    soundPreference: applySoundPreference,
  })
  startupHooks.initNotificationRouter = initNotificationRouter
  setNotificationPlanRebuilder(rebuildNotificationPlan)
  onLocalSessionOpened(startNotificationPlanRebuild)
  syncEngine.onTurnEnded(startNotificationPlanRebuild)
  onSessionGone(() => void cancelNotificationPlan())
}
