// @vitest-environment jsdom
// The schedule page over a real local store: sequenced week loads, leaving the editor, saving into
// the right child, plans kept only when storage takes them, the lesson dialog's library writes, deep
// links, a week applied on another page and the competition gate.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { freshRepo, rows, setLocalNow, type Repo } from '../day/repoPage'
import { expectDropped } from '../dropped'
import { waitFor } from '../waitFor'

// Week answers of one child can be held back to arrive late; library link writes can be made to fail.
// A sync turn can be given what its pull brings.
const held = vi.hoisted(() => ({ child: '', waiting: [] as (() => void)[], failLinks: 0, syncTurns: 0, pulled: async () => {} }))
vi.mock('@/core/data/sync', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/core/data/sync')>()
  return {
    ...real,
    syncEngine: {
      ...real.syncEngine,
      freshTurn: async () => {
        held.syncTurns++
        await held.pulled()
      },
    },
  }
})
vi.mock('@/core/data/repo/weeks', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/core/data/repo/weeks')>()
  return {
    ...real,
    getWeekPlan: async (childId: string, week: string) => {
      if (childId === held.child) await new Promise<void>((resolve) => held.waiting.push(resolve))
      return real.getWeekPlan(childId, week)
    },
  }
})
vi.mock('@/core/data/repo/library', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/core/data/repo/library')>()
  return {
    ...real,
    upsertCourseLink: (...args: Parameters<typeof real.upsertCourseLink>) => {
      if (held.failLinks > 0) {
        held.failLinks--
        return Promise.reject(new Error('link store failed'))
      }
      return real.upsertCourseLink(...args)
    },
  }
})

let repo: Repo
let wrapper: VueWrapper | null = null
const MONDAY = '2026-12-14' // today is Wednesday 2026-12-16

const settle = async () => {
  for (let i = 0; i < 6; i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 5))
  }
}

async function openSchedule(path = '/schedule'): Promise<{ wrapper: VueWrapper; router: Router }> {
  const SchedulePage = (await import('@/pages/schedule/SchedulePage.vue')).default
  const blank = { template: '<div />' }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/schedule', component: SchedulePage },
      { path: '/', component: blank },
      { path: '/admin', component: blank },
      { path: '/market', component: blank },
      { path: '/ai-schedule', component: blank },
    ],
  })
  await router.push(path)
  await router.isReady()
  await (await import('@/core/data/repo/useChildren')).useChildren().load(true)
  wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
  await settle()
  return { wrapper, router }
}

const page = () => wrapper!
const button = (text: string) =>
  page()
    .findAll('button')
    .find((b) => b.text() === text)!
const pill = (name: string) =>
  page()
    .findAll('[aria-label="宝贝切换"] button')
    .find((b) => b.text().startsWith(name))!
const cards = () =>
  page()
    .findAll('.week-lesson .lesson-name')
    .map((n) => n.text())
const editor = async () => page().findComponent((await import('@/pages/schedule/editor/EditorView.vue')).default)
const lessonsOf = async (childId: string) =>
  (await rows(repo.store, 'lesson'))
    .filter((l) => l.child_id === childId)
    .map((l) => `${l.lesson_date} ${l.course_name} ${l.start_time}`)
    .sort()

async function startEditing() {
  await button('编辑课表').trigger('click')
  await settle()
}

// One module graph for the whole file, so the wrapped repository modules and the page share their
// store and error type; each test starts from emptied stores.
beforeAll(async () => {
  repo = await freshRepo()
})

