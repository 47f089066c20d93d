// The repository's refusals of a write it will not make, shared by every entity's writes.
import { ApiError } from '@/core/apiError'
import type { Refusal } from './weeksRules'

export function refuse(refusal: Refusal): never {
  throw new ApiError(refusal.code, refusal.message, refusal.status, refusal.data ?? null)
}
