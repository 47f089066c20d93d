import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { PromiseInput } from '@/core/data/repo/promisesRules'
import { freshRepo, later, rows, setLocalNow, type Repo } from './repoPage'

let repo: Repo
const KID = 'kid'

beforeEach(async () => {
  setLocalNow('2025-03-09') // a Sunday
  repo = await freshRepo()
  await repo.seed.child(KID)
  await repo.store.upsertLocal('course', { id: 'c-piano', name: '钢琴' }, { op: 'create' })
})
afterEach(() => vi.useRealTimers())

const manual = (over: Partial<PromiseInput> = {}): PromiseInput => ({
  title: '周末去公园',
  type: 'manual',
  start_date: '2025-03-03',
  end_date: '2025-03-09',
  reward_type: 'points',
  reward_text: null,
  reward_points: 20,
  ...over,
})

async function refusal(promise: Promise<unknown>) {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  )
  expect(error).toBeInstanceOf(repo.ApiError)
  const { code, status, message, data } = error as InstanceType<Repo['ApiError']>
  return { code, status, message, data }
}

const rewards = async () => (await rows(repo.store, 'points_ledger')).filter((r) => r.entry_type === 'promise_reward')

describe('status by date', () => {
  it('is active on its last day and expired from the next one', async () => {
    const p = await repo.promises.createPromise(KID, manual())
    expect(p.status).toBe('active')
    expect((await repo.promises.listPromises(KID, 'active')).map((x) => x.id)).toEqual([p.id])
    vi.setSystemTime(new Date('2025-03-10T08:00:00'))
    expect((await repo.promises.listPromises(KID, 'expired')).map((x) => x.id)).toEqual([p.id])
    expect(await repo.promises.listPromises(KID, 'active')).toEqual([])
    expect(await refusal(repo.promises.claimPromise(p.id))).toMatchObject({ code: 40900, message: '该约定已过期，无法完成' })
    expect(await refusal(repo.promises.cancelPromise(p.id))).toMatchObject({ code: 40900, message: '该约定已过期，无法取消' })
  })

  it.each<[Partial<PromiseInput>, string]>([
    [{ start_date: '2025-03-09', end_date: '2025-03-08' }, '结束日期不能早于开始日期'],
    [{ type: 'rule', conditions: [] }, '规则约定至少需要一个达成条件'],
  ])('refuses to create %j', async (over, message) => {
    expect(await refusal(repo.promises.createPromise(KID, manual(over)))).toMatchObject({ code: 42200, status: 422, message })
    expect(await rows(repo.store, 'promise')).toEqual([])
  })
})

describe('claiming', () => {
  it.each<[string, Partial<PromiseInput>, number[]]>([
    ['points reward', {}, [20]],
    ['physical reward', { reward_type: 'physical', reward_text: '积木' }, []],
    ['no reward points', { reward_points: 0 }, []],
  ])('a manual promise with a %s', async (_, over, deltas) => {
    const p = await repo.promises.createPromise(KID, manual(over))
    later()
    await repo.promises.claimPromise(p.id)
    const given = await rewards()
    expect(given.map((r) => r.delta)).toEqual(deltas)
    if (deltas.length) expect(given[0]).toMatchObject({ note: '约定奖励「周末去公园」', source_id: `promise:${p.id}`, balance_after: 20 })
    const [view] = await repo.promises.listPromises(KID, 'fulfilled')
    expect(view!.log.map((l) => l.action)).toEqual(['created', 'fulfilled'])
  })

  it('refuses a second claim without a second reward, and cancels only what is active', async () => {
    const p = await repo.promises.createPromise(KID, manual())
    await Promise.all([repo.promises.claimPromise(p.id), repo.promises.claimPromise(p.id).catch((e: unknown) => e)])
    expect(await refusal(repo.promises.claimPromise(p.id))).toMatchObject({ code: 40900, status: 409, message: '该约定已完成' })
    expect(await rewards()).toHaveLength(1)
    expect(await refusal(repo.promises.cancelPromise(p.id))).toMatchObject({ code: 40900, message: '该约定已完成，无法取消' })

    const q = await repo.promises.createPromise(KID, manual({ title: '看电影' }))
    later()
    await repo.promises.cancelPromise(q.id)
    await repo.promises.cancelPromise(q.id) // silently nothing
    const [cancelled] = await repo.promises.listPromises(KID, 'cancelled')
    expect(cancelled!.log.map((l) => l.action)).toEqual(['created', 'cancelled'])
    expect(await refusal(repo.promises.claimPromise(q.id))).toMatchObject({ code: 40900, message: '该约定已取消，无法完成' })
    expect(await refusal(repo.promises.claimPromise('nope'))).toMatchObject({ code: 40400, status: 404, message: '约定不存在' })
  })

  it('writes neither the claim nor the reward when storing fails', async () => {
    const p = await repo.promises.createPromise(KID, manual())
    const put = IDBObjectStore.prototype.put
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args: Parameters<IDBObjectStore['put']>) {
      if (this.name === 'points_ledger') throw new DOMException('disk full', 'QuotaExceededError')
      return put.apply(this, args)
    })
    await expect(repo.promises.claimPromise(p.id)).rejects.toThrow('disk full')
    vi.mocked(IDBObjectStore.prototype.put).mockRestore()
    const [view] = await repo.promises.listPromises(KID)
    expect(view).toMatchObject({ status: 'active' })
    expect(view!.log.map((l) => l.action)).toEqual(['created'])
  })
})

