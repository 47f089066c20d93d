// @vitest-environment jsdom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { freshRepo, rows, setLocalNow, type Repo } from './repoPage'
import { waitFor } from '../waitFor'

// Each test loads the page's modules afresh, which takes a few seconds on a busy machine.

let repo: Repo
let wrapper: VueWrapper | null = null
const TODAY_MONDAY = '2025-03-03' // today is Wednesday 2025-03-05, weekday 3

const at = (start_time: string, end_time: string, course_name = '数学', points = 2) => ({ week_day: 3, start_time, end_time, course_name, points })

function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width })
}

async function openToday(path = '/'): Promise<{ wrapper: VueWrapper; router: Router }> {
  const TodayPage = (await import('@/pages/today/TodayPage.vue')).default
  const blank = { template: '<div />' }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: TodayPage },
      { path: '/schedule', component: blank },
      { path: '/admin', component: blank },
    ],
  })
  await router.push(path)
  await router.isReady()
  // The route guard loads the children before the first page opens.
  await (await import('@/core/data/repo/useChildren')).useChildren().load()
  wrapper = mount(TodayPage, { global: { plugins: [router] }, attachTo: document.body })
  // Rows have arrived once the hero speaks of the current child.
  await waitFor(() => expect(wrapper!.get('.hero-sub').text()).not.toBe('添加宝贝后，这里会显示今天的学习路径'))
  await settle()
  return { wrapper, router }
}

const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 5))
  }
}

