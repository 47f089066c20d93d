import { createApp, type App as VueApp } from 'vue'
import type { Router } from 'vue-router'
import { droppedAs, reportDropped } from '@/core/dropped'
import App from '@/App.vue'
// The web UI's composition root: the one place that knows the frame, the pages' router and the core.
import { onSessionDisplaced, onSessionEnd, session, watchOtherTabs } from '@/core/data/session'
import { initLocalSession } from '@/core/data/repo/localSession'
import { useChildren } from '@/core/data/repo/useChildren'
import { themeStore } from '@/core/theme/themeStore'
import { applyWindowZoom } from '@/core/frame/applyWindowZoom'
import { bootApiBase } from '@/core/data/apiBase'
import { notificationRouteLocation, startupHooks } from '@/core/frame/extensions'
import type { NotificationRoute } from '@/core/shell/notify/types'
import { inShell } from '@/core/shell/shellApi'
import { openSignInPage } from '@/core/frame/signInPage'
import { LOCAL_SESSION_WAIT_MS, waitForLocalSession } from '@/core/frame/timeLimit'
import { router } from '@/router'
import { warmMainPages } from '@/router/routes'

export interface StartupSteps {
  bootApiBase: () => Promise<void>
  initTheme: () => void
  /** From here on, a session that ends opens the sign-in page, and one another tab replaced reloads it. */
  watchSessionEnd: () => void
  isLoggedIn: () => boolean
  initLocalSession: () => Promise<void>
  /** Runs when the local session finished only after the start stopped waiting for it. */
  lateLocalSession: () => void
  createApp: () => VueApp
  router: Router
  applyWindowZoom: () => unknown
  /** In a browser, fetches the pages used most once the first page shows and the document has loaded. */
  warmPages: () => void
  hooks: typeof startupHooks
  waitMs: number
}

// Downloads started before the load event hold it back: the warm-up waits for it.
const documentLoaded = (): Promise<void> =>
  document.readyState === 'complete' ? Promise.resolve() : new Promise((resolve) => window.addEventListener('load', () => resolve(), { once: true }))

const defaultSteps: StartupSteps = {
  bootApiBase,
  initTheme: () => themeStore.init(),
  watchSessionEnd: () => {
    onSessionEnd(openSignInPage)
    // Another tab signed in someone else or signed out: after a reload this page shows that user's
    // family, or the sign-in page, instead of writing on for a user who is gone.
    watchOtherTabs()
    onSessionDisplaced(() => window.location.reload())
  },
  isLoggedIn: () => session.isLoggedIn,
  initLocalSession,
  // The guard may have loaded an empty children list while the first download was still running.
  lateLocalSession: () => void useChildren().load(true).catch(droppedAs('start: children after the download', undefined)),
  createApp: () => createApp(App),
  router,
  applyWindowZoom,
  // In the shell the pages' code is in the program, not behind a network: a page's first opening
  // waits only for its code to compile (5 to 60 ms on a busy machine), and the web process holds no
  // page the user never opens.
  warmPages: () => {
    if (!inShell()) void Promise.all([router.isReady(), documentLoaded()]).then(warmMainPages, droppedAs('start: warming pages', undefined))
  },
  hooks: startupHooks,
  waitMs: LOCAL_SESSION_WAIT_MS,
}

/** The web UI's entry: API base, theme, local session, then the application with its router. */
export async function startApp(steps: StartupSteps = defaultSteps): Promise<void> {
  await steps.bootApiBase()
  steps.initTheme()
  steps.watchSessionEnd()
  if (steps.isLoggedIn()) {
    // A server that never answers must not keep the frame away; its failures were logged inside.
    await waitForLocalSession(steps.initLocalSession(), steps.waitMs, steps.lateLocalSession, 'start: late local session').catch(
      droppedAs('start: local session wait', undefined),
    )
  }
  const app = steps.createApp()
  app.use(steps.router)
  try {
    steps.hooks.initNotificationRouter?.((route: NotificationRoute) => {
      void steps.router.push(notificationRouteLocation(route))
    })
  } catch (error) {
    // taps then simply open nothing
    reportDropped('start: notification router', error)
  }
  app.mount('#app')
  steps.applyWindowZoom()
  steps.warmPages()
  // The automatic check shows only what it finds; nothing waits for it and its failure is its own.
  const checkForUpdate = steps.hooks.checkForUpdate
  if (checkForUpdate)
    void Promise.resolve()
      .then(() => checkForUpdate(false))
      .catch(droppedAs('start: update check', undefined))
}
