// Ids of rows that two devices may write for the same thing without having seen each other's: the
// completion of a lesson, the plan of a child's week, a roll-forward's copy of a lesson, a promise's
// reward and the log entry of its fulfilment or cancellation. Both
// devices derive the same id, so the server keeps one row (its last writer wins) instead of two.
// The server derives them the same way (server/src/family/row_ids.cpp).
import { sha256 } from '@/core/sha256'

/** A UUID-shaped text (version 8, name-based) from SHA-256 of the JSON array [kind, ...parts]. */
export function derivedId(kind: string, ...parts: string[]): string {
  const bytes = sha256(new TextEncoder().encode(JSON.stringify([kind, ...parts]))).slice(0, 16)
  bytes[6] = (bytes[6]! & 0x0f) | 0x80
  bytes[8] = (bytes[8]! & 0x3f) | 0x80
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

export const completionIdOf = (lessonId: string) => derivedId('lesson_completion', lessonId)

export const weekPlanIdOf = (childId: string, monday: string) => derivedId('week_plan', childId, monday)

export const copiedLessonIdOf = (planId: string, sourceLessonId: string) => derivedId('lesson', planId, sourceLessonId)

/** A lesson a week save adds, by its place (the web UI's own: the server adds no lesson this way). */
export const placedLessonIdOf = (planId: string, weekDay: number, start: string, end: string, courseName: string) =>
  derivedId('lesson', planId, 'placed', String(weekDay), start, end, courseName)

export const promiseRewardIdOf = (promiseId: string) => derivedId('points_ledger', 'promise_reward', promiseId)

/** The log entry of a promise's one-time event ("fulfilled", "cancelled"). */
export const promiseLogIdOf = (promiseId: string, event: string) => derivedId('promise_log', promiseId, event)
