// The repository's refusals of a write it will not make, shared by every entity's writes.
import { RepoError, type RepoRefusalReason } from '@/core/apiError'
import type { Refusal } from './weeksRules'

export function refuse(reason: RepoRefusalReason, message: string, data: unknown = null, code?: number): never {
  throw new RepoError(reason, message, data, code)
}

/** A week check's refusal (a rule the server keeps too, so its result names the server's code). */
export function refuseWeek(refusal: Refusal): never {
  const reason = refusal.code === 'SCHEDULE_CONFLICT' ? 'schedule_conflict' : 'invalid'
  throw new RepoError(reason, refusal.message, refusal.data ?? null, refusal.code)
}
