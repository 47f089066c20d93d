// The checks the administration, account, points, promise and week editor forms make themselves
// instead of the browser's own warnings: each refusal is the form's first wrong field, in Chinese.
import { describe, expect, it } from 'vitest'
import { categoryFields, childFields, courseFields, emptyChildForm, emptyCourseForm, type ChildForm, type CourseForm } from '@/pages/admin/adminRules'
import { passwordResetError } from '@/core/passwordReset'
import { adjustDelta, redeemAmount } from '@/pages/points/pointsTexts'
import { promiseFormError, type PromiseDraft } from '@/pages/promises/promiseTexts'
import { reminderFormError, type ReminderForm } from '@/pages/settings/settingsRules'
import { customCourseError, endAfter, quickAddError } from '@/pages/schedule/editor/editorRules'
import type { QuickAddForm } from '@/pages/schedule/scheduleRules'
import type { CustomCourseForm } from '@/pages/schedule/useWeekEditor'

const refusal = (answer: unknown) => (typeof answer === 'string' ? answer : answer && typeof answer === 'object' && 'error' in answer ? answer.error : null)

const june2025 = new Date(2025, 5, 1)
const admin = (change: Partial<CourseForm>): CourseForm => ({ ...emptyCourseForm(), name: '口算', ...change })
const child = (change: Partial<ChildForm>) => ({ ...emptyChildForm(), name: '豆豆', birth_year: 2018, ...change })
const promise = (change: Partial<PromiseDraft>): PromiseDraft => ({
  title: '读完一本书',
  type: 'manual',
  start_date: '2025-03-01',
  end_date: '2025-03-07',
  reward_type: 'points',
  reward_points: 10,
  conditions: [],
  ...change,
})
const reminders = (change: Partial<ReminderForm>): ReminderForm => ({
  day_start: '06:00',
  day_end: '22:00',
  leads: [10, 5, 0],
  crown_target_rate: 80,
  crown_day_points: 5,
  crown_week_points: 5,
  crown_month_points: 5,
  ...change,
})
const course = (change: Record<string, unknown>) => ({ name: '围棋入门', categoryId: '', duration: 45, points: 10, link: '', ...change }) as CustomCourseForm
const quick = (change: Record<string, unknown>) => ({ courseId: '', name: '口算', start: '18:00', end: '18:45', points: 10, ...change }) as QuickAddForm
const rule = (target: number | string, cond_type = 'points') => promise({ type: 'rule', conditions: [{ cond_type, target }] })

