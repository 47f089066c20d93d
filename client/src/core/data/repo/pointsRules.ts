// Points over plain rows: derived earnings, weekly settlement, the running ledger and range statistics.
// Only manual changes, redemptions and promise rewards are stored; everything else is derived on read.
import { addDays, toNumber } from '@/core/dates'
import { percentHalfUp } from '@/core/percent'
import { activePlansOf, completionsByLesson, shadowedPlanIds, type CompletionRow, type LessonInRange, type LessonRow, type WeekPlanRow } from './weeksRules'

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

/** A week is settled from the Monday after it. */
export const weekEnded = (monday: string, today: string) => addDays(monday, 6) < today

/** One finished week's settlement from its counts; the current week and an empty plan give none. */
export function settlementOf(plan: WeekPlanRow, counts: { planned: number; completed: number } | undefined, today: string): AchievementView | null {
  if (!weekEnded(plan.week_start_date, today) || !counts) return null
  const rate = ratePercent(counts.completed, counts.planned)
  return {
    week_start_date: plan.week_start_date,
    planned: counts.planned,
    completed: counts.completed,
    rate,
    points_change: settlementChange(rate),
    settled_at: settledAt(plan.week_start_date),
  }
}

/** The Monday after the week, as a local time without zone. */
export const settledAt = (monday: string) => `${addDays(monday, 7)}T00:00:00`

export const settlementId = (monday: string) => `d-ach-${monday}`

/** Planned and completed lessons of each plan, counted over the given lessons. */
export function tallyByPlan(lessons: readonly LessonRow[], completions: readonly CompletionRow[]): Map<string, { planned: number; completed: number }> {
  const done = completionsByLesson(completions)
  const tally = new Map<string, { planned: number; completed: number }>()
  for (const l of lessons) {
    const counts = tally.get(l.week_plan_id) ?? { planned: 0, completed: 0 }
    counts.planned++
    if (done.has(l.id)) counts.completed++
    tally.set(l.week_plan_id, counts)
  }
  return tally
}

export interface PlanSettlement {
  planId: string
  week: AchievementView
}

/** Finished weeks of the child's own plans with the plan each settles, newest first; a week settles once. */
export function planSettlements(childId: string, rows: ChildRows, today: string): PlanSettlement[] {
  const tally = tallyByPlan(rows.lessons, rows.completions)
  const shadowed = shadowedPlanIds(rows.plans, childId)
  const weeks: PlanSettlement[] = []
  for (const plan of activePlansOf(rows.plans, childId)) {
    if (shadowed.has(plan.id)) continue
    const week = settlementOf(plan, tally.get(plan.id), today)
    if (week) weeks.push({ planId: plan.id, week })
  }
  return weeks.sort((a, b) => cmp(b.week.week_start_date, a.week.week_start_date))
}

/** Finished weeks of the child's own plans, newest first; the current week is never settled. */
export function weeklySettlements(childId: string, rows: ChildRows, today: string): AchievementView[] {
  return planSettlements(childId, rows, today).map((s) => s.week)
}

/** A stored ledger row as an entry; its source id is not shown. */
export function storedEntry(r: LedgerRow): LedgerEntryView {
  return {
    id: r.id,
    entry_type: r.entry_type,
    delta: toNumber(r.delta),
    note: r.note ?? null,
    created_at: r.created_at ?? '',
    source_table: r.source_table ?? null,
    balance_after: 0,
  }
}

/** The earning of one completion of one of the child's lessons. */
export function earningEntry(c: CompletionRow, lesson: LessonRow, now: string): LedgerEntryView {
  return {
    id: `d-earn-${c.id}`,
    entry_type: 'lesson_earn',
    delta: toNumber(lesson.points),
    note: `完成课时「${lesson.course_name ?? ''}」`,
    created_at: c.completed_at || now,
    source_table: 'derived',
    source_id: c.id,
    balance_after: 0,
  }
}

export function settlementEntry(childId: string, w: AchievementView): LedgerEntryView {
  return {
    id: settlementId(w.week_start_date),
    entry_type: 'achievement',
    delta: w.points_change,
    note: `周达成奖励（完成率 ${w.rate}%）`,
    created_at: w.settled_at,
    source_table: 'derived',
    source_id: achievementSourceId(childId, w.week_start_date),
    balance_after: 0,
  }
}

/** Source ids of the child's stored lesson_earn rows: a completion or lesson they name earns nothing more. */
export const storedEarningSources = (ledger: readonly LedgerRow[]) =>
  new Set(ledger.filter((r) => r.entry_type === 'lesson_earn').map((r) => r.source_id ?? ''))

