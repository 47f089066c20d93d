// Promises over plain rows: computed status, condition progress and the claim's conditions check.
import { localDateOf, toNumber } from '@/core/dates'
import type { LessonInRange } from './weeksRules'
import type { LedgerEntryView } from './pointsRules'

export type PromiseStatus = 'active' | 'fulfilled' | 'cancelled' | 'expired'
export type ConditionType = 'all_completed' | 'points' | 'course_count' | 'course_minutes'

export interface PromiseRow {
  id: string
  child_id: string
  title: string
  type: string
  start_date: string
  end_date: string
  reward_type: string
  reward_text: string | null
  reward_points: number
  status: string
  fulfilled_at: string | null
  created_at: string
  conditions?: unknown
  log?: unknown
  [field: string]: unknown
}

export interface PromiseConditionRow {
  id: string
  promise_id: string
  child_id: string
  seq: number
  cond_type: string
  target: number
  course_id: string | null
  course_name: string | null
  created_at: string
  [field: string]: unknown
}

export interface PromiseLogRow {
  id: string
  promise_id: string
  child_id: string
  event: string
  detail: unknown
  created_at: string
  [field: string]: unknown
}

export interface PromiseConditionView {
  id: string
  cond_type: string
  target: number
  course_id: string | null
  course_name: string | null
  progress: number
}

export interface PromiseLogView {
  id: string
  action: string
  note: string | null
  created_at: string
}

export interface PromiseView {
  id: string
  child_id: string
  title: string
  type: string
  start_date: string
  end_date: string
  reward_type: string
  reward_text: string | null
  reward_points: number | null
  status: PromiseStatus
  conditions: PromiseConditionView[]
  log: PromiseLogView[]
  created_at: string
}

export interface PromiseConditionInput {
  cond_type: string
  target: number
  course_name: string | null
  course_id?: string | null
}

export interface PromiseInput {
  title: string
  type: string
  start_date: string
  end_date: string
  reward_type: string
  reward_text: string | null
  reward_points: number | null
  conditions?: PromiseConditionInput[]
}

const text = (value: unknown) => (value == null ? '' : String(value))
const cmp = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

/** Expiry is computed: an active promise whose last day is before today. */
export function promiseStatus(row: Pick<PromiseRow, 'status' | 'end_date'>, today: string): PromiseStatus {
  const status = (row.status || 'active') as PromiseStatus
  if (status === 'active' && text(row.end_date) < today) return 'expired'
  return status
}

/** Course names resolve through live courses; a name held twice resolves to the last in store order. */
export function courseIdsByName(courses: readonly { id: string; name?: unknown }[]): Map<string, string> {
  const map = new Map<string, string>()
  for (const c of courses) map.set(text(c.name), c.id)
  return map
}

export function conditionCourseId(cond: { course_id?: string | null; course_name?: string | null }, namesToIds: ReadonlyMap<string, string>): string | null {
  if (cond.course_id) return cond.course_id
  if (cond.course_name != null) return namesToIds.get(cond.course_name) ?? null
  return null
}

/** Lesson earnings are placed by the moment of ticking, taken as a local date. */
export function earnedInRange(entries: readonly LedgerEntryView[], from: string, to: string): number {
  let sum = 0
  for (const e of entries) {
    if (e.entry_type !== 'lesson_earn') continue
    const day = localDateOf(e.created_at)
    if (day >= from && day <= to) sum += e.delta
  }
  return sum
}

export function conditionProgress(
  cond: PromiseConditionView,
  lessons: readonly LessonInRange[],
  earned: number,
  namesToIds: ReadonlyMap<string, string>,
): number {
  const courseId = conditionCourseId(cond, namesToIds)
  const ofCourse = courseId == null ? lessons : lessons.filter((l) => l.row.course_id === courseId)
  switch (cond.cond_type) {
    case 'points':
      return earned
    case 'all_completed':
      return lessons.filter((l) => l.done).length
    case 'course_count':
      return ofCourse.filter((l) => l.done).length
    case 'course_minutes':
      return ofCourse.filter((l) => l.done).reduce((sum, l) => sum + toNumber(l.row.duration_minutes), 0)
    default:
      return 0
  }
}

export function conditionViewsOf(row: PromiseRow, conditionRows: readonly PromiseConditionRow[]): PromiseConditionView[] {
  const source: Record<string, unknown>[] = conditionRows.length > 0 ? [...conditionRows] : Array.isArray(row.conditions) ? row.conditions : []
  return source
    .map((c, at) => ({ c, at }))
    .sort((a, b) => toNumber(a.c.seq) - toNumber(b.c.seq) || a.at - b.at)
    .map(({ c }) => ({
      id: text(c.id),
      cond_type: c.cond_type == null ? 'all_completed' : String(c.cond_type),
      target: toNumber(c.target),
      course_id: c.course_id == null ? null : String(c.course_id),
      course_name: c.course_name == null ? null : String(c.course_name),
      progress: 0,
    }))
}

export function logViewsOf(row: PromiseRow, logRows: readonly PromiseLogRow[]): PromiseLogView[] {
  const source: Record<string, unknown>[] = logRows.length > 0 ? [...logRows] : Array.isArray(row.log) ? row.log : []
  return source
    .map((l) => {
      const detail = l.detail as { note?: unknown } | null | undefined
      const note = detail && typeof detail === 'object' && detail.note != null ? detail.note : l.note
      return {
        id: text(l.id),
        action: l.event != null ? String(l.event) : l.action != null ? String(l.action) : '',
        note: note == null ? null : String(note),
        created_at: text(l.created_at),
      }
    })
    .sort((a, b) => cmp(a.created_at, b.created_at))
}

export function promiseViewOf(row: PromiseRow, status: PromiseStatus, conditions: PromiseConditionView[], log: PromiseLogView[]): PromiseView {
  return {
    id: row.id,
    child_id: text(row.child_id),
    title: text(row.title),
    type: row.type ? String(row.type) : 'manual',
    start_date: text(row.start_date),
    end_date: text(row.end_date),
    reward_type: row.reward_type ? String(row.reward_type) : 'points',
    reward_text: row.reward_text ?? null,
    reward_points: row.reward_points ?? null,
    status,
    conditions,
    log,
    created_at: text(row.created_at),
  }
}

/** The unmet conditions of a rule promise; all_completed needs at least one lesson, all of them done. */
export function unmetConditions(conditions: readonly PromiseConditionView[], lessons: readonly LessonInRange[]) {
  const allDone = lessons.length > 0 && lessons.every((l) => l.done)
  return conditions
    .filter((c) => (c.cond_type === 'all_completed' ? !allDone : c.progress < c.target))
    .map((c) => ({ id: c.id, cond_type: c.cond_type, target: c.target, progress: c.progress }))
}

export function claimRefusal(status: PromiseStatus): string | null {
  if (status === 'active') return null
  if (status === 'fulfilled') return '该约定已完成'
  return `该约定${status === 'expired' ? '已过期' : '已取消'}，无法完成`
}

/** Null also for an already cancelled promise, which cancels silently. */
export function cancelRefusal(status: PromiseStatus): string | null {
  if (status === 'active' || status === 'cancelled') return null
  return `该约定${status === 'expired' ? '已过期' : '已完成'}，无法取消`
}
