import { describe, expect, it } from 'vitest'
import { exportFile, exportFileName, exportText, readImportFile } from '@/core/week/timetableFile'
import { POINTS, TEXT_LIMITS } from '@/core/formLimits'

const courses = [
  { id: 'c-math', name: '数学' },
  { id: 'c-read', name: '阅读' },
]
const entry = (fields: Record<string, unknown>) => ({ course_name: '数学', week_day: 1, start_time: '08:00', end_time: '08:45', ...fields })
const file = (lessons: unknown[], extra: Record<string, unknown> = {}) =>
  JSON.stringify({ app: 'tarnoveli', kind: 'schedule-export', version: 1, lessons, ...extra })

describe('export', () => {
  it('writes the lessons day by day in time order with two-space indentation', () => {
    const l = (day: number, start: string, end: string, name: string, completed = false) => ({
      course_id: null,
      course_name: name,
      week_day: day,
      start_time: start,
      end_time: end,
      duration_minutes: 30,
      points: 1,
      completed,
    })
    const written = exportFile(
      '2026-12-14',
      { 3: [l(3, '08:00', '08:30', 'x')], 1: [l(1, '10:00', '10:30', 'b'), l(1, '09:00', '09:45', 'a2'), l(1, '09:00', '09:30', 'a1', true)] },
      new Date('2026-12-16T08:00:00Z'),
    )
    expect(written).toMatchObject({ app: 'tarnoveli', kind: 'schedule-export', version: 1, exportedAt: '2026-12-16T08:00:00.000Z', weekStart: '2026-12-14' })
    expect(written.lessons.map((x) => x.course_name)).toEqual(['a1', 'a2', 'b', 'x'])
    expect(written.lessons[0]).toHaveProperty('completed', true)
    expect(written.lessons[1]).not.toHaveProperty('completed')
    expect(exportText(written).split('\n')[1]).toBe('  "app": "tarnoveli",')
    expect(Object.keys(written)).toEqual(['app', 'kind', 'version', 'exportedAt', 'weekStart', 'lessons'])
  })

  it.each([
    ['2026-12-14', '课表-20261214.tv'],
    ['', '课表-schedule.tv'],
  ])('names the file of week %o %s', (week, name) => {
    expect(exportFileName(week)).toBe(name)
  })

  it('reads back what it wrote', () => {
    const lesson = {
      course_id: 'c-math',
      course_name: '数学',
      week_day: 2,
      start_time: '09:00',
      end_time: '09:45',
      duration_minutes: 45,
      points: 4,
      completed: true,
    }
    const text = exportText(exportFile('2026-12-14', { 2: [lesson] }))
    expect(readImportFile(text, courses)).toEqual({
      lessons: [{ course_id: 'c-math', course_name: '数学', week_day: 2, start_time: '09:00', end_time: '09:45', duration_minutes: 45, points: 4 }],
      skipped: 0,
    })
  })
})

describe('import', () => {
  it.each([
    ['text that is not JSON', '{"kind":', '导入失败：文件不是有效的 JSON'],
    ['another kind', JSON.stringify({ kind: 'backup', lessons: [] }), '不是有效的 .tv 课表文件'],
    ['lessons that are not a list', JSON.stringify({ kind: 'schedule-export', lessons: {} }), '不是有效的 .tv 课表文件'],
    ['a JSON number', '3', '不是有效的 .tv 课表文件'],
    ['an empty lesson list', file([]), '文件里没有可导入的课程'],
    ['only lessons of the wrong shape', file([entry({ week_day: '3' }), entry({ week_day: 8 }), entry({ course_name: 5 }), 'x']), '文件里没有可导入的课程'],
    ['only unusable lessons', file([entry({ start_time: '8点' }), entry({ points: -1 })]), '文件里没有可导入的课程（2 节课的名称、时间或积分无效）'],
  ])('refuses %s', (_, text, error) => {
    expect(readImportFile(text, courses)).toEqual({ error })
  })

  it.each([
    ['seconds cut off', entry({ start_time: '08:00:00', end_time: '08:45:00' }), { start_time: '08:00', end_time: '08:45' }],
    ['missing points', entry({}), { points: 10 }],
    ['a duration that disagrees with the times', entry({ duration_minutes: 999 }), { duration_minutes: 45 }],
    ['a known course id', entry({ course_id: 'c-math' }), { course_id: 'c-math' }],
    ['an unknown course id mapped by name', entry({ course_id: 'elsewhere', course_name: '阅读' }), { course_id: 'c-read', course_name: '阅读' }],
    ['an unknown course id without a match', entry({ course_id: 'elsewhere', course_name: '围棋' }), { course_id: null }],
    ['no completion carried over', entry({ completed: true }), {}],
  ])('takes a lesson with %s', (_, raw, expected) => {
    const result = readImportFile(file([raw]), courses)
    expect(result).toEqual({ lessons: [expect.objectContaining(expected)], skipped: 0 })
    if ('lessons' in result) expect(result.lessons[0]).not.toHaveProperty('completed')
  })

  it.each([
    ['a start that is not a time', entry({ start_time: 'ab:cd' })],
    ['hours past 23', entry({ start_time: '25:00', end_time: '25:30' })],
    ['an end before the start', entry({ start_time: '09:00', end_time: '08:00' })],
    ['points as text', entry({ points: '5' })],
    ['negative points', entry({ points: -2 })],
    ['an empty name', entry({ course_name: '  ' })],
    // saved, each of these would be refused by the server for good
    ["a name past a lesson name's limit", entry({ course_name: '课'.repeat(TEXT_LIMITS['lesson.course_name'] + 1) })],
    ['points that are not whole', entry({ points: 2.5 })],
    ['points past the most', entry({ points: POINTS.max + 1 })],
    ['a lesson shorter than the shortest', entry({ start_time: '09:00', end_time: '09:02' })],
    ['a lesson longer than the longest', entry({ start_time: '06:00', end_time: '23:59' })],
  ])('skips and counts a lesson with %s', (_, raw) => {
    expect(readImportFile(file([raw, entry({})]), courses)).toEqual({ lessons: [expect.anything()], skipped: 1 })
  })

  it('ignores app and version', () => {
    expect(readImportFile(JSON.stringify({ kind: 'schedule-export', version: 2, lessons: [entry({})] }), courses)).toMatchObject({ skipped: 0 })
  })
})
