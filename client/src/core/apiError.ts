// The one error type for server answers and for the local repository's refusals.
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

/** What the user is shown for a failed request: the refusal's own message, else `fallback`. */
export function messageOf(e: unknown, fallback: string): string {
  return e instanceof ApiError && e.message ? e.message : fallback
}
