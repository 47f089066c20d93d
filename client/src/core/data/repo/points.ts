// Points over the local store: the ledger with its derived earnings and settlements, manual changes,
// redemptions and range statistics. Writes of one child run one after another, so two quick deductions
// cannot both pass the balance check.
import { nowIso, todayLocal } from '@/core/dates'
import { POINTS } from '@/core/formLimits'
import { applyLocalChanges, listLocal, newId } from '@/core/data/store'
import { writeLocal } from './writeLocal'
import {
  fullLedger,
  pointsViewOf,
  rangeStats,
  redemptionsOf,
  weeklySettlements,
  yuanOf,
  type AchievementView,
  type ChildRows,
  type CrownView,
  type FullLedger,
  type LedgerRow,
  type PointsView,
  type RangeStatsView,
  type RedemptionView,
} from './pointsRules'
import { summarisedPoints } from './pointsSummary'
import { rebuiltPoints } from './pointsSummaryRules'
import { refuse } from './refusal'
import { lessonsInRange, serialForChild } from './weeks'
import { rowsWhere } from './weeksReads'
import type { CompletionRow, LessonRow, WeekPlanRow } from './weeksRules'

export type { AchievementView, CrownView, LedgerEntryView, PointsView, RangeStatsView, RedemptionView } from './pointsRules'

/**
 * Everything the child's points are derived from, each store in one read and all four at once.
 * Completions name only their lesson, so they are read store-wide and kept for the child's lessons:
 * one request costs far less than a lookup per lesson of the child's history.
 */
export async function childPointRows(childId: string): Promise<ChildRows> {
  const [plans, lessons, allCompletions, ledger] = await Promise.all([
    rowsWhere<WeekPlanRow>('week_plan', 'child_id', childId),
    rowsWhere<LessonRow>('lesson', 'child_id', childId),
    listLocal<CompletionRow>('lesson_completion'),
    childLedger(childId),
  ])
  const lessonIds = new Set(lessons.map((l) => l.id))
  const completions = allCompletions.filter((c) => lessonIds.has(c.lesson_id))
  return { plans: plans.filter((p) => p.status === 'active'), lessons, completions, ledger }
}

/** The balance and every entry, before the ledger is cut to its newest 50. */
export async function buildFullLedger(childId: string): Promise<FullLedger> {
  return fullLedger(childId, await childPointRows(childId), todayLocal(), nowIso())
}

export async function getPoints(childId: string): Promise<PointsView> {
  const today = todayLocal()
  const now = nowIso()
  return summarisedPoints(
    childId,
    today,
    async () => rebuiltPoints(childId, await childPointRows(childId), today, now),
    (full) => pointsViewOf(childId, full),
  )
}

/** The balance a deduction, redemption or promise reward is measured against: the same as the full ledger's. */
export const currentBalance = async (childId: string) => (await getPoints(childId)).balance

const childLedger = (childId: string) => rowsWhere<LedgerRow>('points_ledger', 'child_id', childId)

const insufficient = () => refuse('insufficient', '积分不足')

export function adjustPoints(childId: string, change: { delta: unknown; note?: string | null }): Promise<{ entry: LedgerRow; balance: number }> {
  return serialForChild(childId, () =>
    writeLocal(async () => {
      // A form hands over text: it becomes a number before it is checked or stored.
      const delta = typeof change.delta === 'string' && change.delta.trim() === '' ? NaN : Number(change.delta)
      if (!Number.isFinite(delta)) refuse('invalid', '积分变动需为数字')
      // one change stays within the forms' bound, so every balance stays a safe integer
      if (!Number.isInteger(delta) || Math.abs(delta) > POINTS.max) refuse('invalid', `单次调整积分需为不超过 ${POINTS.max} 的整数`)
      const balance = await currentBalance(childId)
      const next = balance + delta
      if (delta < 0 && next < 0) insufficient()
      const entry: LedgerRow = {
        id: newId(),
        child_id: childId,
        entry_type: delta >= 0 ? 'manual_add' : 'manual_sub',
        delta,
        note: change.note ?? null,
        created_at: nowIso(),
        source_table: null,
        source_id: null,
      }
      await applyLocalChanges([{ store: 'points_ledger', row: entry, op: 'create' }])
      return { entry, balance: next }
    }),
  )
}

export function redeemPoints(childId: string, request: { points: unknown; note?: string | null }): Promise<{ redemption: RedemptionView; balance: number }> {
  return serialForChild(childId, () =>
    writeLocal(async () => {
      const balance = await currentBalance(childId)
      const points = Number(request.points)
      if (!(points > 0)) refuse('invalid', '兑换积分需大于 0')
      // An infinite amount is a number above any balance.
      if (!Number.isFinite(points) || points > balance) insufficient()
      const redemptionId = newId()
      const createdAt = nowIso()
      const note = request.note == null || request.note.trim() === '' ? null : request.note
      await applyLocalChanges([
        {
          store: 'points_ledger',
          op: 'create',
          row: {
            id: newId(),
            child_id: childId,
            entry_type: 'redemption',
            delta: -points,
            note: note ?? `兑换 ${points} 分`,
            created_at: createdAt,
            source_table: 'points_redemption',
            source_id: `redeem:${redemptionId}`,
          },
        },
      ])
      return { redemption: { id: redemptionId, points, amount: yuanOf(points), note, created_at: createdAt }, balance: balance - points }
    }),
  )
}

export async function listRedemptions(childId: string): Promise<RedemptionView[]> {
  return redemptionsOf(await childLedger(childId))
}

export async function listAchievements(childId: string): Promise<AchievementView[]> {
  return weeklySettlements(childId, await childPointRows(childId), todayLocal())
}

/** Crowns are not kept locally. */
export async function listCrowns(_childId: string): Promise<CrownView[]> {
  return []
}

export async function getRangeStats(childId: string, from: string, to: string): Promise<RangeStatsView> {
  const [lessons, courses, categories] = await Promise.all([
    lessonsInRange(childId, from, to),
    listLocal<{ id: string; category_id?: string | null }>('course'),
    listLocal<{ id: string; name?: string | null }>('course_category'),
  ])
  return rangeStats(childId, from, to, lessons, {
    courses: new Map(courses.map((c) => [c.id, c])),
    categories: new Map(categories.map((c) => [c.id, c])),
  })
}
