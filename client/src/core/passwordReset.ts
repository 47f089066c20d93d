// The password reset by mailed code, offered on the sign-in page and on the account page, and the
// password rule every form shares with the server.
import { textLength } from '@/core/formLimits'

/** The server refuses a shorter password ("密码至少 6 位"); characters as a reader counts them. */
export const PASSWORD_MIN_LENGTH = 6
export const passwordTooShort = (password: string) => textLength(password) < PASSWORD_MIN_LENGTH

/** The first refusal of a password reset by mailed code (trimmed account and code); null when fine. */
export function passwordResetError(account: string, code: string, newPassword: string): string | null {
  if (!account) return '请输入账号'
  if (!code) return '请输入验证码'
  if (!newPassword) return '请输入新密码'
  if (passwordTooShort(newPassword)) return `新密码至少 ${PASSWORD_MIN_LENGTH} 位`
  return null
}