beforeEach(async () => {
  setLocalNow('2025-03-05', '15:00')
  sessionStorage.clear()
  localStorage.clear()
  Element.prototype.scrollIntoView = vi.fn()
  repo = await freshRepo()
  await repo.seed.child('a', { name: '小米', sort_no: 1 })
  await repo.seed.child('b', { name: '豆豆', sort_no: 2 })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

describe('layouts', () => {
  it.each<[number, boolean]>([
    [1024, true],
    [1023, false],
  ])('at %i px two children side by side: %s', async (width, board) => {
    setWidth(width)
    await repo.seed.plan('a', TODAY_MONDAY, [at('09:00', '09:45')])
    const { wrapper } = await openToday()
    expect(wrapper.find('.board').exists()).toBe(board)
    expect(wrapper.text().includes('2 个宝贝 · 并排看今天')).toBe(board)
    expect(wrapper.find('[role="tablist"][aria-label="宝贝切换"]').exists()).toBe(!board)
    expect(wrapper.find('[role="group"][aria-label="查看模式"]').exists()).toBe(board)
  })

  it('widening a narrow window shows the toggle but keeps one child until it is used', async () => {
    setWidth(1023)
    const { wrapper } = await openToday()
    setWidth(1200)
    window.dispatchEvent(new Event('resize'))
    await settle()
    expect(wrapper.find('[aria-label="查看模式"]').exists()).toBe(true)
    expect(wrapper.find('.board').exists()).toBe(false)
    await wrapper.get('[aria-label="查看模式"] button:first-child').trigger('click')
    expect(wrapper.find('.board').exists()).toBe(true)
    expect(sessionStorage.getItem('tarnoveli_cmp_mode_today')).toBe('compare')
  })

  it('crowns the child with more done at an equal share, never a child without lessons', async () => {
    setWidth(1280)
    await repo.seed.child('c', { name: '乐乐', sort_no: 3 })
    const a = await repo.seed.plan('a', TODAY_MONDAY, [at('09:00', '09:30'), at('10:00', '10:30'), at('11:00', '11:30')])
    const b = await repo.seed.plan('b', TODAY_MONDAY, [at('09:00', '09:30'), at('10:00', '10:30')])
    for (const id of [...a.lessonIds, ...b.lessonIds]) await repo.seed.completion(id, new Date().toISOString())
    const { wrapper } = await openToday()
    const crowned = wrapper.findAll('.board-column').filter((c) => c.find('img[alt="今日第一"]').exists())
    expect(crowned.map((c) => c.find('.name').text())).toEqual(['小米'])
  })
})

describe('on a phone', () => {
  it('names whose day it shows before its figures, and the day’s crown', async () => {
    setWidth(390)
    const a = await repo.seed.plan('a', TODAY_MONDAY, [at('09:00', '09:30')])
    await repo.seed.plan('b', TODAY_MONDAY, [at('09:00', '09:30'), at('10:00', '10:30')])
    await repo.seed.completion(a.lessonIds[0]!, new Date().toISOString())
    const { wrapper } = await openToday()
    const pills = wrapper.get('[aria-label="宝贝切换"]').element
    const overview = wrapper.get('[aria-label="今日概览"]').element
    expect(pills.compareDocumentPosition(overview) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
    expect(wrapper.get('[aria-label="今日概览"] h2').text()).toBe('小米 · 今日概览')
    expect(wrapper.get('[data-testid="today-crown"]').text()).toBe('今日第一 · 小米')
    expect(wrapper.get('.hero-sub').text().startsWith('小米 · ')).toBe(true)
  })
})

describe('ticking on the page', () => {
  it('ticks an inherited lesson, adopts the new id and unticks it through that id', async () => {
    setWidth(800)
    await repo.seed.plan('a', '2025-02-24', [at('09:00', '09:45', '数学', 3)])
    const { wrapper } = await openToday()
    const card = () => wrapper.get('#lesson-a-0')
    expect(card().attributes('aria-label')).toBe('数学，标记为已完成')
    await card().trigger('click')
    await waitFor(() => expect(card().attributes('aria-label')).toBe('数学，标记为未完成'))
    expect(wrapper.text()).toContain('1 / 1')
    const own = (await rows(repo.store, 'week_plan')).filter((p) => p.week_start_date === TODAY_MONDAY)
    expect(own).toHaveLength(1)
    await card().trigger('keydown', { key: 'Enter' })
    await waitFor(() => expect(card().attributes('aria-label')).toBe('数学，标记为已完成'))
    expect(await rows(repo.store, 'lesson_completion')).toEqual([])
    expect((await rows(repo.store, 'week_plan')).filter((p) => p.week_start_date === TODAY_MONDAY)).toHaveLength(1)
  })

  it('a tap on a card another device ticked meanwhile keeps it ticked, and a double tap ticks once', async () => {
    setWidth(800)
    const { lessonIds } = await repo.seed.plan('a', TODAY_MONDAY, [at('09:00', '09:45'), at('10:00', '10:45', '英语')])
    const { wrapper } = await openToday()
    await repo.seed.completion(lessonIds[0]!, new Date().toISOString())
    await wrapper.get('#lesson-a-0').trigger('click')
    await waitFor(() => expect(wrapper.get('#lesson-a-0').attributes('aria-label')).toBe('数学，标记为未完成'))
    const second = wrapper.get('#lesson-a-1')
    await second.trigger('click')
    await second.trigger('click')
    await waitFor(() => expect(wrapper.get('#lesson-a-1').attributes('aria-label')).toBe('英语，标记为未完成'))
    await settle()
    expect((await rows(repo.store, 'lesson_completion')).map((c) => c.lesson_id).sort()).toEqual([...lessonIds].sort())
    expect(wrapper.text()).toContain('2 / 2')
  })

  it('shows another device’s tick after the sync turn that brought it, and its own tick in the balance', async () => {
    setWidth(1280)
    sessionStorage.setItem('tarnoveli_cmp_mode_today', 'single')
    const { lessonIds } = await repo.seed.plan('a', TODAY_MONDAY, [at('09:00', '09:45', '数学', 2), at('10:00', '10:45', '英语', 3)])
    const { wrapper } = await openToday()
    await waitFor(() => expect(wrapper.get('.balance').text()).toBe('0 积分'))
    await wrapper.get('#lesson-a-0').trigger('click')
    await waitFor(() => expect(wrapper.get('.balance').text()).toBe('2 积分'))

    const { session } = await import('@/core/data/session')
    session.save('access', 'refresh', { id: 'u1' })
    const change = { entity_type: 'lesson_completion', entity_id: 'done-elsewhere', action: 'create', revision: 1, server_seq: 1 }
    const payload = { lesson_id: lessonIds[1], completed_at: new Date().toISOString(), source: 'manual' }
    vi.stubGlobal('fetch', async () => Response.json({ code: 0, data: { items: [{ ...change, payload }], next_cursor: 1, has_more: false } }))
    await (await import('@/core/data/sync')).syncEngine.pull()
    vi.unstubAllGlobals()
    await waitFor(() => expect(wrapper.get('#lesson-a-1').attributes('aria-label')).toBe('英语，标记为未完成'))
    await waitFor(() => expect(wrapper.get('.balance').text()).toBe('5 积分'))
  })

  it('a refused tick puts the page in the error state with its message', async () => {
    setWidth(800)
    const { lessonIds } = await repo.seed.plan('a', TODAY_MONDAY, [at('09:00', '09:45')])
    const { wrapper } = await openToday()
    await repo.store.removeLocal('lesson', lessonIds[0]!)
    await wrapper.get('#lesson-a-0').trigger('click')
    await waitFor(() => expect(wrapper.get('[role="alert"]').text()).toBe('课程不存在'))
    expect(wrapper.find('#lesson-a-0').exists()).toBe(false)
  })
})

describe('the route', () => {
  it('focuses a lesson of the second child on a narrow window', async () => {
    setWidth(800)
    await repo.seed.plan('a', TODAY_MONDAY, [at('09:00', '09:45')])
    const b = await repo.seed.plan('b', TODAY_MONDAY, [at('08:00', '08:30'), at('10:00', '10:45', '英语')])
    const { wrapper } = await openToday(`/?focus=${b.lessonIds[1]}&date=2025-03-05&child=x`)
    await waitFor(() => expect(wrapper.find('#lesson-b-1').element.closest('.lesson-card')?.classList.contains('highlighted')).toBe(true))
    expect(localStorage.getItem('tarnoveli_current_child')).toBe('b')
    expect(Element.prototype.scrollIntoView).toHaveBeenCalledWith({ behavior: 'smooth', block: 'center' })
  })

  it('tells that a linked lesson is gone and drops only the hint from the address', async () => {
    setWidth(800)
    const { wrapper, router } = await openToday('/?hint=lesson-gone&x=1')
    expect(wrapper.get('[role="status"]').text()).toBe('该课次已删除或不可读，已回到今日页面')
    await waitFor(() => expect(router.currentRoute.value.query).toEqual({ x: '1' }))
  })

  it('opens the schedule at the next lesson from the wide view', async () => {
    setWidth(1280)
    sessionStorage.setItem('tarnoveli_cmp_mode_today', 'single')
    const { lessonIds } = await repo.seed.plan('a', TODAY_MONDAY, [at('09:00', '09:45')])
    const { wrapper, router } = await openToday()
    await wrapper.get('button.view').trigger('click')
    await waitFor(() => expect(router.currentRoute.value.fullPath).toBe(`/schedule?date=2025-03-05&child=a&lesson=${lessonIds[0]}`))
  })
})

describe('the day turning', () => {
  const lesson = (week_day: number, start_time: string, end_time: string, course_name: string) => ({ week_day, start_time, end_time, course_name })

  it('a tap after midnight brings the new day instead of ticking yesterday, and ticks into the new week', async () => {
    setWidth(800)
    setLocalNow('2025-03-09', '23:57') // Sunday
    await repo.seed.plan('a', TODAY_MONDAY, [lesson(7, '20:00', '20:45', '数学'), lesson(1, '08:00', '08:45', '英语')])
    const { wrapper } = await openToday()
    const card = () => wrapper.get('#lesson-a-0')
    expect(card().attributes('aria-label')).toBe('数学，标记为已完成')
    vi.setSystemTime(new Date('2025-03-10T00:07:00'))
    await card().trigger('click')
    await waitFor(() => expect(card().attributes('aria-label')).toBe('英语，标记为已完成'))
    expect(await rows(repo.store, 'lesson_completion')).toEqual([])
    await card().trigger('click')
    await waitFor(() => expect(card().attributes('aria-label')).toBe('英语，标记为未完成'))
    expect((await rows(repo.store, 'week_plan')).map((p) => p.week_start_date).sort()).toEqual([TODAY_MONDAY, '2025-03-10'])
  })

  it('shown again on a later day, it shows that day', async () => {
    setWidth(800)
    await repo.seed.plan('a', TODAY_MONDAY, [lesson(3, '19:00', '19:45', '数学'), lesson(4, '07:00', '07:45', '英语')])
    const { wrapper } = await openToday()
    expect(wrapper.get('#lesson-a-0').attributes('aria-label')).toBe('数学，标记为已完成')
    vi.setSystemTime(new Date('2025-03-06T07:10:00'))
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' })
    document.dispatchEvent(new Event('visibilitychange'))
    await waitFor(() => expect(wrapper.get('#lesson-a-0').attributes('aria-label')).toBe('英语，标记为已完成'))
  })
})
