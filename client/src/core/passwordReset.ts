// The password reset by mailed code, offered on the sign-in page and on the account page.

/** The first refusal of a password reset by mailed code (trimmed account and code); null when fine. */
export function passwordResetError(account: string, code: string, newPassword: string): string | null {
  if (!account) return '请输入账号'
  if (!code) return '请输入验证码'
  if (!newPassword) return '请输入新密码'
  if (newPassword.length < 6) return '新密码至少 6 位'
  return null
}
