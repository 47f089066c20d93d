// The web UI's two kinds of refusal: the server's answers (ApiError, with the envelope's code and the
// HTTP status) and the local repository's (RepoError, with the reason it would not write).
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

/** A write the local repository refused before anything was stored; the message is the family's. */
export class RepoError extends Error {
  reason: RepoRefusalReason
  data: unknown

  constructor(reason: RepoRefusalReason, message: string, data: unknown = null) {
    super(message)
    this.name = 'RepoError'
    this.reason = reason
    this.data = data
  }
}

/** What the user is shown for a failed request or write: the refusal's own message, else `fallback`. */
export function messageOf(e: unknown, fallback: string): string {
  return (e instanceof ApiError || e instanceof RepoError) && e.message ? e.message : fallback
}
