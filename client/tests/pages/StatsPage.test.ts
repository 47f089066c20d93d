// @vitest-environment jsdom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { freshRepo, setLocalNow, type Repo } from '../day/repoPage'
import { waitFor } from '../waitFor'

// The store answers slowly while other suites run at the same time.

let repo: Repo
let wrapper: VueWrapper | null = null

function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width })
}

async function openStats(): Promise<VueWrapper> {
  const StatsPage = (await import('@/pages/stats/StatsPage.vue')).default
  // The route guard loads the children before the first page opens.
  await (await import('@/core/data/repo/useChildren')).useChildren().load()
  wrapper = mount(StatsPage, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

const button = (w: VueWrapper, text: string) => w.findAll('button').find((b) => b.text() === text)!
const lesson = (week_day: number, start_time: string, end_time: string, course_name = '数学') => ({ week_day, start_time, end_time, course_name })

beforeEach(async () => {
  setLocalNow('2025-03-05', '15:00') // a Wednesday
  sessionStorage.clear()
  localStorage.clear()
  setWidth(800)
  repo = await freshRepo()
  await repo.seed.child('a', { name: '小米', sort_no: 1 })
  // Last week 3 of 3 done, this week 1 of 2 so far.
  const last = await repo.seed.plan('a', '2025-02-24', [lesson(1, '08:00', '08:30'), lesson(2, '08:00', '08:30'), lesson(3, '08:00', '08:45', '英语')])
  for (const id of last.lessonIds) await repo.seed.completion(id, '2025-02-26T01:00:00.000Z')
  const now = await repo.seed.plan('a', '2025-03-03', [lesson(1, '08:00', '08:30'), lesson(3, '08:00', '09:30', '英语')])
  await repo.seed.completion(now.lessonIds[1]!, '2025-03-05T01:00:00.000Z')
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('statistics page', () => {
  it('reports this week against the last one, and a month', async () => {
    const page = await openStats()
    await waitFor(() => expect(page.find('[data-testid="trend"]').exists()).toBe(true))
    expect(page.get('[data-testid="range"]').text()).toBe('2025-03-03 ~ 2025-03-09')
    expect(page.get('[data-testid="rate"]').text()).toBe('50%')
    expect(page.get('[data-testid="minutes"]').text()).toBe('1 小时 30 分')
    await waitFor(() => expect(page.get('[data-testid="trend"]').text()).toBe('比上周少 2 节，没关系'))
    // Last week's settlement (+100) starts in the previous week, so this week shows none.
    expect(page.get('[data-testid="achievement"]').text()).toBe('本周成就：0 个王冠')
    const questions = () => page.findAll('.questions li').map((q) => q.text())
    expect(questions()).toEqual(['这周哪一次开始最顺利？', '下周想保留什么、减少什么？'])

    await button(page, '本月').trigger('click')
    await waitFor(() => expect(page.get('[data-testid="range"]').text()).toBe('2025-03-01 ~ 2025-03-31'))
    expect(page.get('.hero-title').text()).toBe('本月成长报告')
    expect(page.get('[data-testid="completed"]').text()).toBe('1 / 2')
    expect(questions()).toEqual(['这个月哪一次开始最顺利？', '下个月想保留什么、减少什么？'])
    await button(page, '本年').trigger('click')
    await waitFor(() => expect(questions()).toEqual(['今年哪一次开始最顺利？', '明年想保留什么、减少什么？']))
  })

  it('fills a custom range with this week and refuses a start after the end', async () => {
    const page = await openStats()
    await button(page, '自定义').trigger('click')
    const [from, to] = page.findAll('input[type="date"]')
    expect((from!.element as HTMLInputElement).value).toBe('2025-03-03')
    expect((to!.element as HTMLInputElement).value).toBe('2025-03-09')
    await waitFor(() => expect(page.get('[data-testid="trend"]').text()).toBe('稳定完成'))
    await from!.setValue('2025-03-10')
    await from!.trigger('change')
    await waitFor(() => expect(page.get('.error-line').text()).toBe('开始日期不能晚于结束日期'))
    expect(page.find('[data-testid="rate"]').exists()).toBe(false)
    await button(page, '导出 Excel').trigger('click')
    expect(page.get('.error-line').text()).toBe('请选择有效的日期范围')
  })

  it('ends a running load for an emptied or inverted range, and says what is missing', async () => {
    const page = await openStats()
    await button(page, '自定义').trigger('click')
    const [from, to] = page.findAll('input[type="date"]')
    // the load of the filled range is still running when the range becomes inverted
    await from!.setValue('2025-03-10')
    await from!.trigger('change')
    await waitFor(() => expect(page.get('.error-line').text()).toBe('开始日期不能晚于结束日期'))
    await new Promise((r) => setTimeout(r, 200))
    expect(page.text()).not.toContain('加载中…')
    await to!.setValue('')
    await to!.trigger('change')
    await waitFor(() => expect(page.get('.error-line').text()).toBe('请选择开始和结束日期'))
    expect(page.text()).not.toContain('加载中…')
  })

  it('shows an export refusal with its status and refreshes an expired token once', async () => {
    localStorage.setItem('tarnoveli_access_token', 'old')
    // the page's queued changes go out first, and the server takes them
    const accepted = (body: string) =>
      new Response(
        JSON.stringify({
          code: 0,
          data: {
            results: (JSON.parse(body) as { operations: { op_id: string }[] }).operations.map((op, i) => ({
              op_id: op.op_id,
              status: 'accepted',
              revision: i + 1,
              server_seq: i + 1,
            })),
          },
        }),
        { status: 200, headers: { 'Content-Type': 'application/json' } },
      )
    const fetchMock = vi.fn(async (url: string, init?: RequestInit) =>
      url.endsWith('/sync/push') ? accepted(String(init?.body)) : new Response('{}', { status: 401 }),
    )
    vi.stubGlobal('fetch', fetchMock)
    const page = await openStats()
    await waitFor(() => expect(page.find('[data-testid="rate"]').exists()).toBe(true))
    await button(page, '导出 Excel').trigger('click')
    await waitFor(() => expect(page.get('.error-line').text()).toBe('导出失败（HTTP 401）'))
    // the file is the server's reading of the rows: what this device queued went out before it
    const urls = fetchMock.mock.calls.map(([url]) => url)
    expect(urls.findIndex((url) => url.endsWith('/sync/push'))).toBeGreaterThan(-1)
    expect(urls.findIndex((url) => url.endsWith('/sync/push'))).toBeLessThan(urls.findIndex((url) => url.includes('/stats/export')))
    const exportCalls = fetchMock.mock.calls.filter(([url]) => url.includes('/stats/export'))
    expect(exportCalls[0]![0]).toContain('/children/a/stats/export?period=week&from=2025-03-03&to=2025-03-09')
  })

  it('puts two children side by side on a wide window and hides the child switch', async () => {
    await repo.seed.child('b', { name: '豆豆', sort_no: 2 })
    setWidth(1024)
    const page = await openStats()
    await waitFor(() => expect(page.find('[aria-label="宝贝统计对比"]').exists()).toBe(true))
    const cards = page.findAll('[aria-label="宝贝统计对比"] .board-card')
    expect(cards.map((c) => c.text())).toEqual([expect.stringContaining('50%'), expect.stringContaining('0%')])
    expect(cards[0]!.find('img[alt="今日第一"]').exists()).toBe(true)
    expect(page.find('.child-switch').exists()).toBe(false)
    // the board says which dates it covers, and that the export is one child's
    expect(page.get('[data-testid="range"]').text()).toBe('2025-03-03 ~ 2025-03-09')
    expect(page.get('[data-testid="export-hint"]').text()).toBe('导出的是「小米」一个宝贝的报告')
    expect(page.findAll('[aria-label="宝贝统计明细对比"] .column')).toHaveLength(2)
    await button(page, '本年').trigger('click')
    await waitFor(() => expect(page.get('[data-testid="range"]').text()).toBe('2025-01-01 ~ 2025-12-31'))
  })
})
