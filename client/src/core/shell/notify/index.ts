// The one way to the notices: inside the shell its notification commands and tap event, in a
// browser the Notification API with one timer per notice.
import { droppedAs, reportDropped } from '@/core/dropped'
import { inShell, shellApi, type ShellApi } from '@/core/shell/shellApi'
import { asPermission, askBrowserPermission, browserNotifications, browserPermission } from './permission'
import { planNotices } from './plan'
import { planByKey, planChanges } from './planChanges'
import type { NotificationRoute, PermissionState, ReminderPlanItem, ScheduledNotice } from './types'

export { leadToastBody } from './plan'
export type { NotificationRoute, PermissionState, ReminderPlanItem, ScheduledNotice } from './types'

const CLICK_EVENT = 'tarnoveli://notification-click'
const REPEAT_WINDOW_MS = 2000
const PENDING_ROUTE_DELAY_MS = 50

let onRoute: ((route: NotificationRoute) => void) | null = null
const timers = new Map<string, ReturnType<typeof setTimeout>>()
const timerFps = new Map<string, string>()

/**
 * The plan the shell holds as this page last gave it, with the revision the page named it by; null
 * while unknown (before the first answer, after a failure or a cancel). Only the changes to it cross
 * the bridge; a shell that holds another revision (it restarted, or another page gave its plan)
 * answers null and gets the plan whole.
 */