beforeEach(async () => {
  setLocalNow('2026-12-16', '08:00')
  localStorage.clear()
  sessionStorage.clear()
  sessionStorage.setItem('tv_parent_pin_unlocked_until', String(Date.now() + 600_000))
  Element.prototype.scrollIntoView = vi.fn()
  held.child = ''
  held.waiting = []
  held.failLinks = 0
  held.syncTurns = 0
  held.pulled = async () => {}
  await repo.store.clearAllStores(await repo.store.requireLocalDb())
  await repo.seed.child('a', { name: '小米', sort_no: 1 })
  await repo.seed.child('b', { name: '豆豆', sort_no: 2 })
  await repo.store.upsertLocal(
    'course',
    { id: 'c-math', name: '数学', category_id: null, default_duration_minutes: 45, default_points: 3, status: 'active' },
    { op: 'create' },
  )
  ;(await import('@/core/data/repo/useChildren')).useChildren().select('a')
  // no server answers the AI quota here: the pill keeps showing none
  expectDropped('schedule: AI quota')
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('week loads', () => {
  it('never shows, copies or saves a late answer for the child left behind', async () => {
    await repo.seed.plan('a', MONDAY, [{ week_day: 1, start_time: '09:00', end_time: '09:45', course_name: '小米的课' }])
    await repo.seed.plan('b', MONDAY, [{ week_day: 2, start_time: '10:00', end_time: '10:30', course_name: '豆豆的课' }])
    await openSchedule()
    expect(cards()).toEqual(['小米的课'])

    held.child = 'a' // the next answer for 小米 arrives only after 豆豆's
    await button('下一周 ›').trigger('click')
    await settle()
    await pill('豆豆').trigger('click')
    await settle()
    held.waiting.forEach((release) => release())
    await settle()
    expect(page().get('.hero-title').text()).toBe('豆豆的周课表')
    expect(cards()).toEqual(['豆豆的课']) // next week inherits 豆豆's own week

    await startEditing()
    const edit = await editor()
    edit.vm.$emit('add-course', 'c-math', 3)
    edit.vm.$emit('save')
    await settle()
    expect(await lessonsOf('a')).toEqual(['2026-12-14 小米的课 09:00'])
    expect(await lessonsOf('b')).toEqual(['2026-12-15 豆豆的课 10:00', '2026-12-22 豆豆的课 10:00', '2026-12-23 数学 09:00'])
  })
})

describe('a week still being read', () => {
  it('can be neither edited nor kept as a plan until it is on the screen', async () => {
    await repo.seed.plan('b', MONDAY, [{ week_day: 2, start_time: '10:00', end_time: '10:30', course_name: '豆豆的课' }])
    await openSchedule()
    held.child = 'b'
    await pill('豆豆').trigger('click')
    await settle()
    expect(button('编辑课表').attributes('disabled')).toBeDefined()

    await button('AI 排课').trigger('click')
    await settle()
    await button('保存并进入').trigger('click')
    await settle()
    expect(page().get('.tv-error').text()).toBe('本周课表还没有读出来，请稍后再试')
    expect(localStorage.getItem('tv_saved_schedule_plans_v1')).toBeNull()

    held.child = ''
    held.waiting.forEach((release) => release())
    await settle()
    await startEditing()
    expect(
      page()
        .findAll('.paper-card .name')
        .map((n) => n.text()),
    ).toEqual(['豆豆的课'])
  })
})

describe('the comparison', () => {
  it('is titled for both children, not for the one shown before', async () => {
    await openSchedule()
    expect(page().get('.hero-title').text()).toBe('小米的周课表')
    await button('宝贝对比').trigger('click')
    await settle()
    expect(page().get('.hero-title').text()).toBe('宝贝周课表对比')
  })
})

describe('leaving the editor', () => {
  it.each([
    ['a child pill', () => pill('豆豆').trigger('click')],
    ['the week navigation', () => button('下一周 ›').trigger('click')],
    ['the mode buttons', () => button('宝贝对比').trigger('click')],
  ])('through %s asks first, and a refusal keeps the changes', async (_, leave) => {
    await openSchedule()
    await startEditing()
    ;(await editor()).vm.$emit('add-course', 'c-math', 1)
    await settle()
    await leave()
    await settle()
    expect(page().text()).toContain('放弃未保存的修改？')
    await button('继续编辑').trigger('click')
    await settle()
    expect((await editor()).exists()).toBe(true)
    expect(page().findAll('.paper-card')).toHaveLength(1)

    await leave()
    await settle()
    await button('放弃修改').trigger('click')
    await settle()
    expect((await editor()).exists()).toBe(false)
    expect(await rows(repo.store, 'lesson')).toEqual([])
  })

  it('through a route change asks, and an unchanged edit copy leaves without asking', async () => {
    const { router } = await openSchedule()
    await startEditing()
    await router.push('/admin')
    await settle()
    expect(router.currentRoute.value.path).toBe('/admin')

    await router.push('/schedule')
    await settle()
    await startEditing()
    ;(await editor()).vm.$emit('add-course', 'c-math', 1)
    await settle()
    const leaving = router.push('/admin')
    await settle()
    expect(page().text()).toContain('放弃未保存的修改？')
    await button('继续编辑').trigger('click')
    await leaving
    expect(router.currentRoute.value.path).toBe('/schedule')
  })

  it('through a reload or a closed tab meets the browser’s leave prompt while changes are unsaved, and only then', async () => {
    const unload = () => {
      const event = new Event('beforeunload', { cancelable: true })
      window.dispatchEvent(event)
      return event.defaultPrevented
    }
    await openSchedule()
    await startEditing()
    expect(unload()).toBe(false)
    ;(await editor()).vm.$emit('add-course', 'c-math', 1)
    await settle()
    expect(unload()).toBe(true)
    ;(await editor()).vm.$emit('save')
    await settle()
    expect((await editor()).exists()).toBe(false)
    expect(unload()).toBe(false)
  })
})

describe('saving', () => {
  it('places two dropped courses, saves them and shows a refused overlap with its times', async () => {
    await openSchedule()
    await startEditing()
    const edit = await editor()
    edit.vm.$emit('add-course', 'c-math', 1)
    edit.vm.$emit('add-course', 'c-math', 1)
    await settle()
    expect(page().get('.notice').text()).toBe('已排在 09:55，与上一节课间隔 10 分钟')
    edit.vm.$emit('add', 1, { courseId: '', name: '钢琴', start: '09:30', end: '10:00', points: 1 })
    edit.vm.$emit('save')
    await settle()
    // every lesson involved is named and marked, the first 数学 too, which only the piano lesson overlaps
    expect(page().get('[role="alert"]').text()).toBe(
      `课程时间冲突或与相邻课程间隔不足 5 分钟（${MONDAY} 09:00-09:45、${MONDAY} 09:30-10:00、${MONDAY} 09:55-10:40）`,
    )
    expect(
      page()
        .findAll('.paper-card.clash')
        .map((c) => c.get('.time').text()),
    ).toEqual(['09:00 - 09:45', '09:30 - 10:00', '09:55 - 10:40'])
    expect((await editor()).exists()).toBe(true) // the edit copy survives a refused save

    const piano = page()
      .findAll('.paper-card')
      .find((c) => c.text().includes('钢琴'))!
    await piano.get('.remove').trigger('click')
    await settle()
    expect(page().findAll('.paper-card.clash')).toHaveLength(0) // a change of the copy clears the marks
    ;(await editor()).vm.$emit('save')
    await settle()
    expect((await editor()).exists()).toBe(false)
    expect(cards()).toEqual(['数学', '数学'])
    expect(await lessonsOf('a')).toEqual(['2026-12-14 数学 09:00', '2026-12-14 数学 09:55'])
  })

  it('keeps the tick of a lesson that a loaded plan brings back unchanged, and shows only that one done', async () => {
    const maths = { week_day: 1, start_time: '09:00', end_time: '09:45', course_name: '数学', course_id: 'c-math' }
    const { lessonIds } = await repo.seed.plan('a', MONDAY, [maths, { ...maths, week_day: 2 }])
    await repo.seed.completion(lessonIds[0]!, '2026-12-14T02:00:00.000Z')
    await repo.seed.completion(lessonIds[1]!, '2026-12-15T02:00:00.000Z')
    // the seeded week is a stored plan: its market status is asked of a server that is not there
    expectDropped('schedule: market status')
    await openSchedule()
    await startEditing()
    ;(await editor()).vm.$emit('save-plan', '原样')
    await settle()
    // The kept plan has Tuesday's lesson at another time: only Monday's is the same lesson, though the
    // plan remembers both as done.
    const saved = JSON.parse(localStorage.getItem('tv_saved_schedule_plans_v1')!) as { id: string; lessons: { start_time: string; end_time: string }[] }[]
    Object.assign(saved[0]!.lessons[1]!, { start_time: '09:10', end_time: '09:55' })
    localStorage.setItem('tv_saved_schedule_plans_v1', JSON.stringify(saved))
    ;(await editor()).vm.$emit('load-plan', saved[0]!.id)
    await settle()
    expect(
      page()
        .findAll('.paper-card.accent-mint')
        .map((c) => c.get('.time').text()),
    ).toEqual(['09:00 - 09:45'])
    ;(await editor()).vm.$emit('save')
    await settle()
    const live = (await rows(repo.store, 'lesson')).map((l) => l.id)
    expect(live).toContain(lessonIds[0])
    expect(live).not.toContain(lessonIds[1])
    const done = (await rows(repo.store, 'lesson_completion')).map((c) => String(c.lesson_id))
    expect(done.filter((id) => live.includes(id))).toEqual([lessonIds[0]])
  })

  it('confirms a saved plan only once storage took it', async () => {
    await openSchedule()
    await startEditing()
    const edit = await editor()
    edit.vm.$emit('save-plan', '第一周')
    await settle()
    expect(page().get('.notice').text()).toBe('已保存方案「第一周」')

    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    edit.vm.$emit('save-plan', '第二周')
    await settle()
    expect(page().get('[role="alert"]').text()).toBe('方案保存失败：浏览器存储空间不足或不可用')
    expect(page().get('.notice').text()).toBe('已保存方案「第一周」')
  })
})

describe('the editor’s replacing actions', () => {
  // jsdom's File cannot be read as text: the chosen file answers its text itself
  const tvFile = (lessons: object[]) => {
    const text = JSON.stringify({ kind: 'schedule-export', lessons })
    return Object.assign(new File([text], '课表.tv', { type: 'application/json' }), { text: async () => text })
  }
  async function chooseFile(file: File) {
    const input = page().get('input[type="file"]')
    Object.defineProperty(input.element, 'files', { value: [file], configurable: true })
    await input.trigger('change')
    await settle()
  }
  const editorCards = () =>
    page()
      .findAll('.paper-card .name')
      .map((n) => n.text())
  const dialog = () => page().find('[role="dialog"]')

  it('ask before an import replaces the lessons in the editor, and an empty editor takes the file at once', async () => {
    await openSchedule()
    await startEditing()
    const file = tvFile([{ course_name: '钢琴', week_day: 3, start_time: '18:00', end_time: '18:45' }])
    await chooseFile(file)
    expect(editorCards()).toEqual(['钢琴'])
    expect(dialog().exists()).toBe(false)

    ;(await editor()).vm.$emit('add-course', 'c-math', 1)
    await settle()
    await chooseFile(file)
    expect(dialog().text()).toContain('导入文件里的 1 节课？当前编辑中的课表会被替换。')
    await dialog()
      .findAll('button')
      .find((b) => b.text() === '取消')!
      .trigger('click')
    await settle()
    expect(editorCards()).toEqual(['数学', '钢琴'])

    await chooseFile(file)
    await dialog()
      .findAll('button')
      .find((b) => b.text() === '确认')!
      .trigger('click')
    await settle()
    expect(editorCards()).toEqual(['钢琴'])
    expect(page().get('.plan-notice').text()).toBe('已导入 1 节课，点“保存本周课表”后生效')
  })

  it.each([
    [1280, '保存本周课表'],
    [390, '保存课表'],
  ])('name the save button as it reads at %i px', async (width, label) => {
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(width)
    await openSchedule()
    await startEditing()
    ;(await editor()).vm.$emit('add-course', 'c-math', 1)
    await settle()
    expect(button(label).exists()).toBe(true)
    await button('清空课表').trigger('click')
    await settle()
    expect(dialog().text()).toContain(`点击“${label}”后才会生效`)
    await dialog()
      .findAll('button')
      .find((b) => b.text() === '确认')!
      .trigger('click')
    await settle()
    expect(page().get('.plan-notice').text()).toBe(`已清空，点“${label}”后生效`)

    ;(await editor()).vm.$emit('add-course', 'c-math', 1)
    await settle()
    await chooseFile(tvFile([{ course_name: '钢琴', week_day: 3, start_time: '18:00', end_time: '18:45' }]))
    await dialog()
      .findAll('button')
      .find((b) => b.text() === '确认')!
      .trigger('click')
    await settle()
    expect(page().get('.plan-notice').text()).toBe(`已导入 1 节课，点“${label}”后生效`)
  })
})

describe('the lesson dialog', () => {
  async function openDialog() {
    await repo.seed.plan('a', MONDAY, [{ week_day: 1, start_time: '09:00', end_time: '09:45', course_name: '数学', course_id: 'c-math' }])
    await openSchedule()
    await startEditing()
    await page().get('.paper-card').trigger('click')
    await settle()
    await page().get('[aria-label="结束时间"]').setValue('09:30')
    await page().get('[aria-label="网页链接"]').setValue('https://example.org/math')
  }

  it('leaves the edit copy and the library unchanged when a library update fails, and applies on retry', async () => {
    await openDialog()
    held.failLinks = 1
    await button('保存并更新课程库').trigger('click')
    await settle()
    expect(page().get('.dialog-error').text()).toBe('更新课程库失败')
    expect(page().get('.paper-card .time').text()).toBe('09:00 - 09:45')

    await button('保存并更新课程库').trigger('click')
    await settle()
    expect(page().get('.notice').text()).toBe('已更新本节课和课程库')
    expect(page().get('.paper-card .time').text()).toBe('09:00 - 09:30')
    const course = (await rows(repo.store, 'course')).find((c) => c.id === 'c-math')!
    expect(course.default_duration_minutes).toBe(30)
  })

  it('saves the lesson time although a link field holds no web address, and says the link was not kept', async () => {
    await openDialog()
    await page().get('[aria-label="网页链接"]').setValue('javascript:alert(1)')
    await button('保存本节课').trigger('click')
    await settle()
    expect(page().get('.notice').text()).toBe('已更新本节课时间；链接未保存：链接地址需以 http:// 或 https:// 开头')
    expect(page().get('.paper-card .time').text()).toBe('09:00 - 09:30')
    expect(await rows(repo.store, 'course_link')).toEqual([])
  })

  it('keeps a typed link with the lesson’s own save, writing only the links that changed', async () => {
    await repo.store.upsertLocal(
      'course_link',
      { id: 'v1', course_id: 'c-math', kind: 'bilibili', platform: 'any', title: '数学B站', url: 'https://b.example/v', sort_no: 0 },
      { op: 'create' },
    )
    await openDialog()
    await button('保存本节课').trigger('click')
    await settle()
    expect(page().get('.notice').text()).toBe('已更新本节课时间和课程链接')
    expect(page().get('.paper-card .time').text()).toBe('09:00 - 09:30')
    const links = (await rows(repo.store, 'course_link')).map((l) => `${l.kind} ${l.url}`).sort()
    expect(links).toEqual(['bilibili https://b.example/v', 'web https://example.org/math'])
    // the course itself is left as it was
    expect((await rows(repo.store, 'course')).find((c) => c.id === 'c-math')!.default_duration_minutes).toBe(45)

    await page().get('.paper-card').trigger('click')
    await settle()
    expect((page().get('[aria-label="网页链接"]').element as HTMLInputElement).value).toBe('https://example.org/math')
  })

  it('tells, for a lesson outside the library, that its link is kept only as a new course', async () => {
    await repo.seed.plan('a', MONDAY, [{ week_day: 1, start_time: '09:00', end_time: '09:45', course_name: '钢琴', course_id: null }])
    await openSchedule()
    await startEditing()
    await page().get('.paper-card').trigger('click')
    await settle()
    expect(page().get('[role="dialog"]').text()).toContain('这节课不在课程库里，链接要用“另存为新课程”保存')
    await page().get('[aria-label="网页链接"]').setValue('https://example.org/piano')
    await button('保存本节课').trigger('click')
    await settle()
    expect(page().get('.notice').text()).toBe('已更新本节课时间；链接未保存：这节课不在课程库里，链接要用“另存为新课程”保存')
    expect(await rows(repo.store, 'course_link')).toEqual([])
  })

  it('makes one new course however often a failed save as new course is repeated', async () => {
    await openDialog()
    await page().get('[aria-label="课程名称"]').setValue('数学进阶')
    held.failLinks = 2
    for (let i = 0; i < 2; i++) {
      await button('另存为新课程').trigger('click')
      await settle()
      expect(page().get('.dialog-error').text()).toBe('创建课程失败')
    }
    await button('另存为新课程').trigger('click')
    await settle()
    expect(page().get('.notice').text()).toBe('已创建课程库课程「数学进阶」')
    const named = (await rows(repo.store, 'course')).filter((c) => c.name === '数学进阶')
    expect(named).toHaveLength(1)
    expect(page().get('.paper-card').text()).toContain('数学进阶')
  })

  it('offers only https series of the recommendations, and says so when none is left', async () => {
    await openDialog()
    const answer = (items: unknown[]) =>
      new Response(JSON.stringify({ code: 0, message: 'ok', data: { items } }), { headers: { 'Content-Type': 'application/json' } })
    const fetchMock = vi.spyOn(globalThis, 'fetch')
    fetchMock.mockResolvedValueOnce(
      answer([
        { id: 1, url: 'https://b.example/ok', title: '数学动画', up_name: '甲' },
        { id: 2, url: 'http://b.example/plain', title: '明文', up_name: '乙' },
        { id: 3, url: 'javascript:alert(1)', title: '脚本', up_name: '丙' },
      ]),
    )
    await button('推荐 B 站系列').trigger('click')
    await settle()
    expect(String(fetchMock.mock.calls[0]![0])).toContain(`/bilibili/recommend?course_name=${encodeURIComponent('数学')}`)
    expect(
      page()
        .findAll('[aria-label="B 站系列"] option')
        .map((o) => o.text()),
    ).toEqual(['不关联 B 站视频', '数学动画 · 甲'])

    fetchMock.mockResolvedValueOnce(answer([{ id: 2, url: 'http://b.example/plain', title: '明文', up_name: '乙' }]))
    await button('推荐 B 站系列').trigger('click')
    await settle()
    expect(page().get('.dialog-error').text()).toBe('暂时没有匹配的已审核 B 站系列')
  })

  it.each([['an address that is not a web page', 'javascript:alert(1)', '链接地址需以 http:// 或 https:// 开头']])(
    'refuses %s before writing anything',
    async (_, link, message) => {
      await openDialog()
      await page().get('[aria-label="网页链接"]').setValue(link)
      await button('保存并更新课程库').trigger('click')
      await settle()
      expect(page().get('.dialog-error').text()).toBe(message)
      expect(await rows(repo.store, 'course_link')).toEqual([])
    },
  )
})

describe('deep links', () => {
  it.each([['an unknown child', '/schedule?child=nobody&lesson=x&keep=1']])('with %s lead to the Today page with the lesson-gone hint', async (_, path) => {
    const { router } = await openSchedule(path)
    await waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/?hint=lesson-gone'))
  })

  it('with a date three weeks ahead opens that week, marks the day and clears the query after 2.2 s', async () => {
    const { router } = await openSchedule('/schedule?date=2027-01-06&child=b&keep=1')
    expect(page().get('.week-label').text()).toBe('1月4日 - 1月10日')
    expect(page().get('.hero-title').text()).toBe('豆豆的周课表')
    expect(page().get('.notice').text()).toBe('该课次已删除或不可读，已定位到当天课表')
    expect(page().find('.week-day.target').attributes('data-day-iso')).toBe('2027-01-06')
    await waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/schedule?keep=1'))
    expect(page().find('.week-day.target').exists()).toBe(false)
  })

  it('are not taken from the route that replaced the page while it was still loading', async () => {
    held.child = 'a' // the week stays unanswered until a tapped notice has opened the Today page
    const { router } = await openSchedule()
    const tapped = '/?date=2026-11-03&focus=gone-lesson&child=nobody'
    await router.push(tapped)
    held.child = ''
    held.waiting.forEach((release) => release())
    await settle()
    expect(router.currentRoute.value.fullPath).toBe(tapped)
  })

  it('with a lesson id highlights its card', async () => {
    const { lessonIds } = await repo.seed.plan('a', MONDAY, [{ week_day: 3, start_time: '09:00', end_time: '09:45', course_name: '语文' }])
    await openSchedule(`/schedule?lesson=${lessonIds[0]}&date=2026-12-16&child=a`)
    expect(page().find('.week-lesson.highlighted').attributes('data-lesson-key')).toBe(`id:${lessonIds[0]}`)
    expect(Element.prototype.scrollIntoView).toHaveBeenCalledWith({ behavior: 'smooth', block: 'center' })
  })
})

describe('a week applied on another page', () => {
  const banners = () =>
    page()
      .findAll('.applied-banner')
      .map((b) => b.text().replace('×', '').trim())

  it('is taken in with one sync turn before the changed child and week are shown, and its banner names that week', async () => {
    // the server wrote 豆豆's week after next; only the sync turn brings it into the store
    held.pulled = async () => {
      await repo.seed.plan('b', '2026-12-28', [{ week_day: 2, start_time: '19:00', end_time: '19:45', course_name: 'AI 数学' }])
    }
    await openSchedule('/schedule?ai_applied=1&child=b&week=2026-12-28')
    expect(held.syncTurns).toBe(1)
    expect(page().get('.hero-title').text()).toBe('豆豆的周课表')
    expect(page().get('.week-label').text()).toBe('12月28日 - 1月3日')
    expect(cards()).toEqual(['AI 数学'])
    expect(banners()).toEqual(['AI 排课草稿已应用到12月28日 - 1月3日的课表'])
  })

  it('shows the market banner until it is closed, and no sync turn runs without an apply', async () => {
    await openSchedule('/schedule?market_applied=1&child=a')
    expect(held.syncTurns).toBe(1)
    expect(banners()).toEqual(['已应用课表市场方案'])
    await page().get('.applied-banner [aria-label="关闭"]').trigger('click')
    expect(banners()).toEqual([])

    wrapper!.unmount()
    await openSchedule('/schedule')
    expect(held.syncTurns).toBe(1)
    expect(banners()).toEqual([])
  })

  it('hides the AI banner back on this week and both on another week', async () => {
    await openSchedule('/schedule?ai_applied=1&market_applied=1&week=2026-12-21')
    expect(banners()).toHaveLength(2)
    await button('回到本周').trigger('click')
    await settle()
    expect(banners()).toEqual(['已应用课表市场方案 · 12月21日 - 12月27日'])
    await button('下一周 ›').trigger('click')
    await settle()
    expect(banners()).toEqual([])
  })
})

describe('the competition gate', () => {
  const PLAN = 'plan-a'
  const answer = (data: unknown) => new Response(JSON.stringify({ code: 0, message: 'ok', data }), { headers: { 'Content-Type': 'application/json' } })
  const competing = { status: 'market', share_id: 's1', in_competition: true, content_intact: true }
  const statusAsks = (fetchMock: { mock: { calls: unknown[][] } }) =>
    fetchMock.mock.calls.filter(([input]) => String(input).includes(`/schedule-market/plans/${PLAN}/status`)).length

  async function editShownWeek(status: () => Promise<Response>) {
    const fetchMock = vi.spyOn(globalThis, 'fetch').mockImplementation(async (input) => {
      if (String(input).includes('/schedule-market/plans/')) return status()
      throw new TypeError('offline') // the quota pill's request
    })
    await repo.seed.plan('a', MONDAY, [{ week_day: 1, start_time: '09:00', end_time: '09:45', course_name: '数学' }], { id: PLAN })
    await openSchedule()
    await startEditing()
    return fetchMock
  }
  const save = async () => {
    ;(await editor()).vm.$emit('save')
    await settle()
  }

  it('holds a changed week of a competition until the user agrees to leave it', async () => {
    const fetchMock = await editShownWeek(async () => answer(competing))
    ;(await editor()).vm.$emit('add-course', 'c-math', 2)
    await save()
    expect(page().text()).toContain('保存会退出比赛')
    expect(page().text()).toContain('当前课表正在参加课表比赛。修改课程内容后保存会自动退出比赛，仍可继续使用课表。')
    expect(await lessonsOf('a')).toEqual(['2026-12-14 数学 09:00'])

    const gateButton = (text: string) =>
      page()
        .findAll('[role="dialog"] button')
        .find((b) => b.text() === text)!
    await gateButton('取消').trigger('click')
    await settle()
    expect(page().text()).not.toContain('保存会退出比赛')
    expect((await editor()).exists()).toBe(true)

    await save()
    expect(statusAsks(fetchMock)).toBe(2)
    await gateButton('继续保存并退赛').trigger('click')
    await settle()
    expect(statusAsks(fetchMock)).toBe(2) // the agreed save asks no more
    expect((await editor()).exists()).toBe(false)
    expect(await lessonsOf('a')).toEqual(['2026-12-14 数学 09:00', '2026-12-15 数学 09:00'])
  })

  it.each([
    ['a plan the market does not know', async () => answer({ status: 'local', share_id: null, in_competition: false, content_intact: true }), null],
    ['a failed status request', () => Promise.reject(new TypeError('offline')), 'schedule: market status'],
  ])('lets %s save straight away', async (_, status, dropped) => {
    if (dropped) expectDropped(dropped)
    await editShownWeek(status)
    ;(await editor()).vm.$emit('add-course', 'c-math', 2)
    await save()
    expect(page().text()).not.toContain('保存会退出比赛')
    expect(await lessonsOf('a')).toEqual(['2026-12-14 数学 09:00', '2026-12-15 数学 09:00'])
  })

  it('does not ask for a save that leaves the content as it was', async () => {
    const fetchMock = await editShownWeek(async () => answer(competing))
    await save()
    expect(statusAsks(fetchMock)).toBe(0)
    expect((await editor()).exists()).toBe(false)
  })
})
