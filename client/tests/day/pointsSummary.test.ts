// The kept points summary answers exactly what the full rebuild answers, over random histories and
// random writes by every path: local ticks, adjustments, redemptions and promise rewards, pulled
// changes, a user switch clearing the store, and the date moving on.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { freshRepo, later, setLocalNow, type Repo } from './repoPage'

afterEach(() => vi.useRealTimers())

/** A small seeded generator, so a failing history can be replayed. */
function random(seed: number) {
  let state = seed >>> 0
  const next = () => {
    state = (state * 1664525 + 1013904223) >>> 0
    return state / 2 ** 32
  }
  return { next, int: (n: number) => Math.floor(next() * n), pick: <T>(list: readonly T[]) => list[Math.floor(next() * list.length)]! }
}

const addDaysUtc = (date: string, n: number) => new Date(Date.parse(`${date}T00:00:00Z`) + n * 86_400_000).toISOString().slice(0, 10)

async function randomHistory(repo: Repo, rnd: ReturnType<typeof random>, thisMonday: string) {
  const lessonIds: string[] = []
  for (const child of ['a', 'b']) {
    await repo.seed.child(child)
    for (let w = rnd.int(6) + 1; w >= 0; w--) {
      if (rnd.next() < 0.2) continue // a week that only inherits
      const monday = addDaysUtc(thisMonday, -7 * w)
      const lessons = Array.from({ length: rnd.int(4) }, (_, i) => ({
        week_day: rnd.int(7) + 1,
        start_time: `${String(8 + i * 2).padStart(2, '0')}:00`,
        end_time: `${String(8 + i * 2).padStart(2, '0')}:45`,
        points: rnd.int(5),
      }))
      const { lessonIds: ids } = await repo.seed.plan(child, monday, lessons)
      for (const id of ids) if (rnd.next() < 0.6) await repo.seed.completion(id, `${monday}T0${rnd.int(9)}:00:00.000Z`)
      lessonIds.push(...ids)
    }
  }
  return lessonIds
}

async function expectSummaryEqualsRebuild(repo: Repo, child: string, step: string) {
  const rules = await import('@/core/data/repo/pointsRules')
  const rebuilt = rules.pointsViewOf(child, await repo.points.buildFullLedger(child))
  expect(await repo.points.getPoints(child), step).toEqual(rebuilt)
}

describe('points summary', () => {
  it('follows a tick and a deduction without reading the history again, and rebuilds after a pulled change', async () => {
    setLocalNow('2025-03-05', '10:00')
    const repo = await freshRepo()
    const sync = await import('@/core/data/sync')
    await repo.seed.child('a')
    const { lessonIds } = await repo.seed.plan('a', '2025-03-03', [{ week_day: 1, start_time: '08:00', end_time: '08:45', points: 3 }])
    expect((await repo.points.getPoints('a')).balance).toBe(0)
    // A row slipped into the store past every write path: only a rebuild sees it.
    const database = (await repo.store.ensureLocalDb())!
    const sneaked = database.transaction('points_ledger', 'readwrite')
    sneaked
      .objectStore('points_ledger')
      .put({ id: 'sneaked', child_id: 'a', entry_type: 'manual_add', delta: 100, note: null, created_at: '2025-03-01T00:00:00.000Z', deleted_at: null })
    await repo.store.transactionDone(sneaked)

    await repo.weeks.toggleLesson(lessonIds[0]!)
    later()
    await repo.points.adjustPoints('a', { delta: -1 })
    const followed = await repo.points.getPoints('a')
    expect(followed.balance).toBe(2)
    expect(followed.ledger.map((e) => e.delta)).toEqual([-1, 3])

    await sync.applyChange(database, {
      entity_type: 'promise',
      entity_id: 'p',
      action: 'create',
      payload: { id: 'p', child_id: 'a' },
      revision: 1,
      server_seq: 1,
    })
    expect((await repo.points.getPoints('a')).balance).toBe(102)
  })

  it.each(Array.from({ length: 20 }, (_, i) => i + 1))('equals the full rebuild over random history %i', async (seed) => {
    setLocalNow('2025-03-05', '10:00')
    const repo = await freshRepo()
    const sync = await import('@/core/data/sync')
    const store = repo.store
    const rnd = random(seed)
    const lessonIds = await randomHistory(repo, rnd, '2025-03-03')
    let clock = Date.now()
    for (let step = 0; step < 14; step++) {
      const child = rnd.pick(['a', 'b'])
      // Two reads in a row: the second answers from the summary.
      await expectSummaryEqualsRebuild(repo, child, `step ${step} first read`)
      await expectSummaryEqualsRebuild(repo, child, `step ${step} second read`)
      const action = rnd.int(7)
      clock += 60_000
      vi.setSystemTime(clock)
      if (action === 0 && lessonIds.length > 0) {
        await repo.weeks.toggleLesson(rnd.pick(lessonIds))
      } else if (action === 1) {
        await repo.points.adjustPoints(child, { delta: rnd.int(30) + 1, note: '奖励' })
      } else if (action === 2) {
        await repo.points.redeemPoints(child, { points: 1 }).catch(() => null)
      } else if (action === 3 && lessonIds.length > 0) {
        // A change pulled from the server: another device ticked a lesson.
        const database = (await store.ensureLocalDb())!
        const id = `pulled-${step}`
        await sync.applyChange(database, {
          entity_type: 'lesson_completion',
          entity_id: id,
          action: 'create',
          payload: { id, lesson_id: rnd.pick(lessonIds), completed_at: new Date(clock).toISOString(), source: 'manual' },
          revision: step + 1,
          server_seq: step + 1,
        })
      } else if (action === 4) {
        // The date moves on: a finished week settles.
        clock += (rnd.int(3) + 1) * 86_400_000
        vi.setSystemTime(clock)
      } else if (action === 6) {
        // A tick leaves the kept points behind the store, then a claim adds its reward on top of them.
        if (lessonIds.length > 0) await repo.weeks.toggleLesson(rnd.pick(lessonIds))
        const reward = rnd.int(20) + 1
        const promise = await repo.promises.createPromise(child, {
          title: '约定',
          type: 'manual',
          start_date: '2025-01-01',
          end_date: '2099-12-31',
          reward_type: 'points',
          reward_text: null,
          reward_points: reward,
        })
        const before = (await repo.points.buildFullLedger(child)).balance
        await repo.promises.claimPromise(promise.id)
        const given = (await store.listLocal<{ source_id?: string; balance_after?: number }>('points_ledger')).find(
          (r) => r.source_id === `promise:${promise.id}`,
        )
        expect(given?.balance_after, `step ${step} claim`).toBe(before + reward)
      } else {
        // Another user signs in on this device: the store starts empty.
        const database = (await store.ensureLocalDb())!
        await store.clearAllStores(database)
        await repo.seed.child('a')
        await repo.seed.child('b')
        lessonIds.length = 0
      }
    }
  })
})
