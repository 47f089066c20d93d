// @vitest-environment jsdom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { freshRepo, rows, setLocalNow, type Repo } from '../day/repoPage'
import { waitFor } from '../waitFor'

// The store answers slowly while other suites run at the same time.

let repo: Repo
let wrapper: VueWrapper | null = null

const settle = async () => {
  for (let i = 0; i < 6; i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 5))
  }
}

async function openPromises(): Promise<VueWrapper> {
  const PromisesPage = (await import('@/pages/promises/PromisesPage.vue')).default
  wrapper = mount(PromisesPage, { attachTo: document.body })
  await settle()
  return wrapper
}

const button = (w: VueWrapper, text: string) => w.findAll('button').find((b) => b.text() === text)!

beforeEach(async () => {
  setLocalNow('2025-03-05', '07:00')
  localStorage.clear()
  repo = await freshRepo()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('promises page', () => {
  it('without a child says so and saves nothing', async () => {
    const page = await openPromises()
    expect(page.get('.error-line').text()).toBe('请先在「管理」中添加宝贝')
    expect(page.text()).toContain('还没有约定，先立一个小目标吧。')
    await button(page, '+ 发起新的小约定').trigger('click')
    await page.get('input[placeholder="约定标题"]').setValue('读书')
    await page.get('form').trigger('submit')
    await settle()
    expect(await rows(repo.store, 'promise')).toEqual([])
  })

  it('creates a promise with the default week and claims it once on a double click', async () => {
    await repo.seed.child('a', { name: '小米' })
    const page = await openPromises()
    await button(page, '+ 发起新的小约定').trigger('click')
    expect((page.get('input[type="date"]').element as HTMLInputElement).value).toBe('2025-03-05')
    expect((page.findAll('input[type="date"]')[1]!.element as HTMLInputElement).value).toBe('2025-03-11')
    await page.get('input[placeholder="约定标题"]').setValue('整理书桌')
    await page.get('form').trigger('submit')
    await waitFor(() => expect(page.find('.promise-card').exists()).toBe(true))
    const card = page.get('.promise-card')
    expect(card.text()).toContain('整理书桌')
    expect(card.text()).toContain('1 / 7 天')
    expect(card.text()).toContain('奖励：10 积分')

    const claim = button(page, '完成约定')
    await claim.trigger('click')
    await claim.trigger('click')
    await waitFor(() => expect(page.get('.badge').text()).toBe('已完成'))
    const rewards = (await rows(repo.store, 'points_ledger')).filter((r) => r.entry_type === 'promise_reward')
    expect(rewards).toHaveLength(1)
    expect((await repo.points.getPoints('a')).balance).toBe(10)
  })

  it('binds a course condition to the course chosen, not to another of the same name', async () => {
    await repo.seed.child('a', { name: '小米' })
    // An archived 钢琴 after the one in use, by id: a name would resolve to it.
    for (const [id, status] of [
      ['b-piano', 'active'],
      ['z-piano-old', 'archived'],
    ])
      await repo.store.upsertLocal('course', { id, name: '钢琴', status, default_duration_minutes: 30, default_points: 2 }, { op: 'create' })
    const { lessonIds } = await repo.seed.plan('a', '2025-03-03', [
      { week_day: 3, start_time: '16:00', end_time: '16:30', course_id: 'b-piano', course_name: '钢琴' },
      { week_day: 4, start_time: '16:00', end_time: '16:30', course_id: 'b-piano', course_name: '钢琴' },
    ])
    for (const lesson of lessonIds) await repo.seed.completion(lesson, '2025-03-05T01:00:00.000Z')
    const page = await openPromises()
    await button(page, '+ 发起新的小约定').trigger('click')
    await page.get('input[placeholder="约定标题"]').setValue('练琴两次')
    await page.get('select[aria-label="约定类型"]').setValue('rule')
    await button(page, '+ 添加条件').trigger('click')
    await page.get('select[aria-label="条件类型"]').setValue('course_count')
    await page.get('select[aria-label="课程"]').setValue('b-piano')
    await page.get('input[placeholder="目标"]').setValue('2')
    await page.get('form').trigger('submit')
    await waitFor(() => expect(page.find('.promise-card').exists()).toBe(true))
    expect((await rows(repo.store, 'promise_condition')).map((c) => [c.course_id, c.course_name])).toEqual([['b-piano', '钢琴']])
    await button(page, '完成约定').trigger('click')
    await waitFor(() => expect(page.get('.badge').text()).toBe('已完成'))
  })

  it('stops a rule promise without conditions before the repository, and asks before cancelling', async () => {
    await repo.seed.child('a', { name: '小米' })
    const page = await openPromises()
    await button(page, '+ 发起新的小约定').trigger('click')
    await page.get('input[placeholder="约定标题"]').setValue('每天练琴')
    await page.get('select[aria-label="约定类型"]').setValue('rule')
    await page.get('form').trigger('submit')
    await waitFor(() => expect(page.get('.error-line').text()).toBe('规则达成的约定需要至少一个条件'))
    expect(await rows(repo.store, 'promise')).toEqual([])

    await button(page, '+ 添加条件').trigger('click')
    await page.get('input[placeholder="目标"]').setValue('50')
    await page.get('form').trigger('submit')
    await waitFor(() => expect(page.find('.promise-card').exists()).toBe(true))
    await button(page, '完成约定').trigger('click')
    await waitFor(() => expect(page.get('.card-error').text()).toBe('达成条件尚未满足（积分 0/50）'))

    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false)
    await button(page, '取消').trigger('click')
    await settle()
    expect(confirm).toHaveBeenCalledWith('确定取消约定「每天练琴」吗？')
    expect(page.get('.badge').text()).toBe('进行中')
    confirm.mockReturnValue(true)
    await button(page, '取消').trigger('click')
    await waitFor(() => expect(page.get('.badge').text()).toBe('已取消'))
  })
})
