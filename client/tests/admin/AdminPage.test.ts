// @vitest-environment jsdom
// The administration page over the real repository on a fresh IndexedDB.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { freshRepo, rows, type Repo } from '../day/repoPage'
import { waitFor } from '../waitFor'
import { expectDropped } from '../dropped'

let repo: Repo
let router: Router
let wrapper: VueWrapper
let seriesAnswer: unknown

beforeEach(async () => {
  localStorage.clear()
  sessionStorage.clear()
  repo = await freshRepo()
  seriesAnswer = { items: [] }
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      const body = String(url).includes('/bilibili/recommend') ? { code: 0, message: 'ok', data: seriesAnswer } : { code: 50300, message: '离线', data: null }
      return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } })
    }),
  )
  vi.stubGlobal(
    'confirm',
    vi.fn(() => true),
  )
})

afterEach(() => {
  wrapper?.unmount()
  vi.unstubAllGlobals()
})

async function open(path: string) {
  const AdminPage = (await import('@/pages/admin/AdminPage.vue')).default
  router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/admin', component: AdminPage }] })
  await router.push(path)
  wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
  await waitFor(() => expect(wrapper.find('.admin-page').exists()).toBe(true))
  await settle()
}

async function settle() {
  for (let i = 0; i < 5; i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 0))
  }
}

const unlock = () => sessionStorage.setItem('tv_parent_pin_unlocked_until', String(Date.now() + 600_000))
const button = (text: string, scope: VueWrapper | ReturnType<VueWrapper['get']> = wrapper) => scope.findAll('button').find((b) => b.text() === text)!
const errorLine = () => (wrapper.find('[role="alert"]').exists() ? wrapper.get('[role="alert"]').text() : '')

describe('tabs', () => {
  it('opens the children tab and names it in the address when the query has none, and follows the frame links', async () => {
    await open('/admin')
    await waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/admin?tab=children'))
    expect(wrapper.get('.hero-title').text()).toBe('宝贝档案')
    await router.push('/admin?tab=courses')
    await settle()
    expect(wrapper.get('.hero-title').text()).toBe('课程库')
    await button('宝贝档案').trigger('click')
    await settle()
    expect(router.currentRoute.value.query.tab).toBe('children')
  })
})

