// The sign-in area's endpoints: signing in, registering, the mailed codes and signing out everywhere.
import { api } from '../data/api'
import type { AuthResult } from '../data/session'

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

export async function logoutAll(): Promise<void> {
  await api.post('/auth/logout-all')
}
