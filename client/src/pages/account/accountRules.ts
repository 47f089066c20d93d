// What the account page shows for a device, a server time and the sync status table.
import type { DeviceInfo } from '@/core/endpoints/devices'

/** The server writes family-zone times with their offset; the page shows date and minutes as written. */
export function stamp(value: string | null | undefined): string {
  return value ? value.slice(0, 16).replace('T', ' ') : '—'
}

export function deviceName(device: Partial<DeviceInfo>): string {
  return device.device_name || device.device_id || '未命名设备'
}

/** The row of this device: the server marks the asking session's, or it carries this device's id. */
export function isThisDevice(device: Partial<DeviceInfo>, thisDeviceId: string): boolean {
  return device.current === true || (thisDeviceId !== '' && device.device_id === thisDeviceId)
}

export function deviceDetail(device: Partial<DeviceInfo>): string {
  return `${device.platform || '未知平台'} · 最近活跃 ${stamp(device.last_seen_at || device.created_at)}`
}

const storeLabels: Record<string, string> = {
  child: '宝贝',
  course_category: '课程分类',
  course: '课程',
  week_plan: '周计划',
  lesson: '课程安排',
  lesson_completion: '完成记录',
  points_ledger: '积分流水',
  promise: '约定',
  user_pref: '偏好设置',
}

/** One row per store in the answer's own order. */
export function statusRows(tables: Record<string, number> | null | undefined): { store: string; label: string; seq: number }[] {
  return Object.entries(tables ?? {}).map(([store, seq]) => ({ store, label: storeLabels[store] ?? store, seq }))
}

/**
 * Accounts are found by user name or e-mail only. A phone number would meet the server's silent
 * answer for unknown accounts and a false "sent" notice, so the page stops it first. User names
 * cannot hold "+", "-", blanks or brackets, and one shaped like a mainland mobile number is taken
 * as a phone number.
 */
export function looksLikePhone(identifier: string): boolean {
  const text = identifier.trim()
  if (!/^\+?[\d\s()-]+$/.test(text)) return false
  const digits = text.replace(/\D/g, '')
  return digits.length >= 7 && (/[+\s()-]/.test(text) || /^1\d{10}$/.test(digits))
}

/** A phone number typed for the reset, but never the signed-in user's own name, which may look like one. */
export function refusedAsPhone(identifier: string, ownUserName: string | null | undefined): boolean {
  return identifier.trim() !== (ownUserName ?? '').trim() && looksLikePhone(identifier)
}
