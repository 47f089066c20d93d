// The shared family-rule cases (fixtures/family-rules): the server's family rules run the same
// files, so a rule changed on one side fails the other side's run.
import { readdirSync, readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { crownWinner, type CrownCandidate } from '@/core/day/crown'
import { completionIdOf, copiedLessonIdOf, promiseRewardIdOf, weekPlanIdOf } from '@/core/data/repo/rowIds'
import { fullLedger, rangeStats, weeklySettlements, type ChildRows, type LedgerRow } from '@/core/data/repo/pointsRules'
import { reminderLeads } from '@/core/data/repo/prefs'
import {
  activePlansOf,
  buildWeekPlanView,
  checkWeekInput,
  completionsByLesson,
  findPlanForWeek,
  lessonsInRange,
  rollForwardCopies,
  rollForwardSource,
  type CompletionRow,
  type LessonInput,
  type LessonRow,
  type WeekPlanRow,
} from '@/core/data/repo/weeksRules'

type Row = { id: string } & Record<string, unknown>
type Case = Record<string, unknown> & { name: string; rule: string; expect: unknown }
interface Fixture {
  rows: [string, string, Record<string, unknown>][]
  cases: Case[]
}

const folder = new URL('../../../fixtures/family-rules/', import.meta.url)

/** Live rows by store, in store order (ascending id), as the repository reads them. */
function storesOf(fixture: Fixture): Map<string, Row[]> {
  const stores = new Map<string, Row[]>()
  for (const [type, id, payload] of fixture.rows) {
    const list = stores.get(type) ?? []
    list.push({ ...payload, id })
    stores.set(type, list)
  }
  for (const list of stores.values()) list.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
  return stores
}

function answer(stores: Map<string, Row[]>, c: Case): unknown {
  const of = <T>(store: string) => (stores.get(store) ?? []) as unknown as T[]
  const plans = of<WeekPlanRow>('week_plan')
  const lessons = of<LessonRow>('lesson')
  const completions = of<CompletionRow>('lesson_completion')
  const child = String(c.child ?? '')
  const lessonsOfPlan = (planId: string) => lessons.filter((l) => l.week_plan_id === planId)
  switch (c.rule) {
    case 'week': {
      const monday = String(c.monday)
      const plan = findPlanForWeek(plans, child, monday)
      const view = buildWeekPlanView({
        childId: child,
        childName: '',
        monday,
        weekLabel: '',
        plan,
        planLessons: plan ? lessonsOfPlan(plan.id) : [],
        completions: completionsByLesson(completions),
      })
      return {
        plan_id: view.plan_id,
        lessons: view.lessons.map((l) => ({
          id: l.id,
          course_name: l.course_name,
          lesson_date: l.lesson_date,
          start_time: l.start_time,
          completed: l.completed,
          inherited: l.inherited,
        })),
      }
    }
    case 'roll_forward': {
      const monday = String(c.monday)
      const active = activePlansOf(plans, child).sort((a, b) => (a.id < b.id ? -1 : 1))
      if (active.some((p) => p.week_start_date === monday)) return []
      const source = rollForwardSource(active, monday, String(c.current_monday))
      if (!source) return []
      const copies = rollForwardCopies({ source, sourceLessons: lessonsOfPlan(source.id), childId: child, monday })
      return copies.map((copy) => ({
        id: copy.plan.id,
        week_start_date: copy.plan.week_start_date,
        lessons: copy.lessons.map((l) => ({ id: l.id, course_name: l.course_name, lesson_date: l.lesson_date, start_time: l.start_time })),
      }))
    }
    case 'lessons_in_range':
      return lessonsInRange(plans, lessons, completions, child, String(c.from), String(c.to)).map((l) => ({ id: l.row.id, done: l.done }))
    case 'points': {
      // The rows the repository reads for one child's points.
      const childLessons = lessons.filter((l) => l.child_id === child)
      const ids = new Set(childLessons.map((l) => l.id))
      const rows: ChildRows = {
        plans: plans.filter((p) => p.child_id === child && p.status === 'active'),
        lessons: childLessons,
        completions: completions.filter((x) => ids.has(x.lesson_id)),
        ledger: of<LedgerRow>('points_ledger').filter((r) => r.child_id === child),
      }
      const full = fullLedger(child, rows, String(c.today), String(c.now))
      const all: Record<string, unknown> = {
        balance: full.balance,
        redeemed_total: full.redeemedTotal,
        entries: full.entries.map((e) => ({ id: e.id, delta: e.delta, balance_after: e.balance_after })),
        achievements: weeklySettlements(child, rows, String(c.today)).map((a) => ({
          week_start_date: a.week_start_date,
          planned: a.planned,
          completed: a.completed,
          rate: a.rate,
          points_change: a.points_change,
          settled_at: a.settled_at,
        })),
      }
      return Object.fromEntries(Object.keys(c.expect as object).map((key) => [key, all[key]]))
    }
    case 'range_stats': {
      const from = String(c.from)
      const to = String(c.to)
      const lookup = {
        courses: new Map(of<Row & { category_id?: string | null }>('course').map((r) => [r.id, r])),
        categories: new Map(of<Row & { name?: string | null }>('course_category').map((r) => [r.id, r])),
      }
      const stats = rangeStats(child, from, to, lessonsInRange(plans, lessons, completions, child, from, to), lookup)
      const { planned, completed, rate, planned_minutes, completed_minutes, by_course, by_category } = stats
      return { planned, completed, rate, planned_minutes, completed_minutes, by_course, by_category }
    }
    case 'week_check': {
      const refusal = checkWeekInput(c.lessons as LessonInput[], new Set(c.stored_lesson_ids as string[]), new Set(c.course_ids as string[]), String(c.monday))
      if (!refusal) return null
      const conflicts = (refusal.data as { conflicts?: unknown[] } | undefined)?.conflicts
      return { code: String(refusal.code), message: refusal.message, ...(conflicts ? { conflicts } : {}) }
    }
    case 'crown_winner':
      return crownWinner(c.candidates as CrownCandidate[])
    case 'reminder_leads':
      return reminderLeads(c.prefs as object)
    case 'row_ids':
      return {
        completion: completionIdOf(String(c.lesson)),
        week_plan: weekPlanIdOf(child, String(c.monday)),
        lesson: copiedLessonIdOf(String(c.plan), String(c.source_lesson)),
        promise_reward: promiseRewardIdOf(String(c.promise)),
      }
    default:
      throw new Error(`unknown rule ${c.rule}`)
  }
}

const files = readdirSync(folder).filter((name) => name.endsWith('.json'))

describe.each(files)('family rules: %s', (file) => {
  const fixture = JSON.parse(readFileSync(new URL(file, folder), 'utf8')) as Fixture
  const stores = storesOf(fixture)
  it.each(fixture.cases.map((c) => [c.name, c] as const))('%s', (_, c) => {
    // Node reads TZ anew on every date it turns into local time.
    const zone = process.env.TZ
    process.env.TZ = typeof c.zone === 'string' ? c.zone : 'UTC'
    try {
      expect(answer(stores, c)).toEqual(c.expect)
    } finally {
      process.env.TZ = zone
    }
  })
})
