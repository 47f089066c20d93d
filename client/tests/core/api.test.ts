// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api, plainRequest } from '@/core/data/api'
import { getApiBase } from '@/core/data/apiBase'
import { ApiError, messageOf, RepoError } from '@/core/apiError'
import { ServerUnreachable } from '@/core/data/deadline'
import { onSessionEnd, session } from '@/core/data/session'
import { SessionChanged } from '@/core/data/sessionChanged'
import { pageNavigation } from '@/core/frame/pageNavigation'
import { openSignInPage } from '@/core/frame/signInPage'
import { json, recordRequest, text, toResponse, type Answer, type SeenRequest } from './fakeHttp'

const AUTH_OK = json(200, {
  code: 0,
  message: 'ok',
  data: { access_token: 'access-2', refresh_token: 'refresh-2', user: { id: 'u1', username: 'mama' } },
})

let seen: SeenRequest[]
let loads: string[]
let stopWatching: () => void

/** Answers the refresh path from `refresh` and every other request from `answers`, in order. */
function serve(answers: Answer[], refresh: Answer | null = AUTH_OK): void {
  const queue = [...answers]
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const request = recordRequest(input, init)
    seen.push(request)
    if (request.url.endsWith('/auth/refresh')) {
      if (!refresh) throw new TypeError('network down')
      return toResponse(refresh)
    }
    const next = queue.shift()
    if (!next) throw new Error(`unexpected request ${request.url}`)
    return toResponse(next)
  })
}

beforeEach(() => {
  seen = []
  loads = []
  localStorage.clear()
  session.clear()
  delete window.__TARNOVELI_INTERNALS__
  delete window.__TARNOVELI_API_BASE__
  window.history.replaceState(null, '', '/today')
  window.location.hash = ''
  vi.spyOn(pageNavigation, 'load').mockImplementation((url) => void loads.push(url))
  // the frame's listener, as the start-up registers it
  stopWatching = onSessionEnd(openSignInPage)
})

