// A fresh page for repository tests: a new IndexedDB and new module state (open connection, queues),
// plus small writers that seed the store the way rows arrive from the server.
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { vi } from 'vitest'

/** `prepare` runs on the new, empty IndexedDB before any module opens it. */
export async function freshRepo(prepare?: () => Promise<void>) {
  vi.resetModules()
  globalThis.indexedDB = new IDBFactory()
  await prepare?.()
  const store = await import('@/core/data/store')
  const weeks = await import('@/core/data/repo/weeks')
  const points = await import('@/core/data/repo/points')
  const promises = await import('@/core/data/repo/promises')
  const { ApiError } = await import('@/core/apiError')
  return { store, weeks, points, promises, ApiError, seed: seeder(store) }
}

export type Repo = Awaited<ReturnType<typeof freshRepo>>

type Store = typeof import('@/core/data/store')

export interface SeedLesson {
  id?: string
  week_day: number
  start_time: string
  end_time: string
  course_name?: string
  course_id?: string | null
  points?: number
}

const minutes = (t: string) => Number(t.slice(0, 2)) * 60 + Number(t.slice(3, 5))

function seeder(store: Store) {
  let counter = 0
  const id = (prefix: string) => `${prefix}-${String(++counter).padStart(4, '0')}`
  return {
    async child(childId: string, fields: Record<string, unknown> = {}) {
      await store.upsertLocal('child', { id: childId, name: childId, status: 'active', ...fields }, { op: 'create' })
    },
    /** A plan with its lessons; answers the lesson ids in the given order. */
    async plan(childId: string, monday: string, lessons: SeedLesson[], fields: Record<string, unknown> = {}) {
      const planId = (fields.id as string) ?? id('plan')
      const changes: Parameters<Store['applyLocalChanges']>[0] = [
        { store: 'week_plan', row: { id: planId, child_id: childId, week_start_date: monday, status: 'active', ...fields }, op: 'create' },
      ]
      const ids: string[] = []
      for (const l of lessons) {
        const lessonId = l.id ?? id('lesson')
        ids.push(lessonId)
        const date = new Date(`${monday}T00:00:00Z`)
        date.setUTCDate(date.getUTCDate() + l.week_day - 1)
        changes.push({
          store: 'lesson',
          op: 'create',
          row: {
            id: lessonId,
            week_plan_id: planId,
            child_id: childId,
            lesson_date: date.toISOString().slice(0, 10),
            week_day: l.week_day,
            course_id: l.course_id ?? null,
            course_name: l.course_name ?? '数学',
            start_time: l.start_time,
            end_time: l.end_time,
            duration_minutes: minutes(l.end_time) - minutes(l.start_time),
            points: l.points ?? 2,
          },
        })
      }
      await store.applyLocalChanges(changes)
      return { planId, lessonIds: ids }
    },
    async completion(lessonId: string, completedAt: string) {
      const completionId = id('done')
      await store.upsertLocal('lesson_completion', { id: completionId, lesson_id: lessonId, completed_at: completedAt, source: 'manual' }, { op: 'create' })
      return completionId
    },
  }
}

/** Every live row of a store, ordered by id. */
export function rows(store: Store, name: Parameters<Store['listLocal']>[0]) {
  return store.listLocal<Record<string, unknown> & { id: string }>(name)
}

/** Freezes the clock at a local date and time while timers keep running for IndexedDB. */
export function setLocalNow(date: string, time = '10:00') {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(`${date}T${time}:00`))
}

/** Moves the frozen clock on, so rows written next sort after the earlier ones. */
export function later(minutes = 1) {
  vi.setSystemTime(new Date(Date.now() + minutes * 60_000))
}
