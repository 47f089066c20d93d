// The AI page's own rules: its starting form, library entries, the step messages, where apply leads,
// what the result step shows of a job and the words for each failure.
import { describe, expect, it } from 'vitest'
import { ApiError } from '@/core/apiError'
import { appliedRoute, customEntry, libraryEntry, newForm, weekBounds, weekMessage, windowsMessage } from '@/pages/ai/aiForm'
import { applyFailure, draftColumns, failureTitle, pollFailure, resultView, submitFailure } from '@/pages/ai/aiJobTexts'
import { stepValid } from '@/pages/ai/aiScheduleRules'

describe('the starting form', () => {
  it('takes the ISO week of today, one evening window on every day and the default constraints', () => {
    const form = newForm(new Date(2026, 10, 4, 12), 'kid') // a Wednesday of 2026-W45
    expect(form).toMatchObject({ child_id: 'kid', week_input: '2026-W45', bedtime: '21:30', min_gap_minutes: 5, max_consecutive_minutes: 120 })
    expect(form.windows).toEqual([1, 2, 3, 4, 5, 6, 7].map((weekday) => ({ weekday, start: '18:30', end: '20:30' })))
    // Everything but the courses is valid from the start.
    expect([1, 2, 3, 4, 5].map((step) => stepValid(step, form))).toEqual([true, true, true, false, true])
    expect(newForm(new Date(2021, 0, 1), '').week_input).toBe('2020-W53')
  })
})

describe('course entries', () => {
  it.each([
    ['a default duration', 30, 30],
    ['no default duration', 0, 45],
    ['a missing duration', undefined, 45],
    ['a null duration', null, 45],
  ])('a library course with %s', (_name, minutes, expected) => {
    const entry = libraryEntry({ id: 'c1', name: '数学', default_duration_minutes: minutes })
    expect(entry).toMatchObject({ course_id: 'c1', name: '数学', weekly_count: 3, duration_minutes: expected, priority: 3 })
  })

  it('gives every entry its own key and a custom entry no course', () => {
    const a = libraryEntry({ id: 'c1', name: '数学' })
    const b = customEntry()
    expect(b.key).toBeGreaterThan(a.key)
    expect(b).toMatchObject({ name: '', weekly_count: 3, duration_minutes: 45, priority: 3 })
    expect(b.course_id).toBeUndefined()
  })
})

describe('step messages', () => {
  const window = (start: string, end: string) => ({ weekday: 3, start, end })
  it.each([
    ['no window', [], '至少需要一个可用时间窗'],
    ['good windows', [window('18:30', '20:30'), window('07:00', '07:30')], ''],
    ['an end before the start', [window('18:30', '20:30'), window('21:00', '20:00')], '结束时间必须晚于开始时间，且不能跨午夜'],
    ['an end equal to the start', [window('19:00', '19:00')], '结束时间必须晚于开始时间，且不能跨午夜'],
    ['an empty end', [window('19:00', '')], '结束时间必须晚于开始时间，且不能跨午夜'],
  ])('windows: %s', (_name, windows, message) => {
    expect(windowsMessage(windows)).toBe(message)
  })

  it.each([
    ['', ''],
    ['2026-W45', ''],
    ['2026-W54', '请按 2026-W45 格式选择或输入周'],
    ['2026-45', '请按 2026-W45 格式选择或输入周'],
  ])('week %j', (text, message) => {
    expect(weekMessage(text)).toBe(message)
  })

  it('bounds the unavailable dates to the target week', () => {
    expect(weekBounds('2020-W53')).toEqual({ monday: '2020-12-28', sunday: '2021-01-03' })
    expect(weekBounds('2020-W')).toBeNull()
  })
})

describe('apply', () => {
  it('leads to the schedule page on the child and the Monday of the week that changed', () => {
    expect(appliedRoute('kid', '2026-11-02')).toEqual({ path: '/schedule', query: { ai_applied: '1', child: 'kid', week: '2026-11-02' } })
  })
})

describe('the result step', () => {
  it.each([
    [null, 'working'],
    ['pending', 'working'],
    ['solving', 'working'],
    ['failed', 'failed'],
    ['applied', 'applied'],
    ['ready', 'draft'],
    ['anything else', 'draft'],
  ])('a job %j shows %s', (status, view) => {
    expect(resultView(status == null ? null : { id: 'j', status })).toBe(view)
  })

  it('names an unsatisfiable job apart from other failures', () => {
    expect(failureTitle({ id: 'j', status: 'failed', error: { code: 'UNSATISFIABLE' } })).toBe('这些条件排不开')
    expect(failureTitle({ id: 'j', status: 'failed', error: { code: 'SOLVER_ERROR' } })).toBe('生成失败')
    expect(failureTitle({ id: 'j', status: 'failed', error: null })).toBe('生成失败')
  })

  it('lays the draft into seven columns, Monday first', () => {
    const lesson = (day: number, start: string) => ({ day, course_name: '数学', start_time: start, end_time: '' })
    const columns = draftColumns([lesson(1, '18:30'), lesson(1, '19:30'), lesson(7, '09:00')])
    expect(columns.map((c) => c.map((l) => l.start_time))).toEqual([['18:30', '19:30'], [], [], [], [], [], ['09:00']])
  })
})

describe('failure texts', () => {
  const refused = (code: string | number, message = '服务器的话') => new ApiError(code, message, 409)
  it.each<[string, (e: unknown) => string, unknown, string]>([
    ['submit over the quota', submitFailure, refused('AI_QUOTA_EXCEEDED'), '今日 AI 排课次数已用完，明天再来试试'],
    ['submit refused', submitFailure, refused(42200, '宝贝不存在'), '宝贝不存在'],
    ['submit offline', submitFailure, new TypeError('Failed to fetch'), '提交失败，请重试'],
    ['poll refused', pollFailure, refused(40400, '排课任务不存在'), '排课任务不存在'],
    ['poll offline', pollFailure, new TypeError('Failed to fetch'), '查询进度失败'],
    ['apply of an old draft', applyFailure, refused('AI_JOB_INVALID', ''), '草稿已过期，请重新生成'],
    ['apply of an old draft with words', applyFailure, refused('AI_JOB_INVALID', '草稿已应用过'), '草稿已应用过'],
    ['apply refused', applyFailure, refused(40400, '宝贝不存在'), '宝贝不存在'],
    ['apply offline', applyFailure, new TypeError('Failed to fetch'), '应用失败，请重试'],
  ])('%s', (_name, text, error, shown) => {
    expect(text(error)).toBe(shown)
  })
})