afterEach(() => {
  stopWatching()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

function signIn(): void {
  session.save('access-1', 'refresh-1', { id: 'u1', username: 'mama' })
}

async function outcome(promise: Promise<unknown>): Promise<{ value?: unknown; error?: ApiError | Error }> {
  try {
    return { value: await promise }
  } catch (error) {
    return { error: error as Error }
  }
}

describe('answers, refusals, refresh and the end of a session', () => {
  interface Case {
    name: string
    path: string
    method?: 'get' | 'post'
    answers: Answer[]
    refresh?: Answer | null
    signedIn?: boolean
    value?: unknown
    error?: { code: number | string | undefined; message: string; status: number; data?: unknown }
    loads?: string[]
    requests: number
  }
  const cases: Case[] = [
    {
      name: '401 twice on a data path ends the session once with "expired"',
      path: '/children',
      answers: [json(401, { code: 40100, message: '' }), json(401, { code: 40100, message: '' })],
      error: { code: 40100, message: '登录已过期，请重新登录', status: 401 },
      loads: ['/login?reason=expired'],
      requests: 3,
    },
    {
      name: '401 on sign-in refreshes, repeats and translates the second refusal',
      path: '/auth/login',
      method: 'post',
      answers: [json(401, { code: 40101, message: 'invalid credentials' }), json(401, { code: 40101, message: 'invalid credentials' })],
      error: { code: 40101, message: '账号或密码错误', status: 401 },
      loads: [],
      requests: 3,
    },
    {
      name: 'disabled account on a data path: reason "disabled", code 40100 and the server message',
      path: '/reminders',
      signedIn: false,
      answers: [json(401, { code: 40103, message: '账号停用', data: { contact_email: 'help@example.org' } })],
      error: { code: 40100, message: '账号停用', status: 401, data: { contact_email: 'help@example.org' } },
      loads: ['/login?reason=disabled'],
      requests: 1,
    },
    {
      name: 'expired token of an account disabled meanwhile: the refresh tells, the session ends as "disabled"',
      path: '/children',
      answers: [json(401, { code: 40100, message: '登录已过期，请重新登录' })],
      refresh: json(401, { code: 40103, message: 'account disabled', data: { contact_email: 'help@example.org' } }),
      error: { code: 40100, message: 'account disabled', status: 401, data: { contact_email: 'help@example.org' } },
      loads: ['/login?reason=disabled'],
      requests: 2,
    },
    {
      name: 'disabled account on sign-in names the contact address',
      path: '/auth/login',
      method: 'post',
      signedIn: false,
      answers: [json(401, { code: 40103, message: 'account disabled', data: { contact_email: 'help@example.org' } })],
      error: { code: 40103, message: '账号已被禁用，请联系管理人员：help@example.org', status: 401 },
      loads: [],
      requests: 1,
    },
    {
      name: 'register refused with 401 is translated',
      path: '/auth/register',
      method: 'post',
      signedIn: false,
      answers: [json(401, { code: 40900, message: 'identifier already exists' })],
      error: { code: 40900, message: '该账号已被注册', status: 401 },
      requests: 1,
    },
    {
      name: 'the same message with 409 stays English',
      path: '/auth/register',
      method: 'post',
      answers: [json(409, { code: 40900, message: 'identifier already exists' })],
      error: { code: 40900, message: 'identifier already exists', status: 409 },
      requests: 1,
    },
    {
      name: 'sign-in refusal without message or code',
      path: '/auth/email-code',
      method: 'post',
      signedIn: false,
      answers: [json(401, { message: '' })],
      error: { code: 40100, message: '登录失败，请检查账号密码', status: 401 },
      requests: 1,
    },
    {
      name: 'non-JSON 401 on sign-in ends nothing',
      path: '/auth/login',
      method: 'post',
      signedIn: false,
      answers: [text(401, 'no')],
      error: { code: 40100, message: 'HTTP 401', status: 401 },
      loads: [],
      requests: 1,
    },
    {
      name: 'non-JSON 401 on a data path expires the session',
      path: '/children',
      refresh: json(401, { code: 40100, message: 'bad refresh' }),
      answers: [text(401, 'no')],
      error: { code: 40100, message: '登录已过期，请重新登录', status: 401 },
      loads: ['/login?reason=expired'],
      requests: 2,
    },
    {
      name: 'a 502 HTML page',
      path: '/sync/status',
      answers: [text(502, '<html>bad gateway</html>')],
      error: { code: 50200, message: 'HTTP 502', status: 502 },
      requests: 1,
    },
    { name: 'a 204 without body answers empty text', path: '/me/devices/1', answers: [text(204)], value: '', requests: 1 },
    { name: 'a 2xx text answer', path: '/ota/x', answers: [text(200, 'plain', 'text/plain')], value: 'plain', requests: 1 },
    {
      name: 'status 500 with code 0 answers its data',
      path: '/sync/status',
      answers: [json(500, { code: 0, message: 'ok', data: { healthy: true } })],
      value: { healthy: true },
      requests: 1,
    },
    {
      name: 'JSON that is no envelope fails even with 200',
      path: '/sync/status',
      answers: [json(200, [1, 2])],
      error: { code: undefined, message: '请求失败', status: 200, data: null },
      requests: 1,
    },
    {
      name: 'another refusal keeps the server code and message',
      path: '/children/x',
      answers: [json(404, { code: 40400, message: 'not found', data: { id: 'x' } })],
      error: { code: 40400, message: 'not found', status: 404, data: { id: 'x' } },
      requests: 1,
    },
    {
      name: 'a text code and an empty message',
      path: '/ai/apply',
      method: 'post',
      answers: [json(422, { code: 'SCHEDULE_CONFLICT', message: '', data: { conflicts: [] } })],
      error: { code: 'SCHEDULE_CONFLICT', message: '请求失败', status: 422, data: { conflicts: [] } },
      requests: 1,
    },
    {
      name: 'one refresh, then the repeated request succeeds',
      path: '/children',
      answers: [json(401, { code: 40100, message: 'expired' }), json(200, { code: 0, message: 'ok', data: [{ id: 'c1' }] })],
      value: [{ id: 'c1' }],
      loads: [],
      requests: 3,
    },
  ]

  it.each(cases)('$name', async (c) => {
    if (c.signedIn !== false) signIn()
    serve(c.answers, c.refresh === undefined ? AUTH_OK : c.refresh)
    const promise = c.method === 'post' ? api.post(c.path, { x: 1 }) : api.get(c.path)
    const result = await outcome(promise)
    if (c.error) {
      expect(result.error).toBeInstanceOf(ApiError)
      const error = result.error as ApiError
      expect(error.name).toBe('ApiError')
      expect({ code: error.code, message: error.message, status: error.status }).toEqual({
        code: c.error.code,
        message: c.error.message,
        status: c.error.status,
      })
      if ('data' in c.error) expect(error.data).toEqual(c.error.data)
    } else {
      expect(result.error).toBeUndefined()
      expect(result.value).toEqual(c.value)
    }
    if (c.loads) expect(loads).toEqual(c.loads)
    expect(seen).toHaveLength(c.requests)
  })

  it('stores the contact address of a disabled account, and a successful refresh replaces the pair', async () => {
    serve([json(401, { code: 1, message: 'account disabled', data: { contact_email: 'help@example.org' } })], null)
    signIn()
    await outcome(api.get('/children'))
    expect(localStorage.getItem('tarnoveli_contact_email')).toBe('help@example.org')
    expect(session.isLoggedIn).toBe(false)
    expect(loads).toEqual(['/login?reason=disabled'])

    signIn()
    serve([json(401, {}), json(200, { code: 0, data: 1 })])
    await api.get('/children')
    expect(session.accessToken).toBe('access-2')
    expect(session.refreshToken).toBe('refresh-2')
    expect(seen[seen.length - 1]?.headers.Authorization).toBe('Bearer access-2')
  })
})

describe('an answer that comes back for a session that has gone', () => {
  /** A fetch whose first answer waits until the test lets it go; every request is seen. */
  function holdFirstAnswer(answer: Answer) {
    let release!: () => void
    const released = new Promise<void>((resolve) => (release = resolve))
    vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
      seen.push(recordRequest(input, init))
      if (seen.length > 1) return toResponse(AUTH_OK)
      await released
      return toResponse(answer)
    })
    return release
  }

  const otherTabSignsIn = () => {
    localStorage.setItem('tarnoveli_user', JSON.stringify({ id: 'u2' }))
    localStorage.setItem('tarnoveli_access_token', 'access-u2')
    localStorage.setItem('tarnoveli_refresh_token', 'refresh-u2')
  }
  const changes = [
    { change: 'this page signs out', act: () => session.clear(), refusal: SessionChanged, signedIn: false },
    { change: 'this page signs in another user', act: () => session.save('access-u2', 'refresh-u2', { id: 'u2' }), refusal: SessionChanged, signedIn: true },
    { change: 'another tab signs in another user', act: otherTabSignsIn, refusal: ApiError, signedIn: true },
  ]
  const requests = [
    { request: 'a request answered', answer: json(200, { code: 0, data: { name: '小米' } }), send: () => api.get('/children') },
    { request: 'a request refused as expired', answer: json(401, { code: 40100, message: 'token expired', data: null }), send: () => api.get('/children') },
    { request: 'a plain download answered', answer: text(200, 'a,b', 'text/csv'), send: () => plainRequest('/stats/export', { signedIn: true }) },
  ]

  it.each(changes.flatMap((c) => requests.map((r) => ({ ...c, ...r }))))(
    '$request after $change is not handed on, and the new session is left as it is',
    async ({ act, refusal, signedIn, answer, send }) => {
      signIn()
      const release = holdFirstAnswer(answer)
      const sent = outcome(send())
      await vi.waitFor(() => expect(seen).toHaveLength(1))
      act()
      const tokensAfter = [session.accessToken, session.refreshToken]
      release()
      const { error } = await sent
      expect(error).toBeInstanceOf(refusal)
      // no refresh with the new session's token, no repeat under it, no end of it
      expect(seen).toHaveLength(1)
      expect([session.accessToken, session.refreshToken]).toEqual(tokensAfter)
      expect(session.isLoggedIn).toBe(signedIn)
      expect(loads).toEqual([])
    },
  )

  it('is handed on when the same user renewed the tokens meanwhile', async () => {
    signIn()
    const release = holdFirstAnswer(json(200, { code: 0, data: { name: '小米' } }))
    const sent = api.get('/children')
    await vi.waitFor(() => expect(seen).toHaveLength(1))
    session.save('access-9', 'refresh-9', { id: 'u1', username: 'mama' })
    release()
    expect(await sent).toEqual({ name: '小米' })
  })
})

