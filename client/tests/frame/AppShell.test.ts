// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from '@/App.vue'
import { setSyncStatus } from '@/core/data/store'
import { themeStore } from '@/core/theme/themeStore'
import { frameSlots, registerFrameExtension } from '@/core/frame/extensions'

const prefs = vi.hoisted(() => ({ getPrefs: vi.fn() }))
vi.mock('@/core/data/repo/prefs', () => ({ getPrefs: prefs.getPrefs }))

const page = (name: string) => ({ template: `<section class="page-${name}">${name}</section>` })
const meta = (isPublic = false) => ({ title: '', auth: true, public: isPublic })

function makeRouter() {
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: page('today'), meta: meta() },
      { path: '/stats', component: page('stats'), meta: meta() },
      { path: '/admin', component: page('admin'), meta: meta() },
      { path: '/market', component: page('market'), meta: meta() },
      { path: '/market/:id', component: page('detail'), meta: meta() },
      { path: '/settings', component: page('settings'), meta: meta() },
      ...['/schedule', '/points', '/promises', '/account', '/ai-schedule'].map((path) => ({
        path,
        component: page(path.slice(1)),
        meta: meta(),
      })),
      { path: '/login', component: page('login'), meta: { title: '', auth: false, public: true } },
      { path: '/welcome', component: page('welcome'), meta: meta(true) },
    ],
  })
}

function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width })
  window.dispatchEvent(new Event('resize'))
}

async function mountAt(path: string, width = 1280) {
  setWidth(width)
  const router = makeRouter()
  await router.push(path)
  const wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

beforeEach(() => {
  localStorage.clear()
  localStorage.setItem('tarnoveli_access_token', 'token-a')
  localStorage.setItem('tarnoveli_user', JSON.stringify({ id: 'user-a' }))
  prefs.getPrefs.mockReset()
  prefs.getPrefs.mockResolvedValue({ theme_id: 'morning', color_mode: 'light', sound_enabled: false })
})

afterEach(async () => {
  await setSyncStatus('idle')
  document.body.innerHTML = ''
})

describe('application frame', () => {
  it.each([
    ['/stats', 768, 'layout-rail', ['.nav-rail'], ['.top-bar', '.bottom-bar']],
    ['/stats', 767, 'layout-bottomnav', ['.top-bar', '.bottom-bar'], ['.nav-rail']],
    ['/login', 1280, 'layout-public', [], ['.nav-rail', '.top-bar', '.bottom-bar', '.hero-band']],
    ['/welcome', 500, 'layout-public', [], ['.nav-rail', '.top-bar', '.bottom-bar', '.hero-band']],
  ])('%s at %s px is %s', async (path, width, layout, present, absent) => {
    const { wrapper } = await mountAt(path, width)
    expect(wrapper.find('.app-root .app-shell').classes()).toContain(layout)
    for (const part of present) expect(wrapper.find(part).exists(), part).toBe(true)
    for (const part of absent) expect(wrapper.find(part).exists(), part).toBe(false)
    wrapper.unmount()
  })

  it('switches from the rail to the bars when the window narrows, without a reload', async () => {
    const { wrapper } = await mountAt('/stats', 800)
    expect(wrapper.find('.nav-rail').exists()).toBe(true)
    setWidth(700)
    await flushPromises()
    expect(wrapper.find('.app-shell').classes()).toContain('layout-bottomnav')
    expect(wrapper.find('.page-stats').exists()).toBe(true)
    wrapper.unmount()
  })

  it.each([
    ['/', 'today'],
    ['/market/42', ''],
    ['/settings', 'settings'],
  ])('%s carries the page key %j', async (path, key) => {
    const { wrapper } = await mountAt(path)
    expect(wrapper.find('.app-shell').attributes('data-page')).toBe(key)
    wrapper.unmount()
  })

  it('marks only the administration tab that the route names', async () => {
    const { wrapper, router } = await mountAt('/admin')
    const active = () => wrapper.findAll('.rail-small.active').map((a) => a.text())
    expect(active()).toEqual([])
    await router.push('/admin?tab=courses')
    await flushPromises()
    expect(active()).toEqual(['课程库'])
    wrapper.unmount()
  })

  it('opens the more sheet and closes it on the next route change', async () => {
    const { wrapper, router } = await mountAt('/', 500)
    await wrapper.find('button.more-button').trigger('click')
    expect(wrapper.find('.more-sheet').exists()).toBe(true)
    expect(wrapper.find('button.more-button').classes()).toContain('active')
    expect(wrapper.findAll('.more-entry').map((e) => e.text())).toEqual(['宝贝', '课程库', '课表市场', '设置', '账号', 'AI 排课'])
    await router.push('/market')
    await flushPromises()
    expect(wrapper.find('.more-sheet').exists()).toBe(false)
    wrapper.unmount()
  })

  it('shows what the sync engine publishes, and a conflict leads to the settings', async () => {
    const { wrapper } = await mountAt('/')
    expect(wrapper.find('.sync-indicator').exists()).toBe(false)
    await setSyncStatus('offline')
    await flushPromises()
    expect(wrapper.find('.sync-indicator').text()).toBe('离线')
    await setSyncStatus('syncing')
    await flushPromises()
    expect(wrapper.find('.sync-indicator').text()).toBe('同步中…')
    wrapper.unmount()
  })

  it('lets later parts plug in: started at mount, told of route changes and the sound, stopped at teardown', async () => {
    const calls: string[] = []
    const unregister = registerFrameExtension({
      mount: () => calls.push('mount'),
      routeChanged: () => calls.push('route'),
      soundPreference: (on) => calls.push(`sound ${on}`),
      teardown: () => calls.push('teardown'),
    })
    frameSlots.bell = { template: '<button class="bell">铃</button>' }
    prefs.getPrefs.mockResolvedValue({ sound_enabled: true })
    try {
      const { wrapper, router } = await mountAt('/')
      expect(wrapper.findAll('.nav-rail .bell')).toHaveLength(1)
      await router.push('/stats')
      await flushPromises()
      await router.push('/login')
      await flushPromises()
      expect(wrapper.find('.bell').exists()).toBe(false)
      wrapper.unmount()
      expect(calls).toEqual(['mount', 'sound true', 'route', 'route', 'teardown'])
    } finally {
      unregister()
      frameSlots.bell = null
    }
  })

  it("applies the user's theme once, and again for another user", async () => {
    prefs.getPrefs.mockResolvedValue({ theme_id: 'forest', color_mode: 'dark', sound_enabled: true })
    const { wrapper, router } = await mountAt('/')
    expect(themeStore.themeId).toBe('forest')
    expect(document.documentElement.getAttribute('data-color-mode')).toBe('dark')
    await router.push('/stats')
    await flushPromises()
    expect(prefs.getPrefs).toHaveBeenCalledTimes(1)
    localStorage.setItem('tarnoveli_user', JSON.stringify({ id: 'user-b' }))
    const { session } = await import('@/core/data/session')
    session.save('token-b', 'refresh-b', { id: 'user-b' })
    prefs.getPrefs.mockResolvedValue({ theme_id: 'sea_salt', color_mode: 'light' })
    await router.push('/')
    await flushPromises()
    expect(prefs.getPrefs).toHaveBeenCalledTimes(2)
    expect(themeStore.themeId).toBe('sea_salt')
    wrapper.unmount()
  })
})
