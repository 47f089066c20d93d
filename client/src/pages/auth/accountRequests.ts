import { api } from '@/core/api'
import type { AuthResult } from '@/core/session'

export interface DeviceInfo {
  id: string
  device_name: string
  device_id: string
  platform: string
  last_seen_at: string
  created_at: string
  /** The row of the session that asks: this device. */
  current?: boolean
}

export interface SyncStatusInfo {
  healthy: boolean
  server_cursor: number
  server_time: string
  tables: Record<string, number>
}

export function listDevices(): Promise<DeviceInfo[]> {
  return api.get<DeviceInfo[]>('/me/devices')
}

export async function removeDevice(deviceId: string): Promise<void> {
  await api.delete(`/me/devices/${encodeURIComponent(deviceId)}`)
}

export async function logoutAll(): Promise<void> {
  await api.post('/auth/logout-all')
}

// The answers of the two code requests are not read: a code only ever reaches the user by e-mail.
export async function forgotPassword(identifier: string): Promise<void> {
  await api.post('/auth/password/forgot', { identifier })
}

export async function sendEmailCode(email: string): Promise<void> {
  await api.post('/auth/email-code', { purpose: 'register', email })
}

export async function resetPassword(identifier: string, code: string, newPassword: string): Promise<void> {
  await api.post('/auth/password/reset', { identifier, code, new_password: newPassword })
}

export function getSyncStatus(): Promise<SyncStatusInfo> {
  return api.get<SyncStatusInfo>('/sync/status')
}

export interface DeviceFields {
  device_id: string
  device_name: string
}

export function signIn(body: DeviceFields & { identifier: string; password: string; refresh_token?: string }): Promise<AuthResult> {
  return api.post<AuthResult>('/auth/login', body)
}

export function register(
  body: DeviceFields & { username: string; password: string; email: string; phone: string; email_code: string; parent_pin: string },
): Promise<AuthResult> {
  return api.post<AuthResult>('/auth/register', body)
}
