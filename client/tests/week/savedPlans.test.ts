// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { getSavedPlan, listSavedPlans, MAX_SAVED_PLANS, SAVED_PLANS_KEY, savePlan } from '@/core/week/savedPlans'

const lessons = [
  { course_id: undefined, course_name: '数学', week_day: 1, start_time: '09:00', end_time: '09:45', duration_minutes: 45, points: 2, completed: true },
  { course_id: 'c1', course_name: '语文', week_day: 2, start_time: '10:00', end_time: '10:30', duration_minutes: 30, points: 3, completed: false },
]

beforeEach(() => {
  localStorage.clear()
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date('2026-12-16T08:00:00Z'))
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const tick = () => vi.setSystemTime(new Date(Date.now() + 1000))

describe('saved plans', () => {
  it('stores a snapshot with a trimmed name and a plan id of its form', () => {
    const plan = savePlan('  寒假第一周 ', 'k1', '小米', '2026-12-14', lessons)
    expect(plan.id).toMatch(/^p_[0-9a-z]+_[0-9a-z]{6}$/)
    expect(plan).toMatchObject({ name: '寒假第一周', childId: 'k1', childName: '小米', weekStart: '2026-12-14', createdAt: '2026-12-16T08:00:00.000Z' })
    expect(plan.lessons).toEqual([
      { course_id: null, course_name: '数学', week_day: 1, start_time: '09:00', end_time: '09:45', duration_minutes: 45, points: 2, completed: true },
      { course_id: 'c1', course_name: '语文', week_day: 2, start_time: '10:00', end_time: '10:30', duration_minutes: 30, points: 3 },
    ])
    expect(getSavedPlan(plan.id)).toEqual(plan)
  })

  it('refuses an empty name', () => {
    expect(() => savePlan('   ', 'k1', '小米', '2026-12-14', lessons)).toThrow('方案名称不能为空')
  })

  it('replaces a plan of the same child, trimmed name and week in place, keeping its id and creation time', () => {
    const first = savePlan('周计划', 'k1', '小米', '2026-12-14', lessons)
    tick()
    savePlan('周计划', 'k2', '豆豆', '2026-12-14', lessons) // another child
    tick()
    savePlan('周计划', 'k1', '小米', '2026-12-21', lessons) // another week
    tick()
    const again = savePlan(' 周计划 ', 'k1', '小米米', '2026-12-14', lessons.slice(0, 1))
    const stored = JSON.parse(localStorage.getItem(SAVED_PLANS_KEY)!)
    expect(stored).toHaveLength(3)
    expect(stored[2]).toEqual(again)
    expect(again).toMatchObject({ id: first.id, createdAt: first.createdAt, childName: '小米米', lessons: [expect.anything()] })
    expect(again.updatedAt > first.updatedAt).toBe(true)
    expect(listSavedPlans('k1').map((p) => p.weekStart)).toEqual(['2026-12-14', '2026-12-21'])
  })

  it('keeps 60 plans: a new one drops the earliest created, a saved-again one keeps its place', () => {
    for (let i = 0; i < MAX_SAVED_PLANS; i++) {
      savePlan(`方案${i}`, 'k1', '小米', '2026-12-14', [])
      tick()
    }
    savePlan('方案0', 'k1', '小米', '2026-12-14', lessons) // the oldest, saved again, stays last
    let stored = JSON.parse(localStorage.getItem(SAVED_PLANS_KEY)!)
    expect(stored).toHaveLength(60)
    expect(stored[59].name).toBe('方案0')
    savePlan('新方案', 'k1', '小米', '2026-12-14', [])
    stored = JSON.parse(localStorage.getItem(SAVED_PLANS_KEY)!)
    expect(stored).toHaveLength(60)
    expect(stored[0].name).toBe('新方案')
    expect(stored.map((p: { name: string }) => p.name)).not.toContain('方案0')
    expect(listSavedPlans()[0]!.name).toBe('新方案')
  })

  it.each([
    ['text that is not JSON', '{oops'],
    ['an object', '{"id":"x"}'],
  ])('reads %s as no plans', (_, text) => {
    localStorage.setItem(SAVED_PLANS_KEY, text)
    expect(listSavedPlans()).toEqual([])
  })

  it('drops entries without a text id, a text name or a lessons list', () => {
    const good = { id: 'p1', name: '好', childId: 'k1', lessons: [], updatedAt: '1' }
    localStorage.setItem(SAVED_PLANS_KEY, JSON.stringify([good, null, 'x', { id: 2, name: 'a', lessons: [] }, { id: 'p3', name: 'b' }]))
    expect(listSavedPlans().map((p) => p.id)).toEqual(['p1'])
  })

  it('fails without storing when storage is full', () => {
    savePlan('已有', 'k1', '小米', '2026-12-14', [])
    const before = localStorage.getItem(SAVED_PLANS_KEY)
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    expect(() => savePlan('新', 'k1', '小米', '2026-12-14', lessons)).toThrow('full')
    vi.restoreAllMocks()
    expect(localStorage.getItem(SAVED_PLANS_KEY)).toBe(before)
  })
})
