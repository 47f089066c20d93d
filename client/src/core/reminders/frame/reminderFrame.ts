// The frame's side of reminders: bell, panel, inbox, chime and the one-time explainer, wired into
// the frame through its extension points when this module is installed.
import { computed, ref, watch } from 'vue'
import { fetchNoticePage, fetchUnreadCount, markAllNoticesRead, markNoticeRead } from '@/core/endpoints/notifications'
import { onSessionGone, session } from '@/core/data/session'
import { readStored, writeStored } from '@/core/data/storage'
import { reportDropped } from '@/core/dropped'
import {
  chimeDueReminders,
  openNotifySystemSettings,
  rebuildNotificationPlan,
  reminderSoundEnabled,
  requestNotifyPermission,
  useExplainerWorthy,
  useReminders,
} from '@/core/reminders'
import { currentPermission, requestPermission, showNow, type PermissionState } from '@/core/shell/notify'
import { browserPermission } from '@/core/shell/notify/permission'
import { createInbox } from './inbox'
import { explainerWorthShowing } from './reminderRows'

const PROMPTED_KEY = 'tv_notify_prompted_v1'
const INBOX_POLL_MS = 60_000

export const panelOpen = ref(false)
export const permission = ref<PermissionState>(browserPermission() ?? 'default')
export const explainerShown = ref(false)
export const settingsHint = ref(false)

/** Inside the shell the shell's bridge tells the permission; the web view's own API does not. */
async function permissionNow(): Promise<PermissionState | undefined> {
  try {
    return await currentPermission()
  } catch (error) {
    reportDropped('reminders: permission now', error)
    return browserPermission()
  }
}

export const inbox = createInbox({
  isLoggedIn: () => session.isLoggedIn,
  fetchPage: fetchNoticePage,
  fetchUnread: fetchUnreadCount,
  postRead: markNoticeRead,
  postReadAll: markAllNoticesRead,
  showNow,
  requestPermission,
  permissionNow,
  permission,
})

const reminders = useReminders()
const weekPlanSaved = useExplainerWorthy()

// Inside the shell a session's end keeps the page: the next user must not see this one's inbox and
// reminders, nor have this one's unread notices announced as their own.
onSessionGone(() => {
  panelOpen.value = false
  inbox.reset()
  reminders.clear()
})

export const badgeCount = computed(() => reminders.undoneTodayActionableCount.value + inbox.state.unread)

export function toggleReminderPanel(): void {
  panelOpen.value = !panelOpen.value
  if (!panelOpen.value) return
  void reminders.refresh().then(() => chimeDueReminders(reminders.dueReminders.value))
  void permissionNow().then((p) => {
    if (p) permission.value = p
  })
  void inbox.load()
}

const readPrompted = () => readStored(PROMPTED_KEY) === '1'

export function maybeShowPermissionExplainer(): void {
  const worth = explainerWorthShowing({
    onScreen: explainerShown.value,
    prompted: readPrompted(),
    permission: permission.value,
    weekPlanSaved: weekPlanSaved.value,
    loaded: reminders.loaded.value,
    reminderCount: reminders.items.value.length,
  })
  if (!worth) return
  explainerShown.value = true
  // a refused write may show it once more on a later page
  writeStored(PROMPTED_KEY, '1')
}

export async function acceptExplainer(): Promise<void> {
  explainerShown.value = false
  const answer = await requestNotifyPermission()
  permission.value = answer
  if (answer === 'granted') void rebuildNotificationPlan()
}

export function dismissExplainer(): void {
  explainerShown.value = false
}

export async function openSettingsFromPanel(): Promise<void> {
  settingsHint.value = false
  if (!(await openNotifySystemSettings())) settingsHint.value = true
}

let inboxTimer: ReturnType<typeof setInterval> | null = null
let stopWatches: (() => void)[] = []

function closePanelOnDocumentClick(): void {
  panelOpen.value = false
}

export function mountReminderFrame(): void {
  document.addEventListener('click', closePanelOnDocumentClick)
  reminders.startPolling(15_000)
  void inbox.load()
  inboxTimer = setInterval(() => void inbox.load(), INBOX_POLL_MS)
  void permissionNow().then((p) => {
    if (p) permission.value = p
  })
  stopWatches = [
    watch(reminders.dueReminders, (due) => chimeDueReminders(due)),
    watch([reminders.loaded, () => reminders.items.value.length, weekPlanSaved], maybeShowPermissionExplainer),
  ]
}

export function teardownReminderFrame(): void {
  document.removeEventListener('click', closePanelOnDocumentClick)
  reminders.stopPolling()
  if (inboxTimer) clearInterval(inboxTimer)
  inboxTimer = null
  stopWatches.forEach((stop) => stop())
  stopWatches = []
}

export function reminderRouteChanged(): void {
  panelOpen.value = false
  explainerShown.value = false
}

export function applySoundPreference(enabled: boolean): void {
  reminderSoundEnabled.value = enabled
}
