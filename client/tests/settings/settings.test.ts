// @vitest-environment jsdom
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { backupFileName, backupPassword, reminderFormError, type ReminderForm } from '@/pages/settings/settingsRules'
import { freshRepo } from '../day/repoPage'
import { expectDropped } from '../dropped'
import { waitFor } from '../waitFor'

describe('the reminder form', () => {
  const good: ReminderForm = { day_start: '06:00', day_end: '22:00', crown_target_rate: 80, crown_day_points: 5, crown_week_points: 5, crown_month_points: 5 }
  it.each<[string, Partial<ReminderForm>, string | null]>([
    ['a good form', {}, null],
    [
      'equal times (checked before everything else)',
      { day_start: '08:00', day_end: '08:00', crown_target_rate: 10, crown_day_points: -1 },
      '课表时间轴的开始时间需早于结束时间',
    ],
    ['a start after the end', { day_start: '21:00', day_end: '07:30' }, '课表时间轴的开始时间需早于结束时间'],
    ['a rate below 50 before bad points', { crown_target_rate: 49, crown_week_points: -2 }, '王冠目标完成率需在 50-100 之间'],
    ['an empty rate', { crown_target_rate: '' }, '王冠目标完成率需在 50-100 之间'],
    ['a rate above 100', { crown_target_rate: 101 }, '王冠目标完成率需在 50-100 之间'],
    ['negative month points', { crown_month_points: -1 }, '王冠奖励积分不能为负数'],
    ['the bounds', { crown_target_rate: 50, crown_day_points: 0 }, null],
  ])('%s', (_, change, message) => expect(reminderFormError({ ...good, ...change })).toBe(message))
})

describe('backup file name and password', () => {
  it('names the file by the local date and time and trims the password', () => {
    expect(backupFileName(new Date(2025, 2, 5, 9, 7))).toBe('tarnoveli-backup-20250305-0907.json')
    expect(backupPassword('  abc  ')).toBeNull()
    expect(backupPassword('  abcd  ')).toBe('abcd')
    expect(backupPassword('a b c d')).toBe('a b c d')
  })
})

/** A fresh store, the PIN unlocked, and a server that answers every request as unavailable. */
async function unlockedAndOffline() {
  expectDropped('protection: status', 'parent PIN: status')
  await freshRepo()
  localStorage.clear()
  sessionStorage.setItem('tv_parent_pin_unlocked_until', String(Date.now() + 600_000))
  vi.stubGlobal(
    'fetch',
    vi.fn(
      async () => new Response(JSON.stringify({ code: 50300, message: '离线', data: null }), { status: 200, headers: { 'Content-Type': 'application/json' } }),
    ),
  )
}

describe('SettingsPage', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('goes back to "/" and loads nothing when the PIN question is cancelled', async () => {
    vi.resetModules()
    sessionStorage.clear()
    localStorage.setItem('tarnoveli_access_token', 't')
    const fetch = vi.fn(
      async (_url: string) =>
        new Response(JSON.stringify({ code: 0, message: 'ok', data: { parent_pin_set: true } }), {
          status: 200,
          headers: { 'Content-Type': 'application/json' },
        }),
    )
    vi.stubGlobal('fetch', fetch)
    const SettingsPage = (await import('@/pages/settings/SettingsPage.vue')).default
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', component: { template: '<p>today</p>' } },
        { path: '/settings', component: SettingsPage },
      ],
    })
    await router.push('/settings')
    const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
    await waitFor(() => expect(wrapper.find('[role="dialog"]').exists()).toBe(true))
    expect(wrapper.get('.settings-cards').classes()).toContain('locked')
    expect(wrapper.get('[role="dialog"] h2').text()).toBe('设置')
    await wrapper.get('.pin-foot').trigger('click')
    await flushPromises()
    await waitFor(() => expect(router.currentRoute.value.path).toBe('/'))
    expect(fetch.mock.calls.map((c) => String(c[0]))).toEqual([expect.stringMatching(/\/users\/me$/)])
    wrapper.unmount()
  })

  it('says "加载中…" only until the preferences are read', async () => {
    await unlockedAndOffline()
    const repo = await import('@/core/data/repo')
    let release: () => void = () => {}
    const held = new Promise<void>((resolve) => (release = resolve))
    const read = repo.getPrefs
    vi.spyOn(repo, 'getPrefs').mockImplementation(async () => (await held, read()))
    const SettingsPage = (await import('@/pages/settings/SettingsPage.vue')).default
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/settings', component: SettingsPage }] })
    await router.push('/settings')
    const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
    const loadingLines = () => wrapper.findAll('p').filter((p) => p.text() === '加载中…').length
    await waitFor(() => expect(loadingLines()).toBe(1))
    expect(wrapper.find('.reminder-form').exists()).toBe(false)
    release()
    await waitFor(() => expect(wrapper.find('.reminder-form').exists()).toBe(true))
    expect(loadingLines()).toBe(0)
    wrapper.unmount()
  })

  it('saves a chosen colour mode alone at once, and says "已保存" only once it is saved', async () => {
    await unlockedAndOffline()
    const repo = await import('@/core/data/repo')
    const store = await import('@/core/data/store')
    await repo.putPrefs({ theme_id: 'forest' })
    const SettingsPage = (await import('@/pages/settings/SettingsPage.vue')).default
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/settings', component: SettingsPage }] })
    await router.push('/settings')
    const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
    await waitFor(() => expect(wrapper.find('.modes').exists()).toBe(true))
    const saved = () => wrapper.findAll('[role="status"]').some((s) => s.text() === '已保存')
    await wrapper.get('.theme:nth-of-type(1)').trigger('click')
    await waitFor(() => expect(saved()).toBe(true))
    const dark = wrapper.findAll('.modes .tv-pill').find((b) => b.text() === '深色')!
    await dark.trigger('click')
    await waitFor(async () => expect((await repo.getPrefs()).color_mode).toBe('dark'))
    await waitFor(() => expect(saved()).toBe(true))
    // the operation carries the settings changed here, not this device's copy of the others
    const [queued] = await store.readOutbox()
    expect(Object.keys(queued!.op.payload).sort()).toEqual(['color_mode', 'theme_id'])
    wrapper.unmount()
  })
})
