// The kept points of a child and how the rows of a local write move them, without the store. The
// newest entries are kept whole; everything older is one sum. A tick, an untick or a stored movement
// changes a few entries, and the week it touches is settled again from its own lessons. A change
// this cannot follow exactly answers null, and the caller rebuilds from the whole history.
import type { RowChange } from '@/core/data/store'
import {
  achievementSourceId,
  earningEntry,
  entryOrder,
  LEDGER_PAGE,
  ledgerOfParts,
  ledgerParts,
  settledAt,
  settlementEntry,
  settlementId,
  settlementOf,
  storedEarningSources,
  storedEntry,
  tallyByPlan,
  weekEnded,
  type ChildRows,
  type FullLedger,
  type LedgerEntryView,
  type LedgerRow,
  type PointsView,
} from './pointsRules'
import { shadowedPlanIds, type CompletionRow, type LessonRow, type WeekPlanRow } from './weeksRules'

/**
 * Entries kept whole; beyond them the oldest join the sum. Unticks of recent lessons shorten them,
 * and below one page the points are rebuilt.
 */
const TAIL_KEPT = 2 * LEDGER_PAGE

interface EntryKey {
  id: string
  created_at: string
  delta: number
}

export interface KeptPoints {
  today: string
  /** The newest entries, oldest first, with their running balance. */
  tail: LedgerEntryView[]
  /** Count and sum of the entries older than the tail. */
  older: number
  base: number
  redeemedTotal: number
  /** Every delta and every sum of them is a whole number a double holds exactly, in any order. */
  exact: boolean
  /** The sum of the absolute deltas, which bounds every such sum. */
  absTotal: number
  /** The delta of the derived settlement entry of each settled plan, by plan id. */
  settled: Record<string, number>
  /** Source ids of stored rows that stand in for derived entries. */
  earningSources: string[]
  achievementSources: string[]
  /** Plans another active plan of their week hides: their lessons earn and settle nothing. */
  shadowedPlans: string[]
}

/** The current rows a change is followed against (live rows only). */
export interface PointsLookup {
  lesson(id: string): Promise<LessonRow | undefined>
  plan(id: string): Promise<WeekPlanRow | undefined>
  planLessons(planId: string): Promise<LessonRow[]>
  completionsOf(lessonIds: readonly string[]): Promise<CompletionRow[]>
}

const absSum = (entries: readonly { delta: number }[]) => entries.reduce((sum, e) => sum + Math.abs(e.delta), 0)

function exactly(entries: readonly { delta: number }[], absTotal: number): boolean {
  return Number.isSafeInteger(absTotal) && entries.every((e) => Number.isSafeInteger(e.delta))
}

/** The full rebuild and what it keeps; nothing is kept while a completion without a time is dated by the clock. */
export function rebuiltPoints(childId: string, rows: ChildRows, today: string, now: string): { full: FullLedger; kept: KeptPoints | null } {
  const parts = ledgerParts(childId, rows, today, now)
  const full = ledgerOfParts(parts)
  if (rows.completions.some((c) => !c.completed_at)) return { full, kept: null }
  const tail = full.entries.slice(-TAIL_KEPT)
  const older = full.entries.length - tail.length
  const absTotal = absSum(full.entries)
  const prefix = `achievement:${childId}:`
  return {
    full,
    kept: {
      today,
      tail,
      older,
      base: older > 0 ? full.entries[older - 1]!.balance_after : 0,
      redeemedTotal: full.redeemedTotal,
      exact: exactly(full.entries, absTotal),
      absTotal,
      settled: Object.fromEntries(parts.settled.map(({ planId, entry }) => [planId, entry.delta])),
      earningSources: [...storedEarningSources(rows.ledger)],
      achievementSources: rows.ledger.map((r) => String(r.source_id ?? '')).filter((source) => source.startsWith(prefix)),
      shadowedPlans: [...shadowedPlanIds(rows.plans, childId)],
    },
  }
}

