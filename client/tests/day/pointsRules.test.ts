import { describe, expect, it } from 'vitest'
import { fullLedger, pointsViewOf, redemptionsOf, weeklySettlements, type ChildRows, type LedgerRow } from '@/core/data/repo/pointsRules'
import type { CompletionRow, LessonRow, WeekPlanRow } from '@/core/data/repo/weeksRules'

const plan = (id: string, monday: string): WeekPlanRow => ({ id, child_id: 'kid', week_start_date: monday, status: 'active' })
const lessonsOf = (planId: string, n: number, points = 1): LessonRow[] =>
  Array.from({ length: n }, (_, i) => ({
    id: `${planId}-l${String(i).padStart(3, '0')}`,
    week_plan_id: planId,
    child_id: 'kid',
    lesson_date: '2025-03-03',
    week_day: 1,
    course_id: null,
    course_name: '数学',
    start_time: '09:00',
    end_time: '09:30',
    duration_minutes: 30,
    points,
  }))
const doneOf = (lessons: LessonRow[], n: number, at = '2025-03-03T01:00:00.000Z'): CompletionRow[] =>
  lessons.slice(0, n).map((l) => ({ id: `c-${l.id}`, lesson_id: l.id, completed_at: at, source: 'manual' }))

describe('weekly settlement', () => {
  it.each([
    [100, 100, 100],
    [61, 100, 61],
    [60, 100, 0],
    [59, 100, -1],
    [0, 100, -60],
    [1, 8, -47],
    // exact halves that floating-point division rounds down
    [23, 40, -2],
    [115, 200, -2],
  ])('%i of %i done changes points by %i', (done, planned, change) => {
    const lessons = lessonsOf('p1', planned, 0)
    const rows: ChildRows = { plans: [plan('p1', '2025-03-03')], lessons, completions: doneOf(lessons, done), ledger: [] }
    const [week] = weeklySettlements('kid', rows, '2025-03-10')
    expect(week).toMatchObject({ planned, completed: done, points_change: change, settled_at: '2025-03-10T00:00:00' })
  })

  it('settles a week from the Monday after it, never the current week, never an empty plan', () => {
    const lessons = lessonsOf('p1', 2)
    const rows: ChildRows = {
      plans: [plan('p1', '2025-03-03'), plan('p2', '2025-02-24'), plan('p3', '2025-03-10')],
      lessons: [...lessons, ...lessonsOf('p3', 1)],
      completions: [],
      ledger: [],
    }
    expect(weeklySettlements('kid', rows, '2025-03-09').map((w) => w.week_start_date)).toEqual([])
    expect(weeklySettlements('kid', rows, '2025-03-10').map((w) => w.week_start_date)).toEqual(['2025-03-03'])
  })
})

describe('points ledger', () => {
  const ledgerRow = (i: number, delta: number, entry_type = 'manual_add'): LedgerRow => ({
    id: `m${String(i).padStart(3, '0')}`,
    child_id: 'kid',
    entry_type,
    delta,
    note: null,
    created_at: `2025-01-01T00:${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}.000Z`,
    source_table: null,
    source_id: entry_type === 'redemption' ? `redeem:r${i}` : null,
  })

  it('keeps the running balance over all entries while showing the newest 50', () => {
    const rows: ChildRows = { plans: [], lessons: [], completions: [], ledger: Array.from({ length: 60 }, (_, i) => ledgerRow(i, i + 1)) }
    const view = pointsViewOf('kid', fullLedger('kid', rows, '2025-03-10', '2025-03-10T00:00:00.000Z'))
    expect(view.balance).toBe((60 * 61) / 2)
    expect(view.ledger).toHaveLength(50)
    expect(view.ledger[0]).toMatchObject({ id: 'm059', balance_after: 1830 })
    expect(view.ledger[49]).toMatchObject({ id: 'm010', balance_after: (11 * 12) / 2 })
  })

  it('earns per completion, lets a stored earning or settlement replace the derived one, and orders ties by id', () => {
    const lessons = lessonsOf('p1', 3, 3)
    const completions = doneOf(lessons, 3)
    const rows: ChildRows = {
      plans: [plan('p1', '2025-03-03')],
      lessons,
      completions,
      ledger: [
        { ...ledgerRow(1, 5, 'lesson_earn'), source_id: lessons[0]!.id, created_at: '2025-03-03T01:00:00.000Z' },
        { ...ledgerRow(2, 30, 'achievement'), source_id: 'achievement:kid:2025-03-03', created_at: '2025-03-10T00:00:00' },
      ],
    }
    const full = fullLedger('kid', rows, '2025-03-10', 'now')
    expect(full.entries.map((e) => e.id)).toEqual(['d-earn-c-p1-l001', 'd-earn-c-p1-l002', 'm001', 'm002'])
    expect(full.entries[0]).toMatchObject({ delta: 3, note: '完成课时「数学」', source_table: 'derived', source_id: 'c-p1-l001' })
    expect(full.balance).toBe(3 + 3 + 5 + 30)
  })

  it('lists redemptions with their yuan amount, newest first', () => {
    const rows = [ledgerRow(1, -15, 'redemption'), ledgerRow(2, -7, 'redemption'), ledgerRow(3, 4)]
    expect(redemptionsOf(rows)).toEqual([
      { id: 'r2', points: 7, amount: 0.7, note: null, created_at: rows[1]!.created_at },
      { id: 'r1', points: 15, amount: 1.5, note: null, created_at: rows[0]!.created_at },
    ])
    const view = pointsViewOf('kid', fullLedger('kid', { plans: [], lessons: [], completions: [], ledger: rows }, '2025-03-10', 'now'))
    expect(view).toMatchObject({ balance: -18, available: -18, redeemed_total: 22 })
  })
})
