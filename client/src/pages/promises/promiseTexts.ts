// Texts of the promises page: status and condition labels, the reward line, day progress, condition
// bars, the checks of the new-promise form and the error of a refused claim or cancel.
import { ApiError } from '@/core/apiError'
import { addDays } from '@/core/dates'
import { percentHalfUp } from '@/core/percent'
import { POINTS, tooLong } from '@/core/formLimits'
import type { PromiseConditionView, PromiseView } from '@/core/data/repo/promisesRules'

export const statusFilters: readonly { key: string; label: string }[] = [
  { key: '', label: '全部' },
  { key: 'active', label: '进行中' },
  { key: 'fulfilled', label: '已完成' },
  { key: 'expired', label: '已过期' },
  { key: 'cancelled', label: '已取消' },
]

export const statusLabel = (status: string) => statusFilters.find((f) => f.key === status && f.key !== '')?.label ?? status

const conditionLabels: Record<string, string> = {
  points: '积分',
  course_count: '课程节数',
  course_minutes: '课程时长(分钟)',
  all_completed: '全部课时',
}

export const conditionLabel = (kind: string) => conditionLabels[kind] ?? kind

export const conditionKinds: readonly { key: string; label: string }[] = [
  { key: 'points', label: '积分' },
  { key: 'course_count', label: '课程节数' },
  { key: 'course_minutes', label: '课程时长' },
  { key: 'all_completed', label: '全部课时' },
]

export function rewardLine(p: Pick<PromiseView, 'reward_type' | 'reward_points' | 'reward_text'>): string {
  const parts: string[] = []
  if (p.reward_type === 'points' && p.reward_points) parts.push(`${p.reward_points} 积分`)
  if (p.reward_text) parts.push(p.reward_text)
  return parts.length > 0 ? `奖励：${parts.join(' · ')}` : '奖励：未设置'
}

const DATE = /^\d{4}-\d{2}-\d{2}$/
const dayNumber = (date: string) => Date.UTC(Number(date.slice(0, 4)), Number(date.slice(5, 7)) - 1, Number(date.slice(8, 10))) / 86_400_000

function isDate(date: string): boolean {
  return DATE.test(date) && addDays(date, 0) === date
}

/** "c / t 天", or '' when a date is not one or the range is inverted. Calendar days only. */
export function dayProgress(start: string, end: string, today: string): string {
  if (!isDate(start) || !isDate(end) || end < start) return ''
  const total = dayNumber(end) - dayNumber(start) + 1
  const upTo = today < end ? today : end
  const current = Math.min(total, Math.max(1, dayNumber(upTo) - dayNumber(start) + 1))
  return `${current} / ${total} 天`
}

export function conditionLine(c: Pick<PromiseConditionView, 'cond_type' | 'course_name' | 'progress' | 'target'>): string {
  const course = c.course_name ? ` · ${c.course_name}` : ''
  return `${conditionLabel(c.cond_type)}${course}${c.progress} / ${c.target}`
}

export function conditionPercent(progress: number, target: number): number {
  if (!(target > 0)) return progress > 0 ? 100 : 0
  return Math.min(100, percentHalfUp(progress, target))
}

export function actionError(e: unknown, fallback: string): string {
  if (!(e instanceof ApiError)) return fallback
  let text = e.message || fallback
  const data = (e.data ?? null) as { conditions?: unknown; detail?: unknown } | null
  const conditions = Array.isArray(data?.conditions) ? (data.conditions as { cond_type?: string; progress?: unknown; target?: unknown }[]) : []
  if (conditions.length > 0) {
    text += `（${conditions.map((c) => `${conditionLabel(String(c.cond_type ?? ''))} ${c.progress}/${c.target}`).join('，')}）`
  } else if (typeof data?.detail === 'string' && data.detail !== '' && data.detail !== text) {
    text += `：${data.detail}`
  }
  return text
}

/** What the new-promise form checks before anything is stored. */
export interface PromiseDraft {
  title: string
  type: string
  start_date: string
  end_date: string
  reward_type: string
  reward_points: number | string
  reward_text?: string | null
  conditions: readonly { cond_type: string; target: number | string }[]
}

const wholeFrom = (value: number | string, least: number) => value !== '' && Number.isInteger(Number(value)) && Number(value) >= least

/** The first refusal of the new-promise form, field by field as the form shows them; null when it may be saved. */
export function promiseFormError(draft: PromiseDraft): string | null {
  if (draft.title.trim() === '') return '请填写约定标题'
  const titleError = tooLong(draft.title, 'promise.title', '约定标题')
  if (titleError) return titleError
  if (!draft.start_date) return '请选择开始日期'
  if (!draft.end_date) return '请选择结束日期'
  if (draft.reward_type === 'points') {
    if (draft.reward_points === '') return '请填写奖励积分'
    if (!wholeFrom(draft.reward_points, 1)) return '奖励积分应为不小于 1 的整数'
    if (Number(draft.reward_points) > POINTS.max) return `奖励积分最多 ${POINTS.max}`
  }
  const rewardError = tooLong(draft.reward_text ?? '', 'promise.reward_text', '奖励描述')
  if (rewardError) return rewardError
  if (draft.type === 'rule') {
    for (const c of draft.conditions) {
      const least = c.cond_type === 'all_completed' ? 0 : 1
      if (c.target === '') return '请填写条件目标'
      if (!wholeFrom(c.target, least)) return `条件目标应为不小于 ${least} 的整数`
    }
    if (draft.conditions.length === 0) return '规则达成的约定需要至少一个条件'
  }
  if (draft.start_date > draft.end_date) return '开始日期不能晚于结束日期'
  return null
}
