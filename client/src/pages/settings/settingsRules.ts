// Pure rules of the settings page: the form's checks and the backup's file name and password.
import { wholeRange } from '@/core/formLimits'

const LEAD = wholeRange('user_pref.remind_lead_minutes')
const RATE = wholeRange('user_pref.crown_target_rate')
const CROWN = wholeRange('user_pref.crown_day_points')

export interface ReminderForm {
  /** The reminder leads as typed, in minutes before a lesson. */
  leads?: readonly (number | '')[]
  day_start: string
  day_end: string
  crown_target_rate: number | '' | null
  crown_day_points: number | '' | null
  crown_week_points: number | '' | null
  crown_month_points: number | '' | null
}

const below = (value: number | '' | null, bound: number) => value === '' || value == null || Number(value) < bound

/** The first failed check of the reminder form, in the page's order, or null. */
export function reminderFormError(form: ReminderForm): string | null {
  if (!form.day_start || !form.day_end) return '请填写课表时间轴的开始和结束时间'
  if (!(form.day_start < form.day_end)) return '课表时间轴的开始时间需早于结束时间'
  if ((form.leads ?? []).some((m) => m === '' || !Number.isInteger(Number(m)) || Number(m) < LEAD.min || Number(m) > LEAD.max)) {
    return `提醒提前分钟数需为 ${LEAD.min}-${LEAD.max} 的整数`
  }
  if (below(form.crown_target_rate, RATE.min) || Number(form.crown_target_rate) > RATE.max) return `王冠目标完成率需在 ${RATE.min}-${RATE.max} 之间`
  if ([form.crown_day_points, form.crown_week_points, form.crown_month_points].some((p) => p !== '' && p != null && Number(p) < CROWN.min)) {
    return '王冠奖励积分不能为负数'
  }
  // the number fields take whole numbers within their bounds
  if (!Number.isInteger(Number(form.crown_target_rate))) return '王冠目标完成率需为整数'
  if ([form.crown_day_points, form.crown_week_points, form.crown_month_points].some((p) => !Number.isInteger(Number(p ?? 0)) || Number(p) > CROWN.max)) {
    return `王冠奖励积分需为 ${CROWN.min}-${CROWN.max} 的整数`
  }
  return null
}

const two = (n: number) => String(n).padStart(2, '0')

export function backupFileName(at: Date): string {
  return `tarnoveli-backup-${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}-${two(at.getHours())}${two(at.getMinutes())}.json`
}

export const MIN_BACKUP_PASSWORD = 4
export const GOOD_BACKUP_PASSWORD = 8

/** The export password as used: trimmed; null when it is too short to encrypt with. */
export function backupPassword(typed: string): string | null {
  const password = typed.trim()
  return password.length >= MIN_BACKUP_PASSWORD ? password : null
}
