// Points over plain rows: derived earnings, weekly settlement, the running ledger and range statistics.
// Only manual changes, redemptions and promise rewards are stored; everything else is derived on read.
import { addDays, toNumber } from '@/core/dates'
import { percentHalfUp } from '@/core/day/percent'
import { activePlansOf, completionsByLesson, type CompletionRow, type LessonInRange, type LessonRow, type WeekPlanRow } from './weeksRules'

export type EntryType = 'lesson_earn' | 'lesson_reversal' | 'achievement' | 'crown_bonus' | 'promise_reward' | 'manual_add' | 'manual_sub' | 'redemption'

export interface LedgerRow {
  id: string
  child_id: string
  entry_type: string
  delta: number
  note: string | null
  created_at: string
  source_table: string | null
  source_id: string | null
  balance_after?: number
  [field: string]: unknown
}

export interface LedgerEntryView {
  id: string
  entry_type: string
  delta: number
  note: string | null
  created_at: string
  source_table: string | null
  source_id?: string
  balance_after: number
}

export interface PointsView {
  child_id: string
  balance: number
  redeemed_total: number
  available: number
  ledger: LedgerEntryView[]
}

export interface AchievementView {
  week_start_date: string
  planned: number
  completed: number
  rate: number
  points_change: number
  settled_at: string
}

export interface CrownView {
  period: 'day' | 'week' | 'month'
  crown_date: string
  planned: number
  completed: number
  rate: number
  points: number
}

export interface RedemptionView {
  id: string
  points: number
  amount: number
  note: string | null
  created_at: string
}

export interface RangeStatsView {
  child_id: string
  from: string
  to: string
  planned: number
  completed: number
  rate: number
  planned_minutes: number
  completed_minutes: number
  by_course: { course_name: string; planned: number; completed: number; points: number }[]
  by_category: { category_name: string; planned: number; completed: number }[]
}

export const LEDGER_PAGE = 50
export const POINTS_PER_YUAN = 10
const SETTLEMENT_THRESHOLD = 60

/** completed / planned as a whole percent, halves up; 0 without lessons. */
export function ratePercent(completed: number, planned: number): number {
  return percentHalfUp(completed, planned)
}

export function settlementChange(rate: number): number {
  return rate > SETTLEMENT_THRESHOLD ? rate : rate - SETTLEMENT_THRESHOLD
}

export function yuanOf(points: number): number {
  return Math.round((points / POINTS_PER_YUAN) * 100) / 100
}

export const achievementSourceId = (childId: string, monday: string) => `achievement:${childId}:${monday}`

export interface ChildRows {
  plans: readonly WeekPlanRow[]
  /** The child's live lessons. */
  lessons: readonly LessonRow[]
  /** Live completions of these lessons (others are ignored). */
  completions: readonly CompletionRow[]
  /** The child's live ledger rows. */
  ledger: readonly LedgerRow[]
}

/** Finished weeks of the child's own plans, newest first; the current week is never settled. */
export function weeklySettlements(childId: string, rows: ChildRows, today: string): AchievementView[] {
  const done = completionsByLesson(rows.completions)
  const tally = new Map<string, { planned: number; completed: number }>()
  for (const l of rows.lessons) {
    const counts = tally.get(l.week_plan_id) ?? { planned: 0, completed: 0 }
    counts.planned++
    if (done.has(l.id)) counts.completed++
    tally.set(l.week_plan_id, counts)
  }
  const weeks: AchievementView[] = []
  for (const plan of activePlansOf(rows.plans, childId)) {
    if (!(addDays(plan.week_start_date, 6) < today)) continue
    const counts = tally.get(plan.id)
    if (!counts) continue
    const rate = ratePercent(counts.completed, counts.planned)
    weeks.push({
      week_start_date: plan.week_start_date,
      planned: counts.planned,
      completed: counts.completed,
      rate,
      points_change: settlementChange(rate),
      settled_at: `${addDays(plan.week_start_date, 7)}T00:00:00`,
    })
  }
  return weeks.sort((a, b) => (a.week_start_date < b.week_start_date ? 1 : a.week_start_date > b.week_start_date ? -1 : 0))
}

/** One earning per live completion of a live lesson, unless a stored earning already names it. */
export function derivedEarnings(childId: string, rows: ChildRows, now: string): LedgerEntryView[] {
  const lessons = new Map(rows.lessons.filter((l) => l.child_id === childId).map((l) => [l.id, l]))
  const stored = new Set(rows.ledger.filter((r) => r.entry_type === 'lesson_earn').map((r) => r.source_id ?? ''))
  const entries: LedgerEntryView[] = []
  for (const c of rows.completions) {
    const lesson = lessons.get(c.lesson_id)
    if (!lesson || stored.has(c.id) || stored.has(lesson.id)) continue
    entries.push({
      id: `d-earn-${c.id}`,
      entry_type: 'lesson_earn',
      delta: toNumber(lesson.points),
      note: `完成课时「${lesson.course_name ?? ''}」`,
      created_at: c.completed_at || now,
      source_table: 'derived',
      source_id: c.id,
      balance_after: 0,
    })
  }
  return entries
}

