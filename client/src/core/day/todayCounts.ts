// A child's lessons of today in its current week plan and how many are done: the crown's input on
// the points and statistics pages.
import { isoWeek, isoWeekday } from '@/core/dates'
import { getWeekPlan } from '@/core/data/repo/weeks'
import { reportDropped } from '@/core/dropped'

export interface TodayCounts {
  planned: number
  done: number
}

/** The counts of `at`'s weekday; a failed read counts as no lessons. */
export async function todayCounts(childId: string, at: Date): Promise<TodayCounts> {
  try {
    const weekday = isoWeekday(at)
    const lessons = (await getWeekPlan(childId, isoWeek(at))).lessons.filter((l) => l.week_day === weekday)
    return { planned: lessons.length, done: lessons.filter((l) => l.completed).length }
  } catch (error) {
    reportDropped('today counts: week plan', error)
    return { planned: 0, done: 0 }
  }
}
