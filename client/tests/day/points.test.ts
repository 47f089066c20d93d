import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { freshRepo, later, rows, setLocalNow, type Repo } from './repoPage'

let repo: Repo
const KID = 'kid'
const lesson = (week_day: number, start_time: string, end_time: string, points = 2, course_name = '数学', course_id: string | null = null) => ({
  week_day,
  start_time,
  end_time,
  points,
  course_name,
  course_id,
})

beforeEach(async () => {
  setLocalNow('2025-03-05') // a Wednesday
  repo = await freshRepo()
  await repo.seed.child(KID)
})
afterEach(() => vi.useRealTimers())

async function codeOf(promise: Promise<unknown>) {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  )
  expect(error).toBeInstanceOf(repo.ApiError)
  return { code: (error as InstanceType<Repo['ApiError']>).code, message: (error as InstanceType<Repo['ApiError']>).message }
}

/** A finished week with one lesson and no tick settles at rate 0: -60 points. */
async function balanceOfMinus30() {
  await repo.seed.plan(KID, '2025-02-24', [lesson(1, '09:00', '09:30')])
  await repo.points.adjustPoints(KID, { delta: 30, note: null })
  expect((await repo.points.getPoints(KID)).balance).toBe(-30)
}

describe('balance and manual changes', () => {
  it('earns a ticked lesson at once and takes it back on untick', async () => {
    const { lessonIds } = await repo.seed.plan(KID, '2025-03-03', [lesson(3, '09:00', '09:30', 3), lesson(3, '10:00', '10:30', 0)])
    await repo.weeks.toggleLesson(lessonIds[0]!)
    later()
    await repo.weeks.toggleLesson(lessonIds[1]!)
    const view = await repo.points.getPoints(KID)
    expect(view.balance).toBe(3)
    expect(view.ledger.map((e) => [e.entry_type, e.delta, e.source_table])).toEqual([
      ['lesson_earn', 0, 'derived'],
      ['lesson_earn', 3, 'derived'],
    ])
    await repo.weeks.toggleLesson(lessonIds[0]!)
    expect((await repo.points.getPoints(KID)).balance).toBe(0)
  })

  it.each<[string, () => Promise<void>, unknown, number | null, string | null]>([
    ['adding to a negative balance', balanceOfMinus30, 10, -20, null],
    ['deducting from a negative balance', balanceOfMinus30, -5, null, '积分不足'],
    ['deducting the whole balance', async () => void (await repo.points.adjustPoints(KID, { delta: 10 })), -10, 0, null],
    ['deducting past the balance', async () => void (await repo.points.adjustPoints(KID, { delta: 10 })), -11, null, '积分不足'],
    ['a delta typed into a form', async () => void (await repo.points.adjustPoints(KID, { delta: 10 })), '5', 15, null],
    ['a typed deduction is checked as a number', async () => void (await repo.points.adjustPoints(KID, { delta: 10 })), '-11', null, '积分不足'],
    ['text that is no number', async () => {}, 'abc', null, '积分变动需为数字'],
    ['empty text', async () => {}, '', null, '积分变动需为数字'],
  ])('%s', async (_, arrange, delta, balance, refused) => {
    await arrange()
    const before = (await rows(repo.store, 'points_ledger')).length
    if (refused) {
      expect((await codeOf(repo.points.adjustPoints(KID, { delta }))).message).toBe(refused)
      expect(await rows(repo.store, 'points_ledger')).toHaveLength(before)
      return
    }
    const answer = await repo.points.adjustPoints(KID, { delta, note: '表扬' })
    expect(answer.balance).toBe(balance)
    expect(typeof answer.entry.delta).toBe('number')
    expect(answer.entry.entry_type).toBe(Number(delta) >= 0 ? 'manual_add' : 'manual_sub')
    expect((await repo.points.getPoints(KID)).balance).toBe(balance)
  })
  it("counts only the live completions of the child's own lessons", async () => {
    await repo.seed.child('sibling')
    const own = await repo.seed.plan(KID, '2025-02-24', [lesson(1, '09:00', '09:30', 3), lesson(2, '09:00', '09:30', 3)])
    const theirs = await repo.seed.plan('sibling', '2025-02-24', [lesson(1, '09:00', '09:30', 5), lesson(2, '09:00', '09:30', 5)])
    await repo.seed.completion(own.lessonIds[0]!, '2025-02-24T02:00:00.000Z')
    for (const id of theirs.lessonIds) await repo.seed.completion(id, '2025-02-25T02:00:00.000Z')
    // A tick removed on another device and one of a lesson this device never saw, as the feed leaves them.
    const database = (await repo.store.openLocalDb())!
    const writing = database.transaction('lesson_completion', 'readwrite')
    const synced = { source: 'manual', base_revision: 1, server_seq: 1, dirty: 0 }
    writing
      .objectStore('lesson_completion')
      .put({ id: 'gone', lesson_id: own.lessonIds[1], completed_at: '2025-02-25T02:00:00.000Z', deleted_at: '2025-02-26T00:00:00.000Z', ...synced })
    writing
      .objectStore('lesson_completion')
      .put({ id: 'stray', lesson_id: 'unknown-lesson', completed_at: '2025-02-25T02:00:00.000Z', deleted_at: null, ...synced })
    await repo.store.transactionDone(writing)

    const view = await repo.points.getPoints(KID)
    expect(view.ledger.map((e) => [e.entry_type, e.delta, e.balance_after])).toEqual([
      ['achievement', -10, -7],
      ['lesson_earn', 3, 3],
    ])
    expect((await repo.points.listAchievements(KID)).map((w) => [w.planned, w.completed, w.rate])).toEqual([[2, 1, 50]])
    expect((await repo.points.getPoints('sibling')).balance).toBe(5 + 5 + 100)
  })
})

