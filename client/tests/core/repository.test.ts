// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { REQUEST_STALL_MS } from '@/core/data/deadline'
import { json, recordRequest, toResponse, type SeenRequest } from './fakeHttp'
import { acceptRow, freshPage, putRaw } from './localDb'
import { waitFor } from '../waitFor'

let page: Awaited<ReturnType<typeof freshPage>>
let repo: typeof import('@/core/data/repo')
let seen: SeenRequest[]
const ok = (data: unknown) => json(200, { code: 0, message: 'ok', data })

function serveSnapshot(snapshot: Record<string, unknown> = { entities: {}, server_cursor: 0 }) {
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const request = recordRequest(input, init)
    seen.push(request)
    if (request.url.includes('/sync/bootstrap')) return toResponse(ok(snapshot))
    if (request.url.includes('/sync/changes')) return toResponse(ok({ items: [], next_cursor: 0, has_more: false }))
    if (request.url.includes('/sync/push')) return toResponse(ok({ results: [] }))
    return toResponse(json(404, { code: 40400, message: 'no' }))
  })
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20))
const requests = (part: string) => seen.filter((r) => r.url.includes(part))

beforeEach(async () => {
  seen = []
  localStorage.clear()
  page = await freshPage()
  repo = await import('@/core/data/repo')
  serveSnapshot()
})

afterEach(async () => {
  vi.useRealTimers()
  page.sync.syncEngine.stop()
  await settle()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('device id', () => {
  it('is kept in browser storage, and is new on every call when storage refuses', () => {
    const id = repo.ensureDeviceId()
    expect(repo.ensureDeviceId()).toBe(id)
    expect(localStorage.getItem('tarnoveli_device_id')).toBe(id)
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    expect(repo.ensureDeviceId()).not.toBe(repo.ensureDeviceId())
  })
})

describe('opening the local session', () => {
  const snapshot = { entities: { child: { items: [{ entity_id: 'k1', revision: 1, server_seq: 1, payload: { name: 'Kid' } }] } }, server_cursor: 4 }

  async function signInAndOpen(userId: string) {
    page.session.save('a', 'r', { id: userId })
    await repo.initLocalSession()
    page.sync.syncEngine.stop()
    await settle()
  }

  it('downloads a fresh device once, keeps it for the same user, and replaces it for another user', async () => {
    serveSnapshot(snapshot)
    await signInAndOpen('u1')
    expect(requests('/sync/bootstrap')).toHaveLength(1)
    expect((await repo.listChildren()).map((c) => c.id)).toEqual(['k1'])
    const deviceId = localStorage.getItem('tarnoveli_device_id')

    await repo.createChild({ name: 'Local' })
    await signInAndOpen('u1')
    expect(requests('/sync/bootstrap')).toHaveLength(1)
    expect(await repo.listChildren()).toHaveLength(2)

    serveSnapshot({ entities: { child: { items: [{ entity_id: 'k2', revision: 1, server_seq: 1, payload: { name: 'Other' } }] } }, server_cursor: 2 })
    await signInAndOpen('u2')
    expect(requests('/sync/bootstrap')).toHaveLength(2)
    expect((await repo.listChildren()).map((c) => c.id)).toEqual(['k2'])
    expect(await page.store.readOutbox()).toEqual([])
    const database = (await page.store.ensureLocalDb())!
    expect(await page.store.metaGet(database, 'device_id')).toBe(deviceId)
  })

  it('a device with rows and no cursor downloads nothing and offers the upload until a pull stores a cursor', async () => {
    await putRaw(page.store, 'course', { id: 'c', name: 'offline course', dirty: 0, deleted_at: null })
    await signInAndOpen('u1')
    expect(requests('/sync/bootstrap')).toHaveLength(0)
    expect(await repo.shouldPromptUploadAll()).toBe(true)
    const database = (await page.store.ensureLocalDb())!
    await page.store.metaSet(database, 'cursor', 3)
    expect(await repo.shouldPromptUploadAll()).toBe(false)
  })

  it('a first download that fails or stops answering is retried until the server answers, and only then is the account known', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    let answers = 0
    vi.stubGlobal('fetch', (input: RequestInfo | URL, init?: RequestInit) => {
      const request = recordRequest(input, init)
      seen.push(request)
      if (!request.url.includes('/sync/bootstrap')) return Promise.resolve(toResponse(ok({ items: [], next_cursor: 4, has_more: false, results: [] })))
      answers++
      if (answers === 1) return Promise.reject(new TypeError('Failed to fetch'))
      // the second attempt hangs until its deadline
      if (answers === 2) return new Promise((_, reject) => init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))))
      return Promise.resolve(toResponse(ok(snapshot)))
    })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { arriving, failing } = repo.useFirstDownload()
    page.session.save('a', 'r', { id: 'u1' })
    let opened = false
    const opening = repo.initLocalSession().then(() => (opened = true))
    await waitFor(() => expect(failing.value).toBe(true))
    expect(arriving.value).toBe(true)
    await vi.advanceTimersByTimeAsync(2000)
    await waitFor(() => expect(requests('/sync/bootstrap')).toHaveLength(2))
    await vi.advanceTimersByTimeAsync(REQUEST_STALL_MS + 4000)
    await opening
    expect(opened).toBe(true)
    expect(requests('/sync/bootstrap')).toHaveLength(3)
    expect(warn).toHaveBeenCalledTimes(2)
    expect(warn).toHaveBeenCalledWith('[local_repo] bootstrap download failed; retrying', expect.any(Error))
    expect({ arriving: arriving.value, failing: failing.value }).toEqual({ arriving: false, failing: false })
    expect((await repo.listChildren()).map((c) => c.id)).toEqual(['k1'])
    expect(page.sync.syncEngine.isRunning()).toBe(true)
  })

  it('stops retrying the first download when the session ends', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
      seen.push(recordRequest(input, init))
      throw new TypeError('Failed to fetch')
    })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    page.session.save('a', 'r', { id: 'u1' })
    const opening = repo.initLocalSession()
    await waitFor(() => expect(requests('/sync/bootstrap')).toHaveLength(1))
    page.session.clear()
    await vi.advanceTimersByTimeAsync(2000)
    await opening
    expect(requests('/sync/bootstrap')).toHaveLength(1)
    expect(repo.useFirstDownload().arriving.value).toBe(false)
  })

  it('writeLocal passes a refusal on and sends nothing; a write that succeeds starts one push', async () => {
    page.session.save('a', 'r', { id: 'u1' })
    await expect(repo.writeLocal(async () => Promise.reject(new Error('refused')))).rejects.toThrow('refused')
    await settle()
    expect(requests('/sync/push')).toHaveLength(0)
    await repo.createChild({ name: 'A' })
    await waitFor(() => expect(requests('/sync/push')).toHaveLength(1))
  })
})