export function keptView(childId: string, kept: KeptPoints): PointsView {
  const balance = kept.tail.length > 0 ? kept.tail[kept.tail.length - 1]!.balance_after : kept.base
  return { child_id: childId, balance, redeemed_total: kept.redeemedTotal, available: balance, ledger: kept.tail.slice(-LEDGER_PAGE).reverse() }
}

/** Thrown inside a follow when the change is not one it can follow exactly. */
class CannotFollow extends Error {}

class Following {
  readonly next: KeptPoints

  constructor(kept: KeptPoints) {
    this.next = { ...kept, tail: kept.tail.map((e) => ({ ...e })), settled: { ...kept.settled } }
  }

  /** Index in the tail, or -1 for the part folded into the sum. */
  private placeOf(key: EntryKey): number {
    const { tail, older } = this.next
    if (older > 0 && (tail.length === 0 || entryOrder(key, tail[0]!) < 0)) return -1
    let index = tail.length
    while (index > 0 && entryOrder(key, tail[index - 1]!) < 0) index--
    return index
  }

  private redeemed(entry: { entry_type?: string }, delta: number) {
    if (entry.entry_type === 'redemption') this.next.redeemedTotal += delta
  }

  add(entry: LedgerEntryView) {
    const next = this.next
    next.absTotal += Math.abs(entry.delta)
    if (!Number.isSafeInteger(entry.delta) || !Number.isSafeInteger(next.absTotal)) throw new CannotFollow()
    const at = this.placeOf(entry)
    if (at < 0) {
      next.older++
      next.base += entry.delta
    } else {
      // Entries with one moment and one id keep an order of their own that only a rebuild knows.
      if (at > 0 && entryOrder(entry, next.tail[at - 1]!) === 0) throw new CannotFollow()
      next.tail.splice(at, 0, entry)
    }
    this.redeemed(entry, Math.abs(entry.delta))
  }

  remove(entry: EntryKey & { entry_type?: string }) {
    const next = this.next
    const at = this.placeOf(entry)
    if (at < 0) {
      next.older--
      next.base -= entry.delta
      if (next.older < 0) throw new CannotFollow()
    } else {
      const same = next.tail.filter((e) => entryOrder(e, entry) === 0)
      if (same.length !== 1 || same[0]!.delta !== entry.delta) throw new CannotFollow()
      next.tail.splice(next.tail.indexOf(same[0]!), 1)
    }
    this.redeemed(entry, -Math.abs(entry.delta))
  }

  /** The running balances again, the oldest entries folded into the sum once the tail is long. */
  finish(): KeptPoints {
    const next = this.next
    if (next.older > 0 && next.tail.length < LEDGER_PAGE) throw new CannotFollow()
    let balance = next.base
    for (const e of next.tail) {
      balance += e.delta
      e.balance_after = balance
    }
    if (next.tail.length > TAIL_KEPT) {
      const folded = next.tail.splice(0, next.tail.length - TAIL_KEPT)
      next.older += folded.length
      next.base = folded[folded.length - 1]!.balance_after
    }
    return next
  }
}

/**
 * The kept points after the rows of some local writes, in order, followed against the current rows;
 * null when a change is not one this follows (a lesson or plan written, a stored row that stands in
 * for a derived one, a promise's reward, a completion without a time, sums a double cannot keep exact).
 */
