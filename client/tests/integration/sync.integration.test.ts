// @vitest-environment jsdom
// Devices synchronising through the real server: edits cross over, a delete meets an edit, a change
// made while its push is in flight arrives, one lesson ticked, one week rolled forward or one
// promise claimed on two devices counts once, a new device downloads everything once, and a device's local data can be
// uploaded to a fresh account.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { addDays, isoWeek, mondayOfWeekParam, todayLocal } from '@/core/dates'
import { createDevice, type Device } from './devices'
import { postgresAvailable, serverAvailable, startPgCluster, startRealServer, type RealServer } from './realServer'

// a real server, its database (a fresh PostgreSQL cluster for the second run) and hundreds of
// IndexedDB transactions: slow when the machine is busy; ceilings, not waits
vi.setConfig({ hookTimeout: 180_000 })

let server: RealServer
const PASSWORD = 'Tarnoveli-2026!'

async function openSession(device: Device) {
  device.use()
  await device.repo.initLocalSession()
  // the turn the loop started at once finishes before the test drives the device
  await device.sync.syncEngine.stopAndWait()
}

const names = async (device: Device) => (await device.use().repo.listChildren()).map((child) => child.name).sort()

const backends = [{ name: 'SQLite', postgres: false }, ...(postgresAvailable ? [{ name: 'PostgreSQL', postgres: true }] : [])]

