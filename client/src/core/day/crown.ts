// The day's crown: the child with the best share of today's lessons done.
import { percentHalfUp } from '../percent'

export interface CrownCandidate {
  id: string
  planned: number
  done: number
}

/** Share of lessons done as a whole percent, halves up, capped at 100. */
export function crownPercent(done: number, planned: number): number {
  return Math.min(100, percentHalfUp(done, planned))
}

function numericId(id: string): number | null {
  if (id.trim() === '') return null
  const n = Number(id)
  return Number.isFinite(n) ? n : null
}

/** Numeric order when both ids read as numbers, else text order. */
function idComesBefore(a: string, b: string): boolean {
  const na = numericId(a)
  const nb = numericId(b)
  if (na != null && nb != null) return na < nb
  return a < b
}

export function crownWinner(candidates: readonly CrownCandidate[]): string | null {
  const kept = candidates.filter((c) => c.planned > 0 && c.done > 0)
  if (kept.length === 0) return null
  let leader = kept[0]!
  for (const c of kept.slice(1)) {
    // Cross-multiplied so that equal shares compare exactly.
    const share = c.done * leader.planned - leader.done * c.planned
    if (share > 0 || (share === 0 && (c.done > leader.done || (c.done === leader.done && idComesBefore(c.id, leader.id))))) {
      leader = c
    }
  }
  return leader.id
}