describe('redemptions', () => {
  beforeEach(async () => {
    await repo.points.adjustPoints(KID, { delta: 40 })
  })

  it('redeems points as pocket money with a default note', async () => {
    const { redemption, balance } = await repo.points.redeemPoints(KID, { points: 15 })
    expect(redemption).toMatchObject({ points: 15, amount: 1.5, note: null })
    expect(balance).toBe(25)
    const [row] = (await rows(repo.store, 'points_ledger')).filter((r) => r.entry_type === 'redemption')
    expect(row).toMatchObject({ delta: -15, note: '兑换 15 分', source_table: 'points_redemption', source_id: `redeem:${redemption.id}` })
    expect(await repo.points.listRedemptions(KID)).toEqual([{ ...redemption, note: '兑换 15 分' }])
    expect((await repo.points.getPoints(KID)).redeemed_total).toBe(15)
  })

  it('takes a blank note as none', async () => {
    const { redemption } = await repo.points.redeemPoints(KID, { points: 20, note: '   ' })
    expect(redemption.note).toBeNull()
    const [row] = (await rows(repo.store, 'points_ledger')).filter((r) => r.entry_type === 'redemption')
    expect(row).toMatchObject({ note: '兑换 20 分' })
  })

  it.each<[unknown, number, string]>([
    [0, 42200, '兑换积分需大于 0'],
    [-3, 42200, '兑换积分需大于 0'],
    ['x', 42200, '兑换积分需大于 0'],
    [41, 42201, '积分不足'],
    [Infinity, 42201, '积分不足'],
    ['Infinity', 42201, '积分不足'],
    [NaN, 42200, '兑换积分需大于 0'],
  ])('refuses %j', async (points, code, message) => {
    expect(await codeOf(repo.points.redeemPoints(KID, { points }))).toEqual({ code, message })
  })
})

describe('settlement and statistics', () => {
  it('settles finished weeks only, and lets roll-forward copies settle too', async () => {
    const { lessonIds } = await repo.seed.plan(KID, '2025-02-10', [lesson(1, '09:00', '09:30'), lesson(2, '09:00', '09:30')])
    await repo.seed.completion(lessonIds[0]!, '2025-02-10T02:00:00.000Z')
    await repo.weeks.toggleLessonByKey(KID, '2025-W10', lesson(1, '09:00', '09:30'))
    const weeks = await repo.points.listAchievements(KID)
    expect(weeks.map((w) => [w.week_start_date, w.rate, w.points_change])).toEqual([
      ['2025-02-24', 0, -60],
      ['2025-02-17', 0, -60],
      ['2025-02-10', 50, -10],
    ])
    expect(await repo.points.listCrowns(KID)).toEqual([])
  })

  it('counts a range by course and category, with 未分类 for lessons without one', async () => {
    await repo.store.upsertLocal('course_category', { id: 'cat', name: '学科' }, { op: 'create' })
    await repo.store.upsertLocal('course', { id: 'c-math', name: '数学', category_id: 'cat', status: 'archived' }, { op: 'create' })
    await repo.store.upsertLocal('course', { id: 'c-art', name: '美术', category_id: 'gone' }, { op: 'create' })
    const { lessonIds } = await repo.seed.plan(KID, '2025-03-03', [
      lesson(1, '09:00', '09:30', 2, '数学', 'c-math'),
      lesson(2, '09:00', '09:40', 3, '美术', 'c-art'),
      lesson(3, '09:00', '09:30', 2, '数学', 'c-math'),
      lesson(4, '09:00', '09:20', 1, '阅读'),
    ])
    await repo.seed.completion(lessonIds[0]!, '2025-03-03T02:00:00.000Z')
    await repo.seed.completion(lessonIds[1]!, '2025-03-04T02:00:00.000Z')
    const stats = await repo.points.getRangeStats(KID, '2025-03-03', '2025-03-06')
    expect(stats).toMatchObject({ planned: 4, completed: 2, rate: 50, planned_minutes: 120, completed_minutes: 70 })
    expect(stats.by_course).toEqual([
      { course_name: '数学', planned: 2, completed: 1, points: 2 },
      { course_name: '美术', planned: 1, completed: 1, points: 3 },
      { course_name: '阅读', planned: 1, completed: 0, points: 0 },
    ])
    expect(stats.by_category).toEqual([
      { category_name: '学科', planned: 2, completed: 1 },
      { category_name: '未分类', planned: 2, completed: 1 },
    ])
    expect(await repo.points.getRangeStats(KID, '2025-01-01', '2025-01-31')).toMatchObject({ planned: 0, rate: 0, by_course: [], by_category: [] })
  })
})