let shellHolds: { revision: string; plan: ReadonlyMap<string, ScheduledNotice> } | null = null
const pageRevisions = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`
let revisionCount = 0
/** The shell's plan changes one call at a time, in the order they were asked for. */
let lastPlanCall: Promise<unknown> = Promise.resolve()

function inTurn<T>(call: () => Promise<T>): Promise<T> {
  const turn = lastPlanCall.then(call)
  // not a drop: the caller of the turn hears the failure; the next turn only waits for its end
  lastPlanCall = turn.catch(() => undefined)
  return turn
}

function nativeApi(): ShellApi | null {
  const api = shellApi()
  if (!api || typeof api.core?.invoke !== 'function' || typeof api.event?.listen !== 'function') return null
  return api
}

export function nativeNotifyAvailable(): boolean {
  return inShell() && nativeApi() !== null
}

function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const api = nativeApi()
  if (!api) return Promise.reject(new Error('shell unavailable'))
  return api.core.invoke<T>(cmd, args)
}

/**
 * A notice shown by the browser, or null when it refuses one: a mobile browser shows notices only
 * through a service worker and its constructor throws a TypeError, which is its answer, not a fault.
 */
function browserNotice(api: typeof Notification, title: string, options: NotificationOptions): Notification | null {
  try {
    return new api(title, options)
  } catch (error) {
    if (!(error instanceof TypeError)) reportDropped('notices: browser notice', error)
    return null
  }
}

function browserTimers(notices: ScheduledNotice[], now: number): void {
  const wanted = new Map(notices.map((notice) => [notice.notificationKey, notice]))
  for (const [key, timer] of timers) {
    if (wanted.get(key)?.fp === timerFps.get(key)) continue
    clearTimeout(timer)
    timers.delete(key)
    timerFps.delete(key)
  }
  for (const notice of notices) {
    const key = notice.notificationKey
    if (timers.has(key)) continue
    timerFps.set(key, notice.fp)
    timers.set(
      key,
      setTimeout(() => {
        timers.delete(key)
        timerFps.delete(key)
        const api = browserNotifications()
        if (!api || api.permission !== 'granted') return
        const shown = browserNotice(api, notice.title, { body: notice.body, tag: key })
        if (shown) shown.onclick = () => onRoute?.({ date: notice.lessonDate, lesson: notice.lessonId, child: notice.childId })
      }, notice.fireAtMs - now),
    )
  }
}

async function sendToShell(notices: ScheduledNotice[]): Promise<void> {
  const revision = `${pageRevisions}-${++revisionCount}`
  const held = shellHolds
  shellHolds = null
  if (held) {
    const { changed, removed, plan } = planChanges(held.plan, notices)
    const count = await invoke<number | null>('notify_schedule_changes', { base: held.revision, revision, changed, removed })
    if (count !== null) {
      shellHolds = { revision, plan }
      return
    }
  }
  await invoke('notify_schedule', { items: notices, revision })
  shellHolds = { revision, plan: planByKey(notices) }
}

/** The planned notices (one per key, due after `now`) to the shell, or to the browser's timers. */
export async function sendPlan(notices: ScheduledNotice[], now: number): Promise<void> {
  if (nativeNotifyAvailable()) {
    await inTurn(() => sendToShell(notices))
    return
  }
  browserTimers(notices, now)
}

export async function scheduleNotifications(items: ReminderPlanItem[]): Promise<void> {
  const now = Date.now()
  await sendPlan(planNotices(items, now), now)
}

export function initNotificationRouter(callback: (route: NotificationRoute) => void): void {
  onRoute = callback
  let lastKey: string | null = null
  let lastAt = 0
  const deliver = (route: NotificationRoute) => {
    const key = [route.date, route.lesson, route.child].map((part) => part ?? '').join('|')
    const now = Date.now()
    if (key === lastKey && now - lastAt < REPEAT_WINDOW_MS) return
    lastKey = key
    lastAt = now
    callback(route)
  }
  const api = nativeNotifyAvailable() ? nativeApi() : null
  if (!api) return
  const tapped = (route: NotificationRoute) => {
    // This page opens the tapped lesson now: the shell's copy goes, so a reload does not open it again.
    void invoke('notify_take_pending_route').catch(droppedAs('notices: take the tapped route', null))
    deliver(route)
  }
  void api.event.listen<NotificationRoute>(CLICK_EVENT, (event) => tapped(event.payload ?? {})).catch(droppedAs('notices: tap listener', undefined))
  void invoke<NotificationRoute | null>('notify_take_pending_route').then((route) => {
    if (route && typeof route === 'object') setTimeout(() => deliver(route), PENDING_ROUTE_DELAY_MS)
  })
}

export async function showNow(title: string, body: string): Promise<boolean> {
  if (nativeNotifyAvailable()) {
    try {
      await invoke('notify_show', { title, body })
      return true
    } catch (error) {
      reportDropped('notices: show in the shell', error)
      return false
    }
  }
  const api = browserNotifications()
  if (!api || api.permission !== 'granted') return false
  const shown = browserNotice(api, title, { body, tag: `inbox-${Date.now()}` })
  if (shown) shown.onclick = () => window.focus()
  return shown !== null
}

export async function requestPermission(): Promise<PermissionState> {
  if (nativeNotifyAvailable()) return asPermission(await invoke('notify_request_permission'))
  return askBrowserPermission()
}

/** The permission as it stands, without asking: inside the shell the shell's, not the web view's. */
export async function currentPermission(): Promise<PermissionState> {
  if (nativeNotifyAvailable()) return asPermission(await invoke('notify_request_permission').catch(droppedAs('notices: permission', 'default')))
  return browserPermission() ?? 'default'
}

export async function openSystemSettings(): Promise<void> {
  if (nativeNotifyAvailable()) await invoke('notify_open_settings')
}

export async function cancelAll(): Promise<void> {
  if (nativeNotifyAvailable()) {
    await inTurn(() => {
      shellHolds = null
      return invoke('notify_cancel_all')
    })
    return
  }
  for (const timer of timers.values()) clearTimeout(timer)
  timers.clear()
  timerFps.clear()
}

export async function testNotification(): Promise<void> {
  if (!nativeNotifyAvailable()) return
  await invoke('notify_test', {
    title: 'Tarnoveli · 测试提醒',
    body: '这是一条测试通知，点击应跳转到课表',
    date: '2026-11-02',
    lesson: 'test-lesson',
    child: 'test-child',
  })
}
