// The web UI's one road to the server: JSON in and out, the bearer token, one refresh-and-repeat on 401,
// envelope decoding, and every refusal as an ApiError with a Chinese message.
import { ApiError } from '../apiError'
import { reportDropped } from '../dropped'
import { getApiBase } from './apiBase'
import { fetchWithDeadline, ServerUnreachable } from './deadline'
import { displacedRefusal, session, sessionOwner, type AuthResult } from './session'
import { SessionChanged } from './sessionChanged'
import { writeStored } from './storage'

const SIGN_IN_PATHS = new Set(['/auth/login', '/auth/register', '/auth/refresh', '/auth/email-code', '/auth/password/forgot', '/auth/password/reset'])

/** The server's English messages for refused sign-in requests and what the user is shown instead. */
export const signInMessages: Readonly<Record<string, string>> = {
  'invalid credentials': '账号或密码错误',
  'account disabled': '账号已被禁用，请联系管理员',
  'invalid or expired reset code': '验证码错误或已过期',
  'user not found': '该账号尚未注册',
  'identifier already exists': '该账号已被注册',
}

const EXPIRED_TEXT = '登录已过期，请重新登录'
const SIGN_IN_FAILED_TEXT = '登录失败，请检查账号密码'
const REQUEST_FAILED_TEXT = '请求失败'
/** Where the disabled notice's contact address waits for the sign-in page. */
export const CONTACT_EMAIL_KEY = 'tarnoveli_contact_email'

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE'

// Requests that meet an expired token together share one refresh: refresh tokens rotate, so a second
// refresh with the same old token would fail and end a session that the first one just renewed.
/**
 * A refresh renewed the tokens, was refused, found the account disabled (its refusal as answered), or
 * did not reach the server, which ends no session.
 */
type RefreshOutcome = 'renewed' | 'refused' | 'unreachable' | { disabled: Envelope }

let refreshInFlight: Promise<RefreshOutcome> | null = null

function refreshSession(): Promise<RefreshOutcome> {
  if (!refreshInFlight) {
    refreshInFlight = refreshOnce().finally(() => {
      refreshInFlight = null
    })
  }
  return refreshInFlight
}

/** Renews the tokens; answers whether it did. */
export async function refreshTokens(): Promise<boolean> {
  return (await refreshSession()) === 'renewed'
}

async function refreshOnce(): Promise<RefreshOutcome> {
  try {
    const refreshToken = session.refreshToken
    if (!refreshToken) return 'refused'
    const response = await fetchWithDeadline(`${getApiBase()}/auth/refresh`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refresh_token: refreshToken }),
    })
    if (response.status === 401) {
      // not a drop: a refusal without an envelope (a proxy's page) is a plain refusal
      const refusal = (await response.json().catch(() => null)) as Envelope | null
      return refusal && isDisabled(refusal) ? { disabled: refusal } : 'refused'
    }
    if (response.status < 200 || response.status > 299) return 'refused'
    const envelope = (await response.json()) as { code?: unknown; data?: Partial<AuthResult> } | null
    if (!envelope || envelope.code !== 0 || !envelope.data) return 'refused'
    const { access_token, refresh_token, user } = envelope.data
    if (typeof access_token !== 'string' || !access_token || typeof refresh_token !== 'string') return 'refused'
    session.save(access_token, refresh_token, user ?? session.user)
    return 'renewed'
  } catch (error) {
    if (error instanceof ServerUnreachable) return 'unreachable'
    // an answer that could not be read or kept ends the session as a refusal would
    reportDropped('api: token refresh', error)
    return 'refused'
  }
}

interface Envelope {
  code?: unknown
  message?: unknown
  data?: unknown
}

function isDisabled(envelope: Envelope): boolean {
  return envelopeCode(envelope) === 40103 || envelopeMessage(envelope) === 'account disabled'
}

/** Ends the signed-in session after the server refused it; the sign-in page then tells why. */
function sessionRefused(envelope: Envelope): never {
  const message = envelopeMessage(envelope)
  const data = envelope.data ?? null
  // kept for the sign-in page's notice; without it the notice shows the general text
  const contactEmail = contactEmailOf(data)
  if (contactEmail) writeStored(CONTACT_EMAIL_KEY, contactEmail)
  session.end(isDisabled(envelope) ? 'disabled' : 'expired')
  throw new ApiError(40100, message || EXPIRED_TEXT, 401, data)
}

function contactEmailOf(data: unknown): string {
  if (data && typeof data === 'object') {
    const email = (data as { contact_email?: unknown }).contact_email
    if (typeof email === 'string' && email.length > 0) return email
  }
  return ''
}

function envelopeCode(envelope: Envelope): number | string | undefined {
  const code = envelope.code
  return typeof code === 'number' || typeof code === 'string' ? code : undefined
}

function envelopeMessage(envelope: Envelope): string {
  return typeof envelope.message === 'string' ? envelope.message : ''
}

/**
 * An answer to a request sent for a user is handed on only while that user is still this page's: one
 * that comes back after this page signed out or signed in someone else, or after another tab did,
 * belongs to a session that has gone. (Nothing is checked for a request sent signed out.)
 */