export async function followChanges(childId: string, kept: KeptPoints, changes: readonly RowChange[], lookup: PointsLookup): Promise<KeptPoints | null> {
  // Kept by an earlier build that did not know hidden plans.
  if (!kept.exact || !Array.isArray(kept.shadowedPlans)) return null
  const following = new Following(kept)
  const earningSources = new Set(kept.earningSources)
  const shadowed = new Set(kept.shadowedPlans)
  const touchedPlans = new Set<string>()
  const touchedCompletions = new Map<string, Set<string>>()
  try {
    for (const { store, before, after } of changes) {
      if (store === 'lesson_completion') {
        for (const [row, added] of [
          [before, false],
          [after, true],
        ] as const) {
          if (!row) continue
          const completion = row as unknown as CompletionRow
          const lesson = typeof completion.lesson_id === 'string' ? await lookup.lesson(completion.lesson_id) : undefined
          if (!lesson || lesson.child_id !== childId || shadowed.has(String(lesson.week_plan_id))) continue
          await followsOneCompletion(lesson.id, completion.id, touchedCompletions, lookup)
          touchedPlans.add(String(lesson.week_plan_id))
          if (earningSources.has(completion.id) || earningSources.has(lesson.id)) continue
          if (!completion.completed_at) throw new CannotFollow()
          const entry = earningEntry(completion, lesson, '')
          if (added) following.add(entry)
          else following.remove(entry)
        }
      } else if (store === 'points_ledger') {
        for (const [row, added] of [
          [before, false],
          [after, true],
        ] as const) {
          if (!row || row.child_id !== childId) continue
          const ledgerRow = row as unknown as LedgerRow
          // A stored earning or settlement stands in for a derived entry, and a reward may repeat another.
          if (
            ledgerRow.entry_type === 'lesson_earn' ||
            ledgerRow.entry_type === 'promise_reward' ||
            String(ledgerRow.source_id ?? '').startsWith('achievement:')
          )
            throw new CannotFollow()
          const entry = storedEntry(ledgerRow)
          if (added) following.add(entry)
          else following.remove(entry)
        }
      } else if (store === 'lesson' || store === 'week_plan') {
        return null
      }
      // Other stores (children, courses, promises, preferences) hold nothing the points are made of.
    }
    for (const planId of touchedPlans) await settleAgain(childId, planId, kept, following, lookup)
    return following.finish()
  } catch (error) {
    if (error instanceof CannotFollow) return null
    throw error
  }
}

/**
 * A lesson earns once however many completions name it; a follow takes one completion for its earning,
 * so it gives way to a rebuild as soon as a second completion of the lesson is written or still there.
 */
async function followsOneCompletion(lessonId: string, completionId: string, touched: Map<string, Set<string>>, lookup: PointsLookup) {
  const ids = touched.get(lessonId) ?? new Set(await completionIdsOf(lessonId, lookup))
  ids.add(completionId)
  touched.set(lessonId, ids)
  if (ids.size > 1) throw new CannotFollow()
}

const completionIdsOf = async (lessonId: string, lookup: PointsLookup) => (await lookup.completionsOf([lessonId])).map((c) => c.id)

/** Replaces the settlement entry of one plan with the one its lessons give now. */
async function settleAgain(childId: string, planId: string, kept: KeptPoints, following: Following, lookup: PointsLookup) {
  const plan = await lookup.plan(planId)
  const settles = plan != null && plan.child_id === childId && plan.status === 'active'
  const old = following.next.settled[planId]
  if (old !== undefined) {
    // Plans are not written while the points follow, so a settled plan is still there.
    if (!settles) throw new CannotFollow()
    following.remove({ id: settlementId(plan.week_start_date), created_at: settledAt(plan.week_start_date), delta: old })
    delete following.next.settled[planId]
  }
  if (!settles || !weekEnded(plan.week_start_date, kept.today)) return
  if (kept.achievementSources.includes(achievementSourceId(childId, plan.week_start_date))) return
  const lessons = (await lookup.planLessons(planId)).filter((l) => l.child_id === childId)
  const completions = await lookup.completionsOf(lessons.map((l) => l.id))
  const week = settlementOf(plan, tallyByPlan(lessons, completions).get(planId), kept.today)
  if (!week) return
  const entry = settlementEntry(childId, week)
  following.add(entry)
  following.next.settled[planId] = entry.delta
}