describe('children', () => {
  it('asks for the PIN first and leaves the page as it was when the question is cancelled', async () => {
    // the fake server answers the PIN status as unavailable
    expectDropped('parent PIN: status')
    await repo.store.upsertLocal('child', { id: 'a', name: '小米', status: 'active' }, { op: 'create' })
    await open('/admin?tab=children')
    await button('+ 添加宝贝').trigger('click')
    await settle()
    expect(wrapper.find('[role="dialog"]').exists()).toBe(true)
    await wrapper.get('[data-testid="pin-backdrop"]').trigger('click')
    await settle()
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
    expect(wrapper.find('input[name="child-name"]').exists()).toBe(false)
  })

  it('names the genders in its form with the words of the welcome page and of the child cards', async () => {
    unlock()
    await open('/admin?tab=children')
    await button('+ 添加宝贝').trigger('click')
    await settle()
    const options = wrapper.findAll('select[name="child-gender"] option').map((o) => o.text())
    expect(options).toEqual(['性别', '男孩', '女孩', '其他', '暂不填写'])
    await wrapper.get('input[name="child-name"]').setValue('豆豆')
    await wrapper.get('input[name="child-birth-year"]').setValue('2019')
    await wrapper.get('select[name="child-gender"]').setValue('prefer_not_to_say')
    await wrapper.get('form.child-form').trigger('submit')
    await settle()
    expect(wrapper.get('.child-card').text()).toContain('暂不填写')
  })

  it('adds, edits and deletes children; the current badge moves to the first child', async () => {
    unlock()
    await repo.store.upsertLocal('child', { id: 'a', name: '小米', sort_no: 0, birth_year: 2016, status: 'active' }, { op: 'create' })
    await open('/admin?tab=children')

    await button('+ 添加宝贝').trigger('click')
    await settle()
    await wrapper.get('input[name="child-name"]').setValue('豆豆')
    await wrapper.get('input[name="child-birth-year"]').setValue('2019')
    await wrapper.get('select[name="child-salutation"]').setValue('custom')
    await wrapper.get('input[name="child-custom-salutation"]').setValue('豆豆加油')
    await wrapper.get('form.child-form').trigger('submit')
    await settle()
    const added = (await rows(repo.store, 'child')).find((c) => c.name === '豆豆')!
    expect(added).toMatchObject({ birth_year: 2019, color: '#4a90d9', salutation_preference: 'custom', custom_salutation: '豆豆加油', sort_no: 0 })

    // select the new child, then edit the first one with its year emptied
    const cards = () => wrapper.findAll('.child-card')
    await cards()[1]!.trigger('click')
    expect(cards()[1]!.text()).toContain('当前使用')
    await button('编辑', cards()[0]!).trigger('click')
    await settle()
    await wrapper.get('input[name="child-birth-year"]').setValue('')
    await wrapper.get('input[name="child-grade"]').setValue(' 三年级 ')
    await wrapper.get('form.child-form').trigger('submit')
    await settle()
    expect((await rows(repo.store, 'child')).find((c) => c.id === 'a')).toMatchObject({ birth_year: 2016, grade: '三年级', color: '#4a90d9' })

    await button('删除', cards()[1]!).trigger('click')
    await settle()
    expect(window.confirm).toHaveBeenCalledWith('确定删除「豆豆」吗？其课表和历史记录会保留但不再显示。')
    expect(cards()).toHaveLength(1)
    expect(cards()[0]!.text()).toContain('当前使用')
    expect(localStorage.getItem('tarnoveli_current_child')).toBe('a')
  })
})

