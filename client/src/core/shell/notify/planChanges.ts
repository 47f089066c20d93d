// What changed in the reminder plan since the plan the shell holds: pure, so that the change list
// can be checked against sending the whole plan.
import type { ScheduledNotice } from './types'

/** Notices added or changed (each replacing the shell's notice of its key) and keys gone. */
export interface PlanChanges {
  changed: ScheduledNotice[]
  removed: string[]
}

function sameNotice(a: ScheduledNotice, b: ScheduledNotice): boolean {
  return (
    a.fp === b.fp &&
    a.fireAtMs === b.fireAtMs &&
    a.title === b.title &&
    a.body === b.body &&
    a.lessonId === b.lessonId &&
    a.childId === b.childId &&
    a.lessonDate === b.lessonDate
  )
}

/** The plan by key, a later notice replacing an earlier one of its key, as the shell reads a plan. */
export function planByKey(notices: ScheduledNotice[]): Map<string, ScheduledNotice> {
  return new Map(notices.map((notice) => [notice.notificationKey, notice]))
}

export function planChanges(held: ReadonlyMap<string, ScheduledNotice>, next: ReadonlyMap<string, ScheduledNotice>): PlanChanges {
  const changed: ScheduledNotice[] = []
  for (const [key, notice] of next) {
    const before = held.get(key)
    if (!before || !sameNotice(before, notice)) changed.push(notice)
  }
  const removed: string[] = []
  for (const key of held.keys()) if (!next.has(key)) removed.push(key)
  return { changed, removed }
}
