// The repository's refusals of a write it will not make, shared by every entity's writes.
import { RepoError, type RepoRefusalReason } from '@/core/apiError'
import type { Refusal } from './weeksRules'

export function refuse(reason: RepoRefusalReason, message: string, data: unknown = null): never {
  throw new RepoError(reason, message, data)
}

/** A week check's refusal (a rule the server keeps too, so its result names the server's code). */
export function refuseWeek(refusal: Refusal): never {
  refuse(refusal.code === 'SCHEDULE_CONFLICT' ? 'schedule_conflict' : 'invalid', refusal.message, refusal.data ?? null)
}
