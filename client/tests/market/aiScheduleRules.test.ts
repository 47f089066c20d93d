// The AI form's rules: ISO weeks, step validity, the request it sends, the draft it shows and the
// poll's time-out.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { buildRequest, draftLessons, isoWeekMonday, parseIsoWeek, pollJob, stepValid, weekRangeLabel, type AiForm } from '@/pages/ai/aiScheduleRules'
import type { AiScheduleJob } from '@/core/endpoints/ai'

const form = (patch: Partial<AiForm> = {}): AiForm => ({
  child_id: 'kid',
  week_input: '2026-W45',
  windows: [{ weekday: 1, start: '18:30', end: '20:30' }],
  bedtime: '21:30',
  courses: [{ key: 1, name: '数学', weekly_count: 3, duration_minutes: 45, priority: 3 }],
  unavailable_dates: [],
  min_gap_minutes: 5,
  max_consecutive_minutes: 120,
  note: '',
  ...patch,
})

describe('ISO weeks', () => {
  it.each([
    ['2026-W00', null, ''],
    ['2026-W54', null, ''],
    ['2026-W53', '2026-12-28', '12月28日 - 1月3日'],
    ['2026-W45', '2026-11-02', '11月2日 - 11月8日'],
    [' 2021-W01 ', '2021-01-04', '1月4日 - 1月10日'],
    ['2020-W53', '2020-12-28', '12月28日 - 1月3日'],
    ['2026-w45', null, ''],
  ])('%s', (text, monday, label) => {
    const week = parseIsoWeek(text)
    expect(week ? isoWeekMonday(week.iso_year, week.iso_week) : null).toBe(monday)
    expect(weekRangeLabel(text)).toBe(label)
  })
})

describe('step validity', () => {
  const course = { key: 1, name: '数学', weekly_count: 3, duration_minutes: 45, priority: 3 }
  it.each<[string, number, Partial<AiForm>, boolean]>([
    ['a child and a week', 1, {}, true],
    ['no child', 1, { child_id: '' }, false],
    ['a week that does not parse', 1, { week_input: '2026-45' }, false],
    ['no window', 2, { windows: [] }, false],
    ['a window ending before it starts', 2, { windows: [{ weekday: 2, start: '20:00', end: '19:00' }] }, false],
    ['a window without end', 2, { windows: [{ weekday: 2, start: '20:00', end: '' }] }, false],
    ['no bedtime', 3, { bedtime: '' }, false],
    ['weekly count 0', 4, { courses: [{ ...course, weekly_count: 0 }] }, false],
    ['4 minutes', 4, { courses: [{ ...course, duration_minutes: 4 }] }, false],
    ['a blank name', 4, { courses: [{ ...course, name: '  ' }] }, false],
    ['no course', 4, { courses: [] }, false],
    ['a good course', 4, {}, true],
    // past the server's limits, which would refuse the request or write names no device can push again
    ['a name one character past a lesson name', 4, { courses: [{ ...course, name: '课'.repeat(41) }] }, false],
    ["a name at a lesson name's limit", 4, { courses: [{ ...course, name: '课'.repeat(40) }] }, true],
    ['22 lessons of one course a week', 4, { courses: [{ ...course, weekly_count: 22 }] }, false],
    ['a lesson of 241 minutes', 4, { courses: [{ ...course, duration_minutes: 241 }] }, false],
    ['61 lessons a week', 4, { courses: [1, 2, 3].map((key) => ({ ...course, key, weekly_count: key === 3 ? 21 : 20 })) }, false],
    ['a gap over 120', 5, { min_gap_minutes: 125 }, false],
    ['a run limit over 720', 5, { max_consecutive_minutes: 735 }, false],
    ['a gap under 5', 5, { min_gap_minutes: 4 }, false],
    ['a run limit under 15', 5, { max_consecutive_minutes: 10 }, false],
    ['the constraints at their minimum', 5, { min_gap_minutes: 5, max_consecutive_minutes: 15 }, true],
  ])('%s', (_name, step, patch, valid) => {
    expect(stepValid(step, form(patch))).toBe(valid)
  })
})

describe('the request', () => {
  it('sends each unavailable date once, trims names and leaves out an empty course id', () => {
    const request = buildRequest(
      form({
        unavailable_dates: ['2026-11-04', '', '2026-11-04', '2026-11-06'],
        courses: [
          { key: 1, course_id: 'c1', name: ' 数学 ', weekly_count: 2, duration_minutes: 40, priority: 5 },
          { key: 2, course_id: '', name: '钢琴', weekly_count: 1, duration_minutes: 30, priority: 1 },
        ],
        note: ' 数学优先 ',
      }),
    )
    expect(request).toMatchObject({ iso_year: 2026, iso_week: 45, unavailable_dates: ['2026-11-04', '2026-11-06'], note: '数学优先' })
    expect(request!.courses).toEqual([
      { course_id: 'c1', name: '数学', weekly_count: 2, duration_minutes: 40, priority: 5 },
      { name: '钢琴', weekly_count: 1, duration_minutes: 30, priority: 1 },
    ])
  })
})

describe('the draft', () => {
  it('takes the day from week_day, weekday or the date, the name from course_name or name, and drops other days', () => {
    const job: AiScheduleJob = {
      id: 'j',
      status: 'ready',
      explain: {
        draft: [
          { weekday: 2, name: '英语', start_time: '19:00:00', end_time: '19:30:00' },
          { lesson_date: '2026-11-04', course_name: '数学', start_time: '18:30', end_time: '19:15' },
          { week_day: 0, course_name: '丢掉', start_time: '18:00', end_time: '18:30' },
          { week_day: 2, start_time: '18:30', end_time: '18:50' },
        ],
      },
    }
    expect(draftLessons(job)).toEqual([
      { day: 2, course_name: '课程', start_time: '18:30', end_time: '18:50' },
      { day: 2, course_name: '英语', start_time: '19:00', end_time: '19:30' },
      { day: 3, course_name: '数学', start_time: '18:30', end_time: '19:15' },
    ])
  })
})

describe('polling', () => {
  afterEach(() => vi.useRealTimers())

  it('stops with the time-out on the 30th answer still solving, and retries a failure silently before that', async () => {
    vi.useFakeTimers()
    let calls = 0
    const fetchJob = vi.fn(async () => {
      calls += 1
      if (calls === 3) throw new Error('offline')
      return { id: 'j', status: 'solving' }
    })
    const seen = { timedOut: 0, failed: 0, jobs: 0 }
    pollJob('j', fetchJob, { job: () => seen.jobs++, timedOut: () => seen.timedOut++, failed: () => seen.failed++ })
    for (let i = 0; i < 29; i++) await vi.advanceTimersByTimeAsync(2000)
    expect(calls).toBe(29)
    expect(seen).toEqual({ timedOut: 0, failed: 0, jobs: 28 })
    await vi.advanceTimersByTimeAsync(2000)
    expect(seen.timedOut).toBe(1)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(calls).toBe(30)
  })

  it('ends at the first answer that is no longer working', async () => {
    vi.useFakeTimers()
    const fetchJob = vi.fn(async () => ({ id: 'j', status: 'ready' }))
    const job = vi.fn()
    pollJob('j', fetchJob, { job, timedOut: vi.fn(), failed: vi.fn() })
    await vi.advanceTimersByTimeAsync(10_000)
    expect(fetchJob).toHaveBeenCalledTimes(1)
    expect(job).toHaveBeenCalledWith({ id: 'j', status: 'ready' })
  })
})