describe('children', () => {
  it('sorts by sort_no as a number, then by name, and hides deleted children', async () => {
    for (const [name, sort_no, status] of [
      ['Cleo', 10, 'active'],
      ['Bert', 2, 'active'],
      ['Anna', 2, 'active'],
      ['Gone', 0, 'deleted'],
      ['Paused', 11, 'paused'],
    ] as const) {
      await repo.createChild({ name, sort_no, status })
    }
    expect((await repo.listChildren()).map((c) => c.name)).toEqual(['Anna', 'Bert', 'Cleo', 'Paused'])
  })

  it("fills defaults, merges updates, and deleting keeps the child's other data", async () => {
    const child = await repo.createChild({ name: 'Mia', grade: '2' })
    expect(child).toMatchObject({ name: 'Mia', grade: '2', sort_no: 0, salutation_preference: 'auto', status: 'active', color: null })
    await putRaw(page.store, 'week_plan', { id: 'p', child_id: child.id, deleted_at: null })
    const updated = await repo.updateChild(child.id, { color: '#4a90d9' })
    expect(updated).toMatchObject({ id: child.id, name: 'Mia', grade: '2', color: '#4a90d9' })
    await repo.deleteChild(child.id)
    expect(await repo.listChildren()).toEqual([])
    expect(await page.store.listLocal('week_plan')).toHaveLength(1)
  })
})