describe('what goes on the wire', () => {
  it('sends only the content type with a body and the bearer with a token, under the API base', async () => {
    serve([json(200, { code: 0, data: null }), json(200, { code: 0, data: null }), json(200, { code: 0, data: null })])
    await api.get('/a')
    signIn()
    await api.post('/b', { n: 1 })
    window.__TARNOVELI_API_BASE__ = 'http://127.0.0.1:9/api/v1'
    await api.delete('/c')
    expect(seen.map((r) => [r.url, r.method, r.headers, r.body])).toEqual([
      ['/api/v1/a', 'GET', {}, undefined],
      ['/api/v1/b', 'POST', { 'Content-Type': 'application/json', Authorization: 'Bearer access-1' }, { n: 1 }],
      ['http://127.0.0.1:9/api/v1/c', 'DELETE', { Authorization: 'Bearer access-1' }, undefined],
    ])
    expect(getApiBase()).toBe('http://127.0.0.1:9/api/v1')
  })

  it('refreshes with the stored refresh token alone', async () => {
    signIn()
    serve([json(401, {}), json(200, { code: 0, data: 'ok' })])
    await api.get('/x')
    expect(seen[1]).toEqual({
      url: '/api/v1/auth/refresh',
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: { refresh_token: 'refresh-1' },
    })
  })

  it('requests meeting an expired token together share one refresh of a rotating token', async () => {
    signIn()
    let valid = 'access-1'
    let refreshToken = 'refresh-1'
    let refreshes = 0
    vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
      const request = recordRequest(input, init)
      if (request.url.endsWith('/auth/refresh')) {
        refreshes++
        await new Promise((resolve) => setTimeout(resolve, 5))
        if ((request.body as { refresh_token: string }).refresh_token !== refreshToken) return toResponse(json(401, { code: 40100 }))
        refreshToken = `refresh-${refreshes + 1}`
        valid = `access-${refreshes + 1}`
        return toResponse(json(200, { code: 0, data: { access_token: valid, refresh_token: refreshToken, user: { id: 'u1' } } }))
      }
      if (request.headers.Authorization !== `Bearer ${valid}`) return toResponse(json(401, { code: 40100 }))
      return toResponse(json(200, { code: 0, data: request.url }))
    })
    valid = 'access-expired'
    const answers = await Promise.all([api.get('/reminders'), api.get('/notifications'), api.get('/sync/changes')])
    expect(answers).toEqual(['/api/v1/reminders', '/api/v1/notifications', '/api/v1/sync/changes'])
    expect(refreshes).toBe(1)
    expect(session.isLoggedIn).toBe(true)
    expect(loads).toEqual([])
  })

  it('a network failure rejects as unreachable, the platform error as its cause', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Failed to fetch')
    })
    const result = await outcome(api.get('/x'))
    expect(result.error).toBeInstanceOf(ServerUnreachable)
    expect((result.error as Error).cause).toBeInstanceOf(TypeError)
  })

  it('an expired token whose refresh cannot reach the server keeps the session', async () => {
    signIn()
    serve([json(401, { code: 40100, message: 'token expired' })], null)
    expect((await outcome(api.get('/children'))).error).toBeInstanceOf(ServerUnreachable)
    expect(session.isLoggedIn).toBe(true)
    expect(loads).toEqual([])
  })

  it('shows a refusal by its own message, and anything else (or a refusal without one) by the fallback text', () => {
    const cases: [unknown, string][] = [
      [new ApiError(40001, '请输入账号', 400), '请输入账号'],
      [new ApiError(50000, '', 500), '加载失败'],
      [new RepoError('insufficient', '积分不足'), '积分不足'],
      [new TypeError('Failed to fetch'), '加载失败'],
      ['text', '加载失败'],
    ]
    for (const [error, shown] of cases) expect(messageOf(error, '加载失败')).toBe(shown)
  })
})

