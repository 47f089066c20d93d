const SUFFIX = '/api/v1'

/**
 * The API base to store for what the user typed in the server box; null means "use the default".
 * Trailing slashes go, and the API path is appended unless it is already there.
 */
export function normalizeServerAddress(input: string): string | null {
  const text = input.trim().replace(/\/+$/, '')
  if (!text) return null
  return text.endsWith(SUFFIX) ? text : text + SUFFIX
}

/** The address as the server-box toggle shows it: without the scheme and the API path. */
export function shownServerAddress(base: string): string {
  return base.replace(/^https?:\/\//, '').replace(/\/api\/v1$/, '')
}
