// The share input of a child's week, the typed code and which links another family's share may open.
import { describe, expect, it, vi } from 'vitest'
import { isWebLink, normalizeShareCode, shareInputOf, useDialogText } from '@/pages/market/marketRules'
import { playerName, statusText } from '@/pages/market/competitionRules'
import type { WeekPlanView } from '@/core/data/repo'

const lesson = (course_id: string | null, course_name: string, week_day: number) => ({
  id: null,
  course_id,
  course_name,
  week_day,
  lesson_date: '2026-11-02',
  start_time: '19:00:00',
  end_time: '19:45:00',
  duration_minutes: 45,
  points: 10,
  completed: false,
  completed_at: null,
  inherited: true,
})

const week = (plan_id: string | null): WeekPlanView => ({
  child_id: 'kid',
  child_name: '小明',
  week_start_date: '2026-11-02',
  week_end_date: '2026-11-08',
  week_label: '',
  plan_id,
  lessons: [lesson('math', '数学', 1), lesson('math', '数学', 3), lesson(null, '阅读', 2)],
})

describe('share input', () => {
  it('sends an own plan by its id only', async () => {
    const readLinks = vi.fn()
    const input = await shareInputOf(week('plan-1'), { name: '小明', grade: '三年级' }, ' 标题 ', ' 说明 ', readLinks)
    expect(input).toEqual({ title: '标题', description: '说明', grade: '三年级', week_plan_id: 'plan-1' })
    expect(readLinks).not.toHaveBeenCalled()
  })

  it('sends an inherited week as lessons with times cut, links read once per course, and the name as title', async () => {
    const link = { kind: 'web', platform: 'any', title: '讲解', url: 'https://example.cn', app_package: null, bvid: null, id: 'l', sort_no: 0 }
    const readLinks = vi.fn(async () => [link])
    const input = await shareInputOf(week(null), { name: '小明', grade: null }, '  ', '', readLinks)
    expect(readLinks).toHaveBeenCalledTimes(1)
    expect(input.title).toBe('小明的课表')
    expect(input.week_start_date).toBe('2026-11-02')
    expect(input.lessons!.map((l) => [l.course_name, l.start_time, l.end_time, l.course_links.length])).toEqual([
      ['数学', '19:00', '19:45', 1],
      ['数学', '19:00', '19:45', 1],
      ['阅读', '19:00', '19:45', 0],
    ])
    expect(input.lessons![0]!.course_links[0]).toEqual({
      kind: 'web',
      platform: 'any',
      title: '讲解',
      url: 'https://example.cn',
      app_package: null,
      bvid: null,
    })
  })
})

describe('codes and links', () => {
  it.each([
    [' ab12c ', 'AB12C'],
    ['abcdefgh', 'ABCDEF'],
    // pasted from a chat: the blanks go before the length rule, so no character of the code is lost
    [' AB12CD', 'AB12CD'],
    ['\t ab12cd \n', 'AB12CD'],
  ])('code %j becomes %j', (typed, sent) => expect(normalizeShareCode(typed)).toBe(sent))

  it.each([
    ['https://example.cn/a', true],
    ['HTTP://example.cn', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    [null, false],
  ])('%j opens: %j', (url, opens) => expect(isWebLink(url)).toBe(opens))
})

describe('competition texts', () => {
  it.each([
    [null, '当前课表不是来自课表市场'],
    [{ status: 'local', in_competition: false, content_intact: true }, '当前课表不是来自课表市场'],
    [{ status: 'market', in_competition: true, content_intact: true }, '参赛中 · 内容完整'],
    [{ status: 'market', in_competition: false, content_intact: false }, '已退出（课表内容被修改）'],
    [{ status: 'market', in_competition: false, content_intact: true }, '已退出比赛'],
  ])('status %j reads %j', (status, text) => expect(statusText(status)).toBe(text))

  it("names the family's own child and gives others a pseudonym", () => {
    const children = [{ id: 'kid', name: '小明' }]
    expect(playerName({ user_id: 'x', child_id: 'kid' }, children)).toBe('小明')
    expect(playerName({ user_id: 'ab12ffee', child_id: 'ab12ffee' }, children)).toBe('选手 AB12')
  })
})

describe('the use dialog', () => {
  it.each([
    [new Date(2026, 11, 17, 9), '从今天（12月17日 周四）起替换这一周的课表，已经过去的日子保持不变'],
    [new Date(2026, 11, 14, 9), '整周（从今天 12月14日 周一 起）替换这一周的课表'],
    [new Date(2026, 11, 20, 23), '从今天（12月20日 周日）起'],
  ])('on %s says from which day the week is replaced', (today, part) => {
    expect(useDialogText(today)).toContain(part)
  })
})
