// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  cardDetails,
  chooseLink,
  devicePlatform,
  heroSubtitle,
  nextLabel,
  nextTitle,
  rateText,
  recount,
  reminderLead,
  type TodayChildRow,
  type TodayLesson,
} from '@/pages/today/todayRows'
import { openLessonLink } from '@/pages/today/openLessonLink'

const lesson = (over: Partial<TodayLesson> = {}): TodayLesson => ({
  id: 'l1',
  course_id: null,
  course_name: '数学',
  week_day: 3,
  lesson_date: '2025-03-05',
  start_time: '09:00',
  end_time: '09:45',
  duration_minutes: 45,
  points: 3,
  completed: false,
  completed_at: null,
  inherited: false,
  category: null,
  ...over,
})
const row = (lessons: TodayLesson[], child: Partial<TodayChildRow['child']> = {}): TodayChildRow => ({
  child: { id: 'a', name: '小米', ...child },
  greeting: '',
  lessons,
  done: lessons.filter((l) => l.completed).length,
  pct: 0,
})

describe('the Today rate', () => {
  it.each([
    [0, 0, '今天没有课程'],
    [1, 3, '今日完成率 33%'],
    [23, 40, '今日完成率 58%'],
    [40, 40, '今日完成率 100%'],
  ])('%i of %i done reads %s', (done, planned, text) => {
    const r = row(Array.from({ length: planned }, (_, i) => lesson({ id: `l${i}`, completed: i < done })))
    recount(r)
    expect([r.done, rateText(r)]).toEqual([done, text])
  })
})

describe('texts of a lesson card and a row', () => {
  it.each<[string, TodayLesson, boolean, string]>([
    ['done at 08:05 local time', lesson({ completed: true, completed_at: new Date(2025, 2, 5, 8, 5).toISOString() }), false, '已完成 · 08:05'],
    ['done without a time', lesson({ completed: true }), false, '已完成'],
    ['the next lesson', lesson(), true, '09:00 - 09:45 · 45 分钟 · 开课前 10 分钟提醒'],
    ['a later lesson', lesson(), false, '09:00 - 09:45 · 完成后 +3 积分'],
  ])('%s', (_, l, isNext, text) => {
    expect(cardDetails(l, isNext, 10)).toBe(text)
  })

  it.each<[string, TodayChildRow, string, string]>([
    ['no lessons', row([]), '下一节', '今天没有课程'],
    ['all done', row([lesson({ completed: true })]), '下一节', '今天的课程已完成'],
    [
      'one to go, with its category',
      row([lesson({ completed: true }), lesson({ id: 'l2', start_time: '10:00:00', category: '学科', course_name: '英语' })]),
      '下一节 · 10:00',
      '学科 · 英语',
    ],
  ])('next lesson: %s', (_, r, label, title) => {
    expect([nextLabel(r), nextTitle(r)]).toEqual([label, title])
  })

  it.each<[Partial<TodayChildRow['child']>, TodayLesson[], string]>([
    [{ birth_year: 2017, grade: '二年级' }, [lesson(), lesson({ completed: true })], '8 岁 · 二年级 · 今天有 2 节课 · 已完成 1 节'],
    [{ birth_year: 2025 }, [], '今天没有课程'],
  ])('hero line for %j', (child, lessons, text) => {
    expect(heroSubtitle(row(lessons, child), new Date(2025, 2, 5))).toBe(text)
  })

  it('names the child in the hero line of a family of several', () => {
    const line = heroSubtitle(row([lesson()], { name: '小川', birth_year: 2018 }), new Date(2025, 2, 5), true)
    expect(line).toBe('小川 · 7 岁 · 今天有 1 节课 · 已完成 0 节')
  })

  // read as the schedule page and the settings read it (reminderLeads)
  it.each<[unknown, number]>([
    [null, 10],
    [{ remind_leads_minutes: [10, 5, 0], remind_lead_minutes: 15 }, 10],
    [{ remind_leads_minutes: [], remind_lead_minutes: 20 }, 10],
    [{ remind_leads_minutes: [7.6, 5] }, 8],
    [{ remind_lead_minutes: 20 }, 20],
    [{}, 0],
  ])('reminder lead of %j', (prefs, lead) => {
    expect(reminderLead(prefs as Parameters<typeof reminderLead>[0])).toBe(lead)
  })
})

describe('course links', () => {
  afterEach(() => {
    vi.restoreAllMocks()
    delete window.__TARNOVELI_INTERNALS__
    delete window.__TARNOVELI__
  })

  const links = [
    { platform: 'ios', url: 'https://ios' },
    { platform: 'any', url: 'https://any' },
    { platform: 'android', url: 'https://android' },
  ]
  it.each<[string, string]>([
    ['Mozilla/5.0 (X11; Linux x86_64) Chrome/120', 'https://any'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)', 'https://ios'],
    ['Mozilla/5.0 (Linux; Android 14)', 'https://android'],
  ])('%s uses %s', (ua, url) => {
    expect(chooseLink(links, devicePlatform(ua))?.url).toBe(url)
  })
  it('falls back to the first link', () => {
    expect(chooseLink([{ platform: 'ios', url: 'x' }], 'pc')?.url).toBe('x')
  })

  it.each<[string, boolean]>([
    ['https://www.bilibili.com/video/BV1xx', true],
    [' http://example.com/a ', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['data:text/html,<b>x</b>', false],
    ['not a url', false],
  ])('%s opens in a browser: %s', async (url, opened) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    expect(await openLessonLink(url)).toBe(opened)
    expect(open.mock.calls).toEqual(opened ? [[url.trim(), '_blank', 'noopener']] : [])
  })

  it('opens through the shell opener inside the shell', async () => {
    const openUrl = vi.fn().mockResolvedValue(undefined)
    window.__TARNOVELI_INTERNALS__ = { invoke: vi.fn() }
    window.__TARNOVELI__ = { opener: { openUrl } } as unknown as NonNullable<Window['__TARNOVELI__']>
    const open = vi.spyOn(window, 'open')
    expect(await openLessonLink('https://example.com')).toBe(true)
    expect(await openLessonLink('javascript:alert(1)')).toBe(false)
    expect(openUrl.mock.calls).toEqual([['https://example.com']])
    expect(open).not.toHaveBeenCalled()
  })
})
