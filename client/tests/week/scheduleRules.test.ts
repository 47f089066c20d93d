import { describe, expect, it } from 'vitest'
import { ApiError } from '@/core/apiError'
import type { CourseView } from '@/core/data/repo'
import {
  appliedBannerText,
  appliedWeekOf,
  applyLessonEdit,
  deepLinkOf,
  deepLinkPlan,
  lessonEditError,
  nextReminderTime,
  placeCourse,
  quickAddLesson,
  regroupByDay,
  saveErrorText,
  saveLeavesCompetition,
  weekDiffers,
  weekInput,
  weekRangeLabel,
  type EditLesson,
} from '@/pages/schedule/scheduleRules'

const course = (minutes: number, fields: Partial<CourseView> = {}): CourseView => ({
  id: 'c1',
  name: '数学',
  category_id: null,
  category_name: null,
  default_duration_minutes: minutes,
  default_points: 3,
  remark: null,
  source: 'user',
  status: 'active',
  ...fields,
})

const lesson = (start: string, end: string, fields: Partial<EditLesson> = {}): EditLesson => {
  const m = (t: string) => Number(t.slice(0, 2)) * 60 + Number(t.slice(3, 5))
  return { course_id: null, course_name: '语文', week_day: 1, start_time: start, end_time: end, duration_minutes: m(end) - m(start), points: 2, ...fields }
}

describe('automatic placement of a dropped course', () => {
  it.each([
    ['an empty day', 45, [], '09:00', '09:45', '已排在 09:00'],
    ['after a 45-minute lesson', 45, [lesson('09:00', '09:45')], '09:55', '10:40', '已排在 09:55，与上一节课间隔 10 分钟'],
    [
      'after the latest end, not the latest start',
      30,
      [lesson('08:00', '12:00'), lesson('09:00', '09:30')],
      '12:10',
      '12:40',
      '已排在 12:10，与上一节课间隔 10 分钟',
    ],
    ['after 30 minutes ending 23:10', 30, [lesson('22:40', '23:10')], '23:17', '23:47', '已排在 23:17，与上一节课间隔 7 分钟'],
    ['with default duration 0', 0, [], '09:00', '09:45', '已排在 09:00'],
    ['with default duration 3', 3, [], '09:00', '09:05', '已排在 09:00'],
    ['right up to midnight', 50, [lesson('22:15', '23:00')], '23:10', '24:00', '已排在 23:10，与上一节课间隔 10 分钟'],
  ])('on %s', (_, minutes, day, start, end, notice) => {
    const placed = placeCourse(course(minutes), 2, day)
    expect(placed).toEqual({
      lesson: expect.objectContaining({ course_id: 'c1', course_name: '数学', week_day: 2, start_time: start, end_time: end, points: 3, id: null }),
      notice,
    })
    if ('lesson' in placed) expect(placed.lesson.duration_minutes).toBe(Math.max(5, minutes || 45))
  })

  it.each([
    ['60 minutes after a lesson ending 23:00', 60, [lesson('22:00', '23:00')]],
    ['45 minutes after 30 minutes ending 23:10', 45, [lesson('22:40', '23:10')]],
  ])('refuses %s', (_, minutes, day) => {
    expect(placeCourse(course(minutes), 1, day)).toEqual({ refused: '当天剩余时间不足，无法自动排入这节课' })
  })
})

describe('quick add', () => {
  const courses = [course(45, { id: 'c1', name: '数学' })]
  it.each([
    ['no start', { courseId: 'c1', name: '', start: '', end: '18:45', points: 1 }, null],
    ['no course and no name', { courseId: '', name: '  ', start: '18:00', end: '18:45', points: 1 }, null],
    [
      'a library course',
      { courseId: 'c1', name: '旧名', start: '18:00', end: '18:30', points: 4 },
      { course_id: 'c1', course_name: '数学', duration_minutes: 30, points: 4 },
    ],
    [
      'a course gone from the library',
      { courseId: 'gone', name: '围棋', start: '18:00', end: '18:45', points: 4 },
      { course_id: 'gone', course_name: '围棋', duration_minutes: 45 },
    ],
    ['a custom name', { courseId: '', name: ' 围棋 ', start: '18:00', end: '18:45', points: 0 }, { course_id: null, course_name: '围棋', points: 0 }],
  ])('with %s', (_, form, expected) => {
    const added = quickAddLesson(3, form, courses)
    if (expected === null) expect(added).toBeNull()
    else expect(added).toEqual(expect.objectContaining({ week_day: 3, ...expected }))
  })
})