export interface FullLedger {
  balance: number
  redeemedTotal: number
  /** Every entry, oldest first, with its running balance. */
  entries: LedgerEntryView[]
}

export function fullLedger(childId: string, rows: ChildRows, today: string, now: string): FullLedger {
  const stored: LedgerEntryView[] = rows.ledger.map((r) => ({
    id: r.id,
    entry_type: r.entry_type,
    delta: toNumber(r.delta),
    note: r.note ?? null,
    created_at: r.created_at ?? '',
    source_table: r.source_table ?? null,
    balance_after: 0,
  }))
  const storedSources = new Set(rows.ledger.map((r) => r.source_id))
  const settled = weeklySettlements(childId, rows, today)
    .filter((w) => !storedSources.has(achievementSourceId(childId, w.week_start_date)))
    .map<LedgerEntryView>((w) => ({
      id: `d-ach-${w.week_start_date}`,
      entry_type: 'achievement',
      delta: w.points_change,
      note: `周达成奖励（完成率 ${w.rate}%）`,
      created_at: w.settled_at,
      source_table: 'derived',
      source_id: achievementSourceId(childId, w.week_start_date),
      balance_after: 0,
    }))
  const entries = [...stored, ...derivedEarnings(childId, rows, now), ...settled].sort((a, b) => cmp(a.created_at, b.created_at) || cmp(a.id, b.id))
  let balance = 0
  let redeemedTotal = 0
  for (const e of entries) {
    balance += e.delta
    e.balance_after = balance
    if (e.entry_type === 'redemption') redeemedTotal += Math.abs(e.delta)
  }
  return { balance, redeemedTotal, entries }
}

const cmp = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

export function pointsViewOf(childId: string, full: FullLedger): PointsView {
  return {
    child_id: childId,
    balance: full.balance,
    redeemed_total: full.redeemedTotal,
    available: full.balance,
    ledger: full.entries.slice(-LEDGER_PAGE).reverse(),
  }
}

export function redemptionsOf(ledger: readonly LedgerRow[]): RedemptionView[] {
  return ledger
    .filter((r) => r.entry_type === 'redemption')
    .map((r) => {
      const points = Math.abs(toNumber(r.delta))
      const source = r.source_id
      return {
        id: source ? source.replace(/^redeem:/, '') : r.id,
        points,
        amount: yuanOf(points),
        note: r.note ?? null,
        created_at: r.created_at ?? '',
      }
    })
    .sort((a, b) => cmp(b.created_at, a.created_at))
}

export interface CourseCategoryLookup {
  /** Live course rows by id, whatever their status. */
  courses: ReadonlyMap<string, { category_id?: string | null }>
  /** Live category rows by id. */
  categories: ReadonlyMap<string, { name?: string | null }>
}

const UNCATEGORISED = '未分类'

export function rangeStats(childId: string, from: string, to: string, lessons: readonly LessonInRange[], lookup: CourseCategoryLookup): RangeStatsView {
  const byCourse = new Map<string, { course_name: string; planned: number; completed: number; points: number }>()
  const byCategory = new Map<string, { category_name: string; planned: number; completed: number }>()
  let completed = 0
  let plannedMinutes = 0
  let completedMinutes = 0
  for (const { row, done } of lessons) {
    const minutes = toNumber(row.duration_minutes)
    plannedMinutes += minutes
    if (done) {
      completed++
      completedMinutes += minutes
    }
    const courseName = row.course_name == null ? '' : String(row.course_name)
    const course = byCourse.get(courseName) ?? { course_name: courseName, planned: 0, completed: 0, points: 0 }
    course.planned++
    if (done) {
      course.completed++
      course.points += toNumber(row.points)
    }
    byCourse.set(courseName, course)

    const categoryName = categoryNameOf(row.course_id, lookup)
    const category = byCategory.get(categoryName) ?? { category_name: categoryName, planned: 0, completed: 0 }
    category.planned++
    if (done) category.completed++
    byCategory.set(categoryName, category)
  }
  const byPlanned = <T extends { planned: number }>(list: T[]) => list.sort((a, b) => b.planned - a.planned)
  return {
    child_id: childId,
    from,
    to,
    planned: lessons.length,
    completed,
    rate: ratePercent(completed, lessons.length),
    planned_minutes: plannedMinutes,
    completed_minutes: completedMinutes,
    by_course: byPlanned([...byCourse.values()]),
    by_category: byPlanned([...byCategory.values()]),
  }
}

function categoryNameOf(courseId: string | null | undefined, lookup: CourseCategoryLookup): string {
  if (!courseId) return UNCATEGORISED
  const categoryId = lookup.courses.get(courseId)?.category_id
  if (!categoryId) return UNCATEGORISED
  const category = lookup.categories.get(categoryId)
  return category ? String(category.name ?? '') : UNCATEGORISED
}
