// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest'

// A system colour-scheme query that the test can flip.
function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>()
  const query = {
    get matches() {
      return dark
    },
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  }
  window.matchMedia = vi.fn(() => query as unknown as MediaQueryList)
  return {
    listeners,
    flip(next: boolean) {
      dark = next
      listeners.forEach((listener) => listener())
    },
  }
}

async function freshStore() {
  vi.resetModules()
  return (await import('@/core/theme/themeStore')).themeStore
}

const root = () => [document.documentElement.dataset.theme, document.documentElement.dataset.colorMode]

beforeEach(() => {
  localStorage.clear()
  document.documentElement.removeAttribute('data-theme')
  document.documentElement.removeAttribute('data-color-mode')
})

describe('what init takes from storage', () => {
  const cases = [
    { stored: {}, systemDark: true, theme: 'morning', mode: 'light', shown: 'light' },
    { stored: { tarnoveli_color_mode: 'system' }, systemDark: true, theme: 'morning', mode: 'light', shown: 'light' },
    {
      stored: { tarnoveli_color_mode: 'system', tarnoveli_color_mode_explicit: '1', tarnoveli_theme: 'forest' },
      systemDark: true,
      theme: 'forest',
      mode: 'system',
      shown: 'dark',
    },
    { stored: { tarnoveli_theme: 'neon', tarnoveli_color_mode: 'purple' }, systemDark: false, theme: 'morning', mode: 'light', shown: 'light' },
    { stored: { tarnoveli_theme: 'sea_salt', tarnoveli_color_mode: 'dark' }, systemDark: false, theme: 'sea_salt', mode: 'dark', shown: 'dark' },
  ]
  it.each(cases)('$stored with the system dark=$systemDark', async (c) => {
    for (const [key, value] of Object.entries(c.stored)) localStorage.setItem(key, value)
    fakeSystem(c.systemDark)
    const store = await freshStore()
    store.init()
    expect([store.themeId, store.colorMode]).toEqual([c.theme, c.mode])
    expect(root()).toEqual([c.theme, c.shown])
    expect(localStorage.length).toBe(Object.keys(c.stored).length)
  })
})

describe('following the system and changing the choice', () => {
  it('a system change switches only the mode "system", and init registers one listener', async () => {
    const system = fakeSystem(false)
    const store = await freshStore()
    store.init()
    store.init()
    expect(system.listeners.size).toBe(1)
    system.flip(true)
    expect(root()).toEqual(['morning', 'light'])
    store.setColorMode('system')
    expect(root()).toEqual(['morning', 'dark'])
    system.flip(false)
    expect(root()).toEqual(['morning', 'light'])
    expect(localStorage.getItem('tarnoveli_color_mode_explicit')).toBe('1')
  })

  it.each([
    ['starlight', 'starlight'],
    ['unknown', 'morning'],
  ])('setTheme(%s) applies and stores %s', async (given, applied) => {
    fakeSystem(false)
    const store = await freshStore()
    store.init()
    store.setColorMode('dark')
    store.setTheme(given)
    expect(root()).toEqual([applied, 'dark'])
    expect(localStorage.getItem('tarnoveli_theme')).toBe(applied)
  })

  it('an unknown colour mode applies and stores light with the explicit mark', async () => {
    fakeSystem(true)
    const store = await freshStore()
    store.init()
    store.setColorMode('sepia')
    expect(store.colorMode).toBe('light')
    expect(root()).toEqual(['morning', 'light'])
    expect([localStorage.getItem('tarnoveli_color_mode'), localStorage.getItem('tarnoveli_color_mode_explicit')]).toEqual(['light', '1'])
  })
})
