// @vitest-environment jsdom
// The competition page shows and ends only its own share's participation: a status that belongs to
// another share's week shows no card and offers no exit.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'

const server = vi.hoisted(() => ({
  status: { status: 'market', share_id: 's1', in_competition: true, content_intact: true },
  exits: [] as string[],
  boards: 0,
  // a period whose board answers only when released
  held: '',
  release: () => {},
}))
vi.mock('@/core/endpoints/market', () => ({
  getPlanMarketStatus: async () => server.status,
  scheduleMarketApi: {
    getShare: async (id: string) => ({ id, share_code: 'ABC234', title: '小米的课表', description: '', grade: null, lesson_count: 2, like_count: 0 }),
    getLeaderboard: async (_id: string, period: string) => {
      server.boards++
      if (period === server.held) await new Promise<void>((resolve) => (server.release = resolve))
      return { items: period === 'weekly' ? [] : [{ rank: 1, user_id: `u-${period}`, child_id: 'kid', completed: period === 'daily' ? 1 : 9 }] }
    },
    exitCompetition: async (id: string) => void server.exits.push(id),
  },
}))
vi.mock('@/core/data/repo', async () => {
  const { computed, ref } = await import('vue')
  const children = ref([{ id: 'kid', name: '豆豆' }])
  return {
    useChildren: () => ({ children, current: computed(() => children.value[0]), load: async () => undefined }),
    getWeekPlan: async () => ({ plan_id: 'plan-1', lessons: [] }),
  }
})

let wrapper: VueWrapper | null = null
const settle = async () => {
  for (let i = 0; i < 4; i++) await flushPromises()
}
const button = (text: string) => wrapper!.findAll('button').find((b) => b.text() === text)

async function open(shareId: string) {
  const CompetitionPage = (await import('@/pages/market/CompetitionPage.vue')).default
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/competition/:shareId', component: CompetitionPage },
      { path: '/market/:id', name: 'market-detail', component: { template: '<div />' } },
    ],
  })
  await router.push(`/competition/${shareId}`)
  await router.isReady()
  wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] } })
  await settle()
}

beforeEach(() => {
  server.status = { status: 'market', share_id: 's1', in_competition: true, content_intact: true }
  server.exits = []
  server.boards = 0
  server.held = ''
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

describe('the participation card', () => {
  it("exits this share's competition and then offers no exit", async () => {
    await open('s1')
    expect(wrapper!.get('[data-status] p').text()).toBe('参赛中 · 内容完整')
    await button('退出比赛')!.trigger('click')
    await button('确认退出')!.trigger('click')
    await settle()
    expect(server.exits).toEqual(['s1'])
    expect(server.boards).toBe(2) // the board is read again after the exit
    expect(wrapper!.get('[data-status] p').text()).toBe('已退出比赛')
    expect(wrapper!.find('[data-status] button').exists()).toBe(false)
  })

  it("is not shown on the page of another share, so that share's exit is never offered", async () => {
    await open('s2')
    expect(wrapper!.find('[data-status]').exists()).toBe(false)
    expect(button('退出比赛')).toBeUndefined()
    expect(wrapper!.text()).toContain('这个周期还没有完成记录，先完成今天的课程吧。')
  })
})

describe('the board', () => {
  it('shows the chosen period after quick switching, whatever answer comes last', async () => {
    await open('s1')
    server.held = 'daily'
    await button('日榜')!.trigger('click')
    await button('月榜')!.trigger('click')
    await settle()
    server.release()
    await settle()
    expect(wrapper!.get('tbody tr td:last-child').text()).toBe('9 节') // the monthly board, not the late daily one
  })
})
