import { describe, expect, it } from 'vitest'
import { crownPercent, crownWinner, type CrownCandidate } from '@/core/day/crown'
import { markCrownedToday, summarizeChildDay } from '@/pages/points/daySummary'
import type { LedgerEntryView, PointsView } from '@/core/data/repo/pointsRules'

const c = (id: string, done: number, planned: number): CrownCandidate => ({ id, done, planned })

describe('crownWinner', () => {
  it.each<[string, CrownCandidate[], string | null]>([
    ['higher share wins', [c('a', 1, 2), c('b', 3, 4)], 'b'],
    ['equal share: more done wins', [c('b', 1, 2), c('a', 2, 4)], 'a'],
    ['3 of 3 beats 2 of 2', [c('x', 2, 2), c('y', 3, 3)], 'y'],
    ['equal share and done: numeric id order', [c('10', 1, 2), c('9', 1, 2)], '9'],
    ['equal share and done: text order', [c('b', 1, 2), c('a10', 1, 2)], 'a10'],
    ['mixed ids compare as text', [c('9', 1, 2), c('10a', 1, 2)], '10a'],
    ['nothing done never wins', [c('a', 0, 3), c('b', 0, 0)], null],
    ['no lessons never wins', [c('a', 0, 0), c('b', 1, 5)], 'b'],
    ['no candidates', [], null],
  ])('%s', (_, candidates, winner) => {
    expect(crownWinner(candidates)).toBe(winner)
  })
})

describe('crownPercent', () => {
  it.each([
    [3, 0, 0],
    [5, 4, 100],
    [1, 3, 33],
    [2, 3, 67],
    [1, 8, 13],
    [0, 5, 0],
    // exact halves that floating-point division rounds down
    [23, 40, 58],
    [29, 200, 15],
    [57, 200, 29],
    [113, 200, 57],
  ])('%i of %i -> %i', (done, planned, pct) => {
    expect(crownPercent(done, planned)).toBe(pct)
  })
})

describe('summarizeChildDay', () => {
  const today = new Date(2025, 2, 5, 15, 0).getTime() // Wednesday
  const localMoment = (d: number, h: number) => new Date(2025, 2, d, h, 0).toISOString()
  const entry = (entry_type: string, delta: number, created_at: string): LedgerEntryView => ({
    id: `${entry_type}-${delta}-${created_at}`,
    entry_type,
    delta,
    note: null,
    created_at,
    source_table: null,
    balance_after: 0,
  })
  const info = (ledger: LedgerEntryView[]): PointsView => ({ child_id: 'a', balance: 42, redeemed_total: 0, available: 42, ledger })

  it('counts the positive earnings of the local day, less its correcting deductions', () => {
    const summary = summarizeChildDay({
      child: { id: 'a', name: '小米' },
      info: info([
        entry('lesson_earn', 3, localMoment(5, 0)),
        entry('promise_reward', 20, localMoment(5, 23)),
        entry('manual_add', 0, localMoment(5, 9)),
        entry('redemption', -10, localMoment(5, 9)),
        entry('manual_sub', -5, localMoment(5, 9)),
        entry('lesson_reversal', 4, localMoment(5, 9)),
        entry('lesson_earn', 7, localMoment(4, 23)),
      ]),
      crowns: [],
      achievements: [],
      today,
      doneToday: 2,
      plannedToday: 3,
    })
    // 3 + 20 earned, the deduction of 5 taken back; the redemption is spending, not a correction
    expect(summary).toMatchObject({ failed: false, balance: 42, todayEarned: 18, crownPct: 67, crownTotal: 0, isCrownedToday: false })
  })

  it.each<[string, [string, number][], number]>([
    [
      'a mistaken gain corrected the same day',
      [
        ['lesson_earn', 10],
        ['manual_add', 9999],
        ['manual_sub', -9999],
      ],
      10,
    ],
    [
      'a deduction larger than the day’s earnings',
      [
        ['lesson_earn', 10],
        ['manual_sub', -30],
      ],
      0,
    ],
  ])('the day’s figure after %s', (_, entries, earned) => {
    const ledger = entries.map(([type, delta]) => entry(type, delta, localMoment(5, 9)))
    const base = { child: { id: 'a', name: '小米' }, crowns: [], achievements: [], today, doneToday: 0, plannedToday: 0 }
    expect(summarizeChildDay({ ...base, info: info(ledger) }).todayEarned).toBe(earned)
  })

  it('finds this week’s settlement only inside the local week', () => {
    const ach = (week_start_date: string) => ({ week_start_date, planned: 1, completed: 1, rate: 100, points_change: 100, settled_at: '' })
    const base = { child: { id: 'a', name: '小米' }, info: null, crowns: [], today, doneToday: 0, plannedToday: 0 }
    expect(summarizeChildDay({ ...base, achievements: [ach('2025-02-24'), ach('2025-03-03')] }).weekSettle?.week_start_date).toBe('2025-03-03')
    expect(summarizeChildDay({ ...base, achievements: [ach('2025-02-24')] }).weekSettle).toBeNull()
    expect(summarizeChildDay({ ...base, achievements: [] })).toMatchObject({ failed: true, balance: 0, todayEarned: 0 })
  })

  it('marks exactly the winner as crowned', () => {
    const row = (id: string, doneToday: number, plannedToday: number) =>
      summarizeChildDay({ child: { id, name: id }, info: null, crowns: [], achievements: [], today, doneToday, plannedToday })
    const rows = markCrownedToday([row('a', 1, 2), row('b', 2, 2), row('c', 0, 0)])
    expect(rows.map((r) => r.isCrownedToday)).toEqual([false, true, false])
    expect(markCrownedToday([row('a', 0, 2)]).map((r) => r.isCrownedToday)).toEqual([false])
  })
})