describe('course library', () => {
  it('counts and lists only active courses, and names a missing category null', async () => {
    const maths = await repo.createCategory({ name: 'Maths', sort_no: 2 })
    const art = await repo.createCategory({ name: 'Art' })
    await repo.createCourse({ name: 'Algebra', category_id: maths.id })
    const old = await repo.createCourse({ name: 'Abacus', category_id: maths.id })
    await repo.updateCourse(String(old.id), { status: 'archived' })
    const drawing = await repo.createCourse({ name: 'Drawing', category_id: art.id })
    expect((await repo.listCategories()).map((c) => [c.name, c.course_count])).toEqual([
      ['Art', 1],
      ['Maths', 1],
    ])
    await repo.deleteCourse(String(drawing.id))
    await repo.deleteCategory(art.id)
    await repo.createCourse({ name: 'Clay', category_id: art.id })
    expect((await repo.listCourses()).map((c) => [c.name, c.category_name])).toEqual([
      ['Algebra', 'Maths'],
      ['Clay', null],
    ])
  })

  it.each([
    { input: { name: 'Plain' }, duration: 30, points: 0 },
    { input: { name: 'Empty', default_duration_minutes: '', default_points: null }, duration: 0, points: 0 },
    { input: { name: 'Set', default_duration_minutes: '45', default_points: 3 }, duration: 45, points: 3 },
    { input: { name: 'Junk', default_duration_minutes: 'abc', default_points: 'x' }, duration: 30, points: 0 },
  ])('createCourse($input.name) gives $duration minutes and $points points', async ({ input, duration, points }) => {
    const row = await repo.createCourse({ ...input, link: 'https://x.example' } as never)
    expect(row).toMatchObject({ default_duration_minutes: duration, default_points: points, source: 'user', status: 'active', category_id: null, remark: null })
    expect(row).not.toHaveProperty('link')
  })

  it.each([
    { courses: [], refused: null },
    { courses: ['archived'], refused: null },
    { courses: ['active'], refused: '该分类下仍有 1 门课程，请先移除或归档课程' },
    { courses: ['active', 'deleted', 'active'], refused: '该分类下仍有 2 门课程，请先移除或归档课程' },
  ])('deleting a category with courses $courses', async ({ courses, refused }) => {
    const category = await repo.createCategory({ name: 'C' })
    for (const status of courses) {
      const course = await repo.createCourse({ name: status, category_id: category.id })
      await repo.updateCourse(String(course.id), { status })
    }
    await settle()
    const pushesBefore = requests('/sync/push').length
    const result = repo.deleteCategory(category.id)
    if (refused) {
      await expect(result).rejects.toMatchObject({ name: 'ApiError', code: 40902, status: 409, message: refused })
      expect(await repo.listCategories()).toHaveLength(1)
      await settle()
      expect(requests('/sync/push')).toHaveLength(pushesBefore)
    } else {
      await result
      expect(await repo.listCategories()).toEqual([])
    }
  })

  it('keeps one link per kind and platform, removes it when emptied, and waits for the next turn to send it', async () => {
    page.session.save('a', 'r', { id: 'u1' })
    const first = await repo.upsertCourseLink('c1', ' https://www.bilibili.com/video/BV1xY411z7Ab?p=2 ', '', 'bilibili', 'any')
    expect(first).toMatchObject({
      course_id: 'c1',
      kind: 'bilibili',
      title: 'B站视频',
      bvid: 'BV1xY411z7Ab',
      url: 'https://www.bilibili.com/video/BV1xY411z7Ab?p=2',
      sort_no: 0,
      bili_series_id: null,
    })
    const second = await repo.upsertCourseLink('c1', 'https://www.bilibili.com/video/BV9', ' Lesson 1 ', 'bilibili', 'any')
    expect(second?.id).toBe(first?.id)
    expect(second?.title).toBe('Lesson 1')
    await repo.upsertCourseLink('c1', 'https://example.org', '', 'web', 'pc')
    await repo.upsertCourseLink('c1', null, '', 'app', 'android', 'org.example.app')
    // equal sort_no keep the store's order, which is by (random) id
    const links = (await repo.listCourseLinks('c1')).map((l) => [l.kind, l.platform, l.title, l.url, l.app_package])
    expect(links).toHaveLength(3)
    expect(links).toEqual(
      expect.arrayContaining([
        ['bilibili', 'any', 'Lesson 1', 'https://www.bilibili.com/video/BV9', null],
        ['web', 'pc', '课程链接', 'https://example.org', null],
        ['app', 'android', 'App', null, 'org.example.app'],
      ]),
    )
    expect(await repo.upsertCourseLink('c1', '  ', '', 'web', 'pc')).toBeNull()
    expect(await repo.upsertCourseLink('c1', '', '', 'web', 'ios')).toBeNull()
    expect((await repo.listCourseLinks('c1')).map((l) => l.kind)).toEqual(expect.arrayContaining(['bilibili', 'app']))
    expect(await repo.listCourseLinks('c1')).toHaveLength(2)
    await expect(repo.upsertCourseLink('c1', 'javascript:alert(1)', '', 'web', 'any')).rejects.toMatchObject({ code: 42200 })
    await settle()
    expect(requests('/sync/push')).toHaveLength(0)
  })
})

