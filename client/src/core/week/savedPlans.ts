// Named snapshots of a week's lessons, kept in this browser's local storage only.
import type { LessonFields, LessonInput } from '@/core/data/repo'
import { readStored } from '@/core/data/storage'

export interface LessonSnapshot extends LessonFields {
  course_id: string | null
  completed?: true
}

export interface SavedSchedulePlan {
  id: string
  name: string
  childId: string
  childName: string
  weekStart: string
  lessons: LessonSnapshot[]
  createdAt: string
  updatedAt: string
}

/** A lesson of a week or of the edit copy, as far as a snapshot keeps it. */
export type SnapshotSource = Omit<LessonInput, 'id'> & { completed?: boolean }

export const SAVED_PLANS_KEY = 'tv_saved_schedule_plans_v1'
export const MAX_SAVED_PLANS = 60

export function snapshotLessons(lessons: readonly SnapshotSource[]): LessonSnapshot[] {
  return lessons.map((l) => {
    const snapshot: LessonSnapshot = {
      course_id: l.course_id ?? null,
      course_name: l.course_name,
      week_day: l.week_day,
      start_time: l.start_time,
      end_time: l.end_time,
      duration_minutes: l.duration_minutes,
      points: l.points,
    }
    if (l.completed) snapshot.completed = true
    return snapshot
  })
}

function isPlan(entry: unknown): entry is SavedSchedulePlan {
  if (!entry || typeof entry !== 'object') return false
  const plan = entry as Record<string, unknown>
  return typeof plan.id === 'string' && typeof plan.name === 'string' && Array.isArray(plan.lessons)
}

function readAll(): SavedSchedulePlan[] {
  try {
    const parsed: unknown = JSON.parse(readStored(SAVED_PLANS_KEY) ?? '[]')
    return Array.isArray(parsed) ? parsed.filter(isPlan) : []
  } catch {
    // not a drop: a list spoilt outside this page reads as none, and the next save replaces it
    return []
  }
}

/** The stored plans, only the child's when an id is given, newest save first. */
export function listSavedPlans(childId?: string): SavedSchedulePlan[] {
  const plans = readAll().filter((p) => childId === undefined || p.childId === childId)
  return plans.sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0))
}

export function getSavedPlan(id: string): SavedSchedulePlan | null {
  return readAll().find((p) => p.id === id) ?? null
}

function newPlanId(): string {
  let random = ''
  while (random.length < 6) random += Math.floor(Math.random() * 36).toString(36)
  return `p_${Date.now().toString(36)}_${random}`
}

/**
 * Saves the lessons under a name: a plan of the same child, name and week is replaced where it stands,
 * any other goes to the front. Throws when the name is empty or storage refuses the write (for example
 * when it is full); the plan is then not stored.
 */
export function savePlan(name: string, childId: string, childName: string, weekStart: string, lessons: readonly SnapshotSource[]): SavedSchedulePlan {
  const trimmed = name.trim()
  if (!trimmed) throw new Error('方案名称不能为空')
  const plans = readAll()
  const now = new Date().toISOString()
  const index = plans.findIndex((p) => p.childId === childId && p.name === trimmed && p.weekStart === weekStart)
  let saved: SavedSchedulePlan
  if (index >= 0) {
    saved = { ...plans[index]!, childName, lessons: snapshotLessons(lessons), updatedAt: now }
    plans[index] = saved
  } else {
    saved = { id: newPlanId(), name: trimmed, childId, childName, weekStart, lessons: snapshotLessons(lessons), createdAt: now, updatedAt: now }
    plans.unshift(saved)
  }
  localStorage.setItem(SAVED_PLANS_KEY, JSON.stringify(plans.slice(0, MAX_SAVED_PLANS)))
  return saved
}
