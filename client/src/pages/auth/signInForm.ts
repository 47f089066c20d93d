import { PASSWORD_MIN_LENGTH, passwordTooShort } from '@/core/passwordReset'

export type SignInMode = 'signin' | 'register'

/** The card's fields; the text boxes are already trimmed, passwords and PINs are as typed. */
export interface SignInFields {
  account: string
  password: string
  email: string
  emailCode: string
  phone: string
  passwordConfirm: string
  pin: string
  pinConfirm: string
}

export const USERNAME_PATTERN = /^[A-Za-z0-9_\u4e00-\u9fff]{2,50}$/
export const PIN_PATTERN = /^\d{4}$/

/**
 * The server's e-mail rule: one "@" with up to 64 characters before it, a dotted domain after it, at
 * most 254 characters of printable ASCII without what would break a mail header.
 */
export function emailWellFormed(email: string): boolean {
  const at = email.indexOf('@')
  const domain = email.slice(at + 1)
  return (
    email.length <= 254 &&
    at > 0 &&
    at <= 64 &&
    !domain.includes('@') &&
    domain.includes('.') &&
    !domain.startsWith('.') &&
    !domain.endsWith('.') &&
    /^[\x21-\x7e]+$/.test(email) &&
    !/[<>,;"\\()]/.test(email)
  )
}

/** The first refusal of the form before anything is sent, in the order the user meets them; null when fine. */
export function signInFormError(mode: SignInMode, f: SignInFields): string | null {
  if (!f.account) return '请输入账号'
  if (!f.password) return '请输入密码'
  if (passwordTooShort(f.password)) return `密码至少 ${PASSWORD_MIN_LENGTH} 位`
  if (mode === 'signin') return null
  if (!USERNAME_PATTERN.test(f.account)) return '用户名只能包含中文、英文字母、数字和下划线'
  if (!f.email) return '请填写邮箱'
  if (!emailWellFormed(f.email)) return '邮箱格式不正确'
  if (!f.emailCode) return '请输入邮箱验证码'
  if (!f.phone) return '请填写手机号'
  if (f.password !== f.passwordConfirm) return '两次输入的密码不一致'
  if (!PIN_PATTERN.test(f.pin)) return '家长码必须是 4 位数字'
  if (f.pin !== f.pinConfirm) return '两次家长码不一致'
  return null
}

// The first that a user agent names; Edge and Opera name Chrome too, and Chrome names Safari.
const BROWSERS: ReadonlyArray<[RegExp, string]> = [
  [/\bEdg(e|A|iOS)?\//, 'Edge'],
  [/\bOPR\//, 'Opera'],
  [/\b(Firefox|FxiOS)\//, 'Firefox'],
  [/\b(HeadlessChrome|Chrome|CriOS)\//, 'Chrome'],
  [/\bSafari\//, 'Safari'],
]

/**
 * How a browser names this device to the server, "Chrome 浏览器": a user agent cut to fit read as
 * a row nobody could tell apart. The server takes the platform from the user agent itself.
 */
export function deviceName(userAgent: string): string {
  const browser = BROWSERS.find(([pattern]) => pattern.test(userAgent))
  return browser ? `${browser[1]} 浏览器` : '浏览器'
}

/** The login notice for the reason a session ended. */
export function reasonNotice(reason: unknown, contactEmail: string): string {
  if (reason === 'expired') return '登录已过期，请重新登录'
  if (reason === 'disabled') return contactEmail ? `账号已被禁用，请联系管理人员：${contactEmail}` : '账号已被禁用，请联系管理人员'
  return ''
}

/**
 * Where to go after signing in. Only a path inside the app is followed; anything else
 * (another origin, a protocol-relative address) falls back to the start page.
 */
export function redirectTarget(redirect: unknown): string {
  const value = Array.isArray(redirect) ? redirect[0] : redirect
  if (typeof value !== 'string' || !value.startsWith('/') || value.startsWith('//')) return '/'
  return value
}
