// Week plans, lessons and their completion over the local store. Reads never write; every write is
// one store transaction with its outbox operations, so a failed save or roll-forward leaves nothing
// half written, and the writes of one child run one after another.
import { isoWeek, mondayOfWeekParam, nowIso, toNumber, weekLabel } from '@/core/dates'
import { applyLocalChanges, getLocal, LESSONS_BY_DATE, listLocal, newId, type LocalChange } from '@/core/data/store'
import { fitToLimits } from '@/core/formLimits'
import { completionIdOf, placedLessonIdOf, weekPlanIdOf } from './rowIds'
import { refuse, refuseWeek } from './refusal'
import { writeLocal } from './writeLocal'
import { rowsWhere, rowsWhereBetween, rowsWhereIn } from './weeksReads'
import {
  activePlansOf,
  adoptStoredLessonIds,
  buildWeekPlanView,
  checkWeekInput,
  completionsByLesson,
  findPlanForWeek,
  latestEarlierPlan,
  lessonRowFromInput,
  lessonsInRange as lessonsInRangeOf,
  matchesKey,
  rollForwardCopies,
  rollForwardSource,
  compareWeekView,
  type CompareSide,
  type CompareWeekView,
  type CompletionRow,
  type LessonInRange,
  type LessonInput,
  type LessonKey,
  type LessonRow,
  type ToggleResult,
  type WeekPlanInput,
  type WeekPlanRow,
  type WeekPlanView,
} from './weeksRules'

export type { CompareWeekView, LessonFields, LessonInput, LessonView, ScheduleConflict, ToggleResult, WeekPlanInput, WeekPlanView } from './weeksRules'

const childQueues = new Map<string, Promise<unknown>>()

/** Runs the writes of one child one after another; reads are never queued. */
export function serialForChild<T>(childId: string, work: () => Promise<T>): Promise<T> {
  const before = childQueues.get(childId) ?? Promise.resolve()
  const run = before.then(work, work)
  // not a drop: the caller of the write hears its failure; the queue only keeps the order
  const settled = run.then(
    () => undefined,
    () => undefined,
  )
  childQueues.set(childId, settled)
  void settled.then(() => {
    if (childQueues.get(childId) === settled) childQueues.delete(childId)
  })
  return run
}

interface ChildRow {
  id: string
  name?: string
  color?: string | null
}

const byId = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)

async function childPlans(childId: string): Promise<WeekPlanRow[]> {
  return (await rowsWhere<WeekPlanRow>('week_plan', 'child_id', childId)).filter((r) => r.status === 'active')
}

function planLessons(planId: string): Promise<LessonRow[]> {
  return rowsWhere<LessonRow>('lesson', 'week_plan_id', planId)
}

export function completionsOf(lessonIds: ReadonlySet<string>): Promise<CompletionRow[]> {
  return rowsWhereIn<CompletionRow>('lesson_completion', 'lesson_id', lessonIds)
}

const currentMonday = () => mondayOfWeekParam(isoWeek(new Date()))

async function weekView(childId: string, week: string): Promise<WeekPlanView> {
  const monday = mondayOfWeekParam(week)
  const [plans, child] = await Promise.all([childPlans(childId), getLocal<ChildRow>('child', childId)])
  const plan = findPlanForWeek(plans, childId, monday)
  const lessons = plan ? await planLessons(plan.id) : []
  const own = plan != null && plan.week_start_date === monday
  const completions = own ? await completionsOf(new Set(lessons.map((l) => l.id))) : []
  return buildWeekPlanView({
    childId,
    childName: child?.name == null ? '' : String(child.name),
    monday,
    weekLabel: weekLabel(monday),
    plan,
    planLessons: lessons,
    completions: completionsByLesson(completions),
  })
}

/**
 * A new lesson's id comes from its place (the plan, the day, the times, the course): two devices that
 * add the same lesson to the same week before either synced write one row. An id the save already
 * uses (a lesson moved away from this place keeps its own) gives way to a new one.
 */