describe.skipIf(!serverAvailable).each(backends)('devices synchronising through the real server on $name', ({ postgres }) => {
  let phone: Device
  let laptop: Device
  let cluster: Awaited<ReturnType<typeof startPgCluster>> | null = null

  beforeAll(async () => {
    cluster = postgres ? await startPgCluster() : null
    server = await startRealServer(cluster?.url)
    window.__TARNOVELI_API_BASE__ = server.apiBase
    phone = await createDevice('phone')
    await phone.register(server, 'family_one', PASSWORD, 'one@example.org')
    await openSession(phone)
    laptop = await createDevice('laptop')
    await laptop.signIn('family_one', PASSWORD)
    await openSession(laptop)
  })

  afterAll(async () => {
    await server?.stop()
    cluster?.stop()
  })

  it("a new family's devices start with the server's preset library", async () => {
    for (const device of [phone, laptop]) {
      const categories = await device.use().repo.listCategories()
      expect(categories.map((c) => [c.name, c.course_count])).toEqual([
        ['语文', 2],
        ['数学', 2],
        ['英语', 2],
        ['编程', 1],
      ])
      const courses = await device.repo.listCourses()
      const shown = courses.map((c) => `${c.category_name} · ${c.name} · ${c.default_duration_minutes} · ${c.default_points} · ${c.source}`)
      expect(shown.sort()).toEqual(
        [
          '语文 · 课文朗读 · 20 · 5 · preset',
          '语文 · 练字 · 20 · 5 · preset',
          '数学 · 计算练习 · 20 · 5 · preset',
          '数学 · 思维训练 · 30 · 10 · preset',
          '英语 · 单词背诵 · 15 · 5 · preset',
          '英语 · 听力练习 · 20 · 5 · preset',
          '编程 · 编程启蒙 · 45 · 10 · preset',
        ].sort(),
      )
      expect(await device.store.readOutbox()).toEqual([])
    }
  })

  it('an edit on one device is seen on the other after a sync turn', async () => {
    const child = await phone.use().repo.createChild({ name: 'Xiaoming', grade: '3' })
    expect(await phone.syncTurn()).toEqual({ state: 'idle', pending: 0 })
    expect(await phone.store.getRawRow('child', child.id)).toMatchObject({ dirty: 0, base_revision: expect.any(Number) })

    await laptop.syncTurn()
    expect(await names(laptop)).toEqual(['Xiaoming'])
    await laptop.use().repo.updateChild(child.id, { name: 'Xiaoming Li' })
    expect((await laptop.syncTurn()).state).toBe('idle')

    await phone.syncTurn()
    expect(await phone.use().repo.listChildren()).toEqual([expect.objectContaining({ id: child.id, name: 'Xiaoming Li', grade: '3', dirty: 0 })])
  })

  it('a delete against a concurrent edit: the later arrival wins on both devices', async () => {
    const first = await phone.use().repo.createCourse({ name: 'Piano' })
    await phone.syncTurn()
    await laptop.syncTurn()
    const id = String(first.id)

    // the phone deletes, the laptop edits without having heard of it; each write is pushed at once in
    // the background, and the laptop's edit reaches the server last
    await phone.use().repo.deleteCourse(id)
    await phone.flush()
    await laptop.use().repo.updateCourse(id, { name: 'Piano (grade 2)' })
    await laptop.flush()
    await phone.syncTurn()
    await laptop.syncTurn()
    expect((await phone.use().repo.listCourses()).find((c) => c.id === id)?.name).toBe('Piano (grade 2)')
    expect((await laptop.use().repo.listCourses()).find((c) => c.id === id)?.name).toBe('Piano (grade 2)')

    // and the other way round: the delete arrives last
    await laptop.use().repo.updateCourse(id, { name: 'Piano (grade 3)' })
    await laptop.flush()
    await phone.use().repo.deleteCourse(id)
    await phone.flush()
    await laptop.syncTurn()
    await phone.syncTurn()
    expect((await phone.use().repo.listCourses()).some((c) => c.id === id)).toBe(false)
    expect((await laptop.use().repo.listCourses()).some((c) => c.id === id)).toBe(false)
    expect(await laptop.store.readOutbox()).toEqual([])
  })

  it('a change written while its push is in flight is not lost', async () => {
    phone.use()
    const category = await phone.repo.createCategory({ name: 'Sports' })
    await phone.syncTurn()
    await phone.repo.updateCategory(category.id, { name: 'Sports v1' })
    const realFetch = globalThis.fetch
    let rewritten = false
    vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
      const answer = realFetch(input, init)
      if (!rewritten && String(input).endsWith('/sync/push')) {
        rewritten = true
        // the user saves again while the server is still answering
        await phone.repo.updateCategory(category.id, { name: 'Sports v2' })
      }
      return answer
    })
    try {
      await phone.syncTurn()
    } finally {
      vi.stubGlobal('fetch', realFetch)
    }
    expect(rewritten).toBe(true)
    // without care the answer for v1 would mark the row clean and v2 would never be sent
    expect(await phone.store.getRawRow('course_category', category.id)).toMatchObject({ name: 'Sports v2' })
    expect(await phone.syncTurn()).toEqual({ state: 'idle', pending: 0 })
    await laptop.syncTurn()
    expect((await laptop.use().repo.listCategories()).find((c) => c.id === category.id)?.name).toBe('Sports v2')
  })

  it('one lesson ticked on two devices before either syncs earns once, and one untick clears it everywhere', async () => {
    const child = await phone.use().repo.createChild({ name: 'Tick twice' })
    const week = isoWeek(new Date())
    await phone.repo.putWeekPlan(child.id, week, {
      lessons: [{ course_name: '英语绘本', week_day: 1, start_time: '08:00', end_time: '08:30', duration_minutes: 30, points: 15 }],
    })
    await phone.syncTurn()
    await laptop.syncTurn()
    const lessonId = (await phone.repo.getWeekPlan(child.id, week)).lessons[0]!.id!
    for (const device of [phone, laptop]) {
      await device.use().repo.toggleLesson(lessonId, false)
      await device.flush()
    }
    for (const device of [phone, laptop, phone]) await device.syncTurn()
    for (const device of [phone, laptop]) {
      expect((await device.use().repo.getPoints(child.id)).balance).toBe(15)
      expect(await device.store.listLocal('lesson_completion', { lesson_id: lessonId })).toHaveLength(1)
    }

    await laptop.use().repo.toggleLesson(lessonId, true)
    for (const device of [laptop, phone, laptop]) await device.syncTurn()
    for (const device of [phone, laptop]) {
      expect((await device.use().repo.getWeekPlan(child.id, week)).lessons[0]!.completed).toBe(false)
      expect((await device.repo.getPoints(child.id)).balance).toBe(0)
    }
  })

  it('one inherited week rolled forward on two devices before either syncs is one plan', async () => {
    const child = await phone.use().repo.createChild({ name: 'Roll twice' })
    const thisMonday = mondayOfWeekParam(isoWeek(new Date()))
    await phone.repo.putWeekPlan(child.id, addDays(thisMonday, -14), {
      lessons: [{ course_name: '围棋', week_day: 3, start_time: '19:00', end_time: '19:45', duration_minutes: 45, points: 4 }],
    })
    await phone.syncTurn()
    await laptop.syncTurn()
    const key = { week_day: 3, start_time: '19:00', end_time: '19:45', course_name: '围棋' }
    for (const device of [phone, laptop]) {
      await device.use().repo.toggleLessonByKey(child.id, isoWeek(new Date()), key, false)
      await device.flush()
    }
    for (const device of [phone, laptop, phone]) await device.syncTurn()
    for (const device of [phone, laptop]) {
      device.use()
      const plans = await device.store.listLocal<{ week_start_date: string }>('week_plan', { child_id: child.id })
      expect(plans.map((p) => p.week_start_date).sort()).toEqual([addDays(thisMonday, -14), addDays(thisMonday, -7), thisMonday])
      expect(await device.store.listLocal('lesson', { child_id: child.id })).toHaveLength(3)
      // the source week and last week's one copy settle at 0 % (-60 each), this week's tick earns 4
      expect((await device.repo.getPoints(child.id)).balance).toBe(-116)
    }
  })

  it('one promise claimed on two devices before either syncs rewards once, and its history says so once', async () => {
    const child = await phone.use().repo.createChild({ name: 'Claim twice' })
    const today = todayLocal()
    const promise = await phone.repo.createPromise(child.id, {
      title: '读完一本书',
      type: 'manual',
      start_date: addDays(today, -1),
      end_date: addDays(today, 6),
      reward_type: 'points',
      reward_text: null,
      reward_points: 20,
    })
    await phone.syncTurn()
    await laptop.syncTurn()
    for (const device of [phone, laptop]) {
      await device.use().repo.claimPromise(promise.id)
      await device.flush()
    }
    for (const device of [phone, laptop, phone]) await device.syncTurn()
    for (const device of [phone, laptop]) {
      device.use()
      expect((await device.repo.getPoints(child.id)).balance).toBe(20)
      expect(await device.store.listLocal('points_ledger', { child_id: child.id })).toHaveLength(1)
      const [view] = await device.repo.listPromises(child.id)
      expect(view!.status).toBe('fulfilled')
      expect(view!.log.map((entry) => entry.action)).toEqual(['created', 'fulfilled'])
    }
  })

  it('a new device downloads everything once', async () => {
    const tablet = await createDevice('tablet')
    await tablet.signIn('family_one', PASSWORD)
    const requested: string[] = []
    const realFetch = globalThis.fetch
    vi.stubGlobal('fetch', (input: RequestInfo | URL, init?: RequestInit) => {
      requested.push(String(input))
      return realFetch(input, init)
    })
    try {
      await openSession(tablet)
      await openSession(tablet)
    } finally {
      vi.stubGlobal('fetch', realFetch)
    }
    expect(requested.filter((url) => url.endsWith('/sync/bootstrap'))).toHaveLength(1)
    expect(await names(tablet)).toEqual(await names(phone))
    expect((await tablet.use().repo.listCategories()).map((c) => c.name)).toEqual((await phone.use().repo.listCategories()).map((c) => c.name))
    expect(await tablet.use().repo.shouldPromptUploadAll()).toBe(false)
  })

  it('uploads all local data of a device to a fresh account', async () => {
    const old = await createDevice('old pc')
    old.use()
    // data this device holds from before any account: rows without operations and no cursor
    const database = (await old.store.ensureLocalDb())!
    const transaction = database.transaction(['child', 'course', 'lesson'], 'readwrite')
    transaction.objectStore('child').put({ id: 'kid-1', name: 'Offline kid', base_revision: null, server_seq: null, deleted_at: null, dirty: 0 })
    for (let i = 0; i < 230; i++) {
      transaction
        .objectStore('lesson')
        .put({ id: `lesson-${i}`, child_id: 'kid-1', start_time: '08:00', base_revision: null, server_seq: null, deleted_at: null, dirty: 0 })
    }
    transaction.objectStore('course').put({ id: 'gone', name: 'deleted', deleted_at: '2025-01-01T00:00:00.000Z', dirty: 0 })
    await old.store.transactionDone(transaction)

    await old.register(server, 'family_two', PASSWORD, 'two@example.org')
    await openSession(old)
    expect(await old.repo.shouldPromptUploadAll()).toBe(true)
    let lastProgress = [0, 0]
    const counts = await old.sync.syncEngine.uploadAll((done, total) => (lastProgress = [done, total]))
    expect(counts).toEqual({ pushed: 231, conflicts: 0 })
    expect(lastProgress).toEqual([231, 231])
    expect(await old.store.readOutbox()).toEqual([])

    const fresh = await createDevice('new pc')
    await fresh.signIn('family_two', PASSWORD)
    await openSession(fresh)
    expect(await names(fresh)).toEqual(['Offline kid'])
    expect(await fresh.store.listLocal('lesson')).toHaveLength(230)
    expect(await fresh.store.listLocal('course')).toEqual([])
    // the first account's family is not in the second one
    expect(await names(fresh)).not.toContain('Xiaoming Li')
  })
})
