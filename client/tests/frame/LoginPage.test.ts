// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import LoginPage from '@/pages/auth/LoginPage.vue'
import { deviceName } from '@/pages/auth/signInForm'

const repo = vi.hoisted(() => ({ initLocalSession: vi.fn(async () => {}), load: vi.fn(async () => {}) }))
// The local session and the children list belong to the repository; here only their use is watched.
vi.mock('@/core/data/repo/localSession', () => ({ ensureDeviceId: () => 'device-1', initLocalSession: repo.initLocalSession }))
vi.mock('@/core/data/repo/useChildren', () => ({ useChildren: () => ({ load: repo.load }) }))

type Answer = { status?: number; body: unknown }
let answers: Record<string, Answer>
let requests: { path: string; body: unknown }[]

function json(status: number, body: unknown) {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })
}

beforeEach(() => {
  localStorage.clear()
  requests = []
  answers = {}
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      const path = new URL(url, 'http://page.test').pathname.replace(/^\/api\/v1/, '')
      requests.push({ path, body: init?.body ? JSON.parse(String(init.body)) : undefined })
      const answer = answers[path]
      if (!answer) return json(404, { code: 40400, message: 'not found', data: null })
      return json(answer.status ?? 200, answer.body)
    }),
  )
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  delete window.__TARNOVELI_INTERNALS__
  delete window.__TARNOVELI__
  delete window.__TARNOVELI_API_BASE__
  repo.initLocalSession.mockClear()
  repo.load.mockClear()
})

const ok = (data: unknown = null): Answer => ({ body: { code: 0, message: 'ok', data } })
const authResult = ok({ access_token: 'a1', refresh_token: 'r1', user: { id: 'u1', username: 'mama' } })

async function mountAt(path: string) {
  const stub = { template: '<p>page</p>' }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: stub },
      { path: '/points', component: stub },
      { path: '/login', name: 'login', component: LoginPage },
    ],
  })
  await router.push(path)
  const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

