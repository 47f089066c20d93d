// @vitest-environment jsdom
// Using a share: local edits are pushed before the server replaces the week, and the schedule page
// opens on the chosen child and the week the server wrote; a step that fails keeps the dialog open
// with the server's words.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'

const calls = vi.hoisted(() => ({ order: [] as string[], failLink: null as Error | null }))
vi.mock('@/core/data/sync', () => ({
  syncEngine: { flush: async () => void calls.order.push('push') },
}))
vi.mock('@/core/endpoints/market', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/core/endpoints/market')>()
  return {
    ...real,
    scheduleMarketApi: {
      getShare: async (id: string) => ({
        id,
        share_code: 'ABC234',
        title: '小米的课表',
        description: '',
        grade: null,
        lesson_count: 0,
        like_count: 0,
        snapshot: { lessons: [] },
      }),
      redeemShare: async (code: string) => {
        calls.order.push(`redeem ${code}`)
        return { redemption_id: 'r/1' }
      },
      linkRedemptionPlan: async (redemption: string, target: { child_id: string }) => {
        calls.order.push(`link ${redemption} ${target.child_id}`)
        if (calls.failLink) throw calls.failLink
        return { week_plan_id: 'p1', week_start_date: '2026-12-14', share_id: 's1' }
      },
    },
  }
})
vi.mock('@/core/data/repo', async () => {
  const { computed, ref } = await import('vue')
  const children = ref([
    { id: 'kid-a', name: '小米', grade: null },
    { id: 'kid-b', name: '豆豆', grade: '二年级' },
  ])
  return { useChildren: () => ({ children, current: computed(() => children.value[0]), load: async () => undefined }) }
})

let wrapper: VueWrapper | null = null
let router: Router
const settle = async () => {
  for (let i = 0; i < 4; i++) await flushPromises()
}
const button = (text: string) => wrapper!.findAll('button').find((b) => b.text() === text)!

async function openAndUse(childId: string) {
  const MarketDetailPage = (await import('@/pages/market/MarketDetailPage.vue')).default
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/market/:id', component: MarketDetailPage },
      { path: '/schedule', component: { template: '<div />' } },
      { path: '/market', component: { template: '<div />' } },
      { path: '/competition/:shareId', name: 'competition', component: { template: '<div />' } },
    ],
  })
  await router.push('/market/s1')
  await router.isReady()
  wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] } })
  await settle()
  await button('使用这份课表').trigger('click')
  await wrapper.get('[role="dialog"] select').setValue(childId)
  await button('确认使用').trigger('click')
  await settle()
}

beforeEach(() => {
  calls.order = []
  calls.failLink = null
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

describe('using a share', () => {
  it('pushes local edits first and opens the schedule page on the child and week that were written', async () => {
    await openAndUse('kid-b')
    expect(calls.order).toEqual(['push', 'redeem ABC234', 'link r/1 kid-b'])
    expect(router.currentRoute.value.path).toBe('/schedule')
    expect(router.currentRoute.value.query).toEqual({ market_applied: '1', child: 'kid-b', week: '2026-12-14' })
  })

  it('keeps the dialog open with the refusal when linking fails', async () => {
    const { ApiError } = await import('@/core/apiError')
    calls.failLink = new ApiError(40400, '宝贝不存在', 404)
    await openAndUse('kid-a')
    expect(router.currentRoute.value.path).toBe('/market/s1')
    expect(wrapper!.get('[role="dialog"] [role="alert"]').text()).toBe('宝贝不存在')
    expect(button('确认使用').attributes('disabled')).toBeUndefined()
  })
})
