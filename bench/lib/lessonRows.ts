// Rows for the Chromium bench pages and their baseline: a raw IndexedDB bulk write in one transaction.
import { requestDone, transactionDone } from '@/core/data/store'

export function lessonPayload(i: number) {
  return {
    week_plan_id: `plan-${i % 40}`,
    child_id: 'child-1',
    course_id: `course-${i % 60}`,
    course_name: `课程 ${i % 60}`,
    week_day: (i % 7) + 1,
    start_time: '08:00',
    end_time: '08:45',
    duration_minutes: 45,
    points: 2,
    lesson_date: '2025-03-03',
    note: `第 ${i} 节`,
  }
}

export const syncedRow = (i: number) => ({ ...lessonPayload(i), id: `lesson-${i}`, base_revision: i + 1, server_seq: i + 1, deleted_at: null, dirty: 0 })

/** One transaction putting the rows into a scratch database's store: the baseline. */
export async function rawWrite(rows: Record<string, unknown>[]): Promise<number> {
  const name = `raw-${Math.random()}`
  const open = indexedDB.open(name, 1)
  open.onupgradeneeded = () => open.result.createObjectStore('lesson', { keyPath: 'id' })
  const database = await requestDone(open)
  const start = performance.now()
  const transaction = database.transaction('lesson', 'readwrite')
  const store = transaction.objectStore('lesson')
  for (const row of rows) store.put(row)
  await transactionDone(transaction)
  const elapsed = performance.now() - start
  database.close()
  indexedDB.deleteDatabase(name)
  return elapsed
}