describe('lesson dialog checks, in order', () => {
  const open = lesson('10:00', '10:45', { id: 'L1', course_name: '数学' })
  const day = [open, lesson('11:00', '11:45', { id: 'L2', course_name: '英语' }), lesson('12:00', '12:30', { id: 'L3', course_name: '美术' })]
  it.each([
    ['empty name with bad times', { name: ' ', start: '', end: '' }, open, '课程名称不能为空'],
    ['missing end', { name: '数学', start: '10:00', end: '' }, open, '请填写开始和结束时间'],
    ['four minutes', { name: '数学', start: '10:00', end: '10:04' }, open, '课程时长至少 5 分钟'],
    ['end before start', { name: '数学', start: '10:00', end: '09:00' }, open, '课程时长至少 5 分钟'],
    ['no open lesson', { name: '数学', start: '10:00', end: '10:30' }, null, '没有选中的课程'],
    ['overlap with two names the first', { name: '数学', start: '10:30', end: '12:10' }, open, '与「英语」11:00-11:45 重叠'],
    ['touching a neighbour', { name: '数学', start: '10:15', end: '11:00' }, open, null],
    ['its own old time', { name: '数学', start: '10:00', end: '10:50' }, open, null],
  ])('%s', (_, form, target, expected) => {
    expect(lessonEditError(form, target, day)).toBe(expected)
  })

  it('applies only to the lesson of the same day and key', () => {
    const otherDay = { ...open, week_day: 2 }
    const changed = applyLessonEdit([open, otherDay], open, { name: ' 奥数 ', start: '10:10', end: '10:40' }, 'c9')
    expect(changed[0]).toEqual(expect.objectContaining({ course_name: '奥数', start_time: '10:10', end_time: '10:40', duration_minutes: 30, course_id: 'c9' }))
    expect(changed[1]).toBe(otherDay)
  })
})

describe('differs-check', () => {
  const shown = [lesson('08:00:00', '08:45:00', { id: 'a', course_id: 'c1' }), lesson('09:00', '09:45', { id: 'b', week_day: 2 })]
  it.each([
    ['the same lessons in another order', [shown[1]!, shown[0]!], false],
    ['only course ids, durations and ids changed', [{ ...shown[0]!, course_id: 'c2', duration_minutes: 1, id: null }, shown[1]!], false],
    ['times cut to HH:MM', [{ ...shown[0]!, start_time: '08:00', end_time: '08:45' }, shown[1]!], false],
    ['points changed', [{ ...shown[0]!, points: 9 }, shown[1]!], true],
    ['a lesson moved to another day', [{ ...shown[0]!, week_day: 3 }, shown[1]!], true],
    ['a lesson renamed', [{ ...shown[0]!, course_name: '数学' }, shown[1]!], true],
    ['one lesson fewer', [shown[0]!], true],
    ['a duplicate in place of another', [shown[0]!, shown[0]!], true],
  ])('%s: %s', (_, copy, differs) => {
    expect(weekDiffers(shown, copy)).toBe(differs)
  })
})

describe('save input and refusal text', () => {
  it('orders lessons by day, start and end and keeps ids of stored lessons only', () => {
    const input = weekInput([
      lesson('10:00', '10:30', { week_day: 2 }),
      lesson('09:00', '09:40', { week_day: 1, id: 'L1' }),
      lesson('09:00', '09:30', { week_day: 1 }),
    ])
    expect(input.lessons!.map((l) => [l.week_day, l.start_time, l.end_time, l.id])).toEqual([
      [1, '09:00', '09:30', null],
      [1, '09:00', '09:40', 'L1'],
      [2, '10:00', '10:30', null],
    ])
  })

  const conflicts = [
    { date: '2026-12-14', start_time: '09:00', end_time: '09:45' },
    { date: '2026-12-15', start_time: '10:00', end_time: '10:30' },
  ]
  it.each([
    ['two conflicts', new ApiError('SCHEDULE_CONFLICT', '课程时间冲突', 422, { conflicts }), '课程时间冲突（2026-12-14 09:00-09:45、2026-12-15 10:00-10:30）'],
    ['an empty conflict list', new ApiError('SCHEDULE_CONFLICT', '课程时间冲突', 422, { conflicts: [] }), '课程时间冲突'],
    ['another refusal', new ApiError(42210, '时长不符', 422), '时长不符'],
    ['a plain failure', new Error('boom'), '保存失败'],
  ])('%s', (_, error, text) => {
    expect(saveErrorText(error)).toBe(text)
  })
})

describe('deep links', () => {
  const today = '2026-12-16' // a Wednesday; its Monday is 2026-12-14
  it.each([
    [{}, null],
    [{ date: '2026-02-30' }, null],
    [{ date: ['2026-12-16'] }, null],
    [
      { lesson: 'L1', date: '2026-13-01' },
      { lesson: 'L1', date: '', child: '' },
    ],
    [
      { date: '2026-12-16', child: 'k' },
      { lesson: '', date: '2026-12-16', child: 'k' },
    ],
  ])('%o reads %o', (query, link) => {
    expect(deepLinkOf(query)).toEqual(link)
  })

  it.each([
    ['an unknown child', { lesson: 'L', date: '', child: 'nobody' }, ['a'], { gone: true }],
    ['a child when there are none', { lesson: 'L', date: '', child: 'a' }, [], { gone: true }],
    ['no child when there are none', { lesson: 'L', date: '', child: '' }, [], { gone: true }],
    ['only a lesson', { lesson: 'L', date: '', child: '' }, ['a'], { gone: false, childId: '', offset: 0 }],
    ['a date three weeks ahead', { lesson: '', date: '2027-01-06', child: 'a' }, ['a'], { gone: false, childId: 'a', offset: 21 }],
    ['a Sunday of last week', { lesson: '', date: '2026-12-13', child: '' }, ['a'], { gone: false, childId: '', offset: -7 }],
    ['only a child', { lesson: '', date: '', child: 'a' }, ['a'], { gone: false, childId: 'a', offset: null }],
  ])('%s', (_, link, ids, plan) => {
    expect(deepLinkPlan(link, ids, today)).toEqual(plan)
  })
})

