import { describe, expect, it } from 'vitest'
import type { RangeStatsView } from '@/core/data/repo/pointsRules'
import { fileNameOf } from '@/core/endpoints/stats'
import { previousRange, rangeOf, type PeriodKey } from '@/pages/stats/statsPeriods'
import { achievementLine, categoryColour, categoryPercent, minutesText, tipText, trendText } from '@/pages/stats/statsTexts'

const noCustom = { from: '', to: '' }

describe('report periods', () => {
  it.each<[PeriodKey, Date, string, string, string, string]>([
    ['week', new Date(2025, 2, 5), '2025-03-03', '2025-03-09', '2025-02-24', '2025-03-02'],
    ['week', new Date(2025, 2, 9, 23, 30), '2025-03-03', '2025-03-09', '2025-02-24', '2025-03-02'],
    ['week', new Date(2025, 0, 1), '2024-12-30', '2025-01-05', '2024-12-23', '2024-12-29'],
    ['month', new Date(2024, 2, 15), '2024-03-01', '2024-03-31', '2024-02-01', '2024-02-29'],
    ['month', new Date(2025, 0, 31), '2025-01-01', '2025-01-31', '2024-12-01', '2024-12-31'],
    ['year', new Date(2024, 5, 1), '2024-01-01', '2024-12-31', '2023-01-01', '2023-12-31'],
  ])('%s around %s', (key, today, from, to, prevFrom, prevTo) => {
    const range = rangeOf(key, today, noCustom)
    expect(range).toEqual({ from, to })
    expect(previousRange(key, range)).toEqual({ from: prevFrom, to: prevTo })
  })

  it('takes the custom fields as they are and compares them with nothing', () => {
    const custom = { from: '2025-01-10', to: '2025-02-10' }
    expect(rangeOf('custom', new Date(2025, 2, 5), custom)).toEqual(custom)
    expect(previousRange('custom', custom)).toBeNull()
  })
})

const stats = (completed: number, by_category: RangeStatsView['by_category'] = []): RangeStatsView => ({
  child_id: 'a',
  from: '',
  to: '',
  planned: 20,
  completed,
  rate: 0,
  planned_minutes: 0,
  completed_minutes: 0,
  by_course: [],
  by_category,
})

describe('report texts', () => {
  it.each([
    [0, '0 分钟'],
    [45, '45 分钟'],
    [60, '1 小时'],
    [90, '1 小时 30 分'],
    [125, '2 小时 5 分'],
  ])('%i minutes read %s', (minutes, text) => expect(minutesText(minutes)).toBe(text))

  it.each<[number, number | null, string | null, string]>([
    [12, 15, '上周', '比上周少 3 节，没关系'],
    [15, 15, '上周', '与上周持平，保持节奏'],
    [17, 15, '上月', '稳定完成，比上月多 2 节'],
    [17, 15, null, '稳定完成'],
    [17, null, '上周', '稳定完成'],
  ])('%i completed against %s', (now, before, word, text) => expect(trendText(stats(now), before == null ? null : stats(before), word)).toBe(text))

  it.each<[RangeStatsView['by_category'], string]>([
    [[], '最有效的一步：保持现在的节奏'],
    [
      [
        { category_name: '语文', planned: 4, completed: 1 },
        { category_name: '数学', planned: 4, completed: 3 },
        { category_name: '英语', planned: 4, completed: 3 },
      ],
      '最有效的一步：把数学放进固定时间',
    ],
    [[{ category_name: '语文', planned: 4, completed: 0 }], '最有效的一步：保持现在的节奏'],
  ])('tip %#', (categories, text) => expect(tipText(stats(0, categories))).toBe(text))

  it.each([
    [3, 8, 38],
    [1, 8, 13],
    [29, 200, 15],
    [0, 0, 0],
    [2, 0, 100],
  ])('category bar %i of %i is %i%%', (completed, planned, pct) => expect(categoryPercent(completed, planned)).toBe(pct))

  it('colours the three subjects and the rest by position', () => {
    expect(['数学', '英语', '语文', '美术', '音乐'].map((n, i) => categoryColour(n, i + 5))).toEqual([
      'var(--tv-sun)',
      'var(--tv-mint)',
      'var(--tv-coral)',
      'var(--tv-sun)',
      'var(--tv-coral)',
    ])
  })

  it.each<[number, number | null, string]>([
    [0, -20, '本周成就：0 个王冠 · -20 积分'],
    [0, null, '本周成就：0 个王冠'],
    [2, 35, '本周成就：2 个王冠 · +35 积分'],
  ])('achievement line with %i crowns and %s points', (crowns, points, text) => expect(achievementLine('本周', crowns, points)).toBe(text))
})

describe('export file name', () => {
  it.each<[string | null, string]>([
    ["attachment; filename*=UTF-8''%E6%88%90%E9%95%BF.xlsx", '成长.xlsx'],
    ['attachment; filename="x.xlsx"; filename*=utf-8\'\'%E6%88%90%E9%95%BF.xlsx', '成长.xlsx'],
    ['attachment; filename=report.xlsx', 'report.xlsx'],
    ['attachment; filename="report.xlsx"', 'report.xlsx'],
    ["attachment; filename*=UTF-8''%E6%88; filename=plain.xlsx", 'plain.xlsx'],
    ["attachment; filename*=UTF-8''%E6%88", 'stats-week.xlsx'],
    ['attachment', 'stats-week.xlsx'],
    [null, 'stats-week.xlsx'],
  ])('%s', (header, name) => expect(fileNameOf(header, 'week')).toBe(name))
})
