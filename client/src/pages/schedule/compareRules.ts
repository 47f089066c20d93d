// The two-child comparison's own rules: which lessons share a time slot, and how durations read.
import { timeToMinutes } from '@/core/week/lessons'

interface Timed {
  start_time: string
  end_time: string
}

const overlaps = (x: Timed, y: Timed) => timeToMinutes(x.start_time) < timeToMinutes(y.end_time) && timeToMinutes(y.start_time) < timeToMinutes(x.end_time)

/** Per lesson of each side whether it overlaps one of the other side's; pairs = overlapping pairs of the day. */
export function commonSlots(a: readonly Timed[], b: readonly Timed[]): { a: boolean[]; b: boolean[]; pairs: number } {
  const flagsA = a.map(() => false)
  const flagsB = b.map(() => false)
  let pairs = 0
  a.forEach((x, i) =>
    b.forEach((y, j) => {
      if (!overlaps(x, y)) return
      flagsA[i] = true
      flagsB[j] = true
      pairs++
    }),
  )
  return { a: flagsA, b: flagsB, pairs }
}

/** "45分钟", "2小时", "1小时30分". */
export function durationText(minutes: number): string {
  if (minutes < 60) return `${minutes}分钟`
  const rest = minutes % 60
  return `${Math.floor(minutes / 60)}小时${rest ? `${rest}分` : ''}`
}

export const COMPARE_A_KEY = 'tarnoveli_compare_a'
export const COMPARE_B_KEY = 'tarnoveli_compare_b'

/** The compared pair after the children list changed: unknown ids give way to the first and second child. */
export function repairPair(a: string, b: string, childIds: readonly string[]): { a: string; b: string } {
  return {
    a: childIds.includes(a) ? a : (childIds[0] ?? ''),
    b: childIds.includes(b) ? b : (childIds[1] ?? ''),
  }
}
