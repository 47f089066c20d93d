// @vitest-environment jsdom
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { entityStores } from '@/core/data/store'
import { deviceDetail, deviceName, isThisDevice, looksLikePhone, refusedRow, stamp, statusRows } from '@/pages/account/accountRules'
import { fakeApi, json, type Answer, type ApiRoutes, type SeenRequest } from '../core/fakeHttp'
import { waitFor } from '../waitFor'
import { writeAsAnOlderVersion } from '../olderVersion'

describe('device rows', () => {
  it.each([
    [
      { device_name: '妈妈的电脑', device_id: 'd1', platform: 'linux', last_seen_at: '2025-03-05T20:15:09+08:00' },
      '妈妈的电脑',
      'linux · 最近活跃 2025-03-05 20:15',
    ],
    [{ device_name: '', device_id: 'd1', platform: '', created_at: '2025-03-01T08:00:00+08:00' }, 'd1', '未知平台 · 最近活跃 2025-03-01 08:00'],
    [{}, '未命名设备', '未知平台 · 最近活跃 —'],
  ])('%j shows %s', (device, name, detail) => {
    expect([deviceName(device), deviceDetail(device)]).toEqual([name, detail])
  })

  it.each([
    [{ device_id: 'here', current: false }, 'here', true],
    [{ device_id: 'other', current: true }, 'here', true],
    [{ device_id: 'other', current: false }, 'here', false],
    [{ device_id: '' }, '', false],
  ])('%j is this device (id %s): %s', (device, id, mark) => {
    expect(isThisDevice(device, id)).toBe(mark)
  })

  it('keeps the table in the answer order and shows an unknown store as it comes', () => {
    expect(statusRows({ user_pref: 9, child: 3, course_link: 5, users: 1 })).toEqual([
      { store: 'user_pref', label: '偏好设置', seq: 9 },
      { store: 'child', label: '宝贝', seq: 3 },
      { store: 'course_link', label: '课程链接', seq: 5 },
      { store: 'users', label: 'users', seq: 1 },
    ])
    expect([stamp(''), stamp(undefined)]).toEqual(['—', '—'])
  })

  it('names every synced store in Chinese, each by a name of its own', () => {
    const labels = statusRows(Object.fromEntries(entityStores.map((store) => [store, 1]))).map((row) => row.label)
    expect(labels.filter((label) => !/^[\u4e00-\u9fff]+$/.test(label))).toEqual([])
    expect(new Set(labels).size).toBe(entityStores.length)
  })

  it.each([
    [{ action: 'create', entity_type: 'course', payload: { name: '很长的课程名' } }, '新增课程「很长的课程名」'],
    [{ action: 'update', entity_type: 'points_ledger', payload: { note: '加分' } }, '修改积分流水「加分」'],
    [{ action: 'delete', entity_type: 'lesson', payload: {} }, '删除课程安排'],
  ] as const)('a refused change %j reads %s', (op, what) => {
    expect(refusedRow({ key: 1, entity_id: 'x', client_ts: '', reason: '服务器的话', ...op, payload: { ...op.payload } })).toEqual({
      key: 1,
      what,
      why: '服务器的话',
    })
  })

  it.each([
    ['13800138000', true],
    ['+86 138 0013 8000', true],
    ['010-12345678', true],
    ['mama', false],
    ['mama@example.com', false],
    ['1234567', false],
    ['小米妈妈', false],
  ])('%s is taken as a phone number: %s', (text, phone) => expect(looksLikePhone(text)).toBe(phone))
})

let routes: ApiRoutes
let seen: SeenRequest[]
let wrapper: VueWrapper
const ok = (data: unknown = null) => json(200, { code: 0, message: 'ok', data })

beforeEach(() => {
  vi.resetModules()
  globalThis.indexedDB = new IDBFactory()
  localStorage.clear()
  localStorage.setItem('tarnoveli_access_token', 'a1')
  localStorage.setItem('tarnoveli_refresh_token', 'r1')
  localStorage.setItem('tarnoveli_user', JSON.stringify({ id: 'u1', username: 'mama' }))
  seen = []
  routes = {
    'GET /me/devices': ok([{ id: 'row-1', device_name: '', device_id: 'web-1', platform: 'web', last_seen_at: '2025-03-05T20:15:00+08:00' }]),
    'GET /sync/status': ok({ healthy: true, server_cursor: 12, server_time: '2025-03-05T20:16:30+08:00', tables: { child: 3, course: 12 } }),
  }
  vi.stubGlobal('fetch', vi.fn(fakeApi(routes, seen)))
})

