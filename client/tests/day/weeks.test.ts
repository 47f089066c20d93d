import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { freshRepo, rows, setLocalNow, type Repo } from './repoPage'

let repo: Repo
const KID = 'kid'
const THIS_MONDAY = '2025-03-03'

beforeEach(async () => {
  setLocalNow('2025-03-05') // a Wednesday
  repo = await freshRepo()
  await repo.seed.child(KID, { name: '小米' })
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
})

const maths = { week_day: 3, start_time: '09:00', end_time: '09:45', course_name: '数学' }
const english = { week_day: 3, start_time: '10:00', end_time: '10:30', course_name: '英语' }

async function refusal(promise: Promise<unknown>): Promise<InstanceType<Repo['ApiError']>> {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  )
  expect(error).toBeInstanceOf(repo.ApiError)
  return error as InstanceType<Repo['ApiError']>
}

describe('the three states of a week', () => {
  it.each<[string, (r: Repo) => Promise<void>, string, { plan: 'own' | null; lessons: Partial<Record<string, unknown>>[] }]>([
    ['no plan at all', async () => {}, '2025-W10', { plan: null, lessons: [] }],
    ['before the first plan', async (r) => void (await r.seed.plan(KID, '2025-03-10', [maths])), '2025-W10', { plan: null, lessons: [] }],
    [
      'only plans that are not active',
      async (r) => void (await r.seed.plan(KID, '2025-02-24', [maths], { status: 'archived' })),
      '2025-W10',
      { plan: null, lessons: [] },
    ],
    [
      'inherited from the latest earlier plan',
      async (r) => {
        await r.seed.plan(KID, '2025-02-10', [english])
        const { lessonIds } = await r.seed.plan(KID, '2025-02-17', [maths])
        await r.seed.completion(lessonIds[0]!, '2025-02-19T01:00:00.000Z')
      },
      '2025-W10',
      { plan: null, lessons: [{ id: null, inherited: true, completed: false, completed_at: null, lesson_date: '2025-03-05', course_name: '数学' }] },
    ],
    [
      'own plan without lessons does not inherit',
      async (r) => {
        await r.seed.plan(KID, '2025-02-24', [maths])
        await r.seed.plan(KID, THIS_MONDAY, [])
      },
      '2025-W10',
      { plan: 'own', lessons: [] },
    ],
    [
      'own plan with a completion, asked by a one-digit week label',
      async (r) => {
        const { lessonIds } = await r.seed.plan(KID, THIS_MONDAY, [english, maths])
        await r.seed.completion(lessonIds[1]!, '2025-03-05T01:00:00.000Z')
      },
      '2025-W10',
      {
        plan: 'own',
        lessons: [
          { course_name: '数学', completed: true, completed_at: '2025-03-05T01:00:00.000Z', inherited: false },
          { course_name: '英语', completed: false, inherited: false },
        ],
      },
    ],
  ])('%s', async (_, arrange, week, expected) => {
    await arrange(repo)
    const view = await repo.weeks.getWeekPlan(KID, week)
    expect(view).toMatchObject({ child_id: KID, child_name: '小米', week_start_date: THIS_MONDAY, week_end_date: '2025-03-09', week_label: '2025 年第 10 周' })
    if (expected.plan === 'own') expect(view.plan_id).toEqual(expect.any(String))
    else expect(view.plan_id).toBeNull()
    expect(view.lessons).toHaveLength(expected.lessons.length)
    expected.lessons.forEach((l, i) => expect(view.lessons[i]).toMatchObject(l))
    if (expected.plan === null) expect((await rows(repo.store, 'week_plan')).filter((p) => p.week_start_date === THIS_MONDAY)).toEqual([])
  })

  it('names week 1 the same with one or two digits', async () => {
    const a = await repo.weeks.getWeekPlan(KID, '2025-W1')
    const b = await repo.weeks.getWeekPlan(KID, '2025-W01')
    expect([a.week_start_date, a.week_label]).toEqual(['2024-12-30', '2025 年第 01 周'])
    expect(b.week_start_date).toBe(a.week_start_date)
  })
})

