// The side-by-side board's rows: each child's figures for the period and for today, the crown on
// today's winner.
import { crownWinner } from '@/core/day/crown'
import type { ChildRow } from '@/core/data/repo/children'
import type { RangeStatsView } from '@/core/data/repo/pointsRules'

export interface ChildStatsRow {
  child: ChildRow
  stats: RangeStatsView | null
  failed: boolean
  rate: number
  completed: number
  planned: number
  completedMinutes: number
  plannedToday: number
  doneToday: number
  isCrownedToday: boolean
}

export function compareRows(kids: ChildRow[], stats: (RangeStatsView | null)[], counts: { planned: number; done: number }[]): ChildStatsRow[] {
  const built = kids.map((c, i): ChildStatsRow => {
    const s = stats[i] ?? null
    return {
      child: c,
      stats: s,
      failed: s == null,
      rate: s?.rate ?? 0,
      completed: s?.completed ?? 0,
      planned: s?.planned ?? 0,
      completedMinutes: s?.completed_minutes ?? 0,
      plannedToday: counts[i]!.planned,
      doneToday: counts[i]!.done,
      isCrownedToday: false,
    }
  })
  const winner = crownWinner(built.map((r) => ({ id: r.child.id, planned: r.plannedToday, done: r.doneToday })))
  for (const r of built) r.isCrownedToday = r.child.id === winner
  return built
}
