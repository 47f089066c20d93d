// The figures a statistics report shows beside its own: the period before, the crowns and the settled
// weeks in range. Each is read on its own; one that cannot be read leaves its figure out.
import { droppedAs, reportDropped } from '@/core/dropped'
import { getRangeStats, listAchievements, listCrowns } from '@/core/data/repo/points'
import type { RangeStatsView } from '@/core/data/repo/pointsRules'
import { previousRange, type DateRange, type PeriodKey } from './statsPeriods'

export interface StatsExtras {
  prevStats: RangeStatsView | null
  crownCount: number
  achPoints: number | null
}

export const noExtras = (): StatsExtras => ({ prevStats: null, crownCount: 0, achPoints: null })

export async function extrasOf(childId: string, key: PeriodKey, range: DateRange): Promise<StatsExtras> {
  const extras = noExtras()
  const prev = previousRange(key, range)
  if (prev) extras.prevStats = await getRangeStats(childId, prev.from, prev.to).catch(droppedAs('stats: previous period', null))
  try {
    const [crowns, weeks] = await Promise.all([listCrowns(childId), listAchievements(childId)])
    extras.crownCount = crowns.filter((c) => c.crown_date >= range.from && c.crown_date <= range.to).length
    const inRange = weeks.filter((w) => w.week_start_date >= range.from && w.week_start_date <= range.to)
    extras.achPoints = inRange.length > 0 ? inRange.reduce((sum, w) => sum + w.points_change, 0) : null
  } catch (error) {
    reportDropped('stats: crowns and weeks', error)
    extras.crownCount = 0
    extras.achPoints = null
  }
  return extras
}
