// The report's read of a child's lessons by date through the index on child and date answers what
// reading every lesson of the child and keeping the range's did, over random families and ranges.
import { describe, expect, it } from 'vitest'
import { addDays } from '@/core/dates'
import { lessonsInRange as lessonsInRangeOf, type LessonRow, type WeekPlanRow } from '@/core/data/repo/weeksRules'
import { freshRepo } from './repoPage'

/** A small seeded generator, so a failure names a family that can be built again. */
function random(seed: number) {
  let state = seed >>> 0
  return () => {
    state = (state + 0x6d2b79f5) >>> 0
    let t = state
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32
  }
}

const CHILDREN = ['c1', 'c2', 'c3']
const FIRST_MONDAY = '2023-12-18'
const WEEKS = 112 // to mid-January 2026: three year ends
const synced = { base_revision: 1, server_seq: 1, dirty: 0 }

/** Plans and lessons as a synced device holds them, some deleted (tombstones), a few with no date. */
function family(next: () => number) {
  const rows: { store: string; row: Record<string, unknown> }[] = []
  const dates: string[] = []
  const pick = <T>(items: readonly T[]) => items[Math.floor(next() * items.length)]!
  let n = 0
  for (const child of CHILDREN) {
    for (let week = 0; week < WEEKS; week++) {
      if (next() < 0.3) continue
      const monday = addDays(FIRST_MONDAY, 7 * week)
      const planId = `${child}-${monday}`
      const status = next() < 0.9 ? 'active' : 'archived'
      rows.push({
        store: 'week_plan',
        row: { id: planId, child_id: child, week_start_date: monday, status, deleted_at: next() < 0.05 ? '2025-06-01T00:00:00Z' : null, ...synced },
      })
      for (let i = Math.floor(next() * 4); i > 0; i--) {
        const day = 1 + Math.floor(next() * 7)
        const date = addDays(monday, day - 1)
        dates.push(date)
        const id = `l${String(++n).padStart(4, '0')}`
        const lessonDate = next() < 0.02 ? pick([null, undefined]) : date
        const deleted = next() < 0.1 ? '2025-06-01T00:00:00Z' : null
        rows.push({
          store: 'lesson',
          row: {
            id,
            week_plan_id: planId,
            child_id: child,
            lesson_date: lessonDate,
            week_day: day,
            course_name: '数学',
            start_time: '09:00',
            end_time: '09:45',
            points: 2,
            deleted_at: deleted,
            ...synced,
          },
        })
        if (next() < 0.5)
          rows.push({
            store: 'lesson_completion',
            row: { id: `done-${id}`, lesson_id: id, completed_at: `${date}T02:00:00Z`, deleted_at: next() < 0.1 ? '2025-06-01T00:00:00Z' : null, ...synced },
          })
      }
    }
  }
  return { rows, dates: [...new Set(dates)].sort() }
}

/** Ranges at the edges (a lesson's own day, the first and last day, weeks across year ends, none) and random ones. */
function ranges(next: () => number, dates: readonly string[]): [string, string][] {
  const first = dates[0]!
  const last = dates.at(-1)!
  const anyDay = () => addDays(FIRST_MONDAY, Math.floor(next() * (WEEKS * 7 + 20)) - 10)
  const edges: [string, string][] = [
    [first, last],
    [first, first],
    [last, last],
    [addDays(first, -30), addDays(first, -1)],
    [addDays(last, 1), addDays(last, 30)],
    ['2023-12-25', '2023-12-31'],
    ['2024-12-30', '2025-01-05'],
    ['2025-12-29', '2026-01-04'],
    ['2024-12-31', '2025-01-01'],
    [last, first],
  ]
  const random: [string, string][] = []
  for (let i = 0; i < 25; i++) {
    const day = dates[Math.floor(next() * dates.length)]!
    random.push([day, day], [anyDay(), anyDay()], [day, addDays(day, Math.floor(next() * 400))])
  }
  return [...edges, ...random]
}

describe("a child's lessons by date", () => {
  it.each([1, 2])('are the lessons read by child and kept by date (family %i)', async (seed) => {
    const next = random(seed)
    const repo = await freshRepo()
    const { rowsWhere } = await import('@/core/data/repo/weeksReads')
    const { rows, dates } = family(next)
    const database = (await repo.store.ensureLocalDb())!
    const transaction = database.transaction(['week_plan', 'lesson', 'lesson_completion'], 'readwrite')
    for (const { store, row } of rows) transaction.objectStore(store).put(row)
    await repo.store.transactionDone(transaction)

    // The read before the index: every lesson of the child, kept by its date as text.
    const byChildThenDate = async (childId: string, from: string, to: string) => {
      const plans = (await rowsWhere<WeekPlanRow>('week_plan', 'child_id', childId)).filter((r) => r.status === 'active')
      const lessons = (await rowsWhere<LessonRow>('lesson', 'child_id', childId)).filter((l) => String(l.lesson_date) >= from && String(l.lesson_date) <= to)
      const completions = await repo.weeks.completionsOf(new Set(lessons.map((l) => l.id)))
      return lessonsInRangeOf(plans, lessons, completions, childId, from, to)
    }
    let found = 0
    for (const childId of [...CHILDREN, 'no-lessons']) {
      for (const [from, to] of ranges(next, dates)) {
        const byDate = await repo.weeks.lessonsInRange(childId, from, to)
        expect(byDate, `${childId} ${from}..${to}`).toEqual(await byChildThenDate(childId, from, to))
        found += byDate.length
      }
    }
    expect(found).toBeGreaterThan(0)
  })
})