/**
 * One earning per done live lesson, however many completions name it (the last by id stands for them),
 * unless a stored earning names the lesson or one of them; a week's hidden second plan earns nothing.
 */
export function derivedEarnings(childId: string, rows: ChildRows, now: string): LedgerEntryView[] {
  const shadowed = shadowedPlanIds(rows.plans, childId)
  const lessons = new Map(rows.lessons.filter((l) => l.child_id === childId && !shadowed.has(l.week_plan_id)).map((l) => [l.id, l]))
  const stored = storedEarningSources(rows.ledger)
  const named = new Set<string>()
  for (const c of rows.completions) if (stored.has(c.id)) named.add(c.lesson_id)
  const entries: LedgerEntryView[] = []
  for (const c of completionsByLesson(rows.completions).values()) {
    const lesson = lessons.get(c.lesson_id)
    if (!lesson || stored.has(lesson.id) || named.has(lesson.id)) continue
    entries.push(earningEntry(c, lesson, now))
  }
  return entries
}

export interface FullLedger {
  balance: number
  redeemedTotal: number
  /** Every entry, oldest first, with its running balance. */
  entries: LedgerEntryView[]
}

/** The derived settlement entries, each with its plan; a stored row naming the week stands in for it. */
export function settlementEntries(childId: string, rows: ChildRows, today: string): { planId: string; entry: LedgerEntryView }[] {
  const storedSources = new Set(rows.ledger.map((r) => r.source_id))
  return planSettlements(childId, rows, today)
    .filter((s) => !storedSources.has(achievementSourceId(childId, s.week.week_start_date)))
    .map((s) => ({ planId: s.planId, entry: settlementEntry(childId, s.week) }))
}

export interface LedgerParts {
  stored: LedgerEntryView[]
  earnings: LedgerEntryView[]
  settled: { planId: string; entry: LedgerEntryView }[]
}

/**
 * The stored rows that count: a promise's reward counts once however many rows name the promise (two
 * devices that claimed it before syncing; the first by id stands for them).
 */
export function countedLedgerRows(ledger: readonly LedgerRow[]): readonly LedgerRow[] {
  const rewardOf = (r: LedgerRow) => (r.entry_type === 'promise_reward' && typeof r.source_id === 'string' && r.source_id ? r.source_id : null)
  const first = new Map<string, LedgerRow>()
  for (const r of ledger) {
    const promise = rewardOf(r)
    if (promise === null) continue
    const held = first.get(promise)
    if (!held || r.id < held.id) first.set(promise, r)
  }
  if (first.size === 0) return ledger
  return ledger.filter((r) => {
    const promise = rewardOf(r)
    return promise === null || first.get(promise) === r
  })
}

export function ledgerParts(childId: string, rows: ChildRows, today: string, now: string): LedgerParts {
  return {
    stored: countedLedgerRows(rows.ledger).map(storedEntry),
    earnings: derivedEarnings(childId, rows, now),
    settled: settlementEntries(childId, rows, today),
  }
}

/** Stored and derived entries in time order, each with the balance after it. */
export function ledgerOfParts(parts: LedgerParts): FullLedger {
  const entries = [...parts.stored, ...parts.earnings, ...parts.settled.map((s) => s.entry)].sort(entryOrder)
  let balance = 0
  let redeemedTotal = 0
  for (const e of entries) {
    balance += e.delta
    e.balance_after = balance
    if (e.entry_type === 'redemption') redeemedTotal += Math.abs(e.delta)
  }
  return { balance, redeemedTotal, entries }
}

export function fullLedger(childId: string, rows: ChildRows, today: string, now: string): FullLedger {
  return ledgerOfParts(ledgerParts(childId, rows, today, now))
}

/** Time order of the ledger: by the instant an entry stands for, then by id. A settlement's moment is
 *  a local time without zone ("2025-03-10T00:00:00") and the others UTC texts, so their texts do not
 *  sort as their instants (in UTC+8 a Monday morning's UTC text sorts before that Monday's 00:00). */
export const entryOrder = (a: { created_at: string; id: string }, b: { created_at: string; id: string }) =>
  instantOf(a.created_at) - instantOf(b.created_at) || cmp(a.id, b.id)

/** Milliseconds of a moment's text; a text that names none comes first. */
const instantOf = (at: string) => {
  const ms = Date.parse(at)
  return Number.isNaN(ms) ? -Infinity : ms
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
