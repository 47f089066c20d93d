import { describe, expect, it } from 'vitest'
import { ApiError } from '@/core/apiError'
import { actionError, conditionLine, conditionPercent, dayProgress, rewardLine } from '@/pages/promises/promiseTexts'

describe('promise card texts', () => {
  it.each([
    ['2025-03-03', '3 / 7 天'],
    ['2025-02-20', '1 / 7 天'],
    ['2025-03-20', '7 / 7 天'],
  ])('a week from 2025-03-01 on %s reads %s', (today, text) => expect(dayProgress('2025-03-01', '2025-03-07', today)).toBe(text))

  it.each([
    ['2025-03-07', '2025-03-01'],
    ['2025-02-30', '2025-03-07'],
    ['', '2025-03-07'],
  ])('no day progress from %j to %j', (start, end) => expect(dayProgress(start, end, '2025-03-03')).toBe(''))

  it('counts calendar days across a month end and the spring clock change', () => {
    expect(dayProgress('2025-03-28', '2025-04-03', '2025-03-31')).toBe('4 / 7 天')
  })

  it.each([
    [{ reward_type: 'points', reward_points: 10, reward_text: null }, '奖励：10 积分'],
    [{ reward_type: 'points', reward_points: 10, reward_text: '看电影' }, '奖励：10 积分 · 看电影'],
    [{ reward_type: 'physical', reward_points: null, reward_text: null }, '奖励：未设置'],
    [{ reward_type: 'points', reward_points: 0, reward_text: null }, '奖励：未设置'],
  ])('reward line %#', (p, text) => expect(rewardLine(p)).toBe(text))

  it.each([
    [{ cond_type: 'points', course_name: null, progress: 30, target: 50 }, '积分30 / 50'],
    [{ cond_type: 'course_count', course_name: '钢琴', progress: 3, target: 5 }, '课程节数 · 钢琴3 / 5'],
    [{ cond_type: 'streak', course_name: null, progress: 1, target: 2 }, 'streak1 / 2'],
  ])('condition line %#', (c, text) => expect(conditionLine(c)).toBe(text))

  it.each([
    [30, 50, 60],
    [1, 8, 13],
    [29, 200, 15],
    [60, 50, 100],
    [0, 0, 0],
    [2, 0, 100],
  ])('condition bar of %i towards %i is %i%%', (progress, target, pct) => expect(conditionPercent(progress, target)).toBe(pct))

  it.each<[unknown, string]>([
    [
      new ApiError(42200, '达成条件尚未满足', 422, {
        conditions: [
          { cond_type: 'points', progress: 30, target: 50 },
          { cond_type: 'course_count', progress: 1, target: 3 },
        ],
      }),
      '达成条件尚未满足（积分 30/50，课程节数 1/3）',
    ],
    [new ApiError(40900, '约定已完成', 409, { detail: '不能重复领取' }), '约定已完成：不能重复领取'],
    [new ApiError(40900, '约定已完成', 409, { detail: '约定已完成' }), '约定已完成'],
    [new ApiError(40900, '', 409), '领取失败'],
    [new Error('boom'), '领取失败'],
  ])('claim error %#', (e, text) => expect(actionError(e, '领取失败')).toBe(text))
})