describe('preferences', () => {
  it.each([
    { patch: { remind_leads_minutes: [15, 5] }, lead: 15, leads: [15, 5] },
    { patch: { remind_lead_minutes: 20 }, lead: 20, leads: [20] },
    { patch: { remind_lead_minutes: 7, remind_leads_minutes: [30, 0] }, lead: 7, leads: [30, 0] },
    { patch: { remind_leads_minutes: [] }, lead: 15, leads: [] },
  ])('putPrefs($patch) stores $lead and $leads', async ({ patch, lead, leads }) => {
    const row = await repo.putPrefs(patch)
    expect([row.remind_lead_minutes, row.remind_leads_minutes]).toEqual([lead, leads])
    expect(await repo.getPrefs()).toMatchObject({ remind_lead_minutes: lead, remind_leads_minutes: leads, theme_id: 'morning' })
  })

  it('keys the row by the signed-in user, "local" without one, and creates it only once', async () => {
    expect(await repo.getPrefs()).toEqual(repo.prefDefaults)
    await repo.putPrefs({ theme_id: 'forest' })
    expect((await page.store.readOutbox()).map((e) => [e.op.entity_id, e.op.action])).toEqual([['local', 'create']])
    page.session.save('a', 'r', { id: 'u7' })
    expect((await repo.getPrefs()).theme_id).toBe('morning')
    await repo.putPrefs({ sound_enabled: true })
    await acceptRow(page.store, 'user_pref', 'u7', 5)
    await repo.putPrefs({ color_mode: 'dark' })
    const ops = (await page.store.readOutbox()).map((e) => [e.op.entity_id, e.op.action])
    expect(ops).toEqual([
      ['local', 'create'],
      ['u7', 'update'],
    ])
    expect(await repo.getPrefs()).toMatchObject({ id: 'u7', sound_enabled: true, color_mode: 'dark', base_revision: 5 })
  })

  it('sends only the settings changed since the last push, so that none of another device’s comes back', async () => {
    page.session.save('a', 'r', { id: 'u7' })
    await repo.putPrefs({ theme_id: 'forest' })
    await repo.putPrefs({ remind_leads_minutes: [30] })
    const payloads = async () => (await page.store.readOutbox()).map((e) => e.op.payload)
    expect(await payloads()).toEqual([{ theme_id: 'forest', remind_leads_minutes: [30], remind_lead_minutes: 30 }])
    await acceptRow(page.store, 'user_pref', 'u7', 5)
    await repo.putPrefs({ color_mode: 'dark' })
    expect(await payloads()).toEqual([{ color_mode: 'dark' }])
    // the device's own row keeps every setting
    expect(await repo.getPrefs()).toMatchObject({ theme_id: 'forest', color_mode: 'dark', remind_leads_minutes: [30], crown_target_rate: 80 })
  })
})

describe('the current child', () => {
  it('is shared, survives in storage, and moves to the first child when the selected one is gone', async () => {
    const anna = await repo.createChild({ name: 'Anna', sort_no: 1 })
    const bert = await repo.createChild({ name: 'Bert', sort_no: 2 })
    localStorage.setItem('tarnoveli_current_child', bert.id)
    vi.resetModules()
    const { useChildren } = await import('@/core/data/repo/useChildren')
    const one = useChildren()
    const other = useChildren()
    expect(one.currentId.value).toBe(bert.id)
    expect(one.current.value).toBeNull()
    await one.load()
    expect(other.loaded.value).toBe(true)
    expect(other.current.value?.name).toBe('Bert')
    other.select(anna.id)
    expect(one.current.value?.name).toBe('Anna')
    expect(localStorage.getItem('tarnoveli_current_child')).toBe(anna.id)
    one.select('nobody')
    expect(one.current.value?.name).toBe('Anna')
    await repo.deleteChild(anna.id)
    await repo.deleteChild(bert.id)
    await one.load()
    expect(one.currentId.value).toBe('nobody')
    await one.load(true)
    expect([one.currentId.value, one.current.value, localStorage.getItem('tarnoveli_current_child')]).toEqual(['', null, ''])
  })
})
