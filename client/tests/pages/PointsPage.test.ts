// @vitest-environment jsdom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { freshRepo, rows, setLocalNow, type Repo } from '../day/repoPage'
import { waitFor } from '../waitFor'

// The store answers slowly while other suites run at the same time.

let repo: Repo
let wrapper: VueWrapper | null = null

function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width })
}

const settle = async () => {
  for (let i = 0; i < 6; i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 5))
  }
}

async function openPoints(): Promise<VueWrapper> {
  const PointsPage = (await import('@/pages/points/PointsPage.vue')).default
  await (await import('@/core/data/repo/useChildren')).useChildren().load()
  wrapper = mount(PointsPage, { attachTo: document.body })
  await waitFor(() => expect(wrapper!.find('[data-testid="balance"]').exists()).toBe(true))
  await settle()
  return wrapper
}

const ledgerRows = async () => (await rows(repo.store, 'points_ledger')).length

beforeEach(async () => {
  setLocalNow('2025-03-05', '15:00') // a Wednesday
  sessionStorage.clear()
  localStorage.clear()
  setWidth(800)
  repo = await freshRepo()
  await repo.seed.child('a', { name: '小米', sort_no: 1 })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

describe('points page', () => {
  it('adjusts, refuses a deduction below zero, and reloads the balance after each write', async () => {
    await repo.points.adjustPoints('a', { delta: 10, note: '起始' })
    const page = await openPoints()
    expect(page.get('[data-testid="balance"]').text()).toBe('10')
    expect(page.text()).toContain('可兑换 ¥1 自由支配金')

    await page.get('select').setValue('sub')
    await page.get('input[placeholder="分值"]').setValue('11')
    await page.get('input[placeholder="备注（必填）"]').setValue('打翻牛奶')
    await page.get('form').trigger('submit')
    await waitFor(() => expect(page.get('.form-error').text()).toBe('积分不足'))
    expect(await ledgerRows()).toBe(1)

    await page.get('input[placeholder="分值"]').setValue('5')
    await page.get('form').trigger('submit')
    await waitFor(() => expect(page.get('[data-testid="balance"]').text()).toBe('5'))
    expect(page.text()).toContain('可兑换 ¥0.50 自由支配金')
    expect(page.get('.entry').text()).toContain('手工扣分')
    expect(page.get('.entry').text()).toContain('-5')
  })

  it('stops a redemption above the available points on the page and re-reads the list after one', async () => {
    await repo.points.adjustPoints('a', { delta: 100, note: '起始' })
    const page = await openPoints()
    const redeemTab = page.findAll('.tab-bar button').find((b) => b.text() === '兑换记录')!
    await redeemTab.trigger('click')
    await waitFor(() => expect(page.text()).toContain('还没有兑换记录。'))

    await page.get('input[placeholder="积分"]').setValue('120')
    await page.get('form').trigger('submit')
    await waitFor(() => expect(page.get('.form-error').text()).toBe('积分不足，最多可兑换 100 积分'))
    expect(await ledgerRows()).toBe(1)

    await page.get('input[placeholder="积分"]').setValue('25')
    await page.get('form').trigger('submit')
    await waitFor(() => expect(page.get('.form-success').text()).toBe('兑换成功'))
    await waitFor(() => expect(page.get('[data-testid="balance"]').text()).toBe('75'))
    await waitFor(() => expect(page.get('.entries').text()).toContain('25 积分 → ¥2.50'))
  })

  it('shows the crown card from today’s lessons', async () => {
    const { lessonIds } = await repo.seed.plan('a', '2025-03-03', [
      { week_day: 3, start_time: '08:00', end_time: '08:30' },
      { week_day: 3, start_time: '09:00', end_time: '09:30' },
      { week_day: 3, start_time: '10:00', end_time: '10:30' },
      { week_day: 3, start_time: '11:00', end_time: '11:30' },
      { week_day: 4, start_time: '11:00', end_time: '11:30' },
    ])
    await repo.seed.completion(lessonIds[0]!, '2025-03-05T01:00:00.000Z')
    const card = (await openPoints()).get('[data-testid="crown-card"]')
    expect(card.text()).toContain('今日王冠 1 / 4')
    expect(card.text()).toContain('再完成 3 节，获 +5 积分与王冠')
    expect(card.get('.fill').attributes('style')).toContain('width: 25%')
  })

  it('compares two children on a wide window and offers the toggle in single mode', async () => {
    await repo.seed.child('b', { name: '豆豆', sort_no: 2 })
    await repo.points.adjustPoints('b', { delta: 7, note: '奖励' })
    setWidth(1024)
    const page = await openPoints()
    const board = page.get('[aria-label="宝贝积分对比"]')
    expect(board.findAll('.board-card').map((c) => c.get('.balance').text())).toEqual(['0', '7'])
    expect(board.text()).toContain('未结算')
    expect(page.find('[aria-label="查看模式"]').exists()).toBe(false)

    wrapper!.unmount()
    sessionStorage.setItem('tarnoveli_cmp_mode_points', 'single')
    const single = await openPoints()
    expect(single.find('[aria-label="宝贝积分对比"]').exists()).toBe(false)
    expect(single.find('[aria-label="查看模式"]').exists()).toBe(true)
    await single.findAll('[aria-label="选择兑换对象"] button')[1]!.trigger('click')
    await waitFor(() => expect(single.get('[data-testid="balance"]').text()).toBe('7'))
  })
})
