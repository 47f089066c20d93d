// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { App as VueApp } from 'vue'
import type { Router } from 'vue-router'
import { startApp, type StartupSteps } from '@/app/startApp'
import { startupHooks } from '@/core/frame/extensions'
import { expectDropped } from '../dropped'

vi.mock('@/router', () => ({ router: {} }))
vi.mock('@/App.vue', () => ({ default: {} }))
vi.mock('@/core/data/repo/localSession', () => ({ initLocalSession: async () => {} }))
vi.mock('@/core/data/repo/useChildren', () => ({ useChildren: () => ({ load: async () => {} }) }))

function recordingSteps(over: Partial<StartupSteps> = {}) {
  const log: string[] = []
  const router = { push: vi.fn(async () => undefined) } as unknown as Router
  const steps: StartupSteps = {
    bootApiBase: async () => void log.push('api base'),
    initTheme: () => void log.push('theme'),
    watchSessionEnd: () => void log.push('session end watched'),
    isLoggedIn: () => true,
    initLocalSession: async () => void log.push('local session'),
    lateLocalSession: () => void log.push('late local session'),
    createApp: () =>
      ({
        use: () => log.push('router installed'),
        mount: (selector: string) => log.push(`mount ${selector}`),
      }) as unknown as VueApp,
    router,
    applyWindowZoom: () => log.push('zoom'),
    warmPages: () => void log.push('pages warmed'),
    hooks: { initNotificationRouter: null, checkForUpdate: null },
    waitMs: 15000,
    ...over,
  }
  return { steps, log, router }
}

afterEach(() => {
  vi.useRealTimers()
})

describe('start-up', () => {
  it('runs its steps in order, the router only after the local session', async () => {
    const { steps, log } = recordingSteps()
    await startApp(steps)
    expect(log).toEqual(['api base', 'theme', 'session end watched', 'local session', 'router installed', 'mount #app', 'zoom', 'pages warmed'])
  })

  it('signed out, it opens no local session', async () => {
    const { steps, log } = recordingSteps({ isLoggedIn: () => false })
    await startApp(steps)
    expect(log).not.toContain('local session')
    expect(log).toContain('mount #app')
  })

  it('a failing local session does not stop the start', async () => {
    expectDropped('start: local session wait')
    const { steps, log } = recordingSteps({ initLocalSession: () => Promise.reject(new Error('store gone')) })
    await startApp(steps)
    expect(log.at(-1)).toBe('pages warmed')
  })

  it('a server that never answers holds the frame back only for the time limit', async () => {
    vi.useFakeTimers()
    let finish: () => void = () => {}
    const { steps, log } = recordingSteps({ initLocalSession: () => new Promise<void>((r) => (finish = r)) })
    const started = startApp(steps)
    await vi.advanceTimersByTimeAsync(14999)
    expect(log).not.toContain('mount #app')
    await vi.advanceTimersByTimeAsync(1)
    await started
    expect(log).toContain('mount #app')
    finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(log.at(-1)).toBe('late local session')
  })

  it('routes notification taps to the Today page and runs the quiet update check', async () => {
    let deliver: (route: { lesson?: string }) => void = () => {}
    const checkForUpdate = vi.fn(async () => ({}))
    const hooks: typeof startupHooks = {
      initNotificationRouter: (onRoute) => void (deliver = onRoute),
      checkForUpdate,
    }
    const { steps, router } = recordingSteps({ hooks })
    await startApp(steps)
    deliver({ lesson: 'L9' })
    expect(router.push).toHaveBeenCalledWith({ path: '/', query: { focus: 'L9' } })
    expect(checkForUpdate).toHaveBeenCalledWith(false)
  })
})