describe('the course library', () => {
  async function seedLibrary() {
    await repo.store.upsertLocal('course_category', { id: 'math', name: '小学数学', sort_no: 0 }, { op: 'create' })
    await repo.store.upsertLocal(
      'course',
      { id: 'c1', name: '口算', category_id: 'math', default_duration_minutes: 30, default_points: 5, source: 'preset', status: 'active' },
      { op: 'create' },
    )
  }

  it('refuses to delete a category that still holds a course and keeps it', async () => {
    await seedLibrary()
    await open('/admin?tab=courses')
    await button('管理分类').trigger('click')
    await button('删除', wrapper.get('.category-box')).trigger('click')
    await settle()
    expect(errorLine()).toBe('该分类下仍有 1 门课程，请先移除或归档课程')
    expect(await rows(repo.store, 'course_category')).toHaveLength(1)
  })

  it('does not create the course twice when its link write failed and the save is repeated', async () => {
    seriesAnswer = { items: [{ id: 7, url: 'javascript:alert(1)', title: '坏系列' }] }
    await open('/admin?tab=courses')
    await button('+ 自定义课程').trigger('click')
    await settle()
    await wrapper.get('input[name="course-name"]').setValue('围棋')
    await button('B站推荐').trigger('click')
    await settle()
    await wrapper.get('select[name="course-series"]').setValue('javascript:alert(1)')
    await wrapper.get('form.course-form').trigger('submit')
    await settle()
    expect(errorLine()).toBe('链接地址需以 http:// 或 https:// 开头')
    await wrapper.get('select[name="course-series"]').setValue('')
    await wrapper.get('input[name="course-link"]').setValue('https://go.example/learn')
    await wrapper.get('form.course-form').trigger('submit')
    await settle()
    const courses = await rows(repo.store, 'course')
    expect(courses.map((c) => c.name)).toEqual(['围棋'])
    expect(await rows(repo.store, 'course_link')).toEqual([
      expect.objectContaining({ course_id: courses[0]!.id, kind: 'web', url: 'https://go.example/learn', title: '围棋网页' }),
    ])
    expect(wrapper.find('form.course-form').exists()).toBe(false)
  })

  it.each<[string, Record<string, string>, string]>([
    ['an emptied duration', { 'course-duration': '' }, '课程时长需为 5 到 600 分钟的整数'],
    ['emptied points', { 'course-points': '' }, '课程积分需为 0 到 9999 的整数'],
    ['99,999,999 points', { 'course-points': '99999999' }, '课程积分需为 0 到 9999 的整数'],
    ['a script link', { 'course-link': 'javascript:alert(1)' }, '课程链接需以 http:// 或 https:// 开头'],
  ])('refuses %s before writing anything', async (_, fields, message) => {
    await open('/admin?tab=courses')
    await button('+ 自定义课程').trigger('click')
    await settle()
    await wrapper.get('input[name="course-name"]').setValue('围棋')
    for (const [name, value] of Object.entries(fields)) await wrapper.get(`input[name="${name}"]`).setValue(value)
    await wrapper.get('form.course-form').trigger('submit')
    await settle()
    expect(errorLine()).toBe(message)
    expect(await rows(repo.store, 'course')).toEqual([])
  })

  it('edits a course: the five fields go to the course, a chosen series and the emptied web link to the links', async () => {
    await seedLibrary()
    await repo.store.upsertLocal(
      'course_link',
      { id: 'l1', course_id: 'c1', kind: 'web', platform: 'any', title: '口算网页', url: 'https://old.example', sort_no: 0 },
      { op: 'create' },
    )
    seriesAnswer = { items: [{ id: 1, url: 'https://www.bilibili.com/video/BV1xx', title: '口算天天练', up_name: '老师' }] }
    await open('/admin?tab=courses')
    expect(wrapper.get('.course-card').attributes('style')).toContain('var(--tv-pastel-sun)')
    await button('编辑').trigger('click')
    await settle()
    expect((wrapper.get('input[name="course-link"]').element as HTMLInputElement).value).toBe('https://old.example')
    await wrapper.get('input[name="course-points"]').setValue('8')
    await wrapper.get('input[name="course-link"]').setValue('')
    await button('B站推荐').trigger('click')
    await settle()
    await wrapper.get('select[name="course-series"]').setValue('https://www.bilibili.com/video/BV1xx')
    await wrapper.get('form.course-form').trigger('submit')
    // the form closes once the course and both links are written: a fixed number of turns is not enough on a loaded machine
    await waitFor(() => expect(wrapper.find('form.course-form').exists()).toBe(false))
    const [course] = await rows(repo.store, 'course')
    expect(course).toMatchObject({ name: '口算', category_id: 'math', default_duration_minutes: 30, default_points: 8, remark: null })
    expect(course).not.toHaveProperty('link')
    expect(await rows(repo.store, 'course_link')).toEqual([
      expect.objectContaining({ kind: 'bilibili', platform: 'any', url: 'https://www.bilibili.com/video/BV1xx', title: '口算天天练' }),
    ])
    await waitFor(() => expect(wrapper.get('.course-line').text()).toBe('30 分钟 · 8 积分 · 预设课程'))
  })

  it.each<[string, unknown, string]>([
    ['an empty name', null, '先填写课程名称'],
    ['no matching series', { items: [] }, '暂时没有匹配的已审核 B 站系列'],
    ['an answer without a list', {}, '暂时没有匹配的已审核 B 站系列'],
  ])('recommendations: %s', async (_, answer, message) => {
    seriesAnswer = answer
    await open('/admin?tab=courses')
    await button('+ 自定义课程').trigger('click')
    await settle()
    if (answer !== null) await wrapper.get('input[name="course-name"]').setValue('围棋')
    await button('B站推荐').trigger('click')
    await settle()
    expect(errorLine()).toBe(message)
  })
})
