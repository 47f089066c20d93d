// The one road for an error dropped on purpose: an optional read that may fail, a best-effort write,
// a wait on work that reports its own failure. Production stays quiet; the test setup listens, and
// a drop a test did not declare fails it.
import { ApiError } from './apiError'
import { ServerUnreachable } from './data/deadline'
import { SessionChanged } from './data/sessionChanged'

export type DropListener = (where: string, error: unknown) => void

// Kept on the global object under a registered symbol: a test that loads the modules afresh still
// reports to the one listener.
const LISTENER = Symbol.for('tarnoveli.dropped')
const slot = globalThis as { [LISTENER]?: DropListener | null }

export function reportDropped(where: string, error: unknown): void {
  slot[LISTENER]?.(where, error)
}

/** A rejection handler: reports the drop at `where` and answers `fallback` instead. */
export function droppedAs<T>(where: string, fallback: T): (error: unknown) => T {
  return (error) => {
    reportDropped(where, error)
    return fallback
  }
}

/**
 * Offline for this session: the server could not be reached, or it ended the session meanwhile (the
 * sign-in page tells that), or the session ended here while the request ran. What is asked again
 * later (a poll, the next sync turn) loses nothing then.
 */
function isOffline(error: unknown): boolean {
  return error instanceof ServerUnreachable || error instanceof SessionChanged || (error instanceof ApiError && error.status === 401)
}

/** Reports the drop at `where` unless the device was only offline. */
export function reportUnlessOffline(where: string, error: unknown): void {
  if (!isOffline(error)) reportDropped(where, error)
}

/** Hands every dropped error to `next`; null makes drops quiet again. */
export function listenToDrops(next: DropListener | null): void {
  slot[LISTENER] = next
}
