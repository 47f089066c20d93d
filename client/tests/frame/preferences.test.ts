import { describe, expect, it } from 'vitest'
import { createPrefsApplier, type AppliedPrefs, type PrefsDeps } from '@/core/frame/preferences'
import { expectDropped } from '../dropped'

function harness(answers: (() => Promise<AppliedPrefs>)[]) {
  const calls: string[] = []
  const state = { loggedIn: true, key: 'user-a' as string | null }
  let reads = 0
  const deps: PrefsDeps = {
    isLoggedIn: () => state.loggedIn,
    userKey: () => state.key,
    getPrefs: () => {
      reads += 1
      return answers[Math.min(reads, answers.length) - 1]()
    },
    setTheme: (id) => calls.push(`theme:${id}`),
    setColorMode: (mode) => calls.push(`mode:${mode}`),
    setSound: (on) => calls.push(`sound:${on}`),
  }
  return { apply: createPrefsApplier(deps), calls, state, reads: () => reads }
}

const prefs = (p: AppliedPrefs) => () => Promise.resolve(p)

describe('per-user preferences', () => {
  it('applies once per user and again for another user', async () => {
    const h = harness([prefs({ theme_id: 'forest', color_mode: 'dark', sound_enabled: true })])
    await h.apply(false)
    await h.apply(false)
    expect(h.calls).toEqual(['theme:forest', 'mode:dark', 'sound:true'])
    h.state.key = 'user-b'
    await h.apply(false)
    expect(h.reads()).toBe(2)
  })

  it('does nothing signed out or on a public route', async () => {
    const h = harness([prefs({ theme_id: 'forest' })])
    await h.apply(true)
    h.state.loggedIn = false
    await h.apply(false)
    expect(h.reads()).toBe(0)
  })

  it('a failed read is retried at the next route change', async () => {
    expectDropped('preferences: read')
    const h = harness([() => Promise.reject(new Error('store closed')), prefs({ theme_id: 'sea_salt' })])
    await h.apply(false)
    expect(h.calls).toEqual([])
    await h.apply(false)
    expect(h.calls).toEqual(['theme:sea_salt', 'sound:false'])
  })

  it('a route change during a pending read starts no second read', async () => {
    let release: (p: AppliedPrefs) => void = () => {}
    const h = harness([() => new Promise((r) => (release = r))])
    const first = h.apply(false)
    await h.apply(false)
    release({ color_mode: 'light' })
    await first
    expect(h.reads()).toBe(1)
    expect(h.calls).toEqual(['mode:light', 'sound:false'])
  })
})