describe('the end of a session opens the sign-in page once', () => {
  const cases = [
    { shell: true, hash: '#/login?redirect=/points', path: '/', hashAfter: '#/login?redirect=/points', loads: [] },
    { shell: true, hash: '#/points', path: '/', hashAfter: '#/login?reason=disabled', loads: [] },
    { shell: false, hash: '', path: '/app/points', hashAfter: '', loads: ['/app/login?reason=disabled'] },
    { shell: false, hash: '', path: '/app/login', hashAfter: '', loads: [] },
    { shell: false, hash: '', path: '/points', hashAfter: '', loads: ['/login?reason=disabled'] },
  ]
  it.each(cases)('shell=$shell hash=$hash path=$path', (c) => {
    window.history.replaceState(null, '', c.path + c.hash)
    if (c.shell) window.__TARNOVELI_INTERNALS__ = { invoke: async () => null as never }
    signIn()
    session.end('disabled')
    expect(window.location.hash).toBe(c.hashAfter)
    expect(loads).toEqual(c.loads)
    expect(session.isLoggedIn).toBe(false)
    expect(session.user).toBeNull()
  })
})

describe('session storage', () => {
  it('holds the user in memory and reads as signed out when storage refuses', () => {
    signIn()
    localStorage.setItem('tarnoveli_user', '{"id":"someone-else"}')
    expect(session.user?.id).toBe('u1')
    const getItem = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    expect([session.accessToken, session.refreshToken, session.isLoggedIn]).toEqual([null, null, false])
    getItem.mockRestore()
  })

  it('save reports a token that cannot be stored and ignores a user that cannot', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation((key) => {
      if (key === 'tarnoveli_user') throw new Error('full')
    })
    expect(() => session.save('a', 'r', { id: 'u9' })).not.toThrow()
    expect(session.user?.id).toBe('u9')
    setItem.mockImplementation(() => {
      throw new Error('full')
    })
    expect(() => session.save('a', 'r', { id: 'u9' })).toThrow('full')
  })
})