function placedId(planId: string, lesson: LessonInput, taken: ReadonlySet<string>): string {
  const id = placedLessonIdOf(planId, toNumber(lesson.week_day), String(lesson.start_time), String(lesson.end_time), String(lesson.course_name ?? ''))
  return taken.has(id) ? newId() : id
}

/** The lessons a roll-forward would give a week without a plan of its own (none without an earlier plan). */
async function inheritedCopies(activeSorted: WeekPlanRow[], childId: string, monday: string): Promise<LessonRow[]> {
  const source = latestEarlierPlan(activeSorted, monday)
  if (!source) return []
  const copies = rollForwardCopies({ source, sourceLessons: await planLessons(source.id), childId, monday })
  return copies[copies.length - 1]?.lessons ?? []
}

export function getWeekPlan(childId: string, week: string): Promise<WeekPlanView> {
  return weekView(childId, week)
}

export function putWeekPlan(childId: string, week: string, input: WeekPlanInput): Promise<WeekPlanView> {
  return serialForChild(childId, () =>
    writeLocal(async () => {
      const monday = mondayOfWeekParam(week)
      const [plans, courses] = await Promise.all([childPlans(childId), listLocal<{ id: string }>('course')])
      const active = activePlansOf(plans, childId).sort(byId)
      const own = active.find((p) => p.week_start_date === monday) ?? null
      const stored = own ? await planLessons(own.id) : []
      const storedIds = new Set(stored.map((l) => l.id))
      const checked = adoptStoredLessonIds(input.lessons ?? [], stored)
      const refusal = checkWeekInput(checked, storedIds, new Set(courses.map((c) => c.id)), monday)
      if (refusal) refuseWeek(refusal)
      // A week saved before it had a plan of its own takes, for each lesson it kept, the id a
      // roll-forward gives that lesson: another device that ticked in this week before the save
      // reached it wrote the same lesson under the same id, and the week holds it once.
      const lessons = own ? checked : adoptStoredLessonIds(checked, await inheritedCopies(active, childId, monday))

      const changes: LocalChange[] = []
      let planId = own?.id
      if (!planId) {
        planId = weekPlanIdOf(childId, monday)
        changes.push({ store: 'week_plan', row: { id: planId, child_id: childId, week_start_date: monday, status: 'active' }, op: 'create' })
      }
      const written = new Set<string>()
      // every id the save names or may remove; a new lesson's own id is one of none of them
      const taken = new Set([...storedIds, ...lessons.flatMap((l) => (l.id ? [l.id] : []))])
      for (const lesson of lessons) {
        const id = lesson.id ? lesson.id : placedId(planId, lesson, taken)
        taken.add(id)
        written.add(id)
        changes.push({ store: 'lesson', row: lessonRowFromInput(lesson, id, planId, childId, monday), op: storedIds.has(id) ? 'update' : 'create' })
      }
      for (const l of stored) if (!written.has(l.id)) changes.push({ store: 'lesson', remove: l.id })
      await applyLocalChanges(changes)
      return weekView(childId, week)
    }),
  )
}

/**
 * The tick or untick of a lesson. `shownDone` is what the screen showed when it was tapped: a lesson
 * already in the state the tap asks for (another device ticked it meanwhile, the second tap of a double
 * tap) is left as it is, and the answer tells its real state. A tick writes the completion under the
 * id the lesson gives it, so ticks on two devices are one row; an untick removes every completion
 * naming the lesson, older rows of other ids included.
 */
async function completionChange(lessonId: string, shownDone?: boolean): Promise<{ changes: LocalChange[]; result: ToggleResult }> {
  const existing = await rowsWhere<CompletionRow>('lesson_completion', 'lesson_id', lessonId)
  const shown = completionsByLesson(existing).get(lessonId)
  if (shown && shownDone === false) return { changes: [], result: { completed: true, completed_at: shown.completed_at || null } }
  if (!shown && shownDone === true) return { changes: [], result: { completed: false, completed_at: null } }
  if (shown) return { changes: existing.map((c) => ({ store: 'lesson_completion', remove: c.id })), result: { completed: false, completed_at: null } }
  const completedAt = nowIso()
  return {
    changes: [
      { store: 'lesson_completion', row: { id: completionIdOf(lessonId), lesson_id: lessonId, completed_at: completedAt, source: 'manual' }, op: 'create' },
    ],
    result: { completed: true, completed_at: completedAt },
  }
}