afterEach(() => {
  wrapper?.unmount()
  vi.unstubAllGlobals()
})

async function open() {
  const AccountPage = (await import('@/pages/account/AccountPage.vue')).default
  wrapper = mount(AccountPage)
  await flushPromises()
  await flushPromises()
}

const button = (text: string) => wrapper.findAll('button').find((b) => b.text() === text)!
const lines = () => ({
  error: wrapper.find('[role="alert"]').exists() ? wrapper.get('[role="alert"]').text() : '',
  notice: wrapper.find('[role="status"]').exists() ? wrapper.get('[role="status"]').text() : '',
})

describe('AccountPage', () => {
  it('shows a change the server refused for good with its reason, and discards it', async () => {
    const store = await import('@/core/data/store')
    await store.bindUser('u1')
    await writeAsAnOlderVersion(store, 'course', { id: 'long', name: '一'.repeat(45) })
    const database = (await store.ensureLocalDb())!
    const [{ key, op }] = await store.readOutbox(database)
    const flag = database.transaction('outbox', 'readwrite')
    flag.objectStore('outbox').put({ ...op, status: 'error', error: 'name 最多 40 个字' }, key)
    await store.transactionDone(flag)
    await open()
    await waitFor(() => expect(wrapper.find('.refused-op').exists()).toBe(true))
    expect(wrapper.findAll('.refused-op').map((row) => row.text())).toEqual([`新增课程「${'一'.repeat(45)}」name 最多 40 个字放弃这条更改`])
    await button('放弃这条更改').trigger('click')
    await waitFor(async () => expect(await store.readOutbox(database)).toEqual([]))
    await waitFor(() => expect(wrapper.find('.refused-op').exists()).toBe(false))
    expect(lines().notice).toBe('已放弃这条更改')
    expect(await store.getRawRow('course', 'long')).toBeUndefined()
  })

  it('pushes what this device changed before it signs out everywhere, and stays signed in when that fails', async () => {
    const store = await import('@/core/data/store')
    await store.bindUser('u1')
    await store.upsertLocal('child', { id: 'kid', name: '小米' }, { op: 'create' })
    routes['POST /sync/push'] = json(429, { code: 42900, message: '操作过于频繁，请稍后再试', data: null })
    await open()
    await button('退出全部设备').trigger('click')
    await flushPromises()
    await waitFor(() => expect(lines().error).toBe('操作过于频繁，请稍后再试'))
    expect(seen.some((r) => r.url.endsWith('/auth/logout-all'))).toBe(false)
    expect(localStorage.getItem('tarnoveli_access_token')).toBe('a1')
  })

  it('marks the row of this device "本机"', async () => {
    localStorage.setItem('tarnoveli_device_id', 'shell-1')
    routes['GET /me/devices'] = ok([
      { id: 'row-1', device_name: 'Chrome 浏览器', device_id: 'web-1', platform: 'Linux', last_seen_at: '2025-03-05T20:15:00+08:00' },
      { id: 'row-2', device_name: 'Velmora 桌面版 · family-pc', device_id: 'shell-1', platform: 'Linux', last_seen_at: '2025-03-05T20:16:00+08:00' },
    ])
    await open()
    expect(wrapper.findAll('.device-name').map((n) => n.text())).toEqual(['Chrome 浏览器', 'Velmora 桌面版 · family-pc本机'])
  })

  it('removes the only device at once and says so', async () => {
    routes['DELETE /me/devices/row-1'] = ok()
    await open()
    expect(wrapper.get('.device').text()).toContain('web · 最近活跃 2025-03-05 20:15')
    expect(wrapper.find('.this-device').exists()).toBe(false)
    await button('移除').trigger('click')
    await flushPromises()
    expect(wrapper.text()).toContain('暂无设备记录')
    expect(lines().notice).toBe('设备已移除')
  })

  it('keeps a status shown before when a refresh fails, and says "同步服务暂不可用" when none loaded', async () => {
    routes['GET /sync/status'] = [routes['GET /sync/status'] as Answer, json(503, { code: 50300, message: '忙', data: null })]
    await open()
    expect(wrapper.get('.tables').text()).toBe('数据表序列号宝贝3课程12')
    expect(wrapper.get('.facts').text()).toContain('服务器时间2025-03-05 20:16')
    await button('刷新').trigger('click')
    await flushPromises()
    expect(wrapper.get('.facts').text()).toContain('同步游标12')
    wrapper.unmount()

    routes['GET /sync/status'] = json(503, { code: 50300, message: '忙', data: null })
    await open()
    expect(wrapper.text()).toContain('同步服务暂不可用')
  })

  it('changes the password by the mailed code, then hides the code boxes and keeps the account', async () => {
    routes['POST /auth/password/forgot'] = ok({ dev_code: '999999' })
    routes['POST /auth/password/reset'] = ok()
    await open()
    expect((wrapper.get('input[name="account-identifier"]').element as HTMLInputElement).value).toBe('mama')
    await button('发送验证码').trigger('click')
    await flushPromises()
    expect(lines().notice).toBe('验证码已发送')
    expect(button('重新发送').exists()).toBe(true)
    await wrapper.get('input[name="account-code"]').setValue(' 123456 ')
    await wrapper.get('input[name="account-new-password"]').setValue('new-pass-1')
    await wrapper.get('form.password-form').trigger('submit')
    await flushPromises()
    expect(seen.find((r) => r.url.endsWith('/auth/password/reset'))!.body).toEqual({ identifier: 'mama', code: '123456', new_password: 'new-pass-1' })
    expect(lines().notice).toBe('密码已修改，所有设备已退出，请重新登录')
    expect(wrapper.find('input[name="account-code"]').exists()).toBe(false)
    expect((wrapper.get('input[name="account-identifier"]').element as HTMLInputElement).value).toBe('mama')
  })

  it('sends the code for a user whose own name is shaped like a phone number', async () => {
    localStorage.setItem('tarnoveli_user', JSON.stringify({ id: 'u2', username: '13800138000' }))
    routes['POST /auth/password/forgot'] = ok()
    await open()
    await button('发送验证码').trigger('click')
    await flushPromises()
    expect(lines()).toEqual({ error: '', notice: '验证码已发送' })
    expect(seen.find((r) => r.url.endsWith('/auth/password/forgot'))!.body).toEqual({ identifier: '13800138000' })
  })

  it.each<[string, string, Answer | null, string]>([
    ['a phone number', '13800138000', null, '请填写用户名或邮箱，暂不支持用手机号找回'],
    ['a refused send', 'mama', json(429, { code: 42900, message: '发送太频繁，请稍后再试', data: null }), '发送太频繁，请稍后再试'],
  ])('reports %s in the error line without the sent notice', async (_, account, answer, message) => {
    if (answer) routes['POST /auth/password/forgot'] = answer
    await open()
    await wrapper.get('input[name="account-identifier"]').setValue(account)
    await button('发送验证码').trigger('click')
    await flushPromises()
    expect(lines()).toEqual({ error: message, notice: '' })
    expect(seen.filter((r) => r.url.endsWith('/auth/password/forgot'))).toHaveLength(answer ? 1 : 0)
    expect(wrapper.find('input[name="account-code"]').exists()).toBe(false)
  })

  it('signs out everywhere with an empty request, clears the session and reloads; a refusal enables the button again', async () => {
    const { pageNavigation } = await import('@/core/frame/pageNavigation')
    const reload = vi.spyOn(pageNavigation, 'reload').mockImplementation(() => {})
    routes['POST /auth/logout-all'] = [json(500, { code: 50000, message: '', data: null }), ok()]
    await open()
    await button('退出全部设备').trigger('click')
    await waitFor(() => expect(lines().error).toBe('请求失败'))
    expect(button('退出全部设备').attributes('disabled')).toBeUndefined()
    await button('退出全部设备').trigger('click')
    await waitFor(() => expect(reload).toHaveBeenCalledOnce())
    const request = seen.filter((r) => r.url.endsWith('/auth/logout-all'))[1]!
    expect([request.body, request.headers['Content-Type']]).toEqual([undefined, undefined])
    expect(localStorage.getItem('tarnoveli_access_token')).toBeNull()
    expect(reload).toHaveBeenCalledOnce()
  })
})
