import { describe, expect, it } from 'vitest'
import { checkWeekInput, type LessonInput } from '@/core/data/repo/weeksRules'

const MONDAY = '2025-03-03'
const lesson = (start: string, end: string, over: Partial<LessonInput> = {}): LessonInput => {
  const [sh, sm] = start.split(':').map(Number)
  const [eh, em] = end.split(':').map(Number)
  return { course_name: '数学', week_day: 1, start_time: start, end_time: end, duration_minutes: eh! * 60 + em! - (sh! * 60 + sm!), points: 2, ...over }
}

describe('week save checks', () => {
  it.each<[string, LessonInput[], string[]]>([
    ['4 minutes apart is too close', [lesson('09:00', '10:00'), lesson('10:04', '10:30')], ['10:04']],
    ['exactly 5 minutes passes', [lesson('09:00', '10:00'), lesson('10:05', '10:30')], []],
    ['overlap is reported for the later lesson', [lesson('10:00', '11:00'), lesson('09:30', '10:20')], ['10:00']],
    ['only the immediate predecessor counts', [lesson('08:00', '12:00'), lesson('09:00', '09:30'), lesson('10:00', '10:30')], ['09:00']],
    ['other days never clash', [lesson('09:00', '10:00'), lesson('09:00', '10:00', { week_day: 2 })], []],
  ])('%s', (_, lessons, reported) => {
    const refusal = checkWeekInput(lessons, new Set(), new Set(), MONDAY)
    if (reported.length === 0) return expect(refusal).toBeNull()
    expect(refusal).toMatchObject({ code: 'SCHEDULE_CONFLICT', status: 422, message: '课程时间冲突或与相邻课程间隔不足 5 分钟' })
    const conflicts = (refusal!.data as { conflicts: { date: string; start_time: string }[] }).conflicts
    expect(conflicts.map((c) => c.start_time)).toEqual(reported)
    expect(conflicts.every((c) => c.date === MONDAY)).toBe(true)
  })

  it('dates each conflict on its own day and collects every day', () => {
    const refusal = checkWeekInput(
      [
        lesson('09:00', '10:00', { week_day: 3 }),
        lesson('09:50', '10:30', { week_day: 3 }),
        lesson('08:00', '09:00', { week_day: 7 }),
        lesson('08:30', '09:30', { week_day: 7 }),
      ],
      new Set(),
      new Set(),
      MONDAY,
    )
    expect((refusal!.data as { conflicts: unknown[] }).conflicts).toEqual([
      { date: '2025-03-05', start_time: '09:50', end_time: '10:30' },
      { date: '2025-03-09', start_time: '08:30', end_time: '09:30' },
    ])
  })

  // Checks run lesson by lesson, so the first failing lesson decides the refusal.
  it.each<[string, LessonInput[], number | string, string]>([
    ['repeated id', [lesson('09:00', '10:00', { id: 'l1' }), lesson('11:00', '12:00', { id: 'l1' })], 42200, '课次 id 重复：l1'],
    ['id of another week', [lesson('09:00', '10:00', { id: 'zz' })], 42200, '该课次不在本周课表中：zz'],
    [
      'unknown course before a repeated id',
      [lesson('09:00', '10:00', { id: 'l1', course_id: 'gone' }), lesson('11:00', '12:00', { id: 'l1' })],
      42200,
      '课程不存在或已删除',
    ],
    ['empty lesson 10:00-10:00', [lesson('10:00', '10:00', { course_name: '英语' })], 42210, '英语：结束时间必须晚于开始时间（不支持跨午夜）'],
    ['over midnight', [lesson('23:00', '00:30', { duration_minutes: 90 })], 42210, '数学：结束时间必须晚于开始时间（不支持跨午夜）'],
    ['duration differs from the times', [lesson('10:00', '10:45', { duration_minutes: 40 })], 42210, '数学：时长 40 分钟与起止时间不符'],
    [
      'times checked before any conflict',
      [lesson('09:00', '10:00'), lesson('09:10', '09:20', { duration_minutes: 5 })],
      42210,
      '数学：时长 5 分钟与起止时间不符',
    ],
  ])('%s', (_, lessons, code, message) => {
    const refusal = checkWeekInput(lessons, new Set(['l1']), new Set(['c1']), MONDAY)
    expect(refusal).toMatchObject({ code, status: 422, message })
  })

  it('accepts known ids and courses', () => {
    expect(
      checkWeekInput(
        [lesson('09:00', '10:00', { id: 'l1', course_id: 'c1' }), lesson('10:05', '10:30', { course_id: null })],
        new Set(['l1']),
        new Set(['c1']),
        MONDAY,
      ),
    ).toBeNull()
  })
})
