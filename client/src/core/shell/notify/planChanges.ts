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

/**
 * The changes from the plan the shell holds to `next` (one notice per key, as planned), and `next`
 * by key; an unchanged plan is answered with the held one, so a re-send builds nothing.
 */
export function planChanges(held: ReadonlyMap<string, ScheduledNotice>, next: ScheduledNotice[]): PlanChanges & { plan: ReadonlyMap<string, ScheduledNotice> } {
  const changed = next.filter((notice) => {
    const before = held.get(notice.notificationKey)
    return !before || !sameNotice(before, notice)
  })
  if (changed.length === 0 && next.length === held.size) return { changed, removed: [], plan: held }
  const plan = planByKey(next)
  const removed = [...held.keys()].filter((key) => !plan.has(key))
  return { changed, removed, plan }
}
