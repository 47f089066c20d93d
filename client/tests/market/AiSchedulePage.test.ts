// @vitest-environment jsdom
// The AI page's wiring of the states the real server rarely shows: a job that keeps solving through
// every poll, a refused submit over the quota, an expired draft on apply, the device's queued changes
// pushed before an apply, and the used-up button.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'

const server = vi.hoisted(() => ({
  create: vi.fn(),
  get: vi.fn(),
  apply: vi.fn(),
  quota: vi.fn(),
  flush: vi.fn(),
}))
vi.mock('@/core/data/sync', () => ({ syncEngine: { flush: server.flush } }))
vi.mock('@/core/endpoints/ai', () => ({
  createScheduleJob: server.create,
  getScheduleJob: server.get,
  applyScheduleJob: server.apply,
  fetchAiQuota: server.quota,
}))
vi.mock('@/core/data/repo', async () => {
  const { computed, ref } = await import('vue')
  const children = ref([{ id: 'kid', name: '小米' }])
  return {
    useChildren: () => ({ children, current: computed(() => children.value[0]), load: async () => undefined }),
    listCourses: async () => [{ id: 'math', name: '数学', default_duration_minutes: 40 }],
  }
})

let wrapper: VueWrapper | null = null
let router: Router

const settle = async () => {
  for (let i = 0; i < 4; i++) await flushPromises()
}
// The error type of the module graph the page runs in, which each test starts afresh.
const refusal = async (code: string, message: string, status: number) => new (await import('@/core/apiError')).ApiError(code, message, status)
const button = (text: string) => wrapper!.findAll('button').find((b) => b.text() === text)

/** Opens the page and walks it to the constraints step with one library course. */
async function openAtConstraints() {
  const AiSchedulePage = (await import('@/pages/ai/AiSchedulePage.vue')).default
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/ai-schedule', component: AiSchedulePage },
      { path: '/schedule', component: { template: '<div class="schedule" />' } },
    ],
  })
  await router.push('/ai-schedule')
  await router.isReady()
  wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
  await settle()
  for (let step = 1; step <= 3; step++) {
    await button('下一步')!.trigger('click')
    await settle()
  }
  await wrapper.get('select[name=library-course]').setValue('math')
  await button('下一步')!.trigger('click')
  await settle()
  expect(wrapper.get('.step-panel').attributes('data-step')).toBe('5')
}

beforeEach(() => {
  vi.resetModules()
  for (const fn of Object.values(server)) fn.mockReset()
  server.quota.mockResolvedValue({ remaining: 3, limit: 10 })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

describe('the AI scheduling page', () => {
  it('polls a solving job 30 times, quietly through failures, then reports the last failure and the long wait', async () => {
    await openAtConstraints()
    vi.useFakeTimers()
    server.create.mockResolvedValue({ id: 'job/1', status: 'solving' })
    server.get.mockRejectedValue(new TypeError('Failed to fetch'))
    await button('生成课表')!.trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(wrapper!.text()).toContain('正在生成课表…')
    await vi.advanceTimersByTimeAsync(29 * 2000)
    expect(server.get).toHaveBeenCalledTimes(29)
    expect(wrapper!.find('[role=alert]').exists()).toBe(false)
    expect(wrapper!.text()).not.toContain('生成时间较长')
    await vi.advanceTimersByTimeAsync(2000)
    expect(wrapper!.get('[role=alert]').text()).toBe('查询进度失败')
    expect(wrapper!.text()).toContain('生成时间较长，可稍后在课表页查看，或返回调整条件后重试。')
    await vi.advanceTimersByTimeAsync(20_000)
    expect(server.get).toHaveBeenCalledTimes(30)
    expect(server.get).toHaveBeenCalledWith('job/1')
  })

  it('stays on the constraints step with the quota text when the day is used up, and refreshes the pill', async () => {
    await openAtConstraints()
    expect(wrapper!.get('[data-testid=ai-quota]').text()).toBe('今日剩余 3 / 10 次')
    server.create.mockRejectedValue(await refusal('AI_QUOTA_EXCEEDED', '今日 AI 排课次数已用完，明天再来试试', 429))
    server.quota.mockResolvedValue({ remaining: 0, limit: 10 })
    await button('生成课表')!.trigger('click')
    await settle()
    expect(wrapper!.get('.step-panel').attributes('data-step')).toBe('5')
    expect(wrapper!.get('[role=alert]').text()).toBe('今日 AI 排课次数已用完，明天再来试试')
    expect(wrapper!.get('[data-testid=ai-quota]').classes()).toContain('empty')
    const submit = wrapper!.get('button.submit')
    expect(submit.text()).toBe('今日额度已用完')
    expect(submit.attributes('disabled')).toBeDefined()
  })

  it('pushes the queued changes of this device before the server rewrites the week, and applies nothing when they cannot go', async () => {
    await openAtConstraints()
    server.create.mockResolvedValue({ id: 'j3', status: 'ready', explain: { summary: '', lessons: [], ignored_notes: [] } })
    await button('生成课表')!.trigger('click')
    await settle()
    const order: string[] = []
    server.flush.mockImplementationOnce(async () => void order.push('flush')).mockRejectedValueOnce(await refusal('42900', '操作过于频繁，请稍后再试', 429))
    const expired = await refusal('AI_JOB_INVALID', '', 409)
    server.apply.mockImplementationOnce(async () => {
      order.push('apply')
      throw expired
    })
    await button('确认应用')!.trigger('click')
    await settle()
    expect(order).toEqual(['flush', 'apply'])
    await button('确认应用')!.trigger('click')
    await settle()
    expect(order).toEqual(['flush', 'apply'])
    expect(wrapper!.get('.result [role=alert]').text()).toBe('操作过于频繁，请稍后再试')
  })

  it('shows an expired draft on apply, then leads to the week it wrote once apply succeeds', async () => {
    await openAtConstraints()
    const lessons = [{ week_day: 3, course_name: '数学', start_time: '18:30', end_time: '19:10' }]
    server.create.mockResolvedValue({ id: 'j2', status: 'ready', explain: { summary: '排了 1 节课', lessons, ignored_notes: [] } })
    await button('生成课表')!.trigger('click')
    await settle()
    expect(wrapper!.get('.draft-day[data-day="3"] .draft-lesson').text()).toBe('18:30-19:10数学')
    expect(wrapper!.findAll('.draft-rest')).toHaveLength(6)

    server.apply.mockRejectedValueOnce(await refusal('AI_JOB_INVALID', '', 409))
    await button('确认应用')!.trigger('click')
    await settle()
    expect(wrapper!.get('.result [role=alert]').text()).toBe('草稿已过期，请重新生成')
    expect(router.currentRoute.value.path).toBe('/ai-schedule')

    server.apply.mockResolvedValueOnce({ id: 'j2', status: 'applied' })
    await button('确认应用')!.trigger('click')
    await settle()
    expect(server.apply).toHaveBeenLastCalledWith('j2')
    const week = (await import('@/core/dates')).isoWeek(new Date())
    const monday = (await import('@/core/dates')).mondayOfWeekParam(week)
    expect(router.currentRoute.value.fullPath).toBe(`/schedule?ai_applied=1&child=kid&week=${monday}`)
  })
})