describe('sign-in page', () => {
  it.each([
    ['/login?reason=expired', null, '登录已过期，请重新登录'],
    ['/login?reason=disabled', null, '账号已被禁用，请联系管理人员'],
    ['/login?reason=disabled', 'boss@example.com', '账号已被禁用，请联系管理人员：boss@example.com'],
    ['/login?reason=other', 'boss@example.com', null],
  ])('%s with contact %s shows %s', async (path, contact, notice) => {
    if (contact) localStorage.setItem('tarnoveli_contact_email', contact)
    const { wrapper } = await mountAt(path)
    const line = wrapper.find('.line-notice')
    if (notice === null) expect(line.exists()).toBe(false)
    else expect([line.text(), line.classes('reason')]).toEqual([notice, true]) // not in the success colour
    wrapper.unmount()
  })

  it('signs in, opens the local session, reloads the children and follows the redirect', async () => {
    answers['/auth/login'] = authResult
    const { wrapper, router } = await mountAt('/login?redirect=/points')
    await wrapper.find('input[name=account]').setValue('  mama ')
    await wrapper.find('input[name=password]').setValue('secret1')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(requests[0]).toEqual({
      path: '/auth/login',
      body: { identifier: 'mama', password: 'secret1', device_id: 'device-1', device_name: deviceName(navigator.userAgent) },
    })
    expect(Object.keys(requests[0].body as object)).toEqual(['identifier', 'password', 'device_id', 'device_name'])
    expect(localStorage.getItem('tarnoveli_access_token')).toBe('a1')
    expect(repo.initLocalSession).toHaveBeenCalledOnce()
    expect(repo.load).toHaveBeenCalledWith(true)
    expect(router.currentRoute.value.fullPath).toBe('/points')
    wrapper.unmount()
  })

  it('a device that still holds a refresh token sends it, to pass the per-name sign-in limit', async () => {
    localStorage.setItem('tarnoveli_refresh_token', 'r-old')
    answers['/auth/login'] = authResult
    const { wrapper } = await mountAt('/login')
    await wrapper.find('input[name=account]').setValue('mama')
    await wrapper.find('input[name=password]').setValue('secret1')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(requests[0].body).toMatchObject({ identifier: 'mama', refresh_token: 'r-old' })
    wrapper.unmount()
  })

  it('a first download that never ends holds the sign-in back only for the time limit', async () => {
    vi.useFakeTimers()
    answers['/auth/login'] = authResult
    let finish: () => void = () => {}
    repo.initLocalSession.mockImplementationOnce(() => new Promise<void>((r) => (finish = r)))
    const { wrapper, router } = await mountAt('/login?redirect=/points')
    await wrapper.find('input[name=account]').setValue('mama')
    await wrapper.find('input[name=password]').setValue('secret1')
    await wrapper.find('form').trigger('submit')
    await vi.advanceTimersByTimeAsync(14000)
    expect(router.currentRoute.value.path).toBe('/login')
    expect(wrapper.find('button.login-submit').text()).toBe('请稍候…')
    await vi.advanceTimersByTimeAsync(1000)
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/points')
    expect(repo.load).toHaveBeenCalledTimes(1)
    finish()
    await flushPromises()
    expect(repo.load).toHaveBeenCalledTimes(2)
    wrapper.unmount()
  })

  it('a local store failure after signing in shows the network text and stays', async () => {
    answers['/auth/login'] = authResult
    repo.initLocalSession.mockRejectedValueOnce(new Error('IndexedDB refused'))
    const { wrapper, router } = await mountAt('/login')
    await wrapper.find('input[name=account]').setValue('mama')
    await wrapper.find('input[name=password]').setValue('secret1')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('.line-error').text()).toBe('网络异常，请稍后重试')
    expect(router.currentRoute.value.path).toBe('/login')
    wrapper.unmount()
  })

  it.each<[string, Answer | 'network', string]>([
    ['a refused password', { status: 401, body: { code: 40100, message: 'invalid credentials', data: null } }, '账号或密码错误'],
    ['a server message', { status: 429, body: { code: 42900, message: '尝试次数过多', data: null } }, '尝试次数过多'],
    ['a network failure', 'network', '网络异常，请稍后重试'],
  ])('shows %s in the error line and stays', async (_name, answer, text) => {
    if (answer === 'network') vi.mocked(fetch).mockRejectedValueOnce(new TypeError('Failed to fetch'))
    else answers['/auth/login'] = answer
    const { wrapper, router } = await mountAt('/login')
    await wrapper.find('input[name=account]').setValue('mama')
    await wrapper.find('input[name=password]').setValue('wrong1')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('.line-error').text()).toBe(text)
    expect(router.currentRoute.value.path).toBe('/login')
    expect(wrapper.find('button.login-submit').text()).toBe('登录')
    wrapper.unmount()
  })

  it('refuses a bad registration before sending anything', async () => {
    const { wrapper } = await mountAt('/login')
    await wrapper.find('.login-links button').trigger('click')
    expect(wrapper.find('h1').text()).toBe('注册账号')
    const fill = async (name: string, value: string) => wrapper.find(`input[name=${name}]`).setValue(value)
    await fill('email', 'a@example.com')
    await fill('email-code', '123456')
    await fill('phone', '138')
    await fill('account', 'mama')
    await fill('password', 'secret1')
    await fill('password-confirm', 'secret1')
    await fill('parent-pin', '12a4')
    await fill('parent-pin-confirm', '12a4')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('.line-error').text()).toBe('家长码必须是 4 位数字')
    expect(requests).toEqual([])
    wrapper.unmount()
  })

  it('counts the registration code down from 60 s and then offers to resend', async () => {
    vi.useFakeTimers()
    answers['/auth/email-code'] = ok({ dev_code: '999999' })
    const { wrapper } = await mountAt('/login')
    await wrapper.find('.login-links button').trigger('click')
    const button = () => wrapper.find('button.code-button')
    expect(button().attributes('disabled')).toBeDefined()
    await wrapper.find('input[name=email]').setValue('a@example.com')
    expect(button().text()).toBe('获取验证码')
    await button().trigger('click')
    await flushPromises()
    expect(requests.at(-1)).toEqual({ path: '/auth/email-code', body: { purpose: 'register', email: 'a@example.com' } })
    expect(wrapper.find('.line-notice').text()).toBe('验证码已发送至邮箱')
    expect(button().text()).toBe('60s')
    expect(button().attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(1000)
    expect(button().text()).toBe('59s')
    await vi.advanceTimersByTimeAsync(58000)
    expect(button().text()).toBe('1s')
    await vi.advanceTimersByTimeAsync(1000)
    expect(button().text()).toBe('重新发送')
    expect(button().attributes('disabled')).toBeUndefined()
    expect((wrapper.find('input[name=email-code]').element as HTMLInputElement).value).toBe('')
    wrapper.unmount()
  })

  it('resets a forgotten password and comes back to sign in with the account filled', async () => {
    answers['/auth/password/forgot'] = ok()
    answers['/auth/password/reset'] = ok()
    const { wrapper } = await mountAt('/login')
    await wrapper.find('input[name=account]').setValue('mama')
    await wrapper.find('input[name=password]').setValue('forgotten')
    await wrapper.findAll('.login-links button')[1].trigger('click')
    const dialog = wrapper.find('.dialog')
    expect((dialog.find('input[name=forgot-account]').element as HTMLInputElement).value).toBe('mama')
    await dialog.find('button.code-button').trigger('click')
    await flushPromises()
    expect(requests.at(-1)).toEqual({ path: '/auth/password/forgot', body: { identifier: 'mama' } })
    await dialog.find('input[name=forgot-code]').setValue('123456')
    await dialog.find('input[name=forgot-new-password]').setValue('newpass1')
    await dialog.trigger('submit')
    await flushPromises()
    expect(requests.at(-1)).toEqual({
      path: '/auth/password/reset',
      body: { identifier: 'mama', code: '123456', new_password: 'newpass1' },
    })
    expect(wrapper.find('.dialog-layer').isVisible()).toBe(false)
    expect(wrapper.find('.line-notice').text()).toBe('密码已重置，请使用新密码登录')
    expect((wrapper.find('input[name=password]').element as HTMLInputElement).value).toBe('')
    expect((wrapper.find('input[name=account]').element as HTMLInputElement).value).toBe('mama')
    wrapper.unmount()
  })

  it('a refused reset code stays in the dialog with its message', async () => {
    answers['/auth/password/reset'] = { status: 401, body: { code: 40100, message: 'invalid or expired reset code' } }
    const { wrapper } = await mountAt('/login')
    await wrapper.findAll('.login-links button')[1].trigger('click')
    const dialog = wrapper.find('.dialog')
    await dialog.find('input[name=forgot-account]').setValue('mama')
    await dialog.find('input[name=forgot-code]').setValue('000000')
    await dialog.find('input[name=forgot-new-password]').setValue('newpass1')
    await dialog.trigger('submit')
    await flushPromises()
    expect(dialog.find('.line-error').text()).toBe('验证码错误或已过期')
    expect(wrapper.find('.dialog-layer').isVisible()).toBe(true)
    wrapper.unmount()
  })
})

