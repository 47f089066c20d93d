import { afterEach, describe, expect, it, vi } from 'vitest'
import { entityStores } from '@/core/data/store/types'
import { freshRepo, setLocalNow } from './repoPage'

const synced = { base_revision: 1, server_seq: 1, deleted_at: null, dirty: 0 }
const lesson = (id: string, date: string, fields: Record<string, unknown> = {}) => ({
  id,
  week_plan_id: 'plan-earlier',
  child_id: 'earlier',
  lesson_date: date,
  week_day: new Date(`${date}T00:00:00Z`).getUTCDay() || 7,
  course_name: '语文',
  start_time: '09:00',
  end_time: '09:45',
  points: 2,
  ...synced,
  ...fields,
})

/** A synced family's rows as a version 3 database holds them: a week across the year's end, a deleted lesson. */
const storedRows: Partial<Record<(typeof entityStores)[number], Record<string, unknown>[]>> = {
  child: [{ id: 'earlier', name: '早先', status: 'active', ...synced }],
  week_plan: [{ id: 'plan-earlier', child_id: 'earlier', week_start_date: '2024-12-30', status: 'active', ...synced }],
  lesson: [lesson('e1', '2024-12-30'), lesson('e2', '2025-01-05'), lesson('e3', '2025-01-01', { deleted_at: '2025-01-02T08:00:00.000Z', dirty: 1 })],
  lesson_completion: [{ id: 'done-e1', lesson_id: 'e1', completed_at: '2024-12-30T02:00:00.000Z', source: 'manual', ...synced }],
}
const storedOp = {
  op_id: 'op-1',
  entity_type: 'lesson',
  entity_id: 'e3',
  action: 'delete',
  payload: {},
  base_revision: 1,
  client_ts: '2025-01-02T08:00:00.000Z',
  status: 'pending',
}

/** The field indexes builds of version 3 made. */
const version3Indexes: Record<string, string[]> = {
  week_plan: ['child_id'],
  lesson: ['week_plan_id', 'child_id'],
  lesson_completion: ['lesson_id'],
  points_ledger: ['child_id'],
  promise: ['child_id'],
  promise_condition: ['promise_id'],
  promise_log: ['promise_id'],
}

/** The database as a build of version 3 left it, with or without its field indexes. */
function createVersion3(withIndexes: boolean): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('tarnoveli-local-v1', 3)
    request.onupgradeneeded = () => {
      for (const name of entityStores) {
        const objects = request.result.createObjectStore(name, { keyPath: 'id' })
        if (withIndexes) for (const field of version3Indexes[name] ?? []) objects.createIndex(field, field)
        for (const row of storedRows[name] ?? []) objects.put(row)
      }
      request.result.createObjectStore('outbox', { autoIncrement: true }).put(storedOp)
      request.result.createObjectStore('meta', { keyPath: 'key' }).put({ key: 'cursor', value: 5 })
    }
    request.onsuccess = () => {
      request.result.close()
      resolve()
    }
    request.onerror = () => reject(request.error)
  })
}

afterEach(() => vi.useRealTimers())

describe.each([
  { made: 'without its read indexes', withIndexes: false },
  { made: 'with its field indexes', withIndexes: true },
])('a version 3 database $made', ({ withIndexes }) => {
  it('is upgraded with every read index and keeps its rows, operations and cursor', async () => {
    const repo = await freshRepo(() => createVersion3(withIndexes))
    const database = (await repo.store.ensureLocalDb())!
    expect(database.version).toBe(4)
    const reading = database.transaction([...repo.store.allStores], 'readonly')
    for (const name of entityStores) {
      const objects = reading.objectStore(name)
      expect([...objects.indexNames].sort(), name).toEqual((repo.store.readIndexes[name] ?? []).map(repo.store.indexName).sort())
      expect(await repo.store.requestDone(objects.getAll()), name).toEqual(storedRows[name] ?? [])
    }
    expect(await repo.store.requestDone(reading.objectStore('outbox').getAll())).toEqual([storedOp])
    expect(await repo.store.metaGet(database, 'cursor')).toBe(5)

    // The rows stored before the upgrade are found through the new index, the deleted one left out.
    const dated = async (from: string, to: string) => (await repo.weeks.lessonsInRange('earlier', from, to)).map((l) => [l.row.id, l.done])
    expect(await dated('2024-12-30', '2025-01-05')).toEqual([
      ['e1', true],
      ['e2', false],
    ])
    expect(await dated('2024-12-31', '2025-01-05')).toEqual([['e2', false]])
  })

  it('reads week plans, ticks, points and promises after the upgrade', async () => {
    setLocalNow('2025-03-05', '15:00')
    const repo = await freshRepo(() => createVersion3(withIndexes))
    await repo.seed.child('kid')
    await repo.seed.child('other')
    const { lessonIds } = await repo.seed.plan('kid', '2025-03-03', [{ week_day: 3, start_time: '09:00', end_time: '09:45', points: 4 }])
    await repo.seed.plan('other', '2025-03-03', [{ week_day: 3, start_time: '10:00', end_time: '10:45' }])

    expect(await repo.weeks.toggleLesson(lessonIds[0]!)).toMatchObject({ completed: true })
    const week = await repo.weeks.getWeekPlan('kid', '2025-W10')
    expect(week.lessons.map((l) => [l.id, l.completed])).toEqual([[lessonIds[0], true]])
    expect((await repo.points.getPoints('kid')).balance).toBe(4)
    expect(await repo.promises.listPromises('kid')).toEqual([])
  })
})