describe('form checks', () => {
  it.each<[string, () => unknown, string | null]>([
    ['child: a year in range', () => childFields(child({}), true, june2025), null],
    ['child: a year before 1900', () => childFields(child({ birth_year: 1899 }), true, june2025), '出生年份应为 1900 到 2025 之间的整数'],
    ['child: a year after this one', () => childFields(child({ birth_year: 2026 }), false, june2025), '出生年份应为 1900 到 2025 之间的整数'],
    ['child: this year', () => childFields(child({ birth_year: 2025 }), false, june2025), null],
    ['child: a year with a fraction', () => childFields(child({ birth_year: 2018.5 }), true, june2025), '出生年份应为 1900 到 2025 之间的整数'],
    ['child: a year of five digits', () => childFields(child({ birth_year: 20177 }), true, june2025), '出生年份应为 1900 到 2025 之间的整数'],
    ['child: an edit without a year', () => childFields(child({ birth_year: '' }), false, june2025), null],
    ['child: a name of 31 characters', () => childFields(child({ name: '豆'.repeat(31) }), true, june2025), '名字最多 30 个字'],
    ['child: a name of 30 emoji', () => childFields(child({ name: '🐯'.repeat(30) }), true, june2025), null],
    ['child: a grade of 21 characters', () => childFields(child({ grade: '年'.repeat(21) }), true, june2025), '年级最多 20 个字'],
    ['category: a name of blanks', () => categoryFields({ name: '  ', sort_no: 1 }, []), '请填写分类名'],
    ['category: a name', () => categoryFields({ name: ' 数学 ', sort_no: '' }, []), null],
    ['category: a name of 21 characters', () => categoryFields({ name: '科'.repeat(21), sort_no: 0 }, []), '分类名最多 20 个字'],
    ['category: a name another one has', () => categoryFields({ name: ' 主科 ', sort_no: 0 }, [{ id: 'k1', name: '主科' }]), '已有名为「主科」的分类'],
    ['category: renamed to its own name', () => categoryFields({ name: '主科', sort_no: 2 }, [{ id: 'k1', name: '主科' }], 'k1'), null],
    ['course: 30.5 minutes', () => courseFields(admin({ default_duration_minutes: 30.5 })), '课程时长需为 5 到 600 分钟的整数'],
    ['course: 1 minute', () => courseFields(admin({ default_duration_minutes: 1 })), '课程时长需为 5 到 600 分钟的整数'],
    ['course: 99,999,999 points', () => courseFields(admin({ default_points: 99999999 })), '课程积分需为 0 到 9999 的整数'],
    ['course: 9999 points and 600 minutes', () => courseFields(admin({ default_points: 9999, default_duration_minutes: 600 })), null],
    ['course: a name of 41 characters', () => courseFields(admin({ name: '课'.repeat(41) })), '课程名最多 40 个字'],
    ['password: no account', () => passwordResetError('', '123456', 'secret-1'), '请输入账号'],
    ['password: no code', () => passwordResetError('mi', '', 'secret-1'), '请输入验证码'],
    ['password: no new password', () => passwordResetError('mi', '123456', ''), '请输入新密码'],
    ['password: five characters', () => passwordResetError('mi', '123456', '12345'), '新密码至少 6 位'],
    ['password: six characters', () => passwordResetError('mi', '123456', '123456'), null],
    ['adjust: a fraction', () => adjustDelta('add', 2.5, '奖励'), '分值需为整数'],
    ['adjust: nothing typed', () => adjustDelta('sub', '', '奖励'), '请输入大于 0 的分值'],
    ['adjust: 999,999,999,999', () => adjustDelta('add', 999999999999, '奖励'), '单次最多调整 9999 分'],
    ['adjust: 9999', () => adjustDelta('sub', 9999, '奖励'), null],
    ['adjust: a note of 61 characters', () => adjustDelta('add', 5, '记'.repeat(61)), '备注最多 60 个字'],
    ['redeem: a fraction', () => redeemAmount(1.5, 100), '积分需为整数'],
    ['redeem: a note of 61 characters', () => redeemAmount(10, 100, '记'.repeat(61)), '备注最多 60 个字'],
    ['promise: complete', () => promiseFormError(promise({})), null],
    ['promise: no title', () => promiseFormError(promise({ title: '  ' })), '请填写约定标题'],
    ['promise: a title of 320 characters', () => promiseFormError(promise({ title: '约'.repeat(320) })), '约定标题最多 40 个字'],
    ['promise: 10,000 reward points', () => promiseFormError(promise({ reward_points: 10000 })), '奖励积分最多 9999'],
    ['promise: a reward text of 61 characters', () => promiseFormError(promise({ reward_text: '奖'.repeat(61) })), '奖励描述最多 60 个字'],
    ['promise: no start', () => promiseFormError(promise({ start_date: '' })), '请选择开始日期'],
    ['promise: no end', () => promiseFormError(promise({ end_date: '' })), '请选择结束日期'],
    ['promise: no reward points', () => promiseFormError(promise({ reward_points: '' })), '请填写奖励积分'],
    ['promise: reward points of 0', () => promiseFormError(promise({ reward_points: 0 })), '奖励积分应为不小于 1 的整数'],
    ['promise: no reward points for a physical reward', () => promiseFormError(promise({ reward_type: 'physical', reward_points: '' })), null],
    ['promise: a condition without a target', () => promiseFormError(rule('')), '请填写条件目标'],
    ['promise: a points target of 0', () => promiseFormError(rule(0)), '条件目标应为不小于 1 的整数'],
    ['promise: an all-lessons target of 0', () => promiseFormError(rule(0, 'all_completed')), null],
    ['promise: an all-lessons target below 0', () => promiseFormError(rule(-1, 'all_completed')), '条件目标应为不小于 0 的整数'],
    ['promise: a rule without conditions', () => promiseFormError(promise({ type: 'rule' })), '规则达成的约定需要至少一个条件'],
    ['promise: conditions of a manual promise are not checked', () => promiseFormError({ ...rule(''), type: 'manual' }), null],
    ['promise: start after end', () => promiseFormError(promise({ start_date: '2025-03-08' })), '开始日期不能晚于结束日期'],
    ['reminders: the bounds of a lead', () => reminderFormError(reminders({ leads: [0, 120] })), null],
    ['reminders: no start time', () => reminderFormError(reminders({ day_start: '' })), '请填写课表时间轴的开始和结束时间'],
    ['reminders: an emptied lead', () => reminderFormError(reminders({ leads: [10, ''] })), '提醒提前分钟数需为 0-120 的整数'],
    ['reminders: a lead above 120', () => reminderFormError(reminders({ leads: [121] })), '提醒提前分钟数需为 0-120 的整数'],
    ['reminders: a rate with a fraction', () => reminderFormError(reminders({ crown_target_rate: 80.5 })), '王冠目标完成率需为整数'],
    ['reminders: week points above 9999', () => reminderFormError(reminders({ crown_week_points: 10000 })), '王冠奖励积分需为 0-9999 的整数'],
    ['reminders: emptied day points', () => reminderFormError(reminders({ crown_day_points: '' })), null],
    ['reminders: a lead with a fraction', () => reminderFormError(reminders({ leads: [7.5] })), '提醒提前分钟数需为 0-120 的整数'],
    ['custom course: complete', () => customCourseError(course({})), null],
    ['custom course: a name of blanks', () => customCourseError(course({ name: '  ' })), '请填写课程名称'],
    ['custom course: an emptied duration', () => customCourseError(course({ duration: '' })), '课程时长需为 5 到 600 分钟的整数'],
    ['custom course: four minutes', () => customCourseError(course({ duration: 4 })), '课程时长需为 5 到 600 分钟的整数'],
    ['custom course: 30.5 minutes', () => customCourseError(course({ duration: 30.5 })), '课程时长需为 5 到 600 分钟的整数'],
    ['custom course: emptied points', () => customCourseError(course({ points: '' })), '课程积分需为 0 到 9999 的整数'],
    ['custom course: points below 0', () => customCourseError(course({ points: -1 })), '课程积分需为 0 到 9999 的整数'],
    ['custom course: 10,000 points', () => customCourseError(course({ points: 10000 })), '课程积分需为 0 到 9999 的整数'],
    ['custom course: a script link', () => customCourseError(course({ link: 'javascript:alert(1)' })), '课程链接需以 http:// 或 https:// 开头'],
    ['custom course: a web link', () => customCourseError(course({ link: ' https://example.com/go ' })), null],
    ['quick add: no course and no name', () => quickAddError(quick({ name: ' ' })), '请选择课程或填写课程名称'],
    ['quick add: a library course without a name', () => quickAddError(quick({ courseId: 'c1', name: '' })), null],
    ['quick add: no end', () => quickAddError(quick({ end: '' })), '请填写开始和结束时间'],
    ['quick add: points below 0', () => quickAddError(quick({ points: -5 })), '课程积分需为 0 到 9999 的整数'],
    ['quick add: an end before the start', () => quickAddError(quick({ start: '19:00', end: '18:30' })), '结束时间必须晚于开始时间（不支持跨午夜）'],
    ['quick add: four minutes', () => quickAddError(quick({ start: '19:00', end: '19:04' })), '课程时长至少 5 分钟'],
    [
      'quick add: a late start and 45 minutes, past midnight',
      () => quickAddError(quick({ start: '23:30', end: endAfter('23:30', undefined) })),
      '结束时间必须晚于开始时间（不支持跨午夜）',
    ],
    ['quick add: a name of 41 characters', () => quickAddError(quick({ name: '课'.repeat(41) })), '课程名称最多 40 个字'],
    ['quick add: emptied points', () => quickAddError(quick({ points: '' })), null],
  ])('%s', (_, check, expected) => expect(refusal(check())).toBe(expected))
})
