// The notification permission as the pages read it, from the shell's answer or the web view's own
// API; the reminders' frame and the notices' bridge both read it here.
import type { PermissionState } from './types'

/** The browser's Notification API, or null where the web view has none. */
export function browserNotifications(): typeof Notification | null {
  return typeof window !== 'undefined' && 'Notification' in window ? window.Notification : null
}

/** Any answer as a permission: only "granted" and "denied" say something; the rest is "default". */
export function asPermission(value: unknown): PermissionState {
  return value === 'granted' || value === 'denied' ? value : 'default'
}

/** The web view's own permission, without asking; undefined where it has no notifications. */
export function browserPermission(): PermissionState | undefined {
  const api = browserNotifications()
  return api ? asPermission(api.permission) : undefined
}

/** Asks through the web view's own API, unless it has answered already; "default" where it has none. */
export async function askBrowserPermission(): Promise<PermissionState> {
  const api = browserNotifications()
  if (!api) return 'default'
  if (api.permission !== 'default') return asPermission(api.permission)
  return asPermission(await api.requestPermission())
}