describe('saving a week', () => {
  it('keeps an inheriting week inheriting when the save is refused', async () => {
    await repo.seed.plan(KID, '2025-02-24', [maths])
    const before = await repo.store.readOutbox()
    const input = {
      lessons: [
        { ...maths, duration_minutes: 45, points: 2 },
        { ...english, start_time: '09:48', duration_minutes: 42, points: 1 },
      ],
    }
    const error = await refusal(repo.weeks.putWeekPlan(KID, '2025-W10', input))
    expect(error).toMatchObject({ code: 'SCHEDULE_CONFLICT', status: 422 })
    expect((await repo.weeks.getWeekPlan(KID, '2025-W10')).lessons[0]!.inherited).toBe(true)
    expect(await repo.store.readOutbox()).toEqual(before)
  })

  it('rewrites kept lessons, creates new ones and removes the omitted ones', async () => {
    const { lessonIds } = await repo.seed.plan(KID, THIS_MONDAY, [maths, english])
    await repo.seed.completion(lessonIds[1]!, '2025-03-05T01:00:00.000Z')
    const view = await repo.weeks.putWeekPlan(KID, '2025-W10', {
      lessons: [
        { id: lessonIds[0], ...maths, start_time: '08:00', end_time: '08:45', duration_minutes: 45, points: 4 },
        { ...maths, week_day: 5, course_name: '阅读', duration_minutes: 45, points: 1 },
      ],
    })
    expect(view.lessons.map((l) => [l.id === lessonIds[0], l.course_name, l.lesson_date, l.points])).toEqual([
      [true, '数学', '2025-03-05', 4],
      [false, '阅读', '2025-03-07', 1],
    ])
    expect((await rows(repo.store, 'lesson')).map((l) => l.id)).not.toContain(lessonIds[1])
    expect((await repo.points.getPoints(KID)).balance).toBe(0) // the removed lesson's tick no longer earns
  })

  it('keeps the id and the tick of a lesson the editor rebuilt without its id, and only of that one', async () => {
    const { lessonIds } = await repo.seed.plan(KID, THIS_MONDAY, [maths, english, { ...english, week_day: 4 }])
    await repo.seed.completion(lessonIds[0]!, '2025-03-05T01:00:00.000Z')
    await repo.seed.completion(lessonIds[2]!, '2025-03-06T01:00:00.000Z')
    // A loaded plan or an import: no ids. 数学 is unchanged, the Thursday 英语 moved by five minutes,
    // and a second 数学 of the same slot finds no stored lesson left to take.
    const view = await repo.weeks.putWeekPlan(KID, '2025-W10', {
      lessons: [
        { ...maths, course_id: null, duration_minutes: 45, points: 3 },
        { ...english, week_day: 4, start_time: '10:05', end_time: '10:35', duration_minutes: 30, points: 1 },
        { ...maths, week_day: 6, duration_minutes: 45, points: 3 },
      ],
    })
    expect(view.lessons.map((l) => [l.course_name, l.week_day, l.id === lessonIds[0], l.completed])).toEqual([
      ['数学', 3, true, true],
      ['英语', 4, false, false],
      ['数学', 6, false, false],
    ])
    expect((await repo.points.getPoints(KID)).balance).toBe(3) // the kept tick earns the saved points
    const input = {
      lessons: [
        { id: lessonIds[0], ...maths, duration_minutes: 45, points: 3 },
        { ...maths, duration_minutes: 45, points: 3 },
      ],
    }
    const refused = await refusal(repo.weeks.putWeekPlan(KID, '2025-W10', input))
    expect(refused.code).toBe('SCHEDULE_CONFLICT') // a lesson named by its id is not taken a second time
  })

  it('saves an inherited week under the ids a roll-forward on another device gives its lessons', async () => {
    // Two devices hold the same earlier plan; before either syncs, one saves this week as it was
    // inherited (plus a lesson of its own), the other ticks in it and so rolls it forward.
    const source = [
      { ...maths, id: 'src-maths' },
      { ...english, id: 'src-english' },
    ]
    await repo.seed.plan(KID, '2025-02-24', source, { id: 'src-plan' })
    const tablet = await freshRepo()
    await tablet.seed.child(KID, { name: '小米' })
    await tablet.seed.plan(KID, '2025-02-24', source, { id: 'src-plan' })

    const saved = await repo.weeks.putWeekPlan(KID, '2025-W10', {
      lessons: [
        { ...maths, duration_minutes: 45, points: 2 },
        { ...english, duration_minutes: 30, points: 2 },
        { ...maths, week_day: 5, duration_minutes: 45, points: 2 },
      ],
    })
    await tablet.weeks.toggleLessonByKey(KID, '2025-W10', maths)

    const thisWeek = async (r: Repo) => (await rows(r.store, 'lesson')).filter((l) => l.lesson_date! >= THIS_MONDAY)
    const onServer = new Map([...(await thisWeek(repo)), ...(await thisWeek(tablet))].map((l) => [l.id, l]))
    expect([...onServer.values()].map((l) => `${l.week_day} ${l.start_time}`).sort()).toEqual(['3 09:00', '3 10:00', '5 09:00'])
    expect(saved.lessons.find((l) => l.week_day === 3 && l.start_time === '09:00')!.id).toBe(
      (await tablet.weeks.getWeekPlan(KID, '2025-W10')).lessons.find((l) => l.start_time === '09:00')!.id,
    )
  })

  it('gives a lesson two devices add to the same place one id, and a lesson moved onto its place its own', async () => {
    const tablet = await freshRepo()
    await tablet.seed.child(KID, { name: '小米' })
    const piano = { ...maths, course_name: '钢琴', duration_minutes: 45, points: 2 }
    const [pc, other] = [
      await repo.weeks.putWeekPlan(KID, '2025-W10', { lessons: [piano] }),
      await tablet.weeks.putWeekPlan(KID, '2025-W10', { lessons: [piano] }),
    ]
    expect(pc.lessons.map((l) => l.id)).toEqual(other.lessons.map((l) => l.id))
    // the PC moves that lesson to Thursday and adds the same one on Wednesday again: two rows
    const moved = await repo.weeks.putWeekPlan(KID, '2025-W10', { lessons: [{ ...piano, id: pc.lessons[0]!.id, week_day: 4 }, piano] })
    expect(new Set(moved.lessons.map((l) => l.id)).size).toBe(2)
  })

  it('writes nothing when storing fails half way', async () => {
    await repo.seed.plan(KID, '2025-02-24', [maths])
    const before = await repo.store.readOutbox()
    const put = IDBObjectStore.prototype.put
    let puts = 0
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args: Parameters<IDBObjectStore['put']>) {
      if (this.name === 'lesson' && ++puts === 2) throw new DOMException('disk full', 'QuotaExceededError')
      return put.apply(this, args)
    })
    const input = {
      lessons: [
        { ...maths, duration_minutes: 45, points: 2 },
        { ...english, duration_minutes: 30, points: 1 },
      ],
    }
    await expect(repo.weeks.putWeekPlan(KID, '2025-W10', input)).rejects.toThrow('disk full')
    vi.mocked(IDBObjectStore.prototype.put).mockRestore()
    expect((await rows(repo.store, 'week_plan')).map((p) => p.week_start_date)).toEqual(['2025-02-24'])
    expect(await rows(repo.store, 'lesson')).toHaveLength(1)
    expect(await repo.store.readOutbox()).toEqual(before)
  })
})

