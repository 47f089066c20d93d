// Texts of the points page: entry labels, money, times, signed deltas, the crown card and the
// checks of the adjust and redeem forms.
import { POINTS_PER_YUAN } from '@/core/data/repo/pointsRules'
import { POINTS, tooLong } from '@/core/formLimits'

/** The day's crown is worth a fixed bonus; the points view carries no value of its own. */
export const CROWN_DAY_POINTS = 5

const entryLabels: Record<string, string> = {
  lesson_earn: '完成课程',
  lesson_reversal: '撤销完成',
  achievement: '周成就',
  crown_bonus: '每日王冠',
  promise_reward: '约定奖励',
  manual_add: '手工加分',
  manual_sub: '手工扣分',
  redemption: '积分兑换',
}

export const entryLabel = (entryType: string) => entryLabels[entryType] ?? entryType

/** Whole numbers without decimals, any other amount with two. */
export const moneyText = (amount: number) => (Number.isInteger(amount) ? String(amount) : amount.toFixed(2))

export const yuanText = (points: number) => moneyText(points / POINTS_PER_YUAN)

export const signedText = (value: number) => (value >= 0 ? `+${value}` : String(value))

const pad = (n: number) => String(n).padStart(2, '0')

/** Local "3/7 09:05"; the text itself when it is not a time. */
export function entryTimeText(iso: string): string {
  const at = new Date(iso)
  if (Number.isNaN(at.getTime())) return iso
  return `${at.getMonth() + 1}/${at.getDate()} ${pad(at.getHours())}:${pad(at.getMinutes())}`
}

export function crownCardText(planned: number, done: number): string {
  if (planned === 0) return '今日没有课次'
  if (done >= planned) return '今日课次已全部完成，王冠待结算'
  return `再完成 ${planned - done} 节，获 +${CROWN_DAY_POINTS} 积分与王冠`
}

const valueOf = (text: string | number | null) => (text === '' || text == null ? NaN : Number(text))

export const ADJUST_TOO_LARGE = `单次最多调整 ${POINTS.max} 分`

/** The delta of an adjustment, or the reason it is not sent. */
export function adjustDelta(sign: 'add' | 'sub', value: string | number | null, note: string): { delta: number } | { error: string } {
  const amount = valueOf(value)
  if (!(amount > 0)) return { error: '请输入大于 0 的分值' }
  if (!Number.isInteger(amount)) return { error: '分值需为整数' }
  if (amount > POINTS.max) return { error: ADJUST_TOO_LARGE }
  if (note.trim() === '') return { error: '请填写备注' }
  const noteError = tooLong(note, 'points_ledger.note', '备注')
  if (noteError) return { error: noteError }
  return { delta: sign === 'add' ? amount : -amount }
}

/** The points of a redemption, or the reason it is not sent. */
export function redeemAmount(value: string | number | null, available: number, note = ''): { points: number } | { error: string } {
  const points = valueOf(value)
  if (!(points > 0)) return { error: '请输入大于 0 的积分' }
  if (!Number.isInteger(points)) return { error: '积分需为整数' }
  if (points > available) return { error: `积分不足，最多可兑换 ${available} 积分` }
  if (!Number.isSafeInteger(points)) return { error: '积分数目过大' }
  const noteError = tooLong(note, 'points_ledger.note', '备注')
  if (noteError) return { error: noteError }
  return { points }
}