describe('rule conditions', () => {
  const rule = (conditions: PromiseInput['conditions']) => manual({ type: 'rule', conditions })

  it('fails all_completed on a range without lessons even at target 0, and passes points at target 0', async () => {
    const all = await repo.promises.createPromise(KID, rule([{ cond_type: 'all_completed', target: 0, course_name: null }]))
    expect(await refusal(repo.promises.claimPromise(all.id))).toMatchObject({
      code: 42200,
      message: '达成条件尚未满足',
      data: { conditions: [{ id: all.conditions[0]!.id, cond_type: 'all_completed', target: 0, progress: 0 }] },
    })
    const pts = await repo.promises.createPromise(KID, rule([{ cond_type: 'points', target: 0, course_name: null }]))
    await repo.promises.claimPromise(pts.id)
    expect((await repo.promises.listPromises(KID, 'fulfilled')).map((x) => x.id)).toEqual([pts.id])
  })

  it('measures minutes of a course by name and refuses with the unmet condition', async () => {
    const { lessonIds } = await repo.seed.plan(KID, '2025-03-03', [
      { week_day: 1, start_time: '09:00', end_time: '10:00', course_name: '钢琴', course_id: 'c-piano' },
      { week_day: 2, start_time: '09:00', end_time: '10:00', course_name: '钢琴', course_id: 'c-piano' },
      { week_day: 3, start_time: '09:00', end_time: '11:00', course_name: '英语' },
    ])
    await repo.seed.completion(lessonIds[0]!, '2025-03-03T03:00:00.000Z')
    await repo.seed.completion(lessonIds[2]!, '2025-03-05T03:00:00.000Z')
    const p = await repo.promises.createPromise(
      KID,
      rule([
        { cond_type: 'course_minutes', target: 90, course_name: '钢琴' },
        { cond_type: 'course_count', target: 2, course_name: null },
      ]),
    )
    expect(p.conditions.map((c) => [c.course_id, c.progress])).toEqual([
      ['c-piano', 60],
      [null, 2],
    ])
    const refused = await refusal(repo.promises.claimPromise(p.id))
    expect(refused.data).toEqual({ conditions: [{ id: p.conditions[0]!.id, cond_type: 'course_minutes', target: 90, progress: 60 }] })
  })

  it('places earnings by the local day of the tick and lessons by their date', async () => {
    const before = await repo.seed.plan(KID, '2025-02-24', [{ week_day: 7, start_time: '09:00', end_time: '09:30', points: 5 }])
    const inside = await repo.seed.plan(KID, '2025-03-03', [{ week_day: 7, start_time: '09:00', end_time: '09:30', points: 7 }])
    // Ticked at 07:00 local time on the first day of the range, whatever the zone's offset.
    await repo.seed.completion(before.lessonIds[0]!, new Date('2025-03-03T07:00:00').toISOString())
    await repo.seed.completion(inside.lessonIds[0]!, new Date('2025-03-10T08:00:00').toISOString())
    const p = await repo.promises.createPromise(
      KID,
      rule([
        { cond_type: 'points', target: 0, course_name: null },
        { cond_type: 'course_count', target: 0, course_name: null },
      ]),
    )
    expect(p.conditions.map((c) => c.progress)).toEqual([5, 1])
  })

  it('counts every earning of the range even past the newest 50 entries', async () => {
    const { lessonIds } = await repo.seed.plan(KID, '2025-03-03', [{ week_day: 1, start_time: '09:00', end_time: '09:30', points: 4 }])
    await repo.seed.completion(lessonIds[0]!, new Date('2025-03-03T09:00:00').toISOString())
    for (let i = 0; i < 55; i++) await repo.points.adjustPoints(KID, { delta: 1 })
    const p = await repo.promises.createPromise(KID, rule([{ cond_type: 'points', target: 4, course_name: null }]))
    expect(p.conditions[0]!.progress).toBe(4)
  })
})