function assertSentFor(user: string | null): void {
  if (user === null) return
  if (session.displaced) throw displacedRefusal()
  if (sessionOwner() !== user) throw new SessionChanged()
}

export function apiRequest<T = unknown>(method: HttpMethod, path: string, body?: unknown): Promise<T> {
  // another tab signed in someone else or signed out: nothing this page holds for its user goes out
  if (session.displaced && !SIGN_IN_PATHS.has(path)) return Promise.reject(displacedRefusal())
  return requestFor<T>(SIGN_IN_PATHS.has(path) ? null : sessionOwner(), method, path, body, false)
}

async function requestFor<T>(sentFor: string | null, method: HttpMethod, path: string, body: unknown, repeated: boolean): Promise<T> {
  const headers: Record<string, string> = {}
  const hasBody = body !== undefined
  if (hasBody) headers['Content-Type'] = 'application/json'
  const token = session.accessToken
  if (token) headers.Authorization = `Bearer ${token}`

  const response = await fetchWithDeadline(`${getApiBase()}${path}`, {
    method,
    headers,
    body: hasBody ? JSON.stringify(body) : undefined,
  })
  // before anything is read from it: an expired token of a gone session is neither refreshed with
  // the new session's token nor taken as the end of the new session
  assertSentFor(sentFor)

  const signInPath = SIGN_IN_PATHS.has(path)
  // A refresh that could not reach the server says nothing about the session: it is not ended.
  let refreshUnreachable = false
  if (response.status === 401 && !repeated) {
    const outcome = await refreshSession()
    if (outcome === 'renewed') {
      assertSentFor(sentFor)
      return requestFor<T>(sentFor, method, path, body, true)
    }
    refreshUnreachable = outcome === 'unreachable'
    // An expired token cannot tell that its account was disabled; the refresh can.
    if (typeof outcome === 'object' && !signInPath) sessionRefused(outcome.disabled)
  }

  const contentType = response.headers.get('content-type') ?? ''
  if (!contentType.includes('application/json')) {
    if (response.status === 401 && !signInPath) {
      if (refreshUnreachable) throw new ServerUnreachable()
      session.end('expired')
      throw new ApiError(40100, EXPIRED_TEXT, 401)
    }
    if (response.status < 200 || response.status > 299) {
      throw new ApiError(response.status * 100, `HTTP ${response.status}`, response.status)
    }
    const answer = await response.text()
    assertSentFor(sentFor)
    return answer as T
  }

  const parsed: unknown = await response.json()
  assertSentFor(sentFor)
  const envelope: Envelope = parsed && typeof parsed === 'object' ? (parsed as Envelope) : {}
  if (envelope.code === 0) return envelope.data as T

  const code = envelopeCode(envelope)
  const message = envelopeMessage(envelope)
  const data = envelope.data ?? null
  if (response.status === 401) {
    if (!signInPath && refreshUnreachable && !isDisabled(envelope)) throw new ServerUnreachable()
    if (!signInPath) sessionRefused(envelope)
    if (isDisabled(envelope)) {
      const contactEmail = contactEmailOf(data)
      const text = contactEmail ? `账号已被禁用，请联系管理人员：${contactEmail}` : signInMessages['account disabled']
      throw new ApiError(40103, text, 401, data)
    }
    const shown = message ? (signInMessages[message] ?? message) : SIGN_IN_FAILED_TEXT
    throw new ApiError(code ?? 40100, shown, 401, data)
  }
  throw new ApiError(code, message || REQUEST_FAILED_TEXT, response.status, data)
}

/**
 * A request whose answer is no envelope (a file, a published manifest), answered as it came. Signed in,
 * it carries the bearer token and an expired one is refreshed once, as every other request does.
 */
export async function plainRequest(path: string, options: { signedIn: boolean; accept?: string }): Promise<Response> {
  if (options.signedIn && session.displaced) throw displacedRefusal()
  const sentFor = options.signedIn ? sessionOwner() : null
  const send = async () => {
    const headers: Record<string, string> = {}
    if (options.accept) headers.accept = options.accept
    const token = options.signedIn ? session.accessToken : null
    if (token) headers.Authorization = `Bearer ${token}`
    const response = await fetchWithDeadline(`${getApiBase()}${path}`, { headers })
    assertSentFor(sentFor)
    return response
  }
  const response = await send()
  if (options.signedIn && response.status === 401 && (await refreshTokens())) {
    assertSentFor(sentFor)
    return send()
  }
  return response
}

export const api = {
  get: <T = unknown>(path: string) => apiRequest<T>('GET', path),
  post: <T = unknown>(path: string, body?: unknown) => apiRequest<T>('POST', path, body),
  put: <T = unknown>(path: string, body?: unknown) => apiRequest<T>('PUT', path, body),
  patch: <T = unknown>(path: string, body?: unknown) => apiRequest<T>('PATCH', path, body),
  delete: <T = unknown>(path: string) => apiRequest<T>('DELETE', path),
}