describe('ticking lessons', () => {
  it('ticks and unticks an own lesson, and refuses a missing one', async () => {
    const { lessonIds } = await repo.seed.plan(KID, THIS_MONDAY, [maths])
    expect(await repo.weeks.toggleLesson(lessonIds[0]!)).toEqual({ completed: true, completed_at: new Date().toISOString() })
    expect(await repo.weeks.toggleLesson(lessonIds[0]!)).toEqual({ completed: false, completed_at: null })
    expect(await rows(repo.store, 'lesson_completion')).toEqual([])
    expect(await refusal(repo.weeks.toggleLesson('nope'))).toMatchObject({ code: 40400, status: 404, message: '课程不存在' })
  })

  it.each([
    { shown: false, stored: false, done: true, completions: 1 },
    { shown: true, stored: true, done: false, completions: 0 },
    // the screen was out of date: the lesson already is what the tap asks for
    { shown: false, stored: true, done: true, completions: 1 },
    { shown: true, stored: false, done: false, completions: 0 },
  ])('a tap on a lesson shown done=$shown and stored done=$stored leaves it done=$done', async (c) => {
    const { lessonIds } = await repo.seed.plan(KID, THIS_MONDAY, [maths])
    if (c.stored) await repo.seed.completion(lessonIds[0]!, '2025-03-05T01:00:00.000Z')
    expect(await repo.weeks.toggleLesson(lessonIds[0]!, c.shown)).toMatchObject({ completed: c.done })
    expect(await rows(repo.store, 'lesson_completion')).toHaveLength(c.completions)
  })

  it('a tick writes the completion under the id its lesson gives, and an untick removes every completion naming the lesson', async () => {
    const { lessonIds } = await repo.seed.plan(KID, THIS_MONDAY, [maths])
    const lessonId = lessonIds[0]!
    await repo.weeks.toggleLesson(lessonId)
    const derived = (await rows(repo.store, 'lesson_completion'))[0]!.id
    // a second device's older-style tick of the same lesson arrived meanwhile
    await repo.seed.completion(lessonId, '2025-03-05T02:00:00.000Z')
    expect(await repo.weeks.toggleLesson(lessonId)).toEqual({ completed: false, completed_at: null })
    expect(await rows(repo.store, 'lesson_completion')).toEqual([])
    expect((await repo.weeks.getWeekPlan(KID, '2025-W10')).lessons[0]!.completed).toBe(false)
    await repo.weeks.toggleLesson(lessonId)
    expect((await rows(repo.store, 'lesson_completion')).map((c) => c.id)).toEqual([derived])
  })

  it('an inherited lesson shown done but never ticked stays open', async () => {
    await repo.seed.plan(KID, '2025-02-24', [maths])
    expect(await repo.weeks.toggleLessonByKey(KID, '2025-W10', maths, true)).toMatchObject({ completed: false })
    expect(await rows(repo.store, 'lesson_completion')).toEqual([])
  })

  it('rolls an inherited week forward through every week up to this one and ticks the copy', async () => {
    await repo.seed.plan(KID, '2025-02-10', [maths, english])
    const result = await repo.weeks.toggleLessonByKey(KID, '2025-W10', english)
    const plans = (await rows(repo.store, 'week_plan')).map((p) => p.week_start_date).sort()
    expect(plans).toEqual(['2025-02-10', '2025-02-17', '2025-02-24', THIS_MONDAY])
    expect(await rows(repo.store, 'lesson')).toHaveLength(8)
    const view = await repo.weeks.getWeekPlan(KID, '2025-W10')
    expect(view.plan_id).not.toBeNull()
    const ticked = view.lessons.find((l) => l.course_name === '英语')!
    expect(ticked).toMatchObject({ id: result.lesson_id, completed: true, inherited: false, lesson_date: '2025-03-05' })
    expect(result).toMatchObject({ completed: true, lesson_id: ticked.id })
    expect(await rows(repo.store, 'lesson_completion')).toHaveLength(1)
  })

  it('rolls forward a lesson an older version stored past its limits, within them', async () => {
    // as an older server's AI scheduling wrote it, and a sync brought it (no local check on the way)
    const longName = '课'.repeat(45)
    const { lessonIds } = await repo.seed.plan(KID, '2025-02-24', [maths])
    const stored = await repo.store.getLocal('lesson', lessonIds[0]!)
    const pulled = (await repo.store.ensureLocalDb())!.transaction('lesson', 'readwrite')
    pulled.objectStore('lesson').put({ ...stored, course_name: longName, points: 2.5 })
    await repo.store.transactionDone(pulled)
    const { lesson_id } = await repo.weeks.toggleLessonByKey(KID, '2025-W10', { ...maths, course_name: longName })
    expect(await repo.store.getLocal('lesson', lesson_id)).toMatchObject({ course_name: '课'.repeat(40), points: 3 })
  })

  it('two quick ticks of inherited lessons roll the week forward once', async () => {
    await repo.seed.plan(KID, '2025-02-24', [maths, english])
    const [a, b] = await Promise.all([repo.weeks.toggleLessonByKey(KID, '2025-W10', maths), repo.weeks.toggleLessonByKey(KID, '2025-W10', english)])
    expect((await rows(repo.store, 'week_plan')).filter((p) => p.week_start_date === THIS_MONDAY)).toHaveLength(1)
    const view = await repo.weeks.getWeekPlan(KID, '2025-W10')
    expect(view.lessons.map((l) => [l.id, l.completed])).toEqual([
      [a.lesson_id, true],
      [b.lesson_id, true],
    ])
  })

  it.each<[string, string, (r: Repo) => Promise<void>, number | string, number]>([
    ['next week without its own plan', '2025-W11', (r) => r.seed.plan(KID, '2025-02-24', [maths]).then(() => undefined), 'WEEK_PLAN_NOT_OWN', 403],
    ['a week with nothing to inherit', '2025-W10', async () => {}, 'WEEK_PLAN_NOT_OWN', 403],
  ])('refuses %s and writes nothing', async (_, week, arrange, code, status) => {
    await arrange(repo)
    const before = await repo.store.readOutbox()
    const error = await refusal(repo.weeks.toggleLessonByKey(KID, week, maths))
    expect(error).toMatchObject({ code, status })
    expect(error.message).toContain('还没有自己的课表')
    expect(await repo.store.readOutbox()).toEqual(before)
  })

  it('keeps the copies when the key names no lesson', async () => {
    await repo.seed.plan(KID, '2025-02-24', [maths])
    const error = await refusal(repo.weeks.toggleLessonByKey(KID, '2025-W10', { ...maths, course_name: '美术' }))
    expect(error).toMatchObject({ code: 40400, message: '课程不存在' })
    expect((await repo.weeks.getWeekPlan(KID, '2025-W10')).plan_id).not.toBeNull()
  })

  it('leaves no copy behind when a roll-forward cannot be stored', async () => {
    await repo.seed.plan(KID, '2025-02-10', [maths, english])
    const put = IDBObjectStore.prototype.put
    let puts = 0
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args: Parameters<IDBObjectStore['put']>) {
      if (this.name === 'lesson' && ++puts === 5) throw new DOMException('disk full', 'QuotaExceededError')
      return put.apply(this, args)
    })
    await expect(repo.weeks.toggleLessonByKey(KID, '2025-W10', maths)).rejects.toThrow('disk full')
    vi.mocked(IDBObjectStore.prototype.put).mockRestore()
    expect(await rows(repo.store, 'week_plan')).toHaveLength(1)
    expect(await rows(repo.store, 'lesson')).toHaveLength(2)
  })
})

