// What the account page shows for a device, a server time, the sync status table and the changes the
// server refused.
import type { DeviceInfo } from '@/core/endpoints/devices'
import { isEntityStore, type EntityStore } from '@/core/data/store'
import type { RefusedOperation } from '@/core/data/sync'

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

const storeLabels: Record<EntityStore, string> = {
  child: '宝贝',
  course_category: '课程分类',
  course: '课程',
  course_link: '课程链接',
  week_plan: '周计划',
  lesson: '课程安排',
  lesson_completion: '完成记录',
  points_ledger: '积分流水',
  promise: '约定',
  promise_condition: '约定条件',
  promise_log: '约定记录',
  user_pref: '偏好设置',
}

const storeLabel = (store: string) => (isEntityStore(store) ? storeLabels[store] : store)

/** One row per store in the answer's own order. */
export function statusRows(tables: Record<string, number> | null | undefined): { store: string; label: string; seq: number }[] {
  return Object.entries(tables ?? {}).map(([store, seq]) => ({ store, label: storeLabel(store), seq }))
}

const actionLabels: Record<RefusedOperation['action'], string> = { create: '新增', update: '修改', delete: '删除' }

/** The fields that name a row for the family, in the order they are looked for. */
const NAMING_FIELDS = ['name', 'title', 'course_name', 'note', 'reward_text']

/** What a refused change was (its kind, what it did, the row's own name) and why, in the server's words. */
export function refusedRow(op: RefusedOperation): { key: number; what: string; why: string } {
  const named = NAMING_FIELDS.map((field) => op.payload[field]).find((value) => typeof value === 'string' && value.trim() !== '')
  const what = `${actionLabels[op.action] ?? op.action}${storeLabel(op.entity_type)}${typeof named === 'string' ? `「${named}」` : ''}`
  return { key: op.key, what, why: op.reason }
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
