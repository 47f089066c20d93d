// One child's day on the points board: balance, today's earnings, this week's settlement and the crown.
import { addDays, isoWeekday, localDateOf, localDateString } from '@/core/dates'
import type { AchievementView, CrownView, PointsView } from '@/core/data/repo/pointsRules'
import { crownPercent, crownWinner } from '@/core/day/crown'
import type { GreetedChild } from '@/core/day/greetings'

export interface SummaryChild extends GreetedChild {
  id: string
}

export interface ChildDaySummary<C extends SummaryChild = SummaryChild> {
  child: C
  failed: boolean
  balance: number
  todayEarned: number
  weekSettle: AchievementView | null
  doneToday: number
  plannedToday: number
  crownPct: number
  crownTotal: number
  isCrownedToday: boolean
}

/** Ledger kinds that count as the day's earnings. */
export const earningTypes: ReadonlySet<string> = new Set(['lesson_earn', 'crown_bonus', 'promise_reward', 'manual_add', 'achievement'])
/** Ledger kinds that take back an earning: a correcting deduction must not leave a mistaken gain on the board all day. */
export const correctionTypes: ReadonlySet<string> = new Set(['manual_sub', 'lesson_reversal'])

export function summarizeChildDay<C extends SummaryChild>(input: {
  child: C
  info: PointsView | null
  crowns: readonly CrownView[]
  achievements: readonly AchievementView[]
  today: number
  doneToday: number
  plannedToday: number
}): ChildDaySummary<C> {
  const day = localDateString(new Date(input.today))
  const today = (input.info?.ledger ?? []).filter((e) => localDateOf(e.created_at) === day)
  const earned = today.filter((e) => e.delta > 0 && earningTypes.has(e.entry_type)).reduce((sum, e) => sum + e.delta, 0)
  const takenBack = today.filter((e) => e.delta < 0 && correctionTypes.has(e.entry_type)).reduce((sum, e) => sum - e.delta, 0)
  // spending (a redemption) is not a correction; nor does the day's figure go below nothing
  const todayEarned = Math.max(0, earned - takenBack)
  const monday = addDays(day, 1 - isoWeekday(new Date(input.today)))
  const sunday = addDays(monday, 6)
  let weekSettle: AchievementView | null = null
  for (const a of input.achievements) {
    if (a.week_start_date >= monday && a.week_start_date <= sunday && (weekSettle == null || a.week_start_date > weekSettle.week_start_date)) {
      weekSettle = a
    }
  }
  return {
    child: input.child,
    failed: input.info == null,
    balance: input.info?.balance ?? 0,
    todayEarned,
    weekSettle,
    doneToday: input.doneToday,
    plannedToday: input.plannedToday,
    crownPct: crownPercent(input.doneToday, input.plannedToday),
    crownTotal: input.crowns.length,
    isCrownedToday: false,
  }
}

export function markCrownedToday<S extends ChildDaySummary>(rows: S[]): S[] {
  const winner = crownWinner(rows.map((r) => ({ id: r.child.id, planned: r.plannedToday, done: r.doneToday })))
  for (const r of rows) r.isCrownedToday = winner != null && r.child.id === winner
  return rows
}
