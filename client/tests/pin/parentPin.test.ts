// @vitest-environment jsdom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, json, type Answer, type ApiRoutes, type SeenRequest } from '../core/fakeHttp'
import { expectDropped } from '../dropped'

type Routes = ApiRoutes

let routes: Routes
let seen: SeenRequest[]

const ok = (data: unknown = null) => json(200, { code: 0, message: 'ok', data })
const refused = (status: number, message: string) => json(status, { code: status * 100, message, data: null })

beforeEach(() => {
  vi.resetModules()
  sessionStorage.clear()
  localStorage.clear()
  localStorage.setItem('tarnoveli_access_token', 'token')
  seen = []
  routes = {}
  vi.stubGlobal('fetch', vi.fn(fakeApi(routes, seen)))
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

const pinRequests = () => seen.filter((r) => r.url.includes('parent-pin')).map((r) => `${r.method} ${JSON.stringify(r.body)}`)

async function gate() {
  const { useParentPin } = await import('@/core/parentPin/useParentPin')
  return useParentPin
}

describe('useParentPin', () => {
  it('stays unlocked for 600,000 ms after a verification, on every page, without asking again', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2025-03-05T10:00:00Z'))
    routes['GET /users/me'] = ok({ id: 'u1', parent_pin_set: true })
    routes['POST /users/me/parent-pin/verify'] = ok({ verified: true })
    const useParentPin = await gate()
    const schedule = useParentPin()

    const first = schedule.requireUnlock('课表编辑')
    await flushPromises()
    expect([schedule.open.value, schedule.mode.value, schedule.title.value]).toEqual([true, 'verify', '课表编辑'])
    const { verifyParentPin } = await import('@/core/parentPin/parentPin')
    await verifyParentPin('1234')
    schedule.success()
    expect(await first).toBe(true)
    expect(schedule.open.value).toBe(false)

    const admin = useParentPin()
    vi.setSystemTime(new Date(Date.now() + 599_999))
    expect(await admin.requireUnlock('宝贝编辑')).toBe(true)
    expect(admin.open.value).toBe(false)

    vi.setSystemTime(new Date(Date.now() + 1))
    const again = admin.requireUnlock('宝贝编辑')
    await flushPromises()
    expect(admin.open.value).toBe(true)
    admin.cancel()
    expect(await again).toBe(false)
    // the status is asked once and shared by both gates
    expect(seen.filter((r) => r.url.endsWith('/users/me'))).toHaveLength(1)
  })

  it.each<[string, string, Answer, string?]>([
    ['an account without a PIN', 'setup', ok({ id: 'u1', parent_pin_set: false })],
    ['a failed status request', 'setup', json(500, { code: 50000, message: '服务器错误', data: null }), 'parent PIN: status'],
    ['an account with a PIN', 'verify', ok({ id: 'u1', parent_pin_set: true })],
  ])('meets %s with the dialog in mode %s', async (_, mode, answer, dropped) => {
    if (dropped) expectDropped(dropped)
    routes['GET /users/me'] = answer
    const pin = (await gate())()
    void pin.requireUnlock()
    await flushPromises()
    expect([pin.open.value, pin.mode.value, pin.title.value]).toEqual([true, mode, '家长验证'])
  })

  it('answers a superseded request with false and the later one with the dialog', async () => {
    routes['GET /users/me'] = ok({ parent_pin_set: true })
    const pin = (await gate())()
    const earlier = pin.requireUnlock()
    await flushPromises()
    const later = pin.requireUnlock('设置')
    await flushPromises()
    expect(await earlier).toBe(false)
    pin.success()
    expect(await later).toBe(true)
    expect(pin.pinSet.value).toBe(true)
  })

  it.each<[string, boolean | null, string, string]>([
    ['a known PIN', true, 'reset', '修改家长码'],
    ['no PIN', false, 'setup', '设置家长码'],
    ['a status not asked yet (reload inside the unlock window)', null, 'reset', '修改家长码'],
  ])('opens the change-PIN dialog for %s', async (_, known, mode, title) => {
    routes['GET /users/me'] = ok({ parent_pin_set: true })
    const pin = (await gate())()
    if (known !== null) pin.pinSet.value = known
    pin.openChangePin()
    await flushPromises()
    expect([pin.open.value, pin.mode.value, pin.title.value]).toEqual([true, mode, title])
  })
})

// Drives the dialog like a user: digits on the keypad, the primary button, the left key, the password step.
type Step = { keys: string } | { type: string } | 'primary' | 'left' | 'delete' | { password: string } | 'passwordNext' | 'back'

async function run(wrapper: VueWrapper, steps: Step[]) {
  for (const step of steps) {
    if (step === 'primary') await wrapper.get('.pin-primary').trigger('click')
    else if (step === 'left') await wrapper.get('.pin-key-text').trigger('click')
    else if (step === 'delete') await wrapper.get('[aria-label="删除"]').trigger('click')
    else if (step === 'passwordNext') await wrapper.get('form.pin-password').trigger('submit')
    else if (step === 'back') await wrapper.get('.pin-secondary').trigger('click')
    else if ('keys' in step) {
      for (const key of step.keys) {
        const button = wrapper.findAll('.pin-key').find((b) => b.text() === key)
        await button!.trigger('click')
      }
    } else if ('type' in step) await wrapper.get('input[name="pin-digits"]').setValue(step.type)
    else await wrapper.get('input[name="pin-password"]').setValue(step.password)
    await flushPromises()
  }
}

async function dialog(mode: 'verify' | 'setup' | 'reset', props: Record<string, string> = {}) {
  const ParentPinModal = (await import('@/components/ParentPinModal.vue')).default
  return mount(ParentPinModal, { props: { mode, ...props }, attachTo: document.body })
}

const texts = (wrapper: VueWrapper) => ({
  title: wrapper.get('[role="dialog"] h2').text(),
  subtitle: wrapper.get('.pin-subtitle').text(),
  line: lineOf(wrapper),
})

// the error takes the hint's place under the dots; the password step has only the error
function lineOf(wrapper: VueWrapper) {
  const error = wrapper.find('[role="alert"]')
  const line = error.exists() ? error : wrapper.find('.pin-hint')
  return line.exists() ? line.text() : ''
}

describe('ParentPinModal', () => {
  interface Case {
    name: string
    mode: 'verify' | 'setup' | 'reset'
    answers?: Routes
    steps: Step[]
    requests: string[]
    emitted: string[]
    after?: Partial<ReturnType<typeof texts>>
  }
  const cases: Case[] = [
    {
      name: 'setup: two equal entries set the PIN without a password',
      mode: 'setup',
      answers: { 'PUT /users/me/parent-pin': ok({ parent_pin_set: true }) },
      steps: [{ keys: '1234' }, 'primary', { keys: '1234' }, 'primary'],
      requests: ['PUT {"pin":"1234"}'],
      emitted: ['success'],
    },
    {
      name: 'setup: two different entries go back to the first entry',
      mode: 'setup',
      steps: [{ keys: '1234' }, 'primary', { keys: '5678' }, 'primary'],
      requests: [],
      emitted: [],
      after: { subtitle: '设置 4 位家长码，用于保护课表与设置', line: '两次家长码不一致' },
    },
    {
      name: 'reset: the password goes with the new PIN',
      mode: 'reset',
      answers: { 'PUT /users/me/parent-pin': ok({ parent_pin_set: true }) },
      steps: [{ password: 'secret-1' }, 'passwordNext', { keys: '2468' }, 'primary', { keys: '2468' }, 'primary'],
      requests: ['PUT {"pin":"2468","password":"secret-1"}'],
      emitted: ['success'],
    },
    {
      name: 'reset: "返回" leads to the new-PIN steps without a password and the server decides',
      mode: 'reset',
      answers: { 'PUT /users/me/parent-pin': refused(403, '修改家长码需要验证登录密码') },
      steps: [{ password: 'typed' }, 'back', { keys: '1111' }, 'primary', { keys: '1111' }, 'primary'],
      requests: ['PUT {"pin":"1111"}'],
      emitted: [],
      after: { subtitle: '再输入一次确认', line: '修改家长码需要验证登录密码' },
    },
    {
      name: 'verify: the right PIN',
      mode: 'verify',
      answers: { 'POST /users/me/parent-pin/verify': ok({ verified: true }) },
      steps: [{ keys: '1234' }, 'primary'],
      requests: ['POST {"pin":"1234"}'],
      emitted: ['success'],
    },
    {
      name: 'verify: "忘记" asks the password, then sets a new PIN with it',
      mode: 'verify',
      answers: { 'PUT /users/me/parent-pin': ok({ parent_pin_set: true }) },
      steps: ['left', { password: 'pw-123456' }, 'passwordNext', { keys: '9090' }, 'primary', { keys: '9090' }, 'primary'],
      requests: ['PUT {"pin":"9090","password":"pw-123456"}'],
      emitted: ['success'],
    },
    {
      name: 'verify: three wrong entries, then a typed digit shows two tries left',
      mode: 'verify',
      answers: { 'POST /users/me/parent-pin/verify': refused(403, '家长码不正确') },
      steps: [{ keys: '1111' }, 'primary', { keys: '1111' }, 'primary', { keys: '1111' }, 'primary', { keys: '1' }],
      requests: ['POST {"pin":"1111"}', 'POST {"pin":"1111"}', 'POST {"pin":"1111"}'],
      emitted: [],
      after: { line: '还可尝试 2 次' },
    },
    {
      name: 'verify: a sixth try is still sent and the hint stops at 0',
      mode: 'verify',
      answers: { 'POST /users/me/parent-pin/verify': json(429, { code: 42900, message: '尝试次数过多，请稍后再试', data: null }) },
      steps: Array.from({ length: 6 }, (): Step[] => [{ type: '4321' }, 'primary'])
        .flat()
        .concat({ keys: '4' }),
      requests: Array(6).fill('POST {"pin":"4321"}'),
      emitted: [],
      after: { line: '还可尝试 0 次' },
    },
    {
      name: 'the hidden input keeps only the first four digits',
      mode: 'verify',
      answers: { 'POST /users/me/parent-pin/verify': ok({ verified: true }) },
      steps: [{ type: '1a2b3c45' }, 'primary'],
      requests: ['POST {"pin":"1234"}'],
      emitted: ['success'],
    },
    {
      name: 'the delete key takes back the last digit',
      mode: 'verify',
      answers: { 'POST /users/me/parent-pin/verify': ok({ verified: true }) },
      steps: [{ keys: '1239' }, 'delete', { keys: '4' }, 'primary'],
      requests: ['POST {"pin":"1234"}'],
      emitted: ['success'],
    },
    {
      name: 'setup: "取消" on the left key cancels',
      mode: 'setup',
      steps: ['left'],
      requests: [],
      emitted: ['cancel'],
    },
  ]

  it.each(cases)('$name', async ({ mode, answers, steps, requests, emitted, after }) => {
    Object.assign(routes, answers)
    const wrapper = await dialog(mode)
    await run(wrapper, steps)
    expect(pinRequests()).toEqual(requests)
    expect(Object.keys(wrapper.emitted()).filter((e) => e === 'success' || e === 'cancel')).toEqual(emitted)
    if (after) expect(texts(wrapper)).toMatchObject(after)
    wrapper.unmount()
  })

  it('shows the texts of each step and keeps the primary button off until four digits are typed', async () => {
    const wrapper = await dialog('reset')
    expect(texts(wrapper)).toEqual({ title: '修改家长码', subtitle: '先验证登录密码', line: '' })
    expect(wrapper.get('form.pin-password button[type="submit"]').attributes('disabled')).toBeDefined()
    await run(wrapper, [{ password: 'x' }, 'passwordNext'])
    expect(texts(wrapper)).toMatchObject({ subtitle: '设置新的 4 位家长码', line: '课表编辑、宝贝编辑、设置需要验证' })
    expect(wrapper.get('.pin-key-text').text()).toBe('取消')
    await run(wrapper, [{ keys: '123' }])
    expect(wrapper.get('.pin-primary').attributes('disabled')).toBeDefined()
    await run(wrapper, [{ keys: '45' }])
    expect(wrapper.findAll('.pin-dot.filled')).toHaveLength(4)
    expect(wrapper.get('.pin-primary').text()).toBe('下一步')
    await run(wrapper, ['primary'])
    expect(texts(wrapper)).toMatchObject({ subtitle: '再输入一次确认', line: '两次输入需一致' })
    expect(wrapper.get('.pin-primary').text()).toBe('确认设置')
    wrapper.unmount()

    const verify = await dialog('verify', { title: '宝贝编辑', message: '编辑宝贝前请验证' })
    expect(texts(verify)).toEqual({ title: '宝贝编辑', subtitle: '编辑宝贝前请验证', line: '课表编辑、宝贝编辑、设置需要验证' })
    expect([verify.get('.pin-key-text').text(), verify.get('.pin-primary').text()]).toEqual(['忘记', '验证'])
    await verify.setProps({ mode: 'setup', title: '' })
    expect(texts(verify)).toEqual({ title: '设置家长码', subtitle: '编辑宝贝前请验证', line: '家长码与登录密码分开' })
    verify.unmount()
  })

  it('keeps the step and the digits when setting fails, and cancels from the backdrop', async () => {
    routes['PUT /users/me/parent-pin'] = 'network down'
    const wrapper = await dialog('setup')
    await run(wrapper, [{ keys: '1234' }, 'primary', { keys: '1234' }, 'primary'])
    expect(texts(wrapper)).toMatchObject({ subtitle: '再输入一次确认', line: '设置失败' })
    expect(wrapper.findAll('.pin-dot.filled')).toHaveLength(4)
    expect(wrapper.get('.pin-dots').classes()).toContain('wrong')
    await wrapper.get('[data-testid="pin-backdrop"]').trigger('click')
    expect(wrapper.emitted('cancel')).toHaveLength(1)
    wrapper.unmount()
  })

  it('marks the session unlocked only after the server agreed', async () => {
    routes['POST /users/me/parent-pin/verify'] = [refused(403, '家长码不正确'), ok({ verified: true })]
    const { isParentPinUnlocked } = await import('@/core/parentPin/parentPin')
    const wrapper = await dialog('verify')
    await run(wrapper, [{ keys: '0000' }, 'primary'])
    expect(isParentPinUnlocked()).toBe(false)
    await run(wrapper, [{ keys: '1234' }, 'primary'])
    expect(isParentPinUnlocked()).toBe(true)
    wrapper.unmount()
  })
})