describe('week names and the next reminder', () => {
  it.each([
    ['2026-12-14', '12月14日 - 12月20日'],
    ['2026-12-28', '12月28日 - 1月3日'],
  ])('the week of %s reads %s', (monday, label) => {
    expect(weekRangeLabel(monday)).toBe(label)
  })

  const monday = '2026-12-14'
  const week = [
    lesson('08:00', '08:45', { week_day: 3, lesson_date: '2026-12-16' }),
    lesson('10:10', '10:40', { week_day: 3, lesson_date: '2026-12-16' }),
    lesson('00:05', '00:30', { week_day: 4 }),
    lesson('07:00', '07:30', { week_day: 5, completed: true }),
    lesson('07:00', '07:30', { week_day: 5 }),
  ]
  it.each([
    ['before the first of today, its earliest lead', 7 * 60, [15], '07:45'],
    ['every lead counts, not only the first', 7 * 60 + 50, [15, 5, 0], '07:55'],
    ['past the first, the lead of the second still ahead', 9 * 60 + 54, [15], '09:55'],
    ['a lead reaching into the evening before', 9 * 60 + 55, [15], '23:50'],
    ['the next day is named', 23 * 60 + 55, [15, 0], '明天 00:05'],
    ['a later day by its date', 23 * 60 + 55, [15], '12月18日 06:45'],
  ])('%s', (_, now, leads, time) => {
    expect(nextReminderTime(week, '2026-12-16', now, leads, monday)).toBe(time)
  })
  it('is none once only completed lessons are left', () => {
    expect(nextReminderTime(week.slice(3, 4), '2026-12-18', 0, [15], monday)).toBeNull()
  })
})

describe('regrouping by day', () => {
  it('keeps the lists of untouched days and renews only the changed one', () => {
    const monday = lesson('09:00', '09:45')
    const tuesday = lesson('09:00', '09:45', { week_day: 2 })
    const before = regroupByDay(null, [monday, tuesday])
    const added = lesson('10:00', '10:30', { week_day: 2 })
    const after = regroupByDay(before, [monday, tuesday, added])
    expect(after[1]).toBe(before[1])
    expect(after[2]).toEqual([tuesday, added])
    expect(after[2]).not.toBe(before[2])
    expect(regroupByDay(after, [tuesday, added])[1]).toEqual([])
  })
})

describe('a week applied on another page', () => {
  it.each([
    [
      { ai_applied: '1', week: '2026-12-21' },
      { ai: true, market: false, monday: '2026-12-21' },
    ],
    [
      { market_applied: '1', week: '2026-12-23' },
      { ai: false, market: true, monday: '2026-12-21' },
    ], // a mid-week date names its week
    [
      { ai_applied: '1', week: '2026-02-30' },
      { ai: true, market: false, monday: null },
    ],
    [
      { ai_applied: 'true', week: ['2026-12-21'] },
      { ai: false, market: false, monday: null },
    ],
  ])('reads %j', (query, expected) => {
    expect(appliedWeekOf(query)).toEqual(expected)
  })

  it.each([
    ['ai', '2026-12-14', 'AI 排课草稿已应用到本周课表'],
    ['ai', '2026-12-21', 'AI 排课草稿已应用到12月21日 - 12月27日的课表'],
    ['market', '2026-12-14', '已应用课表市场方案'],
    ['market', '2026-12-07', '已应用课表市场方案 · 12月7日 - 12月13日'],
  ] as const)('names the %s week of %s', (kind, monday, text) => {
    expect(appliedBannerText(kind, monday, '2026-12-14')).toBe(text)
  })
})

describe('when a save leaves a competition', () => {
  const status = (fields: Partial<{ status: string; in_competition: boolean; content_intact: boolean }>) => ({
    status: 'market',
    share_id: 's1',
    in_competition: true,
    content_intact: true,
    ...fields,
  })
  it.each([
    ['a competing week with changed content', status({}), true, true],
    ['a competing week with the same content', status({}), false, false],
    ['a week that left its competition', status({ in_competition: false }), true, false],
    ['a plan the market does not know', status({ status: 'local', in_competition: false }), true, false],
    ['no status (the request failed)', null, true, false],
  ])('%s', (_, answer, differs, leaves) => {
    expect(saveLeavesCompetition(answer, differs)).toBe(leaves)
  })
})