describe('server box', () => {
  function standInShell(answer: unknown) {
    const invoke = vi.fn(async () => answer)
    window.__TARNOVELI_INTERNALS__ = { invoke } as never
    window.__TARNOVELI__ = { core: { invoke } } as never
    return invoke
  }

  it('is not there outside the shell', async () => {
    const { wrapper } = await mountAt('/login')
    expect(wrapper.find('.server-box').exists()).toBe(false)
    wrapper.unmount()
  })

  it('saves a typed address for the next request and restores the shell default', async () => {
    const invoke = standInShell({ api_base: 'https://shell.example/api/v1' })
    window.__TARNOVELI_API_BASE__ = 'https://start.example/api/v1'
    answers['/auth/login'] = ok(null)
    const { wrapper } = await mountAt('/login')
    const toggle = wrapper.find('.server-toggle')
    expect(toggle.text()).toBe('服务器start.example▸')
    await toggle.trigger('click')
    const input = wrapper.find('.server-input')
    expect((input.element as HTMLInputElement).value).toBe('https://start.example/api/v1')

    await input.setValue(' http://127.0.0.1:9000// ')
    await wrapper.find('.server-save').trigger('click')
    await flushPromises()
    expect(localStorage.getItem('tv_api_base_override')).toBe('http://127.0.0.1:9000/api/v1')
    expect(window.__TARNOVELI_API_BASE__).toBe('http://127.0.0.1:9000/api/v1')
    expect(wrapper.find('.line-notice').text()).toBe('服务器地址已保存')
    expect(wrapper.find('.server-toggle').text()).toBe('服务器127.0.0.1:9000▾')
    await wrapper.find('input[name=account]').setValue('mama')
    await wrapper.find('input[name=password]').setValue('secret1')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(vi.mocked(fetch).mock.calls.at(-1)?.[0]).toBe('http://127.0.0.1:9000/api/v1/auth/login')

    await wrapper.find('.server-input').setValue('')
    await wrapper.find('.server-save').trigger('click')
    await flushPromises()
    expect(invoke).toHaveBeenCalledWith('get_api_base', undefined)
    expect(localStorage.getItem('tv_api_base_override')).toBeNull()
    expect(window.__TARNOVELI_API_BASE__).toBe('https://shell.example/api/v1')
    expect((wrapper.find('.server-input').element as HTMLInputElement).value).toBe('https://shell.example/api/v1')
    expect(wrapper.find('.line-notice').text()).toBe('已恢复默认服务器')
    wrapper.unmount()
  })

  it('reads an address without a scheme, refuses one that is none, and says when plain http is not encrypted', async () => {
    standInShell({ api_base: 'https://shell.example/api/v1' })
    const { wrapper } = await mountAt('/login')
    await wrapper.find('.server-toggle').trigger('click')
    const saveAs = async (text: string) => {
      await wrapper.find('.server-input').setValue(text)
      await wrapper.find('.server-save').trigger('click')
      await flushPromises()
    }
    await saveAs('192.168.1.5:8787')
    expect(localStorage.getItem('tv_api_base_override')).toBe('http://192.168.1.5:8787/api/v1')
    expect(wrapper.find('.server-warning').exists()).toBe(false)
    expect((wrapper.find('.server-input').element as HTMLInputElement).value).toBe('http://192.168.1.5:8787/api/v1')
    expect(wrapper.find('.line-notice').text()).toBe('服务器地址已保存')

    await saveAs('ftp://files.example')
    expect(wrapper.find('.server-error').text()).toBe('服务器地址需以 http:// 或 https:// 开头')
    expect(localStorage.getItem('tv_api_base_override')).toBe('http://192.168.1.5:8787/api/v1')
    expect(window.__TARNOVELI_API_BASE__).toBe('http://192.168.1.5:8787/api/v1')

    await saveAs('http://far.example:8787')
    expect(wrapper.find('.server-error').exists()).toBe(false)
    expect(localStorage.getItem('tv_api_base_override')).toBe('http://far.example:8787/api/v1')
    expect(wrapper.find('.line-notice').text()).toBe('服务器地址已保存')
    expect(wrapper.find('.server-warning').text()).toBe('这是不加密的 http 连接，密码和家庭数据可能被他人看到，建议改用 https。')
    await saveAs('https://far.example:8787')
    expect(wrapper.find('.server-warning').exists()).toBe(false)
    wrapper.unmount()
  })
})
