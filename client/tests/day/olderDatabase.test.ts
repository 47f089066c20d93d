import { afterEach, describe, expect, it, vi } from 'vitest'
import { entityStores } from '@/core/data/store/types'
import { freshRepo, setLocalNow } from './repoPage'

/** The database as an earlier build made it: this version, every store, none of the read indexes. */
function createWithoutIndexes(): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('tarnoveli-local-v1', 3)
    request.onupgradeneeded = () => {
      for (const name of entityStores) request.result.createObjectStore(name, { keyPath: 'id' })
      request.result.createObjectStore('outbox', { autoIncrement: true })
      request.result.createObjectStore('meta', { keyPath: 'key' })
    }
    request.onsuccess = () => {
      request.result.close()
      resolve()
    }
    request.onerror = () => reject(request.error)
  })
}

afterEach(() => vi.useRealTimers())

describe('a database without its read indexes', () => {
  it('still reads week plans, ticks, points and promises by scanning', async () => {
    setLocalNow('2025-03-05', '15:00')
    const repo = await freshRepo(createWithoutIndexes)
    await repo.seed.child('kid')
    await repo.seed.child('other')
    const { lessonIds } = await repo.seed.plan('kid', '2025-03-03', [{ week_day: 3, start_time: '09:00', end_time: '09:45', points: 4 }])
    await repo.seed.plan('other', '2025-03-03', [{ week_day: 3, start_time: '10:00', end_time: '10:45' }])
    const database = (await repo.store.ensureLocalDb())!
    expect([...database.transaction('lesson', 'readonly').objectStore('lesson').indexNames]).toEqual([])

    expect(await repo.weeks.toggleLesson(lessonIds[0]!)).toMatchObject({ completed: true })
    const week = await repo.weeks.getWeekPlan('kid', '2025-W10')
    expect(week.lessons.map((l) => [l.id, l.completed])).toEqual([[lessonIds[0], true]])
    expect((await repo.points.getPoints('kid')).balance).toBe(4)
    expect(await repo.promises.listPromises('kid')).toEqual([])
  })
})
