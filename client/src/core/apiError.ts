// The web UI's refusals: the server's answers (ApiError, with the envelope's code and the HTTP status)
// and the local repository's (RepoError, an ApiError with the reason it would not write).
export class ApiError extends Error {
  code: number | string | undefined
  status: number
  data: unknown

  constructor(code: number | string | undefined, message: string, status = 0, data: unknown = null) {
    super(message)
    this.name = 'ApiError'
    this.code = code
    this.status = status
    this.data = data
  }
}

/** Why the local repository would not write. */
export type RepoRefusalReason = 'not_found' | 'invalid' | 'conflict' | 'schedule_conflict' | 'not_own_week' | 'insufficient'

// Each reason's code and status: the codes the server answers for the same refusal, so a screen
// reads a local refusal as it reads a server's.
const REFUSAL_CODES: Record<RepoRefusalReason, { code: number | string; status: number }> = {
  not_found: { code: 40400, status: 404 },
  invalid: { code: 42200, status: 422 },
  conflict: { code: 40900, status: 409 },
  schedule_conflict: { code: 'SCHEDULE_CONFLICT', status: 422 },
  not_own_week: { code: 'WEEK_PLAN_NOT_OWN', status: 403 },
  insufficient: { code: 42201, status: 422 },
}

/** A write the local repository refused before anything was stored: an ApiError that also names its reason. */
export class RepoError extends ApiError {
  reason: RepoRefusalReason

  constructor(reason: RepoRefusalReason, message: string, data: unknown = null, code: number | string = REFUSAL_CODES[reason].code) {
    super(code, message, REFUSAL_CODES[reason].status, data)
    this.reason = reason
  }
}

/** What the user is shown for a failed request or write: the refusal's own message, else `fallback`. */
export function messageOf(e: unknown, fallback: string): string {
  return e instanceof ApiError && e.message ? e.message : fallback
}
