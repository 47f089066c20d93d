import { createApp, type App as VueApp } from 'vue'
import type { Router } from 'vue-router'
import App from '@/App.vue'
import { session } from '@/core/session'
import { initLocalSession } from '@/core/repo'
import { useChildren } from '@/core/repo/useChildren'
import { themeStore } from '@/styles/themeStore'
import { router } from '@/router'
import { applyWindowZoom } from './applyWindowZoom'
import { bootApiBase } from './bootApiBase'
import { notificationRouteLocation, startupHooks, type NotificationRoute } from './extensions'

/**
 * How long the start waits for the local session (whose first download needs the server) before it
 * shows the frame anyway; the session goes on opening in the background.
 */
export const LOCAL_SESSION_WAIT_MS = 15000

export interface StartupSteps {
  bootApiBase: () => Promise<void>
  initTheme: () => void
  isLoggedIn: () => boolean
  initLocalSession: () => Promise<void>
  /** Runs when the local session finished only after the start stopped waiting for it. */
  lateLocalSession: () => void
  createApp: () => VueApp
  router: Router
  applyWindowZoom: () => unknown
  hooks: typeof startupHooks
  waitMs: number
}

const defaultSteps: StartupSteps = {
  bootApiBase,
  initTheme: () => themeStore.init(),
  isLoggedIn: () => session.isLoggedIn,
  initLocalSession,
  // The guard may have loaded an empty children list while the first download was still running.
  lateLocalSession: () => void useChildren().load(true).catch(() => {}),
  createApp: () => createApp(App),
  router,
  applyWindowZoom,
  hooks: startupHooks,
  waitMs: LOCAL_SESSION_WAIT_MS,
}

/** Resolves true when the promise settled within the time, false when the time ran out first. */
function settledWithin(promise: Promise<unknown>, ms: number): Promise<boolean> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms)
    promise.then(
      () => {
        clearTimeout(timer)
        resolve(true)
      },
      () => {
        clearTimeout(timer)
        resolve(true)
      },
    )
  })
}

/** The web UI's entry: API base, theme, local session, then the application with its router. */
export async function startApp(steps: StartupSteps = defaultSteps): Promise<void> {
  await steps.bootApiBase()
  steps.initTheme()
  if (steps.isLoggedIn()) {
    let stoppedWaiting = false
    const opening = steps.initLocalSession().then(
      () => stoppedWaiting && steps.lateLocalSession(),
      () => {},
    )
    stoppedWaiting = !(await settledWithin(opening, steps.waitMs))
  }
  const app = steps.createApp()
  app.use(steps.router)
  try {
    steps.hooks.initNotificationRouter?.((route: NotificationRoute) => {
      void steps.router.push(notificationRouteLocation(route))
    })
  } catch {
    // taps then simply open nothing
  }
  app.mount('#app')
  steps.applyWindowZoom()
  steps.hooks.checkForUpdate?.(false).catch(() => {})
}