function lessonGone(): never {
  return refuse('not_found', '课程不存在')
}

export async function toggleLesson(lessonId: string, shownDone?: boolean): Promise<ToggleResult> {
  const lesson = await getLocal<LessonRow>('lesson', lessonId)
  if (!lesson) lessonGone()
  return serialForChild(String(lesson.child_id), () =>
    writeLocal(async () => {
      if (!(await getLocal('lesson', lessonId))) lessonGone()
      const { changes, result } = await completionChange(lessonId, shownDone)
      await applyLocalChanges(changes)
      return result
    }),
  )
}

/**
 * Ticks a lesson that the week only inherits: the weeks from the source plan up to this one get their
 * own copies first (never beyond the current week), written in one transaction with the tick.
 */
export function toggleLessonByKey(childId: string, week: string, key: LessonKey, shownDone?: boolean): Promise<ToggleResult & { lesson_id: string }> {
  return serialForChild(childId, () =>
    writeLocal(async () => {
      const monday = mondayOfWeekParam(week)
      const active = activePlansOf(await childPlans(childId), childId).sort(byId)
      const own = active.find((p) => p.week_start_date === monday)
      const copyChanges: LocalChange[] = []
      let candidates: LessonRow[]
      if (own) {
        candidates = await planLessons(own.id)
      } else {
        const source = rollForwardSource(active, monday, currentMonday())
        if (!source) refuse('not_own_week', '这一周还没有自己的课表，暂时不能打卡')
        const copies = rollForwardCopies({ source, sourceLessons: await planLessons(source.id), childId, monday })
        for (const copy of copies) {
          copyChanges.push({ store: 'week_plan', row: copy.plan, op: 'create' })
          for (const l of copy.lessons) copyChanges.push({ store: 'lesson', row: l, op: 'create' })
        }
        candidates = copies[copies.length - 1]?.lessons ?? []
      }
      // a copy's name is within its limit even where the inherited lesson's was not
      const wanted = own ? key : fitToLimits('lesson', key)
      const match = [...candidates].sort(byId).find((l) => matchesKey(l, wanted))
      if (!match) {
        // The copies stay even when the key names no lesson.
        await applyLocalChanges(copyChanges)
        lessonGone()
      }
      const { changes, result } = await completionChange(match.id, shownDone)
      await applyLocalChanges([...copyChanges, ...changes])
      return { ...result, lesson_id: match.id }
    }),
  )
}

async function compareSide(childId: string, monday: string): Promise<CompareSide> {
  const child = (await getLocal<ChildRow>('child', childId)) ?? null
  const plan = child ? findPlanForWeek(await childPlans(childId), childId, monday) : null
  const lessons = plan ? await planLessons(plan.id) : []
  const own = plan != null && plan.week_start_date === monday
  const completions = own ? await completionsOf(new Set(lessons.map((l) => l.id))) : []
  return { child, plan, planLessons: lessons, completions: completionsByLesson(completions) }
}

export async function compareWeek(childIdA: string, childIdB: string, week: string): Promise<CompareWeekView> {
  const monday = mondayOfWeekParam(week)
  const [a, b] = await Promise.all([compareSide(childIdA, monday), compareSide(childIdB, monday)])
  return compareWeekView(monday, a, b)
}

/** The child's real lessons dated from..to (inclusive) with their done flag; inherited weeks add nothing. */
export async function lessonsInRange(childId: string, from: string, to: string): Promise<LessonInRange[]> {
  const [plans, inRange] = await Promise.all([childPlans(childId), rowsWhereBetween<LessonRow>('lesson', LESSONS_BY_DATE, childId, from, to)])
  const completions = await completionsOf(new Set(inRange.map((l) => l.id)))
  return lessonsInRangeOf(plans, inRange, completions, childId, from, to)
}
