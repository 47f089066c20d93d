// Places where later parts of the web UI plug into the frame and the start-up without the frame
// knowing them: each registers itself when its module loads; until then the frame does without.
import { shallowReactive, type Component } from 'vue'
import { reportDropped } from '@/core/dropped'
import type { NotificationRoute } from '@/core/shell/notify/types'

export interface FrameExtension {
  /** Called when the frame is mounted (start polls, document listeners). */
  mount?: () => void
  /** Called when the frame is torn down (stop what mount started). */
  teardown?: () => void
  /** Called on every change of the full path (close panels). */
  routeChanged?: () => void
  /** The signed-in user's reminder-sound preference, applied once per user. */
  soundPreference?: (enabled: boolean) => void
}

/** Components shown by the frame: the reminder bell (rail foot, top bar) and the panel above everything. */
export const frameSlots = shallowReactive<{ bell: Component | null; panel: Component | null }>({
  bell: null,
  panel: null,
})

const extensions = new Set<FrameExtension>()

export function registerFrameExtension(extension: FrameExtension): () => void {
  extensions.add(extension)
  return () => extensions.delete(extension)
}

export function eachFrameExtension(visit: (extension: FrameExtension) => void): void {
  for (const extension of extensions) {
    try {
      visit(extension)
    } catch (error) {
      // one extension's failure must not take the frame down
      reportDropped('frame: extension', error)
    }
  }
}

export interface StartupHooks {
  /** Delivers every notification tap to the callback. */
  initNotificationRouter: ((onRoute: (route: NotificationRoute) => void) => unknown) | null
  /** The automatic update check at start; it shows only what it finds. */
  checkForUpdate: ((manual: boolean) => Promise<unknown>) | null
}

export const startupHooks: StartupHooks = {
  initNotificationRouter: null,
  // Loaded on demand: a browser start never needs the update module.
  checkForUpdate: (manual) => import('@/core/update/checkForUpdate').then((update) => update.checkForUpdate(manual)),
}

/** Where a notification tap leads: the Today page, with the lesson to focus and its date and child. */
export function notificationRouteLocation(route: NotificationRoute): { path: '/'; query: Record<string, string> } {
  const query: Record<string, string> = {}
  if (route.date) query.date = route.date
  if (route.lesson) query.focus = route.lesson
  if (route.child) query.child = route.child
  return { path: '/', query }
}