describe('two children side by side and lessons of a range', () => {
  it('compares a week, leaving out a missing child and days outside 1-7', async () => {
    await repo.seed.child('b', { name: '豆豆', color: '#4a90d9' })
    const { lessonIds } = await repo.seed.plan(KID, THIS_MONDAY, [maths, english, { ...maths, week_day: 8 }])
    await repo.seed.completion(lessonIds[0]!, '2025-03-05T01:00:00.000Z')
    await repo.seed.plan('b', '2025-02-24', [
      { ...maths, start_time: '09:30', end_time: '10:15' },
      { ...maths, start_time: '10:30', end_time: '11:00' },
    ])
    const view = await repo.weeks.compareWeek(KID, 'b', '2025-W10')
    expect(view.children).toEqual([
      { id: KID, name: '小米', color: null },
      { id: 'b', name: '豆豆', color: '#4a90d9' },
    ])
    expect(view.days[2]!.a.map((l) => l.start_time)).toEqual(['09:00', '10:00'])
    expect(view.days[2]!.b.every((l) => l.lesson_id === null && !l.completed)).toBe(true)
    expect(view.totals).toEqual({ a: { planned: 2, minutes: 75, completed: 1 }, b: { planned: 2, minutes: 75, completed: 0 } })
    expect(view.common_slots).toBe(2) // 10:00-10:30 only touches 10:30-11:00
    expect((await repo.weeks.getWeekPlan(KID, '2025-W10')).lessons).toHaveLength(3)

    const missing = await repo.weeks.compareWeek(KID, 'gone', '2025-W10')
    expect(missing.children[1]).toEqual({ id: '', name: '', color: null })
    expect(missing.totals.b).toEqual({ planned: 0, minutes: 0, completed: 0 })
  })

  it('counts only real lessons of a range', async () => {
    const { lessonIds } = await repo.seed.plan(KID, '2025-02-17', [maths, english])
    await repo.seed.completion(lessonIds[1]!, '2025-02-19T01:00:00.000Z')
    const range = await repo.weeks.lessonsInRange(KID, '2025-02-19', '2025-03-09') // the last two weeks only inherit
    expect(range.map((l) => [l.row.course_name, l.done])).toEqual([
      ['数学', false],
      ['英语', true],
    ])
  })
})
