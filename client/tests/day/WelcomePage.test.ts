// @vitest-environment jsdom
import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { freshRepo, rows, setLocalNow, type Repo } from './repoPage'
import { waitFor } from '../waitFor'

let repo: Repo
let wrapper: VueWrapper
let router: Router
let childrenSeenByGuard: number[]

beforeEach(async () => {
  setLocalNow('2025-03-05', '15:00')
  localStorage.clear()
  repo = await freshRepo()
  const WelcomePage = (await import('@/pages/auth/WelcomePage.vue')).default
  const { useChildren } = await import('@/core/data/repo/useChildren')
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/welcome', component: WelcomePage },
      { path: '/', component: { template: '<div />' } },
    ],
  })
  childrenSeenByGuard = []
  router.beforeEach((to) => {
    if (to.path === '/') childrenSeenByGuard.push(useChildren().children.value.length)
  })
  await router.push('/welcome')
  await router.isReady()
  wrapper = mount(WelcomePage, { global: { plugins: [router] } })
})
afterEach(() => {
  wrapper.unmount()
  vi.useRealTimers()
})

const submit = () => wrapper.get('form').trigger('submit')
const children = () => rows(repo.store, 'child')

describe('the first child', () => {
  it('creates the child without the cleared gender and reloads the children before opening "/"', async () => {
    await wrapper.get('input[name="name"]').setValue('  小米 ')
    await wrapper.get('[role="radio"][aria-checked="true"]').trigger('click') // clears 女孩
    await submit()
    await waitFor(() => expect(router.currentRoute.value.path).toBe('/'))
    const [child] = await children()
    expect(child).toMatchObject({ name: '小米', birth_year: 2017, sort_no: 0, grade: '三年级', salutation_preference: 'auto' })
    expect(child).not.toHaveProperty('custom_salutation', expect.anything())
    expect(child!.gender ?? null).toBeNull()
    expect(childrenSeenByGuard).toEqual([1])
  })

  it.each<[string, Record<string, string>, string]>([
    ['a custom salutation left blank', { name: '小米', salutation: 'custom', custom: '   ' }, '自定义称谓不能为空'],
    ['no birth year', { name: '小米', year: '' }, '请填写宝贝昵称和出生年份'],
  ])('refuses %s and creates nothing', async (_, values, message) => {
    await wrapper.get('input[name="name"]').setValue(values.name)
    if (values.year !== undefined) await wrapper.get('input[name="birth_year"]').setValue(values.year)
    if (values.salutation) await wrapper.get('select[name="salutation"]').setValue(values.salutation)
    if (values.custom !== undefined) await wrapper.get('input[name="custom_salutation"]').setValue(values.custom)
    await submit()
    expect(wrapper.get('[role="alert"]').text()).toBe(message)
    expect(await children()).toEqual([])
    expect(router.currentRoute.value.path).toBe('/welcome')
  })

  it('opens the start page once a late first download brings the account’s child', async () => {
    const { useChildren } = await import('@/core/data/repo/useChildren')
    await repo.seed.child('from-server', { name: '豆豆' })
    // what the start-up and the sign-in do when the download lands after they stopped waiting
    await useChildren().load(true)
    await waitFor(() => expect(router.currentRoute.value.path).toBe('/'))
  })

  it('a submit after the download landed creates no second child', async () => {
    await repo.seed.child('from-server', { name: '豆豆' })
    await wrapper.get('input[name="name"]').setValue('小米')
    await submit()
    await waitFor(() => expect(router.currentRoute.value.path).toBe('/'))
    expect((await children()).map((c) => c.name)).toEqual(['豆豆'])
  })

  it.each([
    ['with a child, opens the start page', [{ entity_id: 'k1', revision: 1, server_seq: 1, payload: { name: '豆豆' } }], '/'],
    ['without children, offers the form', [], '/welcome'],
  ])('shows that the family’s data is still arriving and offers no form until the server answers; an answer %s', async (_, items, path) => {
    const { session } = await import('@/core/data/session')
    const { downloadFirst } = await import('@/core/data/repo/firstDownload')
    let answer: ((response: Response) => void) | null = null
    vi.stubGlobal('fetch', () => new Promise<Response>((resolve) => (answer = resolve)))
    session.save('a', 'r', { id: 'u1' })
    const download = downloadFirst()
    await waitFor(() => expect(wrapper.find('[role="status"]').text()).toContain('正在接收家庭数据'))
    expect(wrapper.find('form').exists()).toBe(false)
    await waitFor(() => expect(answer).not.toBeNull())
    answer!(
      new Response(JSON.stringify({ code: 0, data: { entities: { child: { items } }, server_cursor: 1 } }), {
        headers: { 'Content-Type': 'application/json' },
      }),
    )
    await download
    await waitFor(() => expect(router.currentRoute.value.path).toBe(path))
    if (path === '/welcome') await waitFor(() => expect(wrapper.find('form').exists()).toBe(true))
    vi.unstubAllGlobals()
  })

  it('keeps the button disabled for a name of spaces and previews the greeting in the options', async () => {
    await wrapper.get('input[name="name"]').setValue('   ')
    expect(wrapper.get('button[type="submit"]').attributes('disabled')).toBeDefined()
    await wrapper.get('select[name="salutation"]').setValue('nickname')
    const options = wrapper.findAll('select[name="salutation"] option').map((o) => o.text())
    expect(options).toEqual(['自动：下午好，宝贝', '叫昵称：下午好，宝贝', '名字+同学：下午好，宝贝', '童趣称谓：下午好，宝贝', '自定义'])
  })
})
